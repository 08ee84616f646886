#pragma once
// The records of pointer and raw input: the event an element's own input handler
// receives, and the drag tracker each element state carries for its presses.
#include <array>
#include <chrono>
#include <cstdint>
#include <string>

#include "ruvi/internal/platform/surface.hpp"

namespace ruvi::ui {

// Kinds of raw input events.
using InputKind = uint8_t;
inline constexpr InputKind InputKeyDown = 1, InputKeyUp = 2, InputText = 3, InputComposition = 4,
                           InputCommand = 5, InputPointerDown = 6, InputPointerUp = 7, InputPointerMove = 8,
                           InputScroll = 9,
                           InputSelection = 10;

// One raw input event, in the receiving element's local coordinates.
struct InputEvent {
  InputKind Kind = 0;
  platform::Key Key = platform::KeyNone;
  platform::Key PhysicalKey = platform::KeyNone;
  platform::Modifiers Mods = 0;
  bool Repeat = false;
  std::string Text;  // committed or composed text, or an edit command's name
  int Caret = 0;
  float X = 0, Y = 0;
  int Button = 0;  // -1 on a move while no button is held
  int Clicks = 0;
  float DX = 0, DY = 0;
  bool Precise = false;
  int Start = 0, End = 0;  // InputSelection: the character range to select
  std::chrono::steady_clock::time_point Time{};
};

// One timed sample of a press's travel.
struct dragSample {
  std::chrono::steady_clock::time_point at{};
  float x = 0, y = 0, wx = 0, wy = 0;
};

// The travel and speed of the pointer during one press: local and window travel
// since the press, whether it went 4 points away, and a ring of the last 8 samples.
// Fixed size, so following a drag allocates nothing.
struct dragTrack {
  using timePoint = std::chrono::steady_clock::time_point;
  float x = 0, y = 0;    // local travel
  float ox = 0, oy = 0;  // press point, window
  float wx = 0, wy = 0;  // window travel
  bool far = false;
  std::array<dragSample, 8> samples{};
  int n = 0, last = 0;

  // Starts a press at window point (px, py) with one sample of no travel.
  void reset(timePoint t, float px, float py);
  // One move by a local and a window delta; a move of nothing in the window is no sample.
  void move(timePoint t, float dx, float dy, float wdx, float wdy);
  void add(timePoint t);
  // Local and window velocity (points per second) averaged over at most the last
  // 100 ms of samples; zero after a rest of more than 50 ms.
  std::array<float, 4> velocities(timePoint t) const;
  std::pair<float, float> velocity(timePoint t) const {
    const auto v = velocities(t);
    return {v[0], v[1]};
  }
};

}  // namespace ruvi::ui
