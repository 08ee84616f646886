// CF types and the Foundation classes that are the same objects.
#include <gtest/gtest.h>

#include <cmath>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/dynlib.hpp"
#include "standin/CoreFoundation/cf.hpp"
#include "standin/CoreFoundation/leaktest.hpp"

namespace {

// Every Create and Copy of a test is released by its end.
class CF : public cftest::NoLeaks {};

// Gives a string's text as UTF-8 for comparing in the tests. The buffer takes the worst-case size
// for the string's UTF-16 length plus one byte for the terminator, so a copy cannot fail for lack
// of room. The result is built from a char pointer and so ends at the first zero byte: text that
// holds one has to be compared another way.
std::string CString(CFStringRef s) {
  std::vector<char> buf(static_cast<std::size_t>(CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8)) + 1);
  // A distinct marker instead of an empty string, so a failed conversion cannot pass for an empty
  // text.
  if (!CFStringGetCString(s, buf.data(), static_cast<CFIndex>(buf.size()), kCFStringEncodingUTF8)) return "<failed>";
  return buf.data();
}

// Checks which byte sequences are accepted for an encoding and that accepted ones come back byte
// for byte. Rejected input must give NULL, not a shortened or repaired string.
TEST_F(CF, StringsFromBytes) {
  struct Case {
    std::string bytes;
    CFStringEncoding encoding;
    bool valid;
    // Length in UTF-16 units, not bytes or characters: "a😀b" is 6 bytes but 1 + 2 + 1 = 4 units.
    // Not read for cases with valid set to false.
    CFIndex utf16Length;
  };
  const std::vector<Case> cases = {
      {"", kCFStringEncodingUTF8, true, 0},
      {"a\xF0\x9F\x98\x80"
       "b",
       kCFStringEncodingUTF8, true, 4},  // "a😀b": the emoji is two UTF-16 units
      {"h\xC3\xA9llo", kCFStringEncodingUTF8, true, 5},
      {std::string("a\0b", 3), kCFStringEncodingUTF8, true, 3},
      {"\xC3", kCFStringEncodingUTF8, false, 0},              // truncated sequence
      {"\xED\xA0\x80", kCFStringEncodingUTF8, false, 0},      // an encoded surrogate
      {"\xC0\xAF", kCFStringEncodingUTF8, false, 0},          // overlong
      {"ab\xFF", kCFStringEncodingUTF8, false, 0},
      {"plain", kCFStringEncodingASCII, true, 5},
      {"h\xC3\xA9", kCFStringEncodingASCII, false, 0},
      {"abc", 0x0100 /* UTF-16, not understood */, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    // The byte count is passed explicitly, so the zero byte in the "a\0b" case is content and the
    // length is 3, not 1.
    CFStringRef s = CFStringCreateWithBytes(nullptr, reinterpret_cast<const uint8_t*>(c.bytes.data()),
                                            static_cast<CFIndex>(c.bytes.size()), c.encoding, false);
    // A rejected case made no object, so there is nothing to release before moving on.
    if (!c.valid) {
      EXPECT_EQ(s, nullptr);
      continue;
    }
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(CFGetTypeID(s), CFStringGetTypeID());
    EXPECT_EQ(CFStringGetLength(s), c.utf16Length);
    // One byte more than the text, for the terminator. The 0xAA filler makes the later check for
    // '\0' prove that the terminator was really written.
    std::string back(c.bytes.size() + 1, '\xAA');
    ASSERT_TRUE(CFStringGetCString(s, back.data(), static_cast<CFIndex>(back.size()), kCFStringEncodingUTF8));
    // Compared by size with memcmp, since a C string comparison would stop at the embedded zero
    // byte and miss what follows it.
    EXPECT_EQ(std::memcmp(back.data(), c.bytes.data(), c.bytes.size()), 0);
    EXPECT_EQ(back[c.bytes.size()], '\0');
    CFRelease(s);
  }
  // A null pointer is refused when the count says there are bytes to read, but is fine with a
  // count of 0, which makes an empty string rather than NULL.
  EXPECT_EQ(CFStringCreateWithBytes(nullptr, nullptr, 3, kCFStringEncodingUTF8, false), nullptr);
  CFStringRef empty = CFStringCreateWithBytes(nullptr, nullptr, 0, kCFStringEncodingUTF8, false);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(CString(empty), "");
  CFRelease(empty);
}

TEST_F(CF, StringGetCStringNeedsRoomForTheTerminator) {
  CFStringRef s = CFStringCreateWithCString(nullptr, "h\xC3\xA9", kCFStringEncodingUTF8);
  // "hé" is 2 UTF-16 units, and the bound allows 3 UTF-8 bytes for each, giving 6. The real text
  // takes 3 bytes, as é needs two.
  EXPECT_EQ(CFStringGetMaximumSizeForEncoding(CFStringGetLength(s), kCFStringEncodingUTF8), 6);
  char buf[4] = {'x', 'x', 'x', 'x'};
  // The three bytes of text would just fit, but the terminator would not, so the copy has to
  // report failure.
  EXPECT_FALSE(CFStringGetCString(s, buf, 3, kCFStringEncodingUTF8));
  EXPECT_EQ(buf[0], 'x') << "a failed copy leaves the buffer alone";
  EXPECT_TRUE(CFStringGetCString(s, buf, 4, kCFStringEncodingUTF8));
  EXPECT_STREQ(buf, "h\xC3\xA9");
  // The room is enough here; it fails because é has no ASCII form.
  EXPECT_FALSE(CFStringGetCString(s, buf, 4, kCFStringEncodingASCII));
  // A negative length has no size; the answer is kCFNotFound rather than a negative product.
  EXPECT_EQ(CFStringGetMaximumSizeForEncoding(-1, kCFStringEncodingUTF8), kCFNotFound);
  EXPECT_EQ(CFStringCreateWithCString(nullptr, nullptr, kCFStringEncodingUTF8), nullptr);
  CFRelease(s);
}

// Reading a number as another type succeeds only when the value survives unchanged; these cases
// cover a value out of range, an exact conversion to double and a lost fraction.
TEST_F(CF, NumbersKeepTheirValue) {
  // -2^40 is outside the range of int32_t, yet a double holds it exactly as -1099511627776.0, so
  // one value tests both a refused and an accepted conversion.
  int64_t big = -(int64_t{1} << 40);
  CFNumberRef n = CFNumberCreate(nullptr, kCFNumberSInt64Type, &big);
  ASSERT_NE(n, nullptr);
  EXPECT_NE(CFGetTypeID(n), CFStringGetTypeID());
  EXPECT_EQ(CFGetTypeID(n), CFNumberGetTypeID());
  int64_t out = 0;
  EXPECT_TRUE(CFNumberGetValue(n, kCFNumberSInt64Type, &out));
  EXPECT_EQ(out, big);
  int32_t small = 0;
  EXPECT_FALSE(CFNumberGetValue(n, kCFNumberSInt32Type, &small)) << "does not fit";
  double d = 0;
  EXPECT_TRUE(CFNumberGetValue(n, kCFNumberFloat64Type, &d));
  EXPECT_EQ(d, -1099511627776.0);
  CFRelease(n);

  double half = 2.5;
  CFNumberRef f = CFNumberCreate(nullptr, kCFNumberDoubleType, &half);
  EXPECT_FALSE(CFNumberGetValue(f, kCFNumberSInt64Type, &out)) << "loses the fraction";
  // A false result does not mean the output was left alone: the truncated value, 2 for 2.5, is
  // still stored. Callers must look at the result, not at the output.
  EXPECT_EQ(out, 2);
  EXPECT_EQ(objc::Send<double>(f, "doubleValue"), 2.5);
  CFRelease(f);
  // A type code that names no number type gives NULL, so the pointed-to value is not read under a
  // guessed size.
  EXPECT_EQ(CFNumberCreate(nullptr, 99, &half), nullptr);

  // Comes from a convenience constructor, which by Cocoa convention leaves the caller no reference
  // to release, unlike CFNumberCreate above.
  id viaClass = objc::Send(objc_getClass("NSNumber"), "numberWithLongLong:", 42LL);
  EXPECT_EQ(objc::Send<long long>(viaClass, "longLongValue"), 42);
  EXPECT_EQ(CFGetTypeID(viaClass), CFNumberGetTypeID());
}

// Hash containers look for a key by hash before comparing, so two numbers that compare equal but
// hash differently would miss each other. Integers and doubles are mixed because equality crosses
// the two kinds.
TEST_F(CF, EqualNumbersHashEqual) {
  // The checks at the end of the test pick values by position in these two lists, so add new ones
  // at the end of a list or adjust those indexes. The values sit where int64_t and double stop
  // agreeing: around 2^53, 2^62 and 2^63.
  const int64_t ints[] = {0, 1, -1, int64_t{1} << 53, (int64_t{1} << 53) + 1, INT64_MAX, INT64_MIN, -(int64_t{1} << 62)};
  const double doubles[] = {0.0,  -0.0, 1.0,  -1.0, 0x1p53, 0x1p53 + 2, 0x1p63, -0x1p63, 1e300, -1e300,
                            0.5,  HUGE_VAL, -HUGE_VAL, std::nan(""), 0x1p62, -0x1p62, 1e-300};
  std::vector<CFNumberRef> all;
  for (int64_t v : ints) all.push_back(CFNumberCreate(nullptr, kCFNumberSInt64Type, &v));
  for (double v : doubles) all.push_back(CFNumberCreate(nullptr, kCFNumberDoubleType, &v));
  // Tries each ordered pair, a number with itself included. The rule runs one way: unequal numbers
  // may share a hash, so only equal pairs are checked.
  for (CFNumberRef a : all)
    for (CFNumberRef b : all)
      if (CFEqual(a, b)) {
        EXPECT_EQ(CFHash(a), CFHash(b)) << objc::Send<double>(a, "doubleValue") << " "
                                        << objc::Send<double>(b, "doubleValue");
      }
  // Compared exactly: 2^53 + 1 rounds to the double 2^53 but is not it.
  auto integer = [&](int i) { return all[i]; };
  // The doubles follow the 8 integers in the shared list, so real(4) is element 12, the double
  // 2^53.
  auto real = [&](int i) { return all[std::size(ints) + i]; };
  EXPECT_FALSE(CFEqual(integer(4), real(4)));
  EXPECT_TRUE(CFEqual(integer(3), real(4)));
  EXPECT_TRUE(CFEqual(integer(0), real(1)));    // 0 and -0.0
  EXPECT_TRUE(CFEqual(integer(7), real(15)));   // -2^62 both ways
  // INT64_MAX is 2^63 - 1, which rounds up to 2^63 as a double. Comparing both sides as doubles
  // would wrongly call them equal.
  EXPECT_FALSE(CFEqual(integer(5), real(6)));   // INT64_MAX is not 2^63
  // -2^63 is a power of two and a double holds it exactly, so here the two kinds do meet at the
  // edge of the range.
  EXPECT_TRUE(CFEqual(integer(6), real(7)));    // INT64_MIN is -2^63
  for (CFNumberRef n : all) CFRelease(n);
}

TEST_F(CF, BooleansAreConstants) {
  EXPECT_NE(kCFBooleanTrue, nullptr);
  EXPECT_NE(kCFBooleanTrue, kCFBooleanFalse);
  EXPECT_TRUE(objc::Send<bool>(kCFBooleanTrue, "boolValue"));
  EXPECT_FALSE(objc::Send<bool>(kCFBooleanFalse, "boolValue"));
  // Compared by address: numberWithBool: must hand out the constant itself, because code may test
  // a boolean by comparing pointers with kCFBooleanTrue.
  EXPECT_EQ(objc::Send(objc_getClass("NSNumber"), "numberWithBool:", BOOL{1}), objc::AsId(kCFBooleanTrue));
  // Booleans have their own type id although NSNumber hands them out, which lets a reader of mixed
  // values tell true from the number 1.
  EXPECT_NE(CFGetTypeID(kCFBooleanTrue), CFNumberGetTypeID());
  CFRelease(CFRetain(kCFBooleanTrue));  // constants are never freed
  // The data symbols read through the loader hold the same objects.
  auto lib = base::Library::Open("/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation");
  ASSERT_TRUE(lib) << lib.error().Message();
  EXPECT_TRUE(lib->Path().ends_with("/libCoreFoundation.so"));
  for (auto [name, value] : std::vector<std::pair<const char*, const void*>>{{"kCFBooleanTrue", kCFBooleanTrue},
                                                                           {"kCFBooleanFalse", kCFBooleanFalse},
                                                                           {"kCFRunLoopCommonModes", kCFRunLoopCommonModes}}) {
    auto sym = lib->Symbol(name);
    ASSERT_TRUE(sym) << name;
    // Looking up a data symbol gives the address of the variable, not its value, so it takes one
    // dereference to reach the object pointer being compared.
    EXPECT_EQ(*static_cast<const void* const*>(*sym), value) << name;
  }
}

TEST_F(CF, ArraysRetainTheirValues) {
  CFStringRef a = cf::MakeString("a");
  CFStringRef b = cf::MakeString("b");
  const void* values[] = {a, b};
  CFArrayRef arr = CFArrayCreate(nullptr, values, 2, &kCFTypeArrayCallBacks);
  // The test drops its own references straight away. From here on the strings live only through
  // the array's retains, so the reads below would touch freed objects if the array had merely
  // stored the pointers.
  CFRelease(a);
  CFRelease(b);
  ASSERT_EQ(CFArrayGetCount(arr), 2);
  EXPECT_EQ(cf::Text(CFArrayGetValueAtIndex(arr, 1)), "b");
  EXPECT_EQ(objc::Send<unsigned long>(arr, "count"), 2u);
  // Both interfaces must return the same object, not an equal copy, since an NSArray and a CFArray
  // are one object here.
  EXPECT_EQ(objc::Send(arr, "objectAtIndex:", 0UL), objc::AsId(CFArrayGetValueAtIndex(arr, 0)));
  CFRelease(arr);

  id empty = objc::Send(objc_getClass("NSArray"), "array");
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(CFArrayGetCount(reinterpret_cast<CFArrayRef>(empty)), 0);
  id objs[] = {objc::AsId(kCFBooleanTrue), objc::AsId(kCFBooleanFalse)};
  id two = objc::Send(objc_getClass("NSArray"), "arrayWithObjects:count:", objs, 2UL);
  EXPECT_EQ(objc::Send<unsigned long>(two, "count"), 2u);
  EXPECT_EQ(objc::Send(two, "objectAtIndex:", 1UL), objs[1]);
}

// Looks a value up with a different string object of the same text, which works only if the key
// callbacks use CFHash and CFEqual instead of addresses.
TEST_F(CF, DictionariesCompareKeysByValue) {
  CFStringRef key = cf::MakeString("AXTrustedCheckOptionPrompt");
  const void* keys[] = {key};
  const void* values[] = {kCFBooleanTrue};
  CFDictionaryRef d = CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks,
                                         &kCFTypeDictionaryValueCallBacks);
  CFRelease(key);
  CFStringRef same = cf::MakeString("AXTrustedCheckOptionPrompt");
  CFStringRef other = cf::MakeString("other");
  EXPECT_EQ(CFDictionaryGetValue(d, same), kCFBooleanTrue);
  EXPECT_EQ(CFDictionaryGetValue(d, other), nullptr);
  // A null key counts as absent and gives NULL; the lookup does not end the process.
  EXPECT_EQ(CFDictionaryGetValue(d, nullptr), nullptr);
  EXPECT_EQ(objc::Send(d, "objectForKey:", objc::AsId(same)), objc::AsId(kCFBooleanTrue));
  CFStringRef again = cf::MakeString("AXTrustedCheckOptionPrompt");
  EXPECT_TRUE(CFEqual(same, again));
  EXPECT_FALSE(CFEqual(same, other));
  EXPECT_EQ(CFHash(same), CFHash(again));
  CFRelease(again);
  CFRelease(d);

  // A key given twice keeps its last value.
  const void* dupKeys[] = {same, same};
  // The two entries share one key and differ in value, so the count of 1 and the value true show
  // that the later entry replaced the earlier one.
  const void* dupValues[] = {kCFBooleanFalse, kCFBooleanTrue};
  CFDictionaryRef dup = CFDictionaryCreate(nullptr, dupKeys, dupValues, 2, &kCFTypeDictionaryKeyCallBacks,
                                           &kCFTypeDictionaryValueCallBacks);
  EXPECT_EQ(objc::Send<unsigned long>(dup, "count"), 1u);
  EXPECT_EQ(CFDictionaryGetValue(dup, same), kCFBooleanTrue);
  CFRelease(dup);
  CFRelease(same);
  CFRelease(other);
}

