#pragma once
// Records of the CoreFoundation stand-in shared by its source files.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/utf8.hpp"
#include "standin/CoreFoundation/cf.hpp"

namespace cf {

// A list that keeps up to N elements inside its owner and moves to the heap beyond:
// most strings, attribute lists and lines are short, and are made and freed by the
// thousand. For trivially copyable elements; it stays where it was made (instance
// state), so it neither copies nor moves.
template <typename T, std::size_t N>
class SmallList {
  static_assert(std::is_trivially_copyable_v<T> && std::is_trivially_destructible_v<T>);

 public:
  SmallList() = default;
  SmallList(const SmallList&) = delete;
  SmallList& operator=(const SmallList&) = delete;
  ~SmallList() {
    if (data_ != Inline()) ::operator delete(data_);
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  T* data() { return data_; }
  const T* data() const { return data_; }
  T* begin() { return data_; }
  T* end() { return data_ + size_; }
  const T* begin() const { return data_; }
  const T* end() const { return data_ + size_; }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }

  void reserve(std::size_t n) {
    if (n > cap_) Grow(n);
  }
  void push_back(const T& v) {
    if (size_ == cap_) Grow(2 * cap_);
    data_[size_++] = v;
  }
  template <typename It>
  void assign(It first, It last) {
    const auto n = static_cast<std::size_t>(last - first);
    size_ = 0;
    reserve(n);
    std::copy(first, last, data_);
    size_ = n;
  }
  std::basic_string_view<T> view() const
    requires std::is_same_v<T, char16_t>
  {
    return {data_, size_};
  }

 private:
  T* Inline() { return reinterpret_cast<T*>(inline_); }
  void Grow(std::size_t n) {
    T* p = static_cast<T*>(::operator new(n * sizeof(T)));
    if (size_ > 0) std::memcpy(static_cast<void*>(p), data_, size_ * sizeof(T));
    if (data_ != Inline()) ::operator delete(data_);
    data_ = p;
    cap_ = n;
  }
  alignas(T) unsigned char inline_[N * sizeof(T)];
  T* data_ = Inline();
  std::size_t size_ = 0, cap_ = N;
};

struct Classes {
  Class string = nullptr, number = nullptr, boolean = nullptr, array = nullptr, dictionary = nullptr,
        error = nullptr, value = nullptr, set = nullptr, data = nullptr, attributed = nullptr;
};
extern Classes classes;

struct StringState {
  SmallList<char16_t, 24> utf16;
  // The UTF-8 form: given with UTF-8 text, else made from utf16 on first use (most
  // strings made from UTF-16 text, such as the text system's, are never read as UTF-8).
  const std::string& UTF8() const {
    std::call_once(utf8Made, [this] {
      if (!utf8Given) utf8 = base::utf8::FromUTF16(utf16.view());
    });
    return utf8;
  }
  void SetUTF8(std::string_view text) {
    utf8.assign(text);
    utf8Given = true;
  }
  void SetUTF16(const std::u16string& text) { utf16.assign(text.begin(), text.end()); }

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
  SmallList<const void*, 4> values;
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
  SmallList<Layer, 2> layers;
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

// FromPlist of a node, an array keeping at most its first `most` items.
CFTypeRef FromPlistList(void* node, std::size_t most);

}  // namespace cf
