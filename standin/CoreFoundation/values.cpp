// The Foundation side of the value classes that the macOS backend's bridge converts
// with: NSString from bytes and its UTF-8 length, NSData from bytes and its byte
// pointer, and the mutable collections NSMutableArray and NSMutableDictionary. They are
// added to the classes cf.cpp registers, once those exist (a later constructor).
#include <cstring>

#include "base/utf8.hpp"
#include "standin/CoreFoundation/internal.hpp"

namespace cf {
namespace {

// The encodings NSString understands here (NSStringEncoding values).
constexpr unsigned long kNSASCIIStringEncoding = 1, kNSUTF8StringEncoding = 4;

bool IsASCII(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

// -[NSString initWithBytes:length:encoding:]: nil (the receiver released) for bytes that
// are not valid in the encoding or an encoding other than UTF-8 and ASCII.
id InitWithBytes(id self, SEL, const void* bytes, unsigned long length, unsigned long encoding) {
  std::string_view text(static_cast<const char*>(bytes), bytes ? length : 0);
  const bool ok = (bytes || length == 0) && ((encoding == kNSUTF8StringEncoding && base::utf8::Valid(text)) ||
                                              (encoding == kNSASCIIStringEncoding && IsASCII(text)));
  if (!ok) {
    objc_release(self);
    return nullptr;
  }
  StringState& st = stringState(self);
  st.SetUTF8(text);
  st.SetUTF16(base::utf8::ToUTF16(text));
  return self;
}

// -[NSString lengthOfBytesUsingEncoding:]: 0 when the text cannot be encoded.
unsigned long LengthOfBytes(id self, SEL, unsigned long encoding) {
  const std::string& s = stringState(self).UTF8();
  if (encoding == kNSUTF8StringEncoding) return s.size();
  if (encoding == kNSASCIIStringEncoding && IsASCII(s)) return s.size();
  return 0;
}

id DataWithBytes(id, SEL, const void* bytes, unsigned long length) {
  CFDataRef d = CFDataCreate(nullptr, static_cast<const uint8_t*>(bytes), static_cast<CFIndex>(length));
  return d ? objc_autorelease(objc::AsId(d)) : nullptr;
}
const void* DataBytes(id self, SEL) { return dataState(self).bytes.data(); }

// Mutable collections retain what they hold, as the CF type callbacks do.
id MutableArrayInit(id self, SEL) {
  arrayState(self).cb = kCFTypeArrayCallBacks;
  return self;
}
id ArrayWithCapacity(id cls, SEL, unsigned long) { return objc_autorelease(objc::Send(objc::Send(cls, "alloc"), "init")); }
void AddObject(id self, SEL, id obj) {
  if (!obj) objc::detail::Die("-[NSMutableArray addObject:]", "nil object");
  ArrayState& st = arrayState(self);
  st.values.push_back(st.cb.retain ? st.cb.retain(nullptr, obj) : obj);
}

id MutableDictionaryInit(id self, SEL) {
  DictState& st = dictState(self);
  st.keys = kCFTypeDictionaryKeyCallBacks;
  st.values = kCFTypeDictionaryValueCallBacks;
  return self;
}
id DictionaryNew(id cls, SEL) { return objc_autorelease(objc::Send(objc::Send(cls, "alloc"), "init")); }
id DictionaryWithCapacity(id cls, SEL, unsigned long) { return DictionaryNew(cls, nullptr); }

bool SameKey(const DictState& st, const void* a, const void* b) {
  return a == b || (st.keys.equal && st.keys.equal(a, b));
}
void SetObjectForKey(id self, SEL, id obj, id key) {
  if (!obj || !key) objc::detail::Die("-[NSMutableDictionary setObject:forKey:]", "nil argument");
  DictState& st = dictState(self);
  const void* k = st.keys.retain ? st.keys.retain(nullptr, key) : key;
  const void* v = st.values.retain ? st.values.retain(nullptr, obj) : obj;
  for (auto& e : st.entries) {
    if (SameKey(st, e.first, key)) {
      st.Drop(e);
      e = {k, v};
      return;
    }
  }
  st.entries.emplace_back(k, v);
}
void RemoveObjectForKey(id self, SEL, id key) {
  DictState& st = dictState(self);
  for (auto it = st.entries.begin(); it != st.entries.end(); ++it) {
    if (key && SameKey(st, it->first, key)) {
      st.Drop(*it);
      st.entries.erase(it);
      return;
    }
  }
}

// -[NSMutableAttributedString addAttribute:value:range:]: a later attribute of the same
// name wins where ranges overlap; a range past the end stops the program, as AppKit
// raises.
struct NSRangeArg {
  unsigned long location, length;
};
void AddAttribute(id self, SEL, id name, id value, NSRangeArg r) {
  CFAttributedStringSetAttribute(reinterpret_cast<CFMutableAttributedStringRef>(self),
                                 CFRange{static_cast<CFIndex>(r.location), static_cast<CFIndex>(r.length)},
                                 reinterpret_cast<CFStringRef>(name), value);
}
unsigned long AttributedLength(id self, SEL) {
  return static_cast<unsigned long>(CFAttributedStringGetLength(reinterpret_cast<CFAttributedStringRef>(self)));
}

template <typename Fn>
void Add(Class cls, const char* sel, Fn fn) {
  if (!class_addMethod(cls, objc::Sel(sel), reinterpret_cast<IMP>(fn), "")) objc::detail::Die("method defined twice", sel);
}
Class MetaOf(Class cls) { return object_getClass(objc::AsId(cls)); }

__attribute__((constructor(103))) void InitFoundationValues() {
  Add(classes.string, "initWithBytes:length:encoding:", InitWithBytes);
  Add(classes.string, "lengthOfBytesUsingEncoding:", LengthOfBytes);
  Add(classes.data, "bytes", DataBytes);
  Add(MetaOf(classes.data), "dataWithBytes:length:", DataWithBytes);
  Add(classes.attributed, "length", AttributedLength);
  objc::ClassDef("NSMutableAttributedString", classes.attributed).Method("addAttribute:value:range:", AddAttribute).Register();
  objc::ClassDef("NSMutableArray", classes.array)
      .Method("init", MutableArrayInit)
      .Method("addObject:", AddObject)
      .ClassMethod("arrayWithCapacity:", ArrayWithCapacity)
      .Register();
  objc::ClassDef("NSMutableDictionary", classes.dictionary)
      .Method("init", MutableDictionaryInit)
      .Method("setObject:forKey:", SetObjectForKey)
      .Method("removeObjectForKey:", RemoveObjectForKey)
      .ClassMethod("dictionary", DictionaryNew)
      .ClassMethod("dictionaryWithCapacity:", DictionaryWithCapacity)
      .Register();
}

}  // namespace
}  // namespace cf