TEST_F(CF, FoundationStrings) {
  id s = objc::Send(objc_getClass("NSString"), "stringWithUTF8String:", "a\xF0\x9F\x98\x80");
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(objc::Send<const char*>(s, "UTF8String"), "a\xF0\x9F\x98\x80");
  EXPECT_EQ(objc::Send<unsigned long>(s, "length"), 3u);
  // Unit 1 is the high half of the pair for U+1F600: 0x1F600 - 0x10000 = 0xF600, its top bits
  // 0xF600 >> 10 = 0x3D, and 0xD800 + 0x3D = 0xD83D.
  EXPECT_EQ(objc::Send<uint16_t>(s, "characterAtIndex:", 1UL), 0xD83D);
  EXPECT_EQ(CFGetTypeID(s), CFStringGetTypeID()) << "an NSString is a CFString";
  EXPECT_EQ(objc::Send(objc_getClass("NSString"), "stringWithUTF8String:", "\xFF"), nullptr);
  id description = objc::Send(s, "description");
  EXPECT_EQ(description, s);
  // "new" returns an owned reference; the autorelease gives it up, so the test has nothing to
  // release itself.
  id objDescription = objc::Send(objc::Send(objc_getClass("NSObject"), "new"), "autorelease");
  // Only the start is compared, as the rest is an address that changes from run to run.
  EXPECT_TRUE(cf::Text(objc::Send(objDescription, "description")).starts_with("<NSObject: 0x"));
}

