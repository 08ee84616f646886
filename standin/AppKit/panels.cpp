// AppKit stand-in: the open and save panels, alerts, and the two controls they show
// (NSButton, NSTextField). A panel runs as a sheet on a window, answered later on the
// main run loop through its completion handler, or modally inside NSApp's modal session
// (runModalForWindow:), which a quit can abort. Its answers come from the desktop's
// panel script (standin/desktop/panels.h): a run-loop source in the common modes takes
// the next step whenever a panel is shown or a step is scripted. Every panel shown is
// recorded in the desktop with the settings that were sent to it, as a JSON object:
//
//   open and save panels: "title", "message", "prompt", "nameFieldLabel",
//     "nameFieldStringValue", "directoryURL" (its path), "showsHiddenFiles",
//     "canCreateDirectories", "treatsFilePackagesAsDirectories", "canChooseFiles",
//     "canChooseDirectories", "allowsMultipleSelection", "allowedContentTypes" (the
//     types' identifiers), "allowedFileTypes"
//   alerts: "alertStyle", "messageText", "informativeText" (each when sent), "buttons"
//     ([{"title", "keyEquivalent"}]), "suppressionButton" ({"title", "state"}, while
//     shown), "accessoryView" ({"class", "frame": [x, y, w, h], "stringValue"}),
//     "initialFirstResponder" ("accessoryView" or "other", when set)
//
// An open or save panel's modal session aborted answers Cancel (0); an alert's answers
// the abort code (-1001). Without buttons an alert shows one "OK", as AppKit does.
#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/block.hpp"
#include "standin/AppKit/internal.hpp"
#include "standin/CoreFoundation/cf.hpp"
#include "standin/desktop/panels.h"

