/*
 * Runs ParseJSON and ReadJSON against texts built at, or one step past, a depth or length bound,
 * and checks which error comes back. Small builders make the deep texts, and a table pairs each
 * text with its bounds and the outcome wanted. Later tests look at the wording of faults, the
 * parser callback, the events a streaming reader gets and the bytes allocated. That last one
 * relies on newcount.hpp, which replaces operator new for this program and keeps a count per
 * thread.
 */
#include "base/jsonparse.hpp"

#include <gtest/gtest.h>

#include <string>

#include "base/newcount.hpp"

namespace base {
namespace {

// nested(2, "1") gives "[[1]]"; with no inner text the innermost array is empty, and still counts
// as a level.
std::string nested(int depth, std::string_view inner = "") {
  return std::string(depth, '[') + std::string(inner) + std::string(depth, ']');
}

// objects(2) gives {"a":{"a":1}}: the innermost value is a number, so the depth is exactly the
// count of braces.
std::string objects(int depth) {
  std::string out;
  for (int i = 0; i < depth; ++i) out += "{\"a\":";
  return out + "1" + std::string(depth, '}');
}

TEST(ParseJSON, Bounds) {
  // kFault is a refusal that is neither of the two bounds, so PastJSONBounds must be false for it.
  enum Want { kParses, kFault, kTooDeep, kTooLong };
  struct Case {
    const char* name;
    std::string text;
    JSONBounds bounds;
    Want want;
  };
  // The bounds differ by a single step between neighbouring rows. "[1, 2]" is 6 bytes and passes
  // at 6; a trailing space makes 7, which is refused although the value itself is whole.
  // nested(100) is 200 bytes against a bound of 10, so both bounds are broken and the length must
  // win.
  const Case cases[] = {
      {"at the depth bound", nested(kMaxJSONDepth, "1"), {.maxBytes = 1000}, kParses},
      {"one level past it", nested(kMaxJSONDepth + 1), {.maxBytes = 1000}, kTooDeep},
      {"objects at the bound", objects(kMaxJSONDepth), {.maxBytes = 1000}, kParses},
      {"objects past it", objects(kMaxJSONDepth + 1), {.maxBytes = 1000}, kTooDeep},
      {"brackets inside strings are text", "[\"" + std::string(500, '[') + "\\\"[[\"]", {.maxBytes = 1000},
       kParses},
      {"a caller's own depth", nested(3), {.maxBytes = 1000, .maxDepth = 2}, kTooDeep},
      {"at the length bound", "[1, 2]", {.maxBytes = 6}, kParses},
      {"one byte past it", "[1, 2] ", {.maxBytes = 6}, kTooLong},
      {"deep and long: the length is told first", nested(100), {.maxBytes = 10}, kTooLong},
      {"a deep tail after the first value, read loosely", "{}" + std::string(1000, '['),
       {.maxBytes = 2000, .strict = false}, kParses},
      {"the same tail read strictly: a fault of form", "{}" + std::string(1000, '['), {.maxBytes = 2000}, kFault},
  };
  for (const auto& c : cases) {
    auto got = ParseJSON(c.text, c.bounds);
    if (c.want == kParses) {
      EXPECT_TRUE(got) << c.name << ": " << got.error().Message();
      continue;
    }
    ASSERT_FALSE(got) << c.name;
    // Both kinds are checked in both directions, so an error that matched the wrong bound, or both
    // at once, fails here too.
    EXPECT_EQ(got.error().Is(ErrJSONTooDeep), c.want == kTooDeep) << c.name << ": " << got.error().Message();
    EXPECT_EQ(got.error().Is(ErrJSONTooLong), c.want == kTooLong) << c.name << ": " << got.error().Message();
    EXPECT_EQ(PastJSONBounds(got.error()), c.want != kFault) << c.name;
  }
  // The bound may also be given as a plain byte count. The message names that bound, 6, and not
  // the 7 bytes of the text.
  auto tooLong = ParseJSON("[1, 2] ", 6);
  ASSERT_FALSE(tooLong);
  EXPECT_EQ(tooLong.error().Message(), "JSON text longer than 6 bytes");
  EXPECT_EQ(ParseJSON(nested(kMaxJSONDepth + 1), 1000).error().Message(), "JSON nested too deeply");
}

// The parser's account of a fault, without its prefix and without the text it read
// last, which can be as long as the document.
TEST(ParseJSON, Faults) {
  // A string that never closes, so the parser has read all 100,002 bytes when it gives up; the
  // 200-byte limit below shows the message doesn't carry them.
  const std::string junk = "[\"" + std::string(100000, 'x');
  auto got = ParseJSON(junk, junk.size());
  ASSERT_FALSE(got);
  EXPECT_FALSE(PastJSONBounds(got.error()));
  EXPECT_EQ(got.error().Message().find("[json.exception"), std::string::npos) << got.error().Message();
  EXPECT_LT(got.error().Message().size(), 200u) << got.error().Message();
  EXPECT_NE(got.error().Message().find("parse error"), std::string::npos) << got.error().Message();

  auto doc = ParseJSON(R"({"a": [1, "b", null], "c": {"d": true}})", 100);
  ASSERT_TRUE(doc) << doc.error().Message();
  EXPECT_EQ(doc->dump(), R"({"a":[1,"b",null],"c":{"d":true}})");
  EXPECT_TRUE(ParseJSON(" null ", 10).value().is_null());
}

TEST(ParseJSON, Callback) {
  // The four keys are a, b, c and the nested d; a dropped value still has its key reported first.
  int keys = 0;
  nlohmann::json::parser_callback_t cb = [&](int, nlohmann::json::parse_event_t ev, nlohmann::json& v) {
    if (ev == nlohmann::json::parse_event_t::key) ++keys;
    // Dropping a member's value keeps the rest.
    return !(ev == nlohmann::json::parse_event_t::value && v == "drop");
  };
  // The tree is the one nlohmann's own parse builds with the callback.
  const std::string text = R"({"a": 1, "b": "drop", "c": [2, "drop", {"d": "drop"}]})";
  auto doc = ParseJSON(text, {.maxBytes = 100}, cb);
  ASSERT_TRUE(doc) << doc.error().Message();
  // Must stay ahead of the next check, whose second parse runs the same callback and counts the
  // keys again.
  EXPECT_EQ(keys, 4);
  EXPECT_EQ(doc->dump(), nlohmann::json::parse(text, cb).dump());
  // Five levels against a bound of four: the depth holds with a callback as well.
  auto deep = ParseJSON(nested(5), {.maxBytes = 100, .maxDepth = 4}, cb);
  ASSERT_FALSE(deep);
  EXPECT_TRUE(deep.error().Is(ErrJSONTooDeep));
}

// A streaming reader sees no event past the depth bound.
TEST(ReadJSON, StopsAtTheDepth) {
  // Returning true from a handler lets the read go on, so nothing here ends it early; only the
  // depth bound can.
  struct counter : nlohmann::json_sax<nlohmann::json> {
    int open = 0, deepest = 0;
    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    // The level is counted before the maximum is taken, so the outermost container gives a deepest
    // of 1.
    bool start_object(std::size_t) override { return deepest = std::max(deepest, ++open), true; }
    bool start_array(std::size_t) override { return deepest = std::max(deepest, ++open), true; }
    bool end_object() override { return --open, true; }
    bool end_array() override { return --open, true; }
    bool key(string_t&) override { return true; }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
  } reader;
  const std::string text = std::string(1 << 20, '[');
  auto st = ReadJSON(text, {.maxBytes = text.size()}, reader);
  ASSERT_FALSE(st);
  EXPECT_TRUE(st.error().Is(ErrJSONTooDeep));
  // Equality checks both sides: each level up to the bound was reported, and the first one past it
  // was not.
  EXPECT_EQ(reader.deepest, kMaxJSONDepth);
}

// One text of nothing but "[": before, the whole nesting was built, some 88 bytes a
// level. Now the read ends at the first level too many, whatever the length.
TEST(ParseJSON, DeepTextCostsItsFirstLevels) {
  for (std::size_t size : {std::size_t(1) << 20, std::size_t(16) << 20}) {
    const std::string text(size, '[');
    // Read after text is built, so the text's own bytes are left out. The count only grows, as
    // deletes don't lower it, so memory freed during the parse is included in spent.
    const std::int64_t before = ThreadNewBytes();
    auto got = ParseJSON(text, text.size());
    const std::int64_t spent = ThreadNewBytes() - before;
    ASSERT_FALSE(got) << size;
    EXPECT_TRUE(got.error().Is(ErrJSONTooDeep)) << size << ": " << got.error().Message();
    // The same 64 KiB limit serves 1 MiB and 16 MiB of text, so a cost that grew with the length
    // would fail.
    EXPECT_LT(spent, 64 << 10) << size;
  }
}

}  // namespace
}  // namespace base