TEST_F(CF, ErrorsAndValues) {
  id domain = objc::AsId(cf::MakeString("SCStreamErrorDomain"));
  id err = objc::Send(objc_getClass("NSError"), "errorWithDomain:code:userInfo:", domain, -3801L, static_cast<id>(nullptr));
  EXPECT_EQ(objc::Send(err, "domain"), domain);
  EXPECT_EQ(objc::Send<long>(err, "code"), -3801);
  // Without user info the text is composed from the domain and the code. The apostrophe is the
  // typographic one, so a plain ' would not match.
  EXPECT_EQ(cf::Text(objc::Send(err, "localizedDescription")),
            "The operation couldn’t be completed. (SCStreamErrorDomain error -3801.)");

  id text = objc::AsId(cf::MakeString("没有权限"));
  id key = objc::AsId(NSLocalizedDescriptionKey);
  // The method takes C arrays of objects and keys; the address of a single variable serves as an
  // array of one.
  id info = objc::Send(objc_getClass("NSDictionary"), "dictionaryWithObjects:forKeys:count:", &text, &key, 1UL);
  id described = objc::Send(objc_getClass("NSError"), "errorWithDomain:code:userInfo:", domain, 1L, info);
  // A description in the user info replaces the composed text entirely: neither domain nor code
  // appears in it.
  EXPECT_EQ(cf::Text(objc::Send(described, "localizedDescription")), "没有权限");
  // MakeString gave these two an owned reference, so they are released by hand, while the errors
  // and the dictionary came from convenience constructors.
  objc_release(domain);
  objc_release(text);

  id range = objc::Send(objc_getClass("NSValue"), "valueWithRange:", NSRange{3, 7});
  NSRange r = objc::Send<NSRange>(range, "rangeValue");
  EXPECT_EQ(r.location, 3u);
  EXPECT_EQ(r.length, 7u);
  id rect = objc::Send(objc_getClass("NSValue"), "valueWithRect:", CGRect{{10, 20}, {300, 200}});
  CGRect back = objc::Send<CGRect>(rect, "rectValue");
  EXPECT_EQ(back.origin.x, 10);
  EXPECT_EQ(back.origin.y, 20);
  EXPECT_EQ(back.size.width, 300);
  EXPECT_EQ(back.size.height, 200);
}

