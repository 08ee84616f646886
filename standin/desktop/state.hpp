#pragma once
// The virtual desktop's state, shared by the files that make up the desktop (caller
// holds Mutex() for all of it).
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "standin/desktop/desktop.h"

namespace zrd {

struct Display {
  uint32_t id = 0;
  double x = 0, y = 0, w = 0, h = 0, scale = 1;
  size_t pw = 0, ph = 0;
  std::vector<uint8_t> pixels;
  double rotation = 0;
  bool builtin = false;
  std::string name;
};

struct Element {
  int32_t pid = 0;
  uint64_t parent = 0;
  std::vector<uint64_t> children;
  std::map<std::string, std::string> text;  // AXRole, AXSubrole, AXTitle, AXValue
  double frame[4] = {};
  double delay = 0;
  std::map<std::string, int32_t> errors;
  bool hasSelection = false;
  int64_t selLocation = 0, selLength = 0;  // UTF-16 code units of AXValue
  int mode = zrd_field_normal;
  double advance = 8;
  double lineHeight = 0;  // 0: the frame's height
  std::string selectedCache;
};

using Clock = std::chrono::steady_clock;

struct StreamEntry {
  zrd_event event;
  int outcome = zrd_pending;
};

struct WindowCall {
  uintptr_t window;
  std::string selector, args;
};

struct App {
  std::string name, bundle;
  int32_t pid = 0;
  std::vector<uint64_t> roots;
};

struct Desktop {
  std::vector<Display> displays;
  int dockEdge = zrd_dock_none;
  double dockSize = 0;
  double pointer[2] = {};
  uint64_t modifiers = 0;
  std::vector<App> apps;
  int32_t frontmost = 0;
  std::deque<Element> elements;  // element id n is elements[n-1]
  bool granted[2] = {};
  int prompts[2] = {};
  int requests[2] = {};
  std::vector<std::string> sets;
  std::string error;
  std::vector<std::pair<Clock::time_point, uint64_t>> schedule;  // in time order
  std::deque<StreamEntry> stream;
  uint64_t first = 1;  // the number of stream[0]: numbers run on across resets
  size_t pending = 0;
  std::vector<WindowCall> windowCalls;
  uint64_t focus = 0;
  std::map<int32_t, int> manual;  // AXManualAccessibility writes per pid
  std::vector<std::string> axRequests;
  int captureOutcome = zrd_capture_image;
  double captureDelay = 0;
  std::string captureError;
  std::string captureAnswer;  // the description handed out by the last request
  int captureRequests = 0, captureFinished = 0;
  int copyOutcome = zrd_copy_answers;
  double copyDelay = 0;
};

// The state as it is.
Desktop& State();
// The state, after loading ZR_DESKTOP_SCENARIO on the first use of the desktop.
Desktop& D();
// A fresh desktop; stream numbers run on, and waiters see the pending events gone.
void Clear();
// Counts resets, so an edit command still under way drops what it would change
// after one.
extern uint64_t resets;
// Told of every change to the event stream (events.cpp).
extern std::condition_variable_any streamChanged;

Display* FindDisplay(uint32_t id);
Element* FindElement(uint64_t id);
App* FindApp(int32_t pid);
// Whether the frame (x, y, w, h) holds the point.
bool Contains(const double* f, double x, double y);
// The innermost of the elements ids (and their children) at the point; 0 for none.
uint64_t Deepest(const std::vector<uint64_t>& ids, double x, double y);

// The picture of the PNG file at path as RGBA rows (drawing.cpp).
bool ReadPng(const std::string& path, std::vector<uint8_t>& rgba, size_t& w, size_t& h);

// Text as the fields count it (fields.cpp): UTF-8 decoded into code points (false
// for invalid input), converted to UTF-16 (invalid bytes taken one a code point) and
// back (unpaired surrogates as U+FFFD).
bool DecodeUtf8(const std::string& s, std::vector<char32_t>& out);
std::u16string ToUtf16(const std::string& s);
std::string ToUtf8(const std::u16string& s);
// The element's AXValue in UTF-16.
std::u16string ValueOf(const Element& e);
// Whether [location, location + length) lies within size units.
bool RangeInside(int64_t location, int64_t length, size_t size);
// Text over the field's selection (the end of the value without one), the caret after
// it; false for a selection outside the value.
bool WriteOverSelection(Element& e, const std::string& utf8);

}  // namespace zrd
