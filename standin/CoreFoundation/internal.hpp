#pragma once
// Records of the CoreFoundation stand-in shared by its source files.
#include <cstdint>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/utf8.hpp"
#include "standin/CoreFoundation/cf.hpp"

namespace cf {

struct Classes {
  Class string = nullptr, number = nullptr, boolean = nullptr, array = nullptr, dictionary = nullptr,
        error = nullptr, value = nullptr, set = nullptr, data = nullptr, attributed = nullptr;
};
extern Classes classes;

struct StringState {
  std::u16string utf16;
  // The UTF-8 form: given with UTF-8 text, else made from utf16 on first use (most
  // strings made from UTF-16 text, such as the text system's, are never read as UTF-8).
  const std::string& UTF8() const {
    std::call_once(utf8Made, [this] {
      if (!utf8Given) utf8 = base::utf8::FromUTF16(utf16);
    });
    return utf8;
  }
  void SetUTF8(std::string_view text) {
    utf8.assign(text);
    utf8Given = true;
  }

 private:
  mutable std::string utf8;
  mutable std::once_flag utf8Made;
  bool utf8Given = false;
};

struct NumberState {
  bool isFloat = false;
  long long i = 0;
  double d = 0;
};

struct ArrayState {
  std::vector<const void*> values;
  CFArrayCallBacks cb{};
  ~ArrayState() {
    if (cb.release) {
      for (const void* v : values) cb.release(nullptr, v);
    }
  }
};

struct DictState {
  std::vector<std::pair<const void*, const void*>> entries;
  CFDictionaryKeyCallBacks keys{};
  CFDictionaryValueCallBacks values{};
  void Drop(const std::pair<const void*, const void*>& e) const {
    if (keys.release) keys.release(nullptr, e.first);
    if (values.release) values.release(nullptr, e.second);
  }
  ~DictState() {
    for (const auto& e : entries) Drop(e);
  }
};

struct SetState {
  std::vector<const void*> values;
  CFSetCallBacks cb{};
  ~SetState() {
    if (cb.release) {
      for (const void* v : values) cb.release(nullptr, v);
    }
  }
};

struct DataState {
  std::vector<std::uint8_t> bytes;
};

// An attributed string: its string and, in order, the attribute layers over it (the
// first one the whole string's dictionary); a later layer wins over an earlier one.
struct AttributedState {
  struct Layer {
    CFRange range{};
    CFStringRef name = nullptr;  // NULL: dict covers the range
    CFTypeRef value = nullptr;   // a dictionary when name is NULL
  };
  CFStringRef string = nullptr;
  std::vector<Layer> layers;
  ~AttributedState();
};

extern objc::Slot<StringState> stringState;
extern objc::Slot<SetState> setState;
extern objc::Slot<DataState> dataState;
extern objc::Slot<AttributedState> attributedState;
extern objc::Slot<NumberState> numberState;
extern objc::Slot<ArrayState> arrayState;
extern objc::Slot<DictState> dictState;

// True when obj is an instance of cls or a subclass.
bool IsKind(CFTypeRef obj, Class cls);
// Ends the process, naming fn, unless obj is an instance of cls.
void Check(CFTypeRef obj, Class cls, const char* fn);
id NewString(std::string_view utf8);  // utf8 must be valid

void InitRunLoops();

}  // namespace cf