// A stand-in's own CF type: its state's destructor finalises, its methods hash and compare.
struct Image {
  // The state kept inside each TestCGImage instance; both the hash and the equality below depend
  // on it alone.
  int width = 0;
};
// Registering the class ties this slot to it; afterwards image(obj) reaches the Image of a given
// instance.
objc::Slot<Image> image;

TEST_F(CF, StandinTypesRegisterTheirOwnTypeID) {
  // Static, so the class is built and registered once per process even if the test body runs
  // again, as under gtest's repeat option.
  static Class cls = objc::ClassDef("TestCGImage")
                         .State(image)
                         .Method("hash", +[](id self, SEL) -> CFHashCode { return static_cast<CFHashCode>(image(self).width); })
                         .Method("isEqual:", +[](id self, SEL, id other) -> BOOL {
                           // The class is compared first, so the state of other is read only once
                           // it is known to have an Image. Equal widths also mean equal hashes, as
                           // the hash is the width.
                           return object_getClass(other) == object_getClass(self) && image(other).width == image(self).width;
                         })
                         .Register();
  CFTypeID type = cf::RegisterType(cls);
  // Registration can be repeated: the same class keeps its id, so type checks made with an earlier
  // answer stay true.
  EXPECT_EQ(cf::RegisterType(cls), type);
  id a = class_createInstance(cls, 0);
  id b = class_createInstance(cls, 0);
  image(a).width = image(b).width = 640;
  EXPECT_EQ(CFGetTypeID(a), type);
  EXPECT_NE(type, CFStringGetTypeID());
  EXPECT_NE(type, CFNumberGetTypeID());
  EXPECT_TRUE(CFEqual(a, b));
  EXPECT_EQ(CFHash(a), 640u);
  // class_createInstance returned each object with a count of 1 owned by the caller, so one
  // CFRelease each ends them.
  CFRelease(a);
  CFRelease(b);
}

