// Applications and their accessibility elements: names, frames, attributes and their
// errors, what was written to them, the frontmost application and the permissions.
#include "standin/desktop/state.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "standin/desktop/desktop.h"
#include "standin/desktop/internal.hpp"

using zrd::Element;
using zrd::App;
using zrd::State;
using zrd::D;
using zrd::FindElement;
using zrd::FindApp;
using zrd::Deepest;
using zrd::Mutex;

extern "C" {

// Holds the fake applications and their element trees, and the tallies and logs of what was asked
// of them. Elements of all applications sit in one shared list: an id is a place in it, while
// App::roots and Element::children hold ids that form the trees. Setters fill this state, from a
// test or from the scenario loader, and the getters read it back. Each call takes the one desktop
// lock for its whole length, and many go through D() so that the environment's scenario is loaded
// before they look. Texts are handed out as pointers into the stored strings, so they outlast the
// lock but not a reset.
int zrd_add_app(const char* name, const char* bundle_id, int32_t pid, int frontmost) {
  std::lock_guard lock(Mutex());
  D();
  // Pids must be positive because 0 stands for "no application in front", and unique because
  // FindApp stops at the first match.
  if (pid <= 0 || FindApp(pid)) return -1;
  State().apps.push_back(App{name ? name : "", bundle_id ? bundle_id : "", pid, {}});
  // With nobody in front, a new application takes the front even without the flag. Adding 42 and
  // then 43, both with frontmost 0, leaves 42 in front; adding 43 with 1 moves it to 43.
  if (frontmost || State().frontmost == 0) State().frontmost = pid;
  return 0;
}

int32_t zrd_frontmost_pid(void) {
  std::lock_guard lock(Mutex());
  return D().frontmost;
}

int zrd_app_info(int32_t pid, const char** name, const char** bundle_id) {
  std::lock_guard lock(Mutex());
  D();
  App* a = FindApp(pid);
  if (!a) return 0;
  if (name) *name = a->name.c_str();
  if (bundle_id) *bundle_id = a->bundle.c_str();
  return 1;
}

// Appends the element to the shared list and its id to the parent's children, or to the
// application's roots when parent is 0. Siblings therefore stay in the order added, which Deepest
// reads as back to front.
uint64_t zrd_add_element(int32_t pid, uint64_t parent, const char* role, double x, double y, double w, double h) {
  std::lock_guard lock(Mutex());
  D();
  App* a = FindApp(pid);
  if (!a) return 0;
  Element* p = nullptr;
  if (parent != 0) {
    p = FindElement(parent);
    // A parent from another application is refused, so a tree stays within one pid.
    if (!p || p->pid != pid) return 0;
  }
  Element e;
  e.pid = pid;
  e.parent = parent;
  if (role) e.text["AXRole"] = role;
  e.frame[0] = x;
  e.frame[1] = y;
  e.frame[2] = w;
  e.frame[3] = h;
  State().elements.push_back(std::move(e));
  // The size after the append is the new id: the first element gets 1, which FindElement turns
  // back into index 0. That leaves 0 free to mean "none".
  uint64_t id = State().elements.size();
  (p ? p->children : a->roots).push_back(id);
  return id;
}

int zrd_set_text(uint64_t element, const char* attribute, const char* utf8) {
  std::lock_guard lock(Mutex());
  Element* e = FindElement(element);
  if (!e || !attribute) return 0;
  e->text[attribute] = utf8 ? utf8 : "";
  return 1;
}

// Only stores the number; nothing here sleeps. The caller that plays the request reads it through
// zrd_element_delay and does the waiting.
int zrd_set_delay(uint64_t element, double seconds) {
  std::lock_guard lock(Mutex());
  Element* e = FindElement(element);
  if (!e) return 0;
  e->delay = seconds;
  return 1;
}

int zrd_set_error(uint64_t element, const char* attribute, int32_t code) {
  std::lock_guard lock(Mutex());
  Element* e = FindElement(element);
  if (!e || !attribute) return 0;
  // Code 0 erases the entry instead of storing it, matching zrd_element_error, which answers 0 for
  // an attribute without one.
  if (code == 0) {
    e->errors.erase(attribute);
  } else {
    e->errors[attribute] = code;
  }
  return 1;
}

// Searches the frontmost application's tree first, then the others in list order, and takes the
// first hit. On a miss *pid is left untouched.
uint64_t zrd_element_at(double x, double y, int32_t* pid) {
  std::lock_guard lock(Mutex());
  auto& s = D();
  std::vector<const App*> order;
  // FindApp gives null when nobody is in front, and the list then holds just the applications in
  // the order added.
  if (App* f = FindApp(s.frontmost)) order.push_back(f);
  for (const auto& a : s.apps)
    if (a.pid != s.frontmost) order.push_back(&a);
  for (const App* a : order) {
    if (uint64_t id = Deepest(a->roots, x, y)) {
      if (pid) *pid = a->pid;
      return id;
    }
  }
  return 0;
}

int32_t zrd_element_pid(uint64_t element) {
  std::lock_guard lock(Mutex());
  Element* e = FindElement(element);
  return e ? e->pid : 0;
}

double zrd_element_delay(uint64_t element) {
  std::lock_guard lock(Mutex());
  Element* e = FindElement(element);
  return e ? e->delay : 0;
}

int32_t zrd_element_error(uint64_t element, const char* attribute) {
  std::lock_guard lock(Mutex());
  Element* e = FindElement(element);
  if (!e || !attribute) return 0;
  auto it = e->errors.find(attribute);
  return it == e->errors.end() ? 0 : it->second;
}

// An attribute that was never set answers 0, while one set to an empty text answers 1 with "". On
// 0, *utf8 is not written.
int zrd_element_text(uint64_t element, const char* attribute, const char** utf8) {
  std::lock_guard lock(Mutex());
  Element* e = FindElement(element);
  if (!e || !attribute) return 0;
  auto it = e->text.find(attribute);
  if (it == e->text.end()) return 0;
  *utf8 = it->second.c_str();
  return 1;
}

int zrd_element_frame(uint64_t element, double* xywh) {
  std::lock_guard lock(Mutex());
  Element* e = FindElement(element);
  if (!e) return 0;
  std::copy(e->frame, e->frame + 4, xywh);
  return 1;
}

uint64_t zrd_element_parent(uint64_t element) {
  std::lock_guard lock(Mutex());
  Element* e = FindElement(element);
  return e ? e->parent : 0;
}

// Logs the write without applying it or checking that the element exists: element 3, "AXValue" and
// "hi" give "3 AXValue hi".
void zrd_record_set(uint64_t element, const char* attribute, const char* value) {
  std::lock_guard lock(Mutex());
  D().sets.push_back(std::to_string(element) + " " + (attribute ? attribute : "") + " " + (value ? value : ""));
}

const char* zrd_recorded_set(size_t n) {
  std::lock_guard lock(Mutex());
  auto& s = D().sets;
  return n < s.size() ? s[n].c_str() : nullptr;
}

void zrd_set_permission(int which, int granted) {
  std::lock_guard lock(Mutex());
  // The range check guards a two-entry array; other values of which are ignored.
  if (which == 0 || which == 1) D().granted[which] = granted != 0;
}

int zrd_permission(int which) {
  std::lock_guard lock(Mutex());
  return (which == 0 || which == 1) && D().granted[which];
}

void zrd_count_prompt(int which) {
  std::lock_guard lock(Mutex());
  if (which == 0 || which == 1) ++D().prompts[which];
}

int zrd_prompts(int which) {
  std::lock_guard lock(Mutex());
  return which == 0 || which == 1 ? D().prompts[which] : 0;
}

void zrd_count_request(int which) {
  std::lock_guard lock(Mutex());
  if (which == 0 || which == 1) ++D().requests[which];
}

int zrd_requests(int which) {
  std::lock_guard lock(Mutex());
  return which == 0 || which == 1 ? D().requests[which] : 0;
}

int zrd_set_frontmost(int32_t pid) {
  std::lock_guard lock(Mutex());
  D();
  if (pid != 0 && !FindApp(pid)) return 0;
  State().frontmost = pid;
  return 1;
}

void zrd_record_manual(int32_t pid) {
  std::lock_guard lock(Mutex());
  ++D().manual[pid];
}

int zrd_manual_count(int32_t pid) {
  std::lock_guard lock(Mutex());
  // Looks the pid up with find, since indexing the map would insert a zero entry for each pid
  // merely asked about.
  auto it = D().manual.find(pid);
  return it == State().manual.end() ? 0 : it->second;
}

// Renames the application in place, so its position in the search order and its roots are kept.
// Counts from zrd_record_manual stay under the old pid.
int zrd_relaunch_app(int32_t pid, int32_t new_pid) {
  std::lock_guard lock(Mutex());
  D();
  App* a = FindApp(pid);
  if (!a || new_pid <= 0 || FindApp(new_pid)) return -1;
  a->pid = new_pid;
  // Elements carry their own copy of the pid. Left on the old one, they would report it from
  // zrd_element_pid and be refused as parents under the new one.
  for (auto& e : State().elements)
    if (e.pid == pid) e.pid = new_pid;
  if (State().frontmost == pid) State().frontmost = new_pid;
  return 0;
}

void zrd_record_request(const char* what) {
  std::lock_guard lock(Mutex());
  D().axRequests.push_back(what ? what : "");
}

size_t zrd_request_count(void) {
  std::lock_guard lock(Mutex());
  return D().axRequests.size();
}

const char* zrd_request(size_t n) {
  std::lock_guard lock(Mutex());
  auto& r = D().axRequests;
  return n < r.size() ? r[n].c_str() : nullptr;
}

}  // extern "C"
