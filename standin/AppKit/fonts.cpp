// AppKit stand-in: NSFont's system fonts (fonts of the CoreText stand-in, which are the
// same objects as NSFont instances) and NSUserDefaults over a store that tests fill.
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "standin/AppKit/AppKit.h"
#include "standin/AppKit/internal.hpp"
#include "standin/CoreFoundation/cf.hpp"
#include "standin/CoreText/CoreText.h"

// Answers font and defaults requests from one process-wide store that the zrak_ functions fill.
// Each Objective-C method first asks Hidden whether its own "Class selector" entry is listed and,
// if so, answers nil or 0 as though it had nothing to give; respondsToSelector: consults the same
// list, so both views agree. Fonts are created afresh on each request from the family names in the
// store. One mutex guards the whole store and is not recursive, so helpers that lock it must be
// called before the caller takes it.
extern "C" CTFontRef zrct_create_font(const char* family, CGFloat size, CGFloat weight, bool italic);

namespace {

// Integers and texts live in separate maps: a key set as one kind is not found by a lookup of the
// other, and one key may hold both.
struct Store {
  std::mutex mu;
  std::map<std::string, long long> defaults;
  std::map<std::string, std::string> texts;
  std::set<std::string> hidden;  // "Class selector"
  std::string proportional = "DejaVu Sans", mono = "DejaVu Sans Mono";
};
// Built on first call, so constructors can use it in any order, and never destroyed, so code that
// runs while the process exits can still reach it.
Store& S() {
  static auto* s = new Store;
  return *s;
}

bool Hidden(const char* cls, SEL sel) {
  Store& s = S();
  std::lock_guard lk(s.mu);
  return s.hidden.contains(std::string(cls) + " " + sel_getName(sel));
}

// The family is copied under the lock and the font made after it is released. A size that is not
// above zero becomes 13: a request for 0 gives a 13-point font, one for 11 stays 11.
id SystemFont(const char* cls, SEL sel, CGFloat size, CGFloat weight, bool monospaced) {
  if (Hidden(cls, sel)) return nullptr;
  std::string family;
  {
    Store& s = S();
    std::lock_guard lk(s.mu);
    family = monospaced ? s.mono : s.proportional;
  }
  CTFontRef f = zrct_create_font(family.c_str(), size > 0 ? size : 13, weight, false);
  return f ? objc_autorelease(objc::AsId(f)) : nullptr;
}

// respondsToSelector: of a class: its own answer, unless a test hid the method.
template <const char* Name>
BOOL Responds(id self, SEL, SEL sel) {
  if (Hidden(Name, sel)) return false;
  // The receiver is a class, so object_getClass gives its metaclass, which is where class methods
  // are looked up.
  return class_respondsToSelector(object_getClass(self), sel);
}

// Named arrays, because a string literal cannot be the argument of Responds' template parameter.
constexpr char kFont[] = "NSFont";
constexpr char kDefaults[] = "NSUserDefaults";

id standard = nullptr;

__attribute__((constructor)) void RegisterFonts() {
  objc::ClassDef("NSFont")
      .ClassMethod("systemFontOfSize:weight:",
                   +[](id, SEL sel, CGFloat size, CGFloat weight) { return SystemFont(kFont, sel, size, weight, false); })
      .ClassMethod("monospacedSystemFontOfSize:weight:",
                   +[](id, SEL sel, CGFloat size, CGFloat weight) { return SystemFont(kFont, sel, size, weight, true); })
      .ClassMethod("respondsToSelector:", Responds<kFont>)
      .Register();
  Class defaults =
      objc::ClassDef("NSUserDefaults")
          .Method("objectForKey:",
                  +[](id, SEL sel, id key) -> id {
                    if (Hidden(kDefaults, sel)) return nullptr;
                    Store& s = S();
                    std::lock_guard lk(s.mu);
                    auto it = s.defaults.find(cf::Text(key));
                    if (it == s.defaults.end()) return nullptr;
                    long long v = it->second;
                    return objc_autorelease(objc::AsId(CFNumberCreate(nullptr, kCFNumberSInt64Type, &v)));
                  })
          .Method("stringForKey:",
                  +[](id, SEL sel, id key) -> id {
                    if (Hidden(kDefaults, sel)) return nullptr;
                    // Read before the lock is taken, as DefaultString locks the same mutex and
                    // would deadlock. It gives an empty string for a missing key too, so the
                    // contains test below is what tells nil from a stored empty text.
                    const std::string text = appkit::DefaultString(cf::Text(key).c_str());
                    Store& s = S();
                    std::lock_guard lk(s.mu);
                    return s.texts.contains(cf::Text(key)) ? appkit::Str(text) : nullptr;
                  })
          .Method("integerForKey:",
                  +[](id, SEL sel, id key) -> long {
                    if (Hidden(kDefaults, sel)) return 0;
                    Store& s = S();
                    std::lock_guard lk(s.mu);
                    auto it = s.defaults.find(cf::Text(key));
                    // A missing key and a stored 0 look the same here; objectForKey: tells them
                    // apart by returning nil for the missing one.
                    return it == s.defaults.end() ? 0 : static_cast<long>(it->second);
                  })
          .ClassMethod("standardUserDefaults",
                       +[](id, SEL sel) -> id { return Hidden(kDefaults, sel) ? nullptr : standard; })
          .ClassMethod("respondsToSelector:", Responds<kDefaults>)
          .Register();
  standard = class_createInstance(defaults, 0);
  objc::MakeImmortal(standard);
}

}  // namespace

bool appkit::HiddenMethod(const char* cls, SEL sel) { return Hidden(cls, sel); }

std::string appkit::DefaultString(const char* key) {
  Store& s = S();
  std::lock_guard lk(s.mu);
  auto it = s.texts.find(key);
  return it == s.texts.end() ? std::string() : it->second;
}

extern "C" {

// A name without a space hides a whole class; "NSFont systemFontOfSize:weight:" hides one method.
// The text must match what Hidden builds, with exactly one space.
void zrak_hide(const char* what) {
  if (!what) return;
  std::string w(what);
  if (w.find(' ') == std::string::npos) {
    objc::SetClassHidden(what, true);
    return;
  }
  Store& s = S();
  std::lock_guard lk(s.mu);
  s.hidden.insert(w);
}

void zrak_show_all(void) {
  objc::SetClassHidden(kFont, false);
  objc::SetClassHidden(kDefaults, false);
  Store& s = S();
  std::lock_guard lk(s.mu);
  s.hidden.clear();
}

void zrak_set_default_integer(const char* key, long long value) {
  Store& s = S();
  std::lock_guard lk(s.mu);
  s.defaults[key] = value;
}

void zrak_remove_default(const char* key) {
  Store& s = S();
  std::lock_guard lk(s.mu);
  s.defaults.erase(key);
  s.texts.erase(key);
}

void zrak_set_default_string(const char* key, const char* value) {
  Store& s = S();
  std::lock_guard lk(s.mu);
  s.texts[key] = value ? value : "";
}

void zrak_set_system_families(const char* proportional, const char* mono) {
  Store& s = S();
  std::lock_guard lk(s.mu);
  s.proportional = proportional ? proportional : "DejaVu Sans";
  s.mono = mono ? mono : "DejaVu Sans Mono";
}

}  // extern "C"