TEST_F(CF, StringsOfUnitsKeepThemExactly) {
  // A full surrogate pair (the emoji U+1F600), then a high surrogate with no partner, then 'A'.
  // UTF-8 input could not produce the lone surrogate, as it would be rejected.
  const uint16_t units[] = {0xD83D, 0xDE00, 0xD800, 0x41};
  CFStringRef s = CFStringCreateWithCharacters(nullptr, units, 4);
  ASSERT_EQ(CFStringGetLength(s), 4);
  uint16_t back[3] = {};
  // The range starts in the middle of the pair on purpose: units are copied as stored, with no
  // pairing or repair.
  CFStringGetCharacters(s, CFRange{1, 3}, back);
  EXPECT_EQ(std::vector<uint16_t>(back, back + 3), (std::vector<uint16_t>{0xDE00, 0xD800, 0x41}));
  // Only the conversion to UTF-8 repairs: the pair becomes one character, and the lone 0xD800,
  // which UTF-8 cannot express, becomes U+FFFD.
  EXPECT_EQ(CString(s), "\U0001F600\uFFFDA");
  CFStringRef empty = CFStringCreateWithCharacters(nullptr, nullptr, 0);
  EXPECT_EQ(CFStringGetLength(empty), 0);
  CFRelease(s);
  CFRelease(empty);
}

