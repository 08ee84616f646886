// The virtual desktop's assistive technology: a client of the application's
// accessibility through the provider its AppKit registers, and the log of the
// notifications the application posted.
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>

#include "standin/desktop/internal.hpp"

namespace {

// Plays the assistive-technology side: queries go to the provider table the application
// registered, and notifications it posts are kept in a list for tests to read. A query takes a
// copy of the table under the lock and calls through it once the lock is released, so a provider
// may post a notification from inside a call without blocking on the same mutex. Text answers come
// back as malloc'd strings and pass through Keep, which frees them and holds a copy for the
// calling thread.
struct Note {
  uintptr_t element;
  std::string name, info;
};

struct Assistive {
  std::mutex mu;
  zrd_ax_provider provider{};
  bool registered = false;
  std::deque<Note> notes;  // a deque: answered texts stay where they are as it grows
};
Assistive& A() {
  static auto* a = new Assistive;  // stand-ins may post at exit
  return *a;
}

// Without a registration this is a table of null pointers, so callers need to test just the entry
// they use.
zrd_ax_provider Provider() {
  std::lock_guard lk(A().mu);
  return A().registered ? A().provider : zrd_ax_provider{};
}

// One buffer per thread, shared by the attribute, string, attributed and actions calls: the next
// of these on the thread replaces the text, even when it fails.
thread_local std::string answer;

// Keeps a text from the provider (malloc'd) for the caller until its next text answer.
int Keep(int ok, char* text, const char** utf8) {
  // A provider that succeeds without giving a text yields "", not null. The copy must come before
  // the free below.
  answer = text ? text : "";
  std::free(text);
  if (utf8) *utf8 = ok ? answer.c_str() : nullptr;
  return ok;
}

}  // namespace

extern "C" {

// The table is copied, so the caller's struct may go away afterwards, but the functions it points
// to must stay loaded.
void zrd_set_ax_provider(const zrd_ax_provider* provider) {
  std::lock_guard lk(A().mu);
  A().registered = provider != nullptr;
  A().provider = provider ? *provider : zrd_ax_provider{};
}

size_t zrd_ax_window_children(uint64_t window, uintptr_t* out, size_t max) {
  const auto p = Provider();
  const uintptr_t owner = zrd_window_owner(window);
  return p.window_children && owner ? p.window_children(owner, out, max) : 0;
}

size_t zrd_ax_children(uintptr_t element, uintptr_t* out, size_t max) {
  const auto p = Provider();
  return p.children && element ? p.children(element, out, max) : 0;
}

uintptr_t zrd_ax_parent(uintptr_t element) {
  const auto p = Provider();
  return p.parent && element ? p.parent(element) : 0;
}

// Finds the window under the point first and asks the provider about that window's owner. A window
// with owner 0, or no window there, ends the search with 0.
uintptr_t zrd_ax_hit_test(double x, double y) {
  const auto p = Provider();
  const uint64_t w = zrd_window_at(x, y);
  const uintptr_t owner = w ? zrd_window_owner(w) : 0;
  return p.hit_test && owner ? p.hit_test(owner, x, y) : 0;
}

uintptr_t zrd_ax_focused(uint64_t window) {
  const auto p = Provider();
  const uintptr_t owner = zrd_window_owner(window);
  return p.focused && owner ? p.focused(owner) : 0;
}

int zrd_ax_attribute(uintptr_t element, const char* name, const char** utf8) {
  const auto p = Provider();
  // Starts as null so that a skipped provider call leaves Keep nothing to copy, and freeing null
  // does nothing.
  char* text = nullptr;
  const int ok = p.attribute && element && name ? p.attribute(element, name, &text) : 0;
  return Keep(ok, text, utf8);
}

int zrd_ax_string(uintptr_t element, int64_t location, int64_t length, const char** utf8) {
  const auto p = Provider();
  char* text = nullptr;
  const int ok = p.string_for_range && element ? p.string_for_range(element, location, length, &text) : 0;
  return Keep(ok, text, utf8);
}

int zrd_ax_attributed(uintptr_t element, int64_t location, int64_t length, const char** utf8) {
  const auto p = Provider();
  char* text = nullptr;
  const int ok = p.attributed_for_range && element ? p.attributed_for_range(element, location, length, &text) : 0;
  return Keep(ok, text, utf8);
}

int zrd_ax_actions(uintptr_t element, const char** utf8) {
  const auto p = Provider();
  char* text = nullptr;
  const int ok = p.actions && element ? p.actions(element, &text) : 0;
  return Keep(ok, text, utf8);
}

void zrd_ax_perform(uintptr_t element, const char* action) {
  const auto p = Provider();
  if (p.perform && element && action) p.perform(element, action);
}

void zrd_ax_set_value(uintptr_t element, const char* attribute, const char* utf8) {
  const auto p = Provider();
  // A null text is sent as an empty one, while a null attribute drops the call.
  if (p.set_value && element && attribute) p.set_value(element, attribute, utf8 ? utf8 : "");
}

void zrd_ax_record_notification(uintptr_t element, const char* name, const char* info) {
  std::lock_guard lk(A().mu);
  A().notes.push_back({element, name ? name : "", info ? info : ""});
}

size_t zrd_ax_notification_count(void) {
  std::lock_guard lk(A().mu);
  return A().notes.size();
}

// The pointers handed out stay good after the lock is released and while further notes are
// appended, until zrd_ax_clear_notifications destroys the notes.
int zrd_ax_notification(size_t n, uintptr_t* element, const char** name, const char** info) {
  std::lock_guard lk(A().mu);
  if (n >= A().notes.size()) return 0;
  const Note& note = A().notes[n];
  if (element) *element = note.element;
  if (name) *name = note.name.c_str();
  if (info) *info = note.info.c_str();
  return 1;
}

void zrd_ax_clear_notifications(void) {
  std::lock_guard lk(A().mu);
  A().notes.clear();
}

}  // extern "C"
