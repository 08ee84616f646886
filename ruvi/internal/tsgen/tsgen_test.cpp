/*
 * Checks the type rules on their own, without encoding a value, through tables of type
 * descriptions and expected texts. Validation results are compared by message and record members
 * by a compact line of text, so one comparison covers names, order, depth and flags. The remaining
 * tests cover tag parsing, identifier names and interface flags, on which those results rest.
 */
#include "ruvi/internal/tsgen/tsgen.hpp"

#include <gtest/gtest.h>

#include "base/queue.hpp"
#include "ruvi/internal/tsgen/types_test.hpp"

namespace ruvi::tsgen {
namespace {

using namespace testtypes;

struct ValidateCase {
  const char* what;
  const Type* type;
  const char* err;  // "" when accepted
};

// Several cases work in pairs. A complex field fails when it is exported and passes when it is
// private; a pointer-sized number fails as a key and passes as a value. SelfEncoded passes despite
// its function field because a special type is accepted before its fields are read.
TEST(Validate, AcceptsAndRefuses) {
  const ValidateCase cases[] = {
      {"complex field", TypeOf<WithComplex>(), "field Z: type complex128 cannot be encoded as JSON"},
      {"private complex field", TypeOf<PrivateComplex>(), ""},
      {"complex64", TypeOf<std::complex<float>>(), "type complex64 cannot be encoded as JSON"},
      {"function", TypeOf<std::function<int(int)>>(), "type func cannot be encoded as JSON"},
      {"queue", TypeOf<std::shared_ptr<base::Queue<int>>>(), "type chan int32 cannot be encoded as JSON"},
      {"raw address", TypeOf<void*>(), "type unsafe.Pointer cannot be encoded as JSON"},
      {"sequence of functions", TypeOf<std::vector<std::function<void()>>>(), "type func cannot be encoded as JSON"},
      {"record key", TypeOf<std::map<Point, int>>(), "map key type geo.Point cannot be encoded as JSON"},
      {"pointer-sized key", TypeOf<std::map<Uintptr, int>>(), "map key type uintptr cannot be encoded as JSON"},
      {"appending-text key", TypeOf<std::map<AppendKey, int>>(), "map key type t.AppendKey cannot be encoded as JSON"},
      {"16-bit key", TypeOf<std::map<unsigned short, std::string>>(), ""},
      {"float key", TypeOf<std::map<float, int>>(), ""},
      {"text key", TypeOf<std::map<TextKey, int>>(), ""},
      {"bad element behind a good key", TypeOf<std::map<std::string, std::complex<float>>>(),
       "type complex64 cannot be encoded as JSON"},
      {"recursive record", TypeOf<Node>(), ""},
      {"own JSON with a function field", TypeOf<SelfEncoded>(), ""},
      {"pointer-sized value", TypeOf<std::optional<Uintptr>>(), ""},
      {"special types", TypeOf<std::array<std::chrono::nanoseconds, 2>>(), ""},
  };
  for (const auto& c : cases) {
    auto st = Validate(c.type);
    // An accepted type gives "", so one comparison covers both the verdict and the exact message.
    EXPECT_EQ(st ? "" : st.error().Message(), c.err) << c.what;
  }
}

// The sequence passes its element's error on unchanged and the record adds the "field Z: " prefix,
// so the cause must still hold the bare type message.
TEST(Validate, FieldErrorWrapsTheTypeError) {
  auto st = Validate(TypeOf<std::vector<WithComplex>>());
  ASSERT_FALSE(st);
  ASSERT_NE(st.error().Cause(), nullptr);
  EXPECT_EQ(st.error().Cause()->Message(), "type complex128 cannot be encoded as JSON");
}

// A shared pointer to SelfEncoded is as special as the type itself. Only unsigned bytes become a
// string: a vector of signed char stays an ordinary sequence.
TEST(Special, ClientTypes) {
  struct Case {
    const Type* type;
    const char* client;  // "" when not special
  } cases[] = {
      {TypeOf<std::chrono::system_clock::time_point>(), "string"},
      {TypeOf<std::chrono::nanoseconds>(), "number"},
      {TypeOf<RawJSON>(), "unknown"},
      {TypeOf<SelfEncoded>(), "unknown"},
      {TypeOf<std::shared_ptr<SelfEncoded>>(), "unknown"},
      {TypeOf<TextKey>(), "string"},
      {TypeOf<AppendKey>(), "string"},
      {TypeOf<std::vector<unsigned char>>(), "string"},
      {TypeOf<std::array<unsigned char, 4>>(), "string"},
      {TypeOf<std::vector<signed char>>(), ""},
      {TypeOf<Point>(), ""},
      {TypeOf<long>(), ""},
  };
  for (const auto& c : cases) {
    auto [client, ok] = special(c.type);
    EXPECT_EQ(ok ? client : "", c.client) << c.type->name;
  }
}

// name:type:optional, in order, for a compact comparison.
std::string membersText(const Type* t) {
  // Each entry is the JSON name, the declared name and the depth, then "?" if optional and "q" if
  // quoted. "str:Str@0q" is thus a quoted member of the outer record, and "Size:Size@1?" an
  // optional one found one level down.
  std::string s;
  for (const auto& f : structFields(t)) {
    if (!s.empty()) s += ' ';
    s += f.name + ":" + f.goName + "@" + std::to_string(f.depth) + (f.optional ? "?" : "") + (f.quoted ? "q" : "");
  }
  return s;
}

// Order is part of the expectation: members appear where the walk meets them, so in BothAndOwn the
// embedded Size precedes the record's own Name.
TEST(StructFields, EmbeddingAndTags) {
  struct Case {
    const Type* type;
    const char* members;
  } cases[] = {
      // Name is ambiguous at depth 1; B's tagged Size wins.
      {TypeOf<Both>(), "Size:Size@1"},
      // The outer record's own member wins over both embedded ones.
      {TypeOf<BothAndOwn>(), "Size:Size@1 Name:Name@0"},
      // Members reached through an embedded reference are optional.
      {TypeOf<ThroughRef>(), "ID:ID@0 Name:Name@1? Size:Size@1?"},
      // "-," keeps the member named "-"; "-" drops it; a quoted name holding a
      // comma is cut at the comma, so its quotes stay.
      {TypeOf<Tags>(), "-:Dash@0 q:Quoted@0 'a:Cut@0 str:Str@0q"},
      {TypeOf<Node>(), "Label:Label@0 kids:Kids@0?"},
  };
  for (const auto& c : cases) EXPECT_EQ(membersText(c.type), c.members) << c.type->name;
  // The owner is the record that declares the member, not the outer one: Name belongs to A
  // although it is listed for ThroughRef.
  auto fields = structFields(TypeOf<ThroughRef>());
  ASSERT_EQ(fields.size(), 3u);
  EXPECT_EQ(fields[1].owner, TypeOf<A>());
  EXPECT_EQ(fields[0].owner, TypeOf<ThroughRef>());
}

// Covers the edges of the split: an empty tag, a trailing comma that adds no option, an empty name
// before a comma, and quotes that are removed only when both remain around the name after the cut.
TEST(ParseTag, NamesAndOptions) {
  struct Case {
    const char* tag;
    const char* name;
    std::vector<std::string> opts;
  } cases[] = {
      {"", "", {}},
      {"x", "x", {}},
      {"x,", "x", {}},
      {",omitempty", "", {"omitempty"}},
      {"x,omitempty,string", "x", {"omitempty", "string"}},
      {"'quoted'", "quoted", {}},
      {"'", "'", {}},
      {"'a,b'", "'a", {"b'"}},
  };
  for (const auto& c : cases) {
    auto [name, opts] = parseTag(c.tag);
    EXPECT_EQ(name, c.name) << c.tag;
    EXPECT_EQ(opts, c.opts) << c.tag;
  }
  // Options match by exact spelling, case included.
  EXPECT_TRUE(has({"omitempty"}, "omitempty"));
  EXPECT_FALSE(has({"omitempty"}, "OmitEmpty"));
  // The xml pair has to be read past before the json one is found. Below, an escaped quote stays
  // inside the value, and "jsonx" must not match "json" by its beginning.
  EXPECT_EQ(tagValue(R"(xml:"a" json:"b,omitempty")", "json"), "b,omitempty");
  EXPECT_EQ(tagValue(R"(json:"a\"b")", "json"), "a\"b");
  EXPECT_EQ(tagValue(R"(jsonx:"a")", "json"), "");
}

// A digit is fine after the first character, as in "a1_b2", but not at the start, as in "1st".
// Letters outside ASCII are refused, and so is the empty name.
TEST(IsIdentifier, Names) {
  struct Case {
    const char* name;
    bool ok;
  } cases[] = {
      {"Updater", true}, {"_private", true}, {"$store", true}, {"a1_b2", true},
      {"my-service", false}, {"1st", false}, {"plugin:updater", false}, {"名前", false}, {"a b", false}, {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(IsIdentifier(c.name), c.ok) << c.name;
}

// An optional around TextKey still counts as giving text. The flags are separate, so having a text
// form does not make TextKey a JSONMarshaler, and a record without a client name yields "".
TEST(Implements, ThroughReferences) {
  EXPECT_TRUE(isNumber(Kind::Float32));
  EXPECT_FALSE(isNumber(Kind::Uintptr));
  EXPECT_TRUE(implements(TypeOf<std::optional<TextKey>>(), TextMarshaler));
  EXPECT_FALSE(implements(TypeOf<TextKey>(), JSONMarshaler));
  EXPECT_EQ(clientName(TypeOf<Point>()), "");
}

}  // namespace
}  // namespace ruvi::tsgen