TEST_F(CF, SetsDataAndEquality) {
  CFStringRef a = CFStringCreateWithCString(nullptr, "a", kCFStringEncodingUTF8);
  CFStringRef a2 = CFStringCreateWithCString(nullptr, "a", kCFStringEncodingUTF8);
  // Two objects with equal text, one of them given twice. The set must fold both kinds of
  // duplicate, leaving a count of 1.
  const void* values[] = {a, a2, a};
  CFSetRef set = CFSetCreate(nullptr, values, 3, &kCFTypeSetCallBacks);
  EXPECT_EQ(CFSetGetCount(set), 1);
  EXPECT_TRUE(CFSetContainsValue(set, a2));

  const uint8_t bytes[] = {1, 2, 3};
  CFDataRef d = CFDataCreate(nullptr, bytes, 3);
  CFDataRef d2 = CFDataCreate(nullptr, bytes, 3);
  ASSERT_EQ(CFDataGetLength(d), 3);
  // The data object owns a copy of the bytes, so the caller's array may change or go away
  // afterwards.
  EXPECT_NE(CFDataGetBytePtr(d), bytes);
  EXPECT_EQ(std::memcmp(CFDataGetBytePtr(d), bytes, 3), 0);
  EXPECT_TRUE(CFEqual(d, d2));

  // Arrays and dictionaries compare their elements.
  const void* one[] = {a};
  const void* other[] = {a2};
  CFArrayRef x = CFArrayCreate(nullptr, one, 1, &kCFTypeArrayCallBacks);
  CFArrayRef y = CFArrayCreate(nullptr, other, 1, &kCFTypeArrayCallBacks);
  CFArrayRef z = CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks);
  EXPECT_TRUE(CFEqual(x, y));
  EXPECT_FALSE(CFEqual(x, z));
  // The same one-element array serves as keys and values, giving {"a": "a"}. The other dictionary
  // is built from a2, so they are equal only if both sides are compared by value.
  CFDictionaryRef p = CFDictionaryCreate(nullptr, one, one, 1, &kCFTypeDictionaryKeyCallBacks,
                                         &kCFTypeDictionaryValueCallBacks);
  CFDictionaryRef q = CFDictionaryCreate(nullptr, other, other, 1, &kCFTypeDictionaryKeyCallBacks,
                                         &kCFTypeDictionaryValueCallBacks);
  EXPECT_TRUE(CFEqual(p, q));
  for (CFTypeRef o : {CFTypeRef(a), CFTypeRef(a2), CFTypeRef(set), CFTypeRef(d), CFTypeRef(d2), CFTypeRef(x),
                      CFTypeRef(y), CFTypeRef(z), CFTypeRef(p), CFTypeRef(q)})
    CFRelease(o);
}

