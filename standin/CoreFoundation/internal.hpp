#pragma once
// Records of the CoreFoundation stand-in shared by its source files.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "standin/CoreFoundation/cf.hpp"

namespace cf {

struct Classes {
  Class string = nullptr, number = nullptr, boolean = nullptr, array = nullptr, dictionary = nullptr,
        error = nullptr, value = nullptr, set = nullptr, data = nullptr, attributed = nullptr;
};
extern Classes classes;

struct StringState {
  std::string utf8;
  std::u16string utf16;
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
