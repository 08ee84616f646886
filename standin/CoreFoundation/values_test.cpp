// The Foundation side of the value classes: strings from bytes, data bytes, and the
// mutable collections, which retain what they hold and release it when they go.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "standin/CoreFoundation/cf.hpp"
#include "standin/CoreFoundation/leaktest.hpp"

namespace {

class Values : public cftest::NoLeaks {};

id Cls(const char* name) { return objc::AsId(objc_getClass(name)); }

TEST_F(Values, StringFromBytes) {
  struct Case {
    std::string bytes;
    unsigned long encoding;
    bool valid;
    unsigned long utf8Length;
  };
  // The explicit length 3 keeps the zero byte and the b after it, which a plain literal would
  // lose.
  const std::vector<Case> cases = {
      {"", 4, true, 0},
      {"h\xC3\xA9", 4, true, 3},
      {std::string("a\0b", 3), 4, true, 3},
      {"ab\xFF", 4, false, 0},
      {"plain", 1, true, 5},
      {"h\xC3\xA9", 1, false, 0},
      {"abc", 10 /* UTF-16 */, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.bytes));
    id s = objc::Send(objc::Send(Cls("NSString"), "alloc"), "initWithBytes:length:encoding:", c.bytes.data(),
                      c.bytes.size(), c.encoding);
    ASSERT_EQ(s != nullptr, c.valid);
    // A failed init has already released its receiver, so nothing is left to release.
    if (!s) continue;
    EXPECT_EQ(objc::Send<unsigned long>(s, "lengthOfBytesUsingEncoding:", 4UL), c.utf8Length);
    // Built with an explicit length, so the comparison runs past an embedded zero byte.
    EXPECT_EQ(std::string(objc::Send<const char*>(s, "UTF8String"), c.utf8Length), c.bytes);
    objc_release(s);
  }
  // Creation succeeds as UTF-8; only the length query in encoding 1 fails, giving 0.
  id accented = objc::Send(objc::Send(Cls("NSString"), "alloc"), "initWithBytes:length:encoding:", "h\xC3\xA9", 3UL, 4UL);
  EXPECT_EQ(objc::Send<unsigned long>(accented, "lengthOfBytesUsingEncoding:", 1UL), 0u);  // not ASCII
  objc_release(accented);
}

TEST_F(Values, DataWithBytes) {
  const std::uint8_t bytes[] = {9, 0, 7};
  id d = objc::Send(Cls("NSData"), "dataWithBytes:length:", bytes, 3UL);
  ASSERT_EQ(objc::Send<unsigned long>(d, "length"), 3u);
  const auto* p = objc::Send<const std::uint8_t*>(d, "bytes");
  EXPECT_EQ(std::vector<std::uint8_t>(p, p + 3), (std::vector<std::uint8_t>{9, 0, 7}));
  // A null pointer with length 0 gives an empty object, not nil.
  id empty = objc::Send(Cls("NSData"), "dataWithBytes:length:", nullptr, 0UL);
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(objc::Send<unsigned long>(empty, "length"), 0u);
}

TEST_F(Values, MutableArrayRetainsItsElements) {
  id a = objc::Send(Cls("NSMutableArray"), "arrayWithCapacity:", 2UL);
  id s = objc::Send(Cls("NSString"), "stringWithUTF8String:", "x");
  objc::Send<void>(a, "addObject:", s);
  objc::Send<void>(a, "addObject:", objc::Send(Cls("NSNumber"), "numberWithLongLong:", 5LL));
  // One count from the string's creation, one from addObject:.
  EXPECT_EQ(objc::RetainCount(s), 2u);
  EXPECT_EQ(CFArrayGetCount(reinterpret_cast<CFArrayRef>(a)), 2);
  EXPECT_EQ(objc::Send(a, "objectAtIndex:", 0UL), s);
  EXPECT_TRUE(objc::Send<BOOL>(a, "isKindOfClass:", objc_getClass("NSArray")));
}

TEST_F(Values, MutableDictionary) {
  id d = objc::Send(Cls("NSMutableDictionary"), "dictionary");
  // Asks for a string afresh each time, so keys are matched by the equal callback where pointers
  // differ.
  auto str = [](const char* t) { return objc::Send(Cls("NSString"), "stringWithUTF8String:", t); };
  objc::Send<void>(d, "setObject:forKey:", str("one"), str("k"));
  objc::Send<void>(d, "setObject:forKey:", str("two"), str("k"));  // an equal key replaces
  objc::Send<void>(d, "setObject:forKey:", str("three"), str("m"));
  EXPECT_EQ(objc::Send<unsigned long>(d, "count"), 2u);
  EXPECT_EQ(cf::Text(objc::Send(d, "objectForKey:", str("k"))), "two");
  objc::Send<void>(d, "removeObjectForKey:", str("m"));
  // Removing a missing key changes nothing, so the count drops from 2 to 1 for m alone.
  objc::Send<void>(d, "removeObjectForKey:", str("absent"));
  EXPECT_EQ(objc::Send<unsigned long>(d, "count"), 1u);
  EXPECT_EQ(objc::Send(d, "objectForKey:", str("m")), nullptr);
}

}  // namespace