// Strings, arrays and attribute layers keep short contents inside the object and longer
// ones elsewhere: lengths on both sides of that room keep every element, compare and
// release as one.
TEST_F(CF, ContentsShortAndLongKeepEveryElement) {
  // Starts at 0 so the empty string, array and layer list take the same path as the others; each
  // later check must hold with no elements too.
  for (const int n : {0, 1, 3, 4, 5, 8, 23, 24, 25, 48, 100}) {
    SCOPED_TRACE(n);
    std::vector<uint16_t> units;
    // Even positions hold ASCII letters and odd ones units from 0x4E00 up, so n = 3 gives 'a',
    // 0x4E01, 'c'. Neighbours differ in both bytes, which exposes a shifted or narrowed copy, and
    // no surrogates occur, so the text converts to UTF-8.
    for (int i = 0; i < n; ++i) units.push_back(static_cast<uint16_t>(i % 2 ? 0x4E00 + i : 'a' + i % 26));
    CFStringRef s = CFStringCreateWithCharacters(nullptr, units.data(), n);
    CFStringRef twin = CFStringCreateWithCharacters(nullptr, units.data(), n);
    ASSERT_EQ(CFStringGetLength(s), n);
    std::vector<uint16_t> back(units.size());
    CFStringGetCharacters(s, CFRange{0, n}, back.data());
    EXPECT_EQ(back, units);
    EXPECT_TRUE(CFEqual(s, twin));
    EXPECT_EQ(CString(s), CString(twin));

    // An array of n strings, each retained by it.
    std::vector<const void*> values;
    for (int i = 0; i < n; ++i) values.push_back(cf::MakeString(std::to_string(i)));
    CFArrayRef arr = CFArrayCreate(nullptr, values.data(), n, &kCFTypeArrayCallBacks);
    // Leaves the array as the sole owner, so the texts read next also show that it retained each
    // element, however many there are.
    for (const void* v : values) CFRelease(v);
    ASSERT_EQ(CFArrayGetCount(arr), n);
    for (int i = 0; i < n; ++i) EXPECT_EQ(cf::Text(CFArrayGetValueAtIndex(arr, i)), std::to_string(i));

    // n layers over the string, each unit's own after the base: the last one over a unit wins.
    CFStringRef name = cf::MakeString("name");
    CFAttributedStringRef plain = CFAttributedStringCreate(nullptr, s, nullptr);
    // A maximum length of 0 means no limit, not an empty string.
    CFMutableAttributedStringRef m = CFAttributedStringCreateMutableCopy(nullptr, 0, plain);
    // Layer i covers unit i alone and takes its value from the array, so n units end up with n
    // different values.
    for (int i = 0; i < n; ++i) CFAttributedStringSetAttribute(m, CFRange{i, 1}, name, CFArrayGetValueAtIndex(arr, i));
    for (int i = 0; i < n; ++i) {
      CFRange r{};
      // Compared by address: the value returned is the very object that was set. The run stays 1
      // unit long because the neighbouring units have other layers.
      EXPECT_EQ(CFAttributedStringGetAttribute(m, i, name, &r), CFArrayGetValueAtIndex(arr, i));
      EXPECT_EQ(r.location, i);
      EXPECT_EQ(r.length, 1);
    }
    for (CFTypeRef o : {CFTypeRef(m), CFTypeRef(plain), CFTypeRef(name), CFTypeRef(arr), CFTypeRef(twin), CFTypeRef(s)})
      CFRelease(o);
  }
}