namespace {

using json = nlohmann::json;

// An alert answers kFirstButton plus the button's index, so its third button answers 1000 + 2 =
// 1002. kOK and kCancel are the answers of open and save panels.
constexpr long kOK = 1, kCancel = 0, kFirstButton = 1000, kAbort = -1001;

// Goes by value through "initWithFrame:" and "frame", so it has to stay four doubles in this
// order, the layout of CGRect on 64-bit systems.
struct Rect {
  double x = 0, y = 0, w = 0, h = 0;
};

// Takes over the reference that MakeString returns and autoreleases it, so callers must not
// release the result and must retain it to keep it past the pool.
id Str(const std::string& s) { return objc_autorelease(objc::AsId(cf::MakeString(s))); }
std::string Text(id s) { return cf::Text(reinterpret_cast<CFTypeRef>(s)); }
id NSApp() { return objc::Send(objc::AsId(objc_getClass("NSApplication")), "sharedApplication"); }
id FileURL(const std::string& path) {
  return objc::Send(objc::AsId(objc_getClass("NSURL")), "fileURLWithPath:", Str(path));
}
// No URL gives an empty path, which ChooseSave then treats as the root directory.
std::string URLPath(id url) { return url ? Text(objc::Send(url, "path")) : std::string(); }

// An autoreleased NSArray of the objects.
id Array(const std::vector<id>& items) {
  // kCFTypeArrayCallBacks retains the elements, so they live as long as the array even when the
  // vector held autoreleased objects.
  CFArrayRef a = CFArrayCreate(nullptr, const_cast<const void**>(reinterpret_cast<void* const*>(items.data())),
                               static_cast<CFIndex>(items.size()), &kCFTypeArrayCallBacks);
  return objc_autorelease(objc::AsId(a));
}
// The pointers are borrowed from the array and hold only while it lives. A null array counts as an
// empty one.
std::vector<id> Items(id array) {
  std::vector<id> out;
  if (!array) return out;
  auto a = reinterpret_cast<CFArrayRef>(array);
  for (CFIndex i = 0; i < CFArrayGetCount(a); ++i) out.push_back(objc::AsId(CFArrayGetValueAtIndex(a, i)));
  return out;
}

// Replaces a retained reference.
void Keep(id& slot, id value) {
  // The new value is retained first: when it is the object already in the slot, releasing first
  // could free it.
  objc_retain(value);
  objc_release(slot);
  slot = value;
}

// --- controls ----------------------------------------------------------------------

struct ButtonState {
  // The key is the button's key equivalent. PressKey compares it whole with the key of a step, and
  // it stays empty until "setKeyEquivalent:" is sent.
  std::string title, key;
  long state = 0;
  bool enabled = true;
};
objc::Slot<ButtonState> buttonState;

struct FieldState {
  Rect frame;
  std::string value;
};
objc::Slot<FieldState> fieldState;

// The window an alert runs in: only its initial first responder matters here.
struct AlertWindowState {
  // AlertSettings just compares this pointer with the accessory view's and does not look into the
  // object.
  id first = nullptr;  // not retained, as AppKit's is not
};
objc::Slot<AlertWindowState> alertWindowState;

Class g_button = nullptr, g_field = nullptr, g_alertWindow = nullptr;

// The caller owns the reference from alloc and init. The alert's code stores it in AlertState,
// whose destructor releases it.
id NewButton(const std::string& title) {
  id b = objc::Send(objc::Send(objc::AsId(g_button), "alloc"), "init");
  buttonState(b).title = title;
  return b;
}

// --- a panel being shown -------------------------------------------------------------

struct RunState {
  // answered tells an answer from an aborted session, so response means something only while
  // answered is true. Show clears the flag, which lets one panel be shown again.
  bool modal = false, answered = false;
  long response = 0;
  void* block = nullptr;  // a sheet's completion handler (a copy)
  // The block is null for a modal run and after Finish has taken it, and the blocks runtime
  // ignores a null release. What is freed here is a handler that was not called.
  ~RunState() { _Block_release(block); }
};

struct SavePanelState {
  bool open = false;  // an NSOpenPanel
  // Holds just the settings that were sent, so the record can tell a setting left alone from one
  // set to its default. GetFlag reads the flags back from here.
  json sent = json::object();
  id directory = nullptr;  // retained NSURL
  std::string name;
  // The full paths of the last OK answer, in the script's order. "URL" and "URLs" build their
  // results from them.
  std::vector<std::string> chosen;
  RunState run;
  ~SavePanelState() { objc_release(directory); }
};
objc::Slot<SavePanelState> saveState;

struct AlertState {
  json sent = json::object();
  std::vector<id> buttons;  // retained
  bool showsSuppression = false;
  // The suppression button and the window come from alloc and init and the accessory through Keep,
  // so each holds one reference for the destructor to drop. Any of them may still be null there.
  id suppression = nullptr, accessory = nullptr, window = nullptr;  // retained
  RunState run;
  ~AlertState() {
    for (id b : buttons) objc_release(b);
    objc_release(suppression);
    objc_release(accessory);
    objc_release(window);
  }
};
objc::Slot<AlertState> alertState;

Class g_savePanel = nullptr, g_openPanel = nullptr, g_alert = nullptr;

// Compares the exact class, so an instance of a subclass of NSAlert would not count as an alert.
bool IsAlert(id panel) { return object_getClass(panel) == g_alert; }
// Whatever is not an alert is taken for a save or open panel. A sheet from ShowSheet has neither
// state and must not come here, which is why Answer looks in g_otherSheets first.
RunState& Run(id panel) { return IsAlert(panel) ? alertState(panel).run : saveState(panel).run; }

// Panels shown and not answered, oldest first (retained); main thread only.
std::vector<id> g_open;
// Null until the first panel is shown. A Wake before that does nothing, and nothing is lost,
// because whoever creates the source shows a panel next and wakes it again.
std::atomic<CFRunLoopSourceRef> g_source{nullptr};

// Signalling marks the source as ready but does not rouse a sleeping run loop, so the main loop
// has to be woken as well.
void Wake() {
  if (CFRunLoopSourceRef s = g_source.load()) {
    CFRunLoopSourceSignal(s);
    CFRunLoopWakeUp(CFRunLoopGetMain());
  }
}

json SaveSettings(id self) {
  SavePanelState& st = saveState(self);
  // Works on a copy, so the directory's path goes into the record without entering the settings
  // that were sent.
  json s = st.sent;
  if (st.directory) s["directoryURL"] = URLPath(st.directory);
  return s;
}

json AlertSettings(id self) {
  AlertState& st = alertState(self);
  json s = st.sent;
  // The array is there even without buttons. Show adds the default "OK" before it calls this, so a
  // recorded alert has at least one.
  s["buttons"] = json::array();
  for (id b : st.buttons) {
    // A braced list of pairs that start with a string becomes a JSON object, here one with a title
    // and a key equivalent.
    s["buttons"].push_back({{"title", buttonState(b).title}, {"keyEquivalent", buttonState(b).key}});
  }
  // The button can exist while hidden, since asking for it creates it, so the flag is tested as
  // well as the pointer.
  if (st.showsSuppression && st.suppression) {
    const ButtonState& box = buttonState(st.suppression);
    s["suppressionButton"] = {{"title", box.title}, {"state", box.state}};
  }
  if (id v = st.accessory) {
    json a = {{"class", class_getName(object_getClass(v))}};
    // Only a plain NSTextField has a fieldState to read; another view is recorded by its class
    // name alone.
    if (object_getClass(v) == g_field) {
      const Rect& f = fieldState(v).frame;
      // Four bare numbers in braces become a JSON array, so a field at 0, 0 sized 200 by 24 is
      // recorded as [0.0, 0.0, 200.0, 24.0].
      a["frame"] = {f.x, f.y, f.w, f.h};
      a["stringValue"] = fieldState(v).value;
    }
    s["accessoryView"] = a;
  }
  // The window is made when first asked for, so an alert whose window nobody touched has no first
  // responder to report.
  if (st.window && alertWindowState(st.window).first) {
    s["initialFirstResponder"] = alertWindowState(st.window).first == st.accessory ? "accessoryView" : "other";
  }
  return s;
}

// Records the panel and opens it for the script's steps.
void Show(id panel, bool modal, uintptr_t parent) {
  const bool alert = IsAlert(panel);
  // Added before the settings are read, so the default button shows up in the record. It stays in
  // the alert afterwards, and "buttons" then lists it too.
  if (alert && alertState(panel).buttons.empty()) alertState(panel).buttons.push_back(NewButton("OK"));
  const char* kind = alert ? "alert" : saveState(panel).open ? "open" : "save";
  // The settings are taken at this moment; what the application or a script step changes later
  // does not reach the record.
  const std::string settings = (alert ? AlertSettings(panel) : SaveSettings(panel)).dump();
  zrd_record_panel(kind, modal ? "modal" : "sheet", parent, settings.c_str());
  RunState& run = Run(panel);
  run.modal = modal;
  run.answered = false;
  // The list's own reference keeps the panel alive while it waits, even if the application lets go
  // of it. Finish drops it, or RunModal after an abort.
  g_open.push_back(objc_retain(panel));
  Wake();
}

// Ends an open panel with its response: a modal one stops its session, a sheet calls
// its completion handler (then lets go of it).
void Finish(id panel, long response) {
  auto it = std::find(g_open.begin(), g_open.end(), panel);
  // A panel that is not open has been answered or aborted already, so a second answer does
  // nothing.
  if (it == g_open.end()) return;
  // Taken off the list before the handler runs, so a panel that the handler shows becomes the
  // newest one and this one gets no further steps.
  g_open.erase(it);
  RunState& run = Run(panel);
  run.answered = true;
  run.response = response;
  if (run.modal) {
    // Makes "runModalForWindow:" return in RunModal, which then reads answered and response. Both
    // must therefore be set before this call.
    objc::Send<void>(NSApp(), "stopModal");
  } else if (void* block = run.block) {
    // Detached before the call, because the handler may begin another sheet on this same panel,
    // and BeginSheet releases whatever run.block holds. The block is released here once it has
    // returned.
    run.block = nullptr;
    base::CallBlock<void, long>(block, response);
    _Block_release(block);
  }
  objc_release(panel);  // the open list's reference, last: the handler may have been the owner's
}

// Answers OK with the step's paths. A save panel given none builds one from its directory and name
// field, while an open panel given none answers OK with an empty choice.
void ChooseSave(id panel, const zrd_panel_step& step) {
  SavePanelState& st = saveState(panel);
  st.chosen.clear();
  for (size_t i = 0; i < step.npaths; ++i) st.chosen.emplace_back(step.paths[i]);
  if (st.chosen.empty() && !st.open) {
    std::string dir = URLPath(st.directory);
    // Adds a slash only where one is needed: "/tmp" and "a.txt" give "/tmp/a.txt", "/" gives
    // "/a.txt", and so does no directory at all.
    st.chosen.push_back(dir + (dir.empty() || dir.back() != '/' ? "/" : "") + st.name);
  }
  Finish(panel, kOK);
}

void StepSave(id panel, const zrd_panel_step& step) {
  const std::string text = step.text ? step.text : "";
  // An OK without paths, used for the button and key steps, so that a save panel falls back on its
  // own directory and name.
  const zrd_panel_step none{zrd_step_ok, 0, nullptr, nullptr, 0};
  switch (step.kind) {
    case zrd_step_ok: ChooseSave(panel, step); break;
    case zrd_step_cancel: Finish(panel, kCancel); break;
    // Button 0 confirms and button 1 cancels. Another index uses up the step and leaves the panel
    // open.
    case zrd_step_button:
      if (step.index == 0) ChooseSave(panel, none);
      if (step.index == 1) Finish(panel, kCancel);
      break;
    // Return confirms and Escape cancels; other keys leave the panel open.
    case zrd_step_key:
      if (text == "\r") ChooseSave(panel, none);
      if (text == "\x1b") Finish(panel, kCancel);
      break;
    default: break;  // nothing to type into or toggle
  }
}

// The first button with the key wins: with "\r" on button 0 and "\x1b" on button 1, Escape answers
// 1001. A key that no button has leaves the alert open.
void PressKey(id panel, const std::string& key) {
  const auto& buttons = alertState(panel).buttons;
  for (size_t i = 0; i < buttons.size(); ++i) {
    // Has to return at once: Finish may drop the last reference to the panel, and with it the list
    // that buttons refers to.
    if (buttonState(buttons[i]).key == key) return Finish(panel, kFirstButton + static_cast<long>(i));
  }
}

void StepAlert(id panel, const zrd_panel_step& step) {
  AlertState& st = alertState(panel);
  switch (step.kind) {
    // Answers the first button whatever its key equivalent is.
    case zrd_step_ok: Finish(panel, kFirstButton); break;
    // Cancelling an alert means pressing Escape, so it works only when a button has that key
    // equivalent; otherwise the step is used up and the alert stays.
    case zrd_step_cancel: PressKey(panel, "\x1b"); break;
    case zrd_step_button:
      // With two buttons, index 1 answers 1001, while index 2 or a negative one is ignored.
      if (step.index >= 0 && static_cast<size_t>(step.index) < st.buttons.size()) {
        Finish(panel, kFirstButton + step.index);
      }
      break;
    case zrd_step_key: PressKey(panel, step.text ? step.text : ""); break;
    case zrd_step_type:
      if (st.accessory && object_getClass(st.accessory) == g_field) {
        // Replaces the field's whole text instead of adding to it. The alert stays open, so a
        // script can type first and press a button with its next step.
        fieldState(st.accessory).value = step.text ? step.text : "";
      }
      break;
    case zrd_step_toggle:
      if (st.showsSuppression && st.suppression) {
        long& state = buttonState(st.suppression).state;
        // Any state other than 0 turns to 0, and 0 turns to 1. The application sees the result
        // through the button's "state".
        state = state ? 0 : 1;
      }
      break;
    default: break;
  }
}

// Sheets of other classes (the print panel), open in g_open: their answer, OK or Cancel.
std::map<id, std::function<void(bool)>> g_otherSheets;

void StepOther(id panel, const zrd_panel_step& step) {
  const std::string text = step.text ? step.text : "";
  // Stays -1 for a step that neither confirms nor cancels, and the sheet then remains open.
  int ok = -1;
  if (step.kind == zrd_step_ok || (step.kind == zrd_step_button && step.index == 0) ||
      (step.kind == zrd_step_key && text == "\r"))
    ok = 1;
  if (step.kind == zrd_step_cancel || (step.kind == zrd_step_button && step.index == 1) ||
      (step.kind == zrd_step_key && text == "\x1b"))
    ok = 0;
  if (ok < 0) return;
  // The callback is moved out and both lists are cleaned up before it is called, so it may show
  // another sheet, even this one again.
  auto answered = std::move(g_otherSheets[panel]);
  g_otherSheets.erase(panel);
  // The search cannot fail, as Answer passes the last element of g_open.
  g_open.erase(std::find(g_open.begin(), g_open.end(), panel));
  // An empty function is allowed and skipped; calling one would throw.
  if (answered) answered(ok == 1);
  // Drops the reference ShowSheet took, after the callback, so the panel is still alive while that
  // runs.
  objc_release(panel);
}

// The source's perform: the newest open panel takes the script's next steps.
void Answer(void*) {
  zrd_panel_step step;
  // The list is tested first, so steps stay in the script while no panel is open. Both conditions
  // are read anew each time round, since a step may close a panel or its handler may show one.
  while (!g_open.empty() && zrd_panel_take_step(&step)) {
    // With an alert open and a save panel shown after it, the save panel takes the steps until it
    // is answered, and the next ones go to the alert.
    id top = g_open.back();
    if (g_otherSheets.count(top)) {
      StepOther(top, step);
    } else if (IsAlert(top)) {
      StepAlert(top, step);
    } else {
      StepSave(top, step);
    }
  }
}

void EnsureSource() {
  if (g_source.load()) return;
  CFRunLoopSourceContext ctx{};
  ctx.perform = Answer;
  CFRunLoopSourceRef s = CFRunLoopSourceCreate(nullptr, 0, &ctx);
  // A modal panel can be answered only if its session turns the main loop in one of the common
  // modes, since the source fires in no other.
  CFRunLoopAddSource(CFRunLoopGetMain(), s, kCFRunLoopCommonModes);
  objc::MakeImmortal(objc::AsId(s));  // lives for the process, as the application does
  // Published last, so Wake cannot signal a source that is not yet in the loop.
  g_source.store(s);
}

// Runs a panel to its answer. The aborted argument is what to return when the session ends without
// one: kCancel for open and save panels, kAbort for alerts.
long RunModal(id panel, id window, long aborted) {
  EnsureSource();
  // Has to come before the session starts, because that call blocks until the session ends; the
  // signal set here lets the script answer inside it.
  Show(panel, true, 0);
  objc::Send<long>(NSApp(), "runModalForWindow:", window);
  // Finish has dropped the list's reference by now, so the caller's own must keep the panel alive
  // for this read.
  RunState& run = Run(panel);
  if (!run.answered) {  // the session was aborted: the panel goes away unanswered
    // An unanswered panel is still listed. It is removed here so that later steps do not go to it,
    // and the list's reference is released.
    auto it = std::find(g_open.begin(), g_open.end(), panel);
    if (it != g_open.end()) {
      g_open.erase(it);
      objc_release(panel);
    }
    return aborted;
  }
  return run.response;
}

void BeginSheet(id panel, id window, void* handler) {
  EnsureSource();
  RunState& run = Run(panel);
  // Drops a handler left from an earlier sheet that was not answered; after an answer the pointer
  // is null.
  _Block_release(run.block);
  // The handler runs after this method has returned, when a block on the caller's stack would be
  // gone, so a heap copy is kept. A null handler stays null, and Finish then calls nothing.
  run.block = _Block_copy(handler);
  Show(panel, false, reinterpret_cast<uintptr_t>(window));
}

// --- setters that are recorded -------------------------------------------------------

template <const char* Key>
void SetText(id self, SEL, id value) {
  // The key is a template argument, so each setter is a plain function without captures that can
  // serve as a method implementation.
  saveState(self).sent[Key] = Text(value);
}
template <const char* Key>
void SetFlag(id self, SEL, signed char v) {
  // Stored as a JSON boolean, which is the type GetFlag asks for; nlohmann's get would throw on
  // another type.
  saveState(self).sent[Key] = v != 0;
}
template <const char* Key>
signed char GetFlag(id self, SEL) {
  const json& s = saveState(self).sent;
  // A flag that was not sent reads as NO, and asking does not add it to the record.
  return s.contains(Key) && s[Key].get<bool>();
}

// Named arrays, because a string literal cannot be a template argument. The texts are the keys in
// the recorded JSON.
constexpr char kTitle[] = "title", kMessage[] = "message", kPrompt[] = "prompt", kNameLabel[] = "nameFieldLabel",
               kHidden[] = "showsHiddenFiles", kCreate[] = "canCreateDirectories",
               kPackages[] = "treatsFilePackagesAsDirectories", kFiles[] = "canChooseFiles",
               kDirectories[] = "canChooseDirectories", kMultiple[] = "allowsMultipleSelection";

// Creates an instance of the class that got the message. The result is autoreleased, so the caller
// retains it to keep it; while it is shown, g_open holds it as well.
id NewPanel(Class cls, bool open) {
  id p = objc::Send(objc::Send(objc::AsId(cls), "alloc"), "init");
  saveState(p).open = open;
  return objc_autorelease(p);
}

// Makes new URL objects on every call, in the order of the script's paths. Before an OK answer the
// array is empty.
id ChosenURLs(id self) {
  std::vector<id> urls;
  for (const auto& path : saveState(self).chosen) urls.push_back(FileURL(path));
  return Array(urls);
}

template <const char* Key>
void SetAlertText(id self, SEL, id value) {
  alertState(self).sent[Key] = Text(value);
}
constexpr char kMessageText[] = "messageText", kInformative[] = "informativeText";

id AlertWindow(id self, SEL) {
  AlertState& st = alertState(self);
  // Made on first use and kept, so a first responder set beforehand is still there when the alert
  // is recorded or run modally.
  if (!st.window) st.window = objc::Send(objc::Send(objc::AsId(g_alertWindow), "alloc"), "init");
  return st.window;
}

// Runs when the image is loaded. NSSavePanel has to be registered before NSOpenPanel, which takes
// it as its superclass.
__attribute__((constructor)) void RegisterPanels() {
  g_button = objc::ClassDef("NSButton", "NSView")
                 .State(buttonState)
                 .Method("isEnabled", +[](id self, SEL) -> signed char { return buttonState(self).enabled; })
                 .Method("setEnabled:",
                         +[](id self, SEL, signed char v) {
                           buttonState(self).enabled = v != 0;
                           objc::Send<void>(self, "setNeedsDisplay:", static_cast<signed char>(1));
                         })
                 .Method("title", +[](id self, SEL) { return Str(buttonState(self).title); })
                 .Method("setTitle:", +[](id self, SEL, id t) { buttonState(self).title = Text(t); })
                 .Method("state", +[](id self, SEL) -> long { return buttonState(self).state; })
                 .Method("setState:", +[](id self, SEL, long v) { buttonState(self).state = v; })
                 .Method("keyEquivalent", +[](id self, SEL) { return Str(buttonState(self).key); })
                 .Method("setKeyEquivalent:", +[](id self, SEL, id k) { buttonState(self).key = Text(k); })
                 .Register();
  g_field = objc::ClassDef("NSTextField")
                .State(fieldState)
                .Method("initWithFrame:",
                        +[](id self, SEL, Rect r) {
                          fieldState(self).frame = r;
                          return self;
                        })
                .Method("frame", +[](id self, SEL) { return fieldState(self).frame; })
                .Method("stringValue", +[](id self, SEL) { return Str(fieldState(self).value); })
                .Method("setStringValue:", +[](id self, SEL, id v) { fieldState(self).value = Text(v); })
                .Register();
  g_alertWindow = objc::ClassDef("_ZRAlertWindow")
                      .State(alertWindowState)
                      .Method("setInitialFirstResponder:",
                              +[](id self, SEL, id v) { alertWindowState(self).first = v; })
                      .Method("initialFirstResponder", +[](id self, SEL) { return alertWindowState(self).first; })
                      .Register();

  g_savePanel =
      objc::ClassDef("NSSavePanel")
          .State(saveState)
          .ClassMethod("savePanel", +[](Class cls, SEL) { return NewPanel(cls, false); })
          .Method("setTitle:", SetText<kTitle>)
          .Method("setMessage:", SetText<kMessage>)
          .Method("setPrompt:", SetText<kPrompt>)
          .Method("setNameFieldLabel:", SetText<kNameLabel>)
          .Method("setNameFieldStringValue:",
                  +[](id self, SEL, id v) {
                    // Kept in two places: ChooseSave builds the path from the name, and the record
                    // shows the setting.
                    saveState(self).name = Text(v);
                    saveState(self).sent["nameFieldStringValue"] = saveState(self).name;
                  })
          .Method("nameFieldStringValue", +[](id self, SEL) { return Str(saveState(self).name); })
          .Method("setDirectoryURL:", +[](id self, SEL, id url) { Keep(saveState(self).directory, url); })
          .Method("directoryURL", +[](id self, SEL) { return saveState(self).directory; })
          .Method("setShowsHiddenFiles:", SetFlag<kHidden>)
          .Method("showsHiddenFiles", GetFlag<kHidden>)
          .Method("setCanCreateDirectories:", SetFlag<kCreate>)
          .Method("canCreateDirectories", GetFlag<kCreate>)
          .Method("setTreatsFilePackagesAsDirectories:", SetFlag<kPackages>)
          .Method("treatsFilePackagesAsDirectories", GetFlag<kPackages>)
          .Method("setAllowedContentTypes:",
                  +[](id self, SEL, id types) {
                    // Builds the whole list anew, so a later call replaces the earlier types, and
                    // nil leaves an empty array in the record.
                    json ids = json::array();
                    for (id t : Items(types)) ids.push_back(Text(objc::Send(t, "identifier")));
                    saveState(self).sent["allowedContentTypes"] = ids;
                  })
          .Method("setAllowedFileTypes:",
                  +[](id self, SEL, id types) {
                    json exts = json::array();
                    for (id t : Items(types)) exts.push_back(Text(t));
                    saveState(self).sent["allowedFileTypes"] = exts;
                  })
          .Method("URL",
                  +[](id self, SEL) -> id {
                    const auto& chosen = saveState(self).chosen;
                    // The first path alone, also when several were chosen; nil before an OK
                    // answer.
                    return chosen.empty() ? nullptr : FileURL(chosen.front());
                  })
          .Method("runModal", +[](id self, SEL) -> long { return RunModal(self, self, kCancel); })
          .Method("beginSheetModalForWindow:completionHandler:",
                  +[](id self, SEL, id window, void* handler) { BeginSheet(self, window, handler); })
          .Register();
  // As a subclass it shares saveState and the setters of NSSavePanel; the open flag tells the two
  // apart.
  g_openPanel = objc::ClassDef("NSOpenPanel", g_savePanel)
                    .ClassMethod("openPanel", +[](Class cls, SEL) { return NewPanel(cls, true); })
                    .Method("setCanChooseFiles:", SetFlag<kFiles>)
                    .Method("canChooseFiles", GetFlag<kFiles>)
                    .Method("setCanChooseDirectories:", SetFlag<kDirectories>)
                    .Method("canChooseDirectories", GetFlag<kDirectories>)
                    .Method("setAllowsMultipleSelection:", SetFlag<kMultiple>)
                    .Method("allowsMultipleSelection", GetFlag<kMultiple>)
                    .Method("URLs", ChosenURLs)
                    .Register();

  g_alert =
      objc::ClassDef("NSAlert")
          .State(alertState)
          .Method("setAlertStyle:", +[](id self, SEL, unsigned long s) { alertState(self).sent["alertStyle"] = s; })
          .Method("alertStyle",
                  +[](id self, SEL) -> unsigned long {
                    const json& s = alertState(self).sent;
                    // An alert whose style was not set reads as 0, while its record has no
                    // "alertStyle" at all.
                    return s.contains("alertStyle") ? s["alertStyle"].get<unsigned long>() : 0;
                  })
          .Method("setMessageText:", SetAlertText<kMessageText>)
          .Method("setInformativeText:", SetAlertText<kInformative>)
          .Method("addButtonWithTitle:",
                  +[](id self, SEL, id title) {
                    id b = NewButton(Text(title));
                    // The order of adding fixes the answers: the first button gives 1000, the
                    // second 1001. The list takes the only reference, so the caller gets the
                    // button unowned.
                    alertState(self).buttons.push_back(b);
                    return b;
                  })
          .Method("buttons",
                  +[](id self, SEL) {
                    std::vector<id> b(alertState(self).buttons);
                    return Array(b);
                  })
          .Method("setShowsSuppressionButton:",
                  +[](id self, SEL, signed char v) {
                    AlertState& st = alertState(self);
                    st.showsSuppression = v != 0;
                    // Made once and kept when hidden, so its title and state survive hiding and
                    // showing it again.
                    if (!st.suppression) st.suppression = NewButton("Do not show this message again");
                  })
          .Method("showsSuppressionButton",
                  +[](id self, SEL) -> signed char { return alertState(self).showsSuppression; })
          .Method("suppressionButton",
                  +[](id self, SEL) {
                    AlertState& st = alertState(self);
                    // The application may fetch the button and change it before the alert shows
                    // it; both methods hand out the same object.
                    if (!st.suppression) st.suppression = NewButton("Do not show this message again");
                    return st.suppression;
                  })
          .Method("setAccessoryView:", +[](id self, SEL, id v) { Keep(alertState(self).accessory, v); })
          .Method("accessoryView", +[](id self, SEL) { return alertState(self).accessory; })
          .Method("window", AlertWindow)
          .Method("runModal", +[](id self, SEL) -> long { return RunModal(self, AlertWindow(self, nullptr), kAbort); })
          .Method("beginSheetModalForWindow:completionHandler:",
                  +[](id self, SEL, id window, void* handler) { BeginSheet(self, window, handler); })
          .Register();

  // Steps may be scripted after the panel is shown. Without this listener such a panel would wait
  // until something else signalled the source.
  zrd_set_panel_listener(Wake);
}

}  // namespace

// Shows a sheet of another class. The settings go into the record as given, so the caller supplies
// them as JSON text; answered gets true for OK and false for Cancel.
void appkit::ShowSheet(id panel, const char* kind, id window, const std::string& settings,
                       std::function<void(bool)> answered) {
  EnsureSource();
  zrd_record_panel(kind, "sheet", reinterpret_cast<uintptr_t>(window), settings.c_str());
  // Entered before the panel is listed as open, since Answer takes a listed panel without an entry
  // here for an alert or a save panel.
  g_otherSheets[panel] = std::move(answered);
  g_open.push_back(objc_retain(panel));
  Wake();
}