TEST_F(CF, AttributedStringLayers) {
  CFStringRef text = CFStringCreateWithCString(nullptr, "abcdef", kCFStringEncodingUTF8);
  CFStringRef name = CFStringCreateWithCString(nullptr, "name", kCFStringEncodingUTF8);
  CFStringRef base = CFStringCreateWithCString(nullptr, "base", kCFStringEncodingUTF8);
  CFStringRef over = CFStringCreateWithCString(nullptr, "over", kCFStringEncodingUTF8);
  const void* keys[] = {name};
  const void* values[] = {base};
  CFDictionaryRef attrs =
      CFDictionaryCreate(nullptr, keys, values, 1, &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
  CFAttributedStringRef s = CFAttributedStringCreate(nullptr, text, attrs);
  CFMutableAttributedStringRef m = CFAttributedStringCreateMutableCopy(nullptr, 0, s);
  // Covers units 2 and 3 of six, splitting the string into three runs: 0-1 with base, 2-3 with
  // over and 4-5 with base again.
  CFAttributedStringSetAttribute(m, CFRange{2, 2}, name, over);
  CFRange r{};
  EXPECT_EQ(CFAttributedStringGetAttribute(m, 1, name, &r), base);
  // The base attributes span the whole string, yet the run reported for unit 1 is 0 to 2: it ends
  // where another layer begins to apply.
  EXPECT_EQ(r.location, 0);
  EXPECT_EQ(r.length, 2);
  EXPECT_EQ(CFAttributedStringGetAttribute(m, 3, name, &r), over);
  EXPECT_EQ(r.location, 2);
  EXPECT_EQ(r.length, 2);
  EXPECT_EQ(CFAttributedStringGetAttribute(s, 3, name, nullptr), base);  // the copy is independent
  EXPECT_EQ(CFAttributedStringGetLength(m), 6);
  for (CFTypeRef o : {CFTypeRef(text), CFTypeRef(name), CFTypeRef(base), CFTypeRef(over), CFTypeRef(attrs),
                      CFTypeRef(s), CFTypeRef(m)})
    CFRelease(o);
}

// Checks that misuse stops the process with a message naming the problem. It stands outside the
// leak-checking fixture, since the statements run in child processes that are expected to die
// before they could release anything.
TEST(CFDeathTest, MisuseEndsTheProcess) {
  // In this style gtest runs the test binary anew for each death check instead of only forking,
  // which matters when other threads exist: a forked child could inherit a lock that nobody will
  // release.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(CFRelease(nullptr), "CFRelease");
  EXPECT_DEATH(CFRetain(nullptr), "CFRetain");
  // The cast satisfies the compiler, but the object is a boolean. The call must notice the wrong
  // type at run time and name itself in the message, which is matched against the child's error
  // output.
  EXPECT_DEATH(CFStringGetLength(reinterpret_cast<CFStringRef>(kCFBooleanTrue)), "CFStringGetLength");
  EXPECT_DEATH(
      {
        CFArrayRef a = CFArrayCreate(nullptr, nullptr, 0, &kCFTypeArrayCallBacks);
        CFArrayGetValueAtIndex(a, 0);
      },
      "index out of range");
}

}  // namespace
