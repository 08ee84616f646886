/*
 * Drives the codec in both directions over test records and plain values, mostly by comparing
 * whole JSON texts, so member order, spacing and escapes all count. Record members come from the
 * tags given in Describe, which decide names, omission and quoting. Several tests read a value and
 * write it back, since the written text shows what was understood. Failure cases check that a
 * status or result is false, and for times the exact message as well.
 */
#include "ruvi/internal/tsgen/json.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <limits>

#include "ruvi/internal/tsgen/types_test.hpp"

namespace ruvi::tsgen {
namespace {

using namespace testtypes;
using namespace std::chrono_literals;

// Puts one field of nearly each encoding rule side by side. Fields tagged omitempty or omitzero
// vanish while unset, so a test sees only those it fills plus the untagged rest.
struct Mixed {
  std::string Text;
  std::chrono::nanoseconds Wait{};
  std::vector<unsigned char> Data;
  std::array<unsigned char, 3> Fixed{};
  std::map<std::string, int> Counts;
  std::map<TextKey, bool> Flags;
  std::optional<Point> At;
  std::chrono::system_clock::time_point When;
  RawJSON Extra;
  SelfEncoded Self;
  double Ratio = 0;
  std::map<int, std::string> ByNumber;
  static void Describe(Record<Mixed>& r) {
    r.Name("t.Mixed");
    r.Field<&Mixed::Text>("Text", R"(json:"text")");
    r.Field<&Mixed::Wait>("Wait", R"(json:"wait")");
    r.Field<&Mixed::Data>("Data", R"(json:"data")");
    r.Field<&Mixed::Fixed>("Fixed", R"(json:"fixed")");
    r.Field<&Mixed::Counts>("Counts", R"(json:"counts,omitempty")");
    r.Field<&Mixed::Flags>("Flags", R"(json:"flags,omitempty")");
    r.Field<&Mixed::At>("At", R"(json:"at")");
    r.Field<&Mixed::When>("When", R"(json:"when,omitzero")");
    r.Field<&Mixed::Extra>("Extra", R"(json:"extra,omitempty")");
    r.Field<&Mixed::Self>("Self", R"(json:"self")");
    r.Field<&Mixed::Ratio>("Ratio", R"(json:"ratio")");
    r.Field<&Mixed::ByNumber>("ByNumber", R"(json:"byNumber,omitempty")");
  }
};

// Counts, When and Extra stay unset here, and their tags keep them out of the expected text, while
// Self appears without being set.
TEST(Encode, FrameworkSettings) {
  Mixed m;
  m.Text = "<a & b>\u2028\u2029\"";
  m.Wait = 1500ms;
  // The four bytes ff 00 61 62 become "/wBhYg==", padded because four is not a multiple of three;
  // the three bytes of Fixed fill "AQID" exactly.
  m.Data = {0xff, 0x00, 'a', 'b'};
  m.Fixed = {1, 2, 3};
  // The key goes through its own text form, which puts "k-" before the content, so "x" is written
  // as "k-x".
  m.Flags[TextKey{"x"}] = true;
  m.At = Point{1, 0};
  m.Ratio = 0.5;
  // Member order follows the key's text and not its number: "10" comes before "9" because '1'
  // sorts before '9'.
  m.ByNumber = {{10, "ten"}, {9, "nine"}};
  auto out = EncodeOf(m);
  ASSERT_TRUE(out) << out.error().Message();
  EXPECT_EQ(*out,
            R"({"text":"<a & b>\u2028\u2029\"","wait":1500000000,"data":"/wBhYg==","fixed":"AQID",)"
            R"("flags":{"k-x":true},"at":{"x":1},"self":{"self":true},"ratio":0.5,)"
            R"("byNumber":{"10":"ten","9":"nine"}})");
}

// Raw JSON and any-values are written out as they were read, yet under the same rule
// as every other string: U+2028 and U+2029 end a line of script text, so they go out
// as escapes. A negative zero keeps its sign on the way in and out.
TEST(Encode, RawAndAnyValuesFollowTheRule) {
  struct Case {
    const char* in;  // decoded into each of the three kinds
    const char* out;
  } cases[] = {
      {"\"a\u2028b\u2029c\"", R"("a\u2028b\u2029c")"},
      {"{\"k\u2028\":[\"\u2029\"]}", R"({"k\u2028":["\u2029"]})"},
      {"-0", "-0.0"},
      {"[-0, -0.5, -0e1, \"-0\"]", R"([-0.0,-0.5,-0.0,"-0"])"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    RawJSON raw;
    ASSERT_TRUE(DecodeInto(raw, c.in));
    EXPECT_EQ(EncodeOf(raw).value_or("?"), c.out);
    Any any;
    ASSERT_TRUE(DecodeInto(any, c.in));
    EXPECT_EQ(EncodeOf(any).value_or("?"), c.out);
  }
  // Written by hand rather than decoded.
  EXPECT_EQ(EncodeOf(RawJSON{"\"\u2028\""}).value_or("?"), R"("\u2028")");
  // No decoding has run on this text, so the escape has to be made while encoding.
  EXPECT_EQ(EncodeOf(Any{{}, "[\"\u2029\"]"}).value_or("?"), R"(["\u2029"])");

  // Starting from 1 shows that the decode really stored something. The sign bit is tested because
  // -0.0 == 0.0 holds, so a plain comparison could not tell the two apart.
  double zero = 1;
  ASSERT_TRUE(DecodeInto(zero, "-0"));
  EXPECT_TRUE(std::signbit(zero));
  // A double writes its negative zero as "-0", unlike raw and any-values, which write "-0.0".
  EXPECT_EQ(EncodeOf(zero).value_or("?"), "-0");
  std::vector<double> zeros;
  ASSERT_TRUE(DecodeInto(zeros, R"([-0,0,-0.0])"));
  ASSERT_EQ(zeros.size(), 3u);
  EXPECT_TRUE(std::signbit(zeros[0]));
  EXPECT_FALSE(std::signbit(zeros[1]));
  EXPECT_TRUE(std::signbit(zeros[2]));
  int whole = 5;
  ASSERT_TRUE(DecodeInto(whole, "-0"));  // integers read it as 0
  EXPECT_EQ(whole, 0);
}

TEST(Encode, TimesTagsAndFailures) {
  Mixed m;
  // One day and 120 ms after the epoch gives 1970-01-02 with the fraction .12, its trailing zero
  // dropped.
  m.When = std::chrono::system_clock::time_point(std::chrono::seconds(86400) + 120ms);
  // Encoding trims the blanks around raw text but keeps those inside it, as in "[1, 2]".
  m.Extra.Text = R"( {"a": [1, 2]} )";
  auto out = EncodeOf(m);
  ASSERT_TRUE(out);
  EXPECT_NE(out->find(R"("when":"1970-01-02T00:00:00.12Z")"), std::string::npos) << *out;
  EXPECT_NE(out->find(R"("extra":{"a": [1, 2]})"), std::string::npos) << *out;

  // Dropped leaves no trace in the output, and Str travels as the string "5" because of its
  // quoting option.
  Tags t{.Dash = 1, .Dropped = 2, .Quoted = 3, .Cut = 4, .Str = 5};
  EXPECT_EQ(EncodeOf(t).value(), R"({"-":1,"q":3,"'a":4,"str":"5"})");

  // With the embedded reference empty, the members behind it are left out, not written as null;
  // once it is set, they appear flat beside ID.
  ThroughRef none{.ID = 7};
  EXPECT_EQ(EncodeOf(none).value(), R"({"ID":7})");
  ThroughRef some{.ID = 7, .a = std::make_shared<A>(A{"n", 2})};
  EXPECT_EQ(EncodeOf(some).value(), R"({"ID":7,"Name":"n","Size":2})");

  // NaN has no JSON form and complex numbers are not encodable, so both must give an error.
  EXPECT_FALSE(EncodeOf(std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(EncodeOf(std::complex<double>(1, 2)));
  EXPECT_EQ(Encode(Value{}).value(), "null");
  EXPECT_EQ(Encode(Value::Of(std::vector<int>{1, 2})).value(), "[1,2]");
  // The float is printed with the digits its own precision needs; widened to double first, it
  // would read 0.10000000149011612.
  EXPECT_EQ(EncodeOf(0.1f).value(), "0.1");
  // Duration keys are written as nanosecond counts, so 2s becomes "2000000000", and they must read
  // back to an equal map.
  std::map<std::chrono::nanoseconds, int> waits{{-5ns, 1}, {2s, 2}};
  auto enc = EncodeOf(waits);
  ASSERT_TRUE(enc);
  EXPECT_EQ(*enc, R"({"-5":1,"2000000000":2})");
  std::map<std::chrono::nanoseconds, int> back;
  ASSERT_TRUE(DecodeInto(back, *enc));
  EXPECT_EQ(back, waits);
}

TEST(Decode, ValuesAndErrors) {
  Mixed m;
  ASSERT_TRUE(DecodeInto(m, R"({"text":"hi","wait":25,"data":"/wBhYg==","fixed":"AQ==","counts":{"a":1},)"
                            R"("flags":{"k-y":true},"at":{"x":3,"y":4},"when":"2024-02-29T12:00:00.5+01:00",)"
                            R"("extra":[1, {"b":null}],"unknown":1,"byNumber":{"-3":"m"}})"));
  EXPECT_EQ(m.Text, "hi");
  EXPECT_EQ(m.Wait, 25ns);
  EXPECT_EQ(m.Data, (std::vector<unsigned char>{0xff, 0, 'a', 'b'}));
  // "AQ==" holds one byte, so the rest of the three-byte array is zero.
  EXPECT_EQ(m.Fixed, (std::array<unsigned char, 3>{1, 0, 0}));
  EXPECT_EQ(m.Counts.at("a"), 1);
  EXPECT_TRUE(m.Flags.at(TextKey{"y"}));
  EXPECT_EQ(m.At, (Point{3, 4}));
  // The offset is applied on reading: 12:00 at +01:00 is 11:00 UTC, and writing uses UTC.
  EXPECT_EQ(EncodeOf(m.When).value(), R"("2024-02-29T11:00:00.5Z")");
  // Decoding compacts raw text: the blank after the comma in the input is gone.
  EXPECT_EQ(m.Extra.Text, R"([1,{"b":null}])");
  EXPECT_EQ(m.ByNumber.at(-3), "m");

  struct Case {
    const char* json;
    base::Status (*decode)(std::string_view);
  };
  // The lambdas capture nothing, so each converts to the plain function pointer that Case holds.
  // The bad inputs include values one past a range, such as 2147483648 for int and 256 for a byte.
  auto intOf = [](std::string_view j) { int v = 0; return DecodeInto(v, j); };
  auto byteOf = [](std::string_view j) { unsigned char v = 0; return DecodeInto(v, j); };
  auto strOf = [](std::string_view j) { std::string v; return DecodeInto(v, j); };
  auto pointOf = [](std::string_view j) { Point v; return DecodeInto(v, j); };
  auto timeOf = [](std::string_view j) { std::chrono::system_clock::time_point v; return DecodeInto(v, j); };
  auto bytesOf = [](std::string_view j) { std::vector<unsigned char> v; return DecodeInto(v, j); };
  const Case bad[] = {
      {"1.5", intOf}, {"\"1\"", intOf}, {"2147483648", intOf}, {"256", byteOf}, {"-1", byteOf},
      {"1", strOf},   {"[1]", pointOf}, {R"({"x":"1"})", pointOf}, {R"("2024-13-01T00:00:00Z")", timeOf},
      {"\"@@\"", bytesOf}, {"[", intOf},
  };
  for (const auto& c : bad) EXPECT_FALSE(c.decode(c.json)) << c.json;

  // The earlier 5 must not survive, since null resets the target to its zero value.
  int n = 5;
  ASSERT_TRUE(DecodeInto(n, "null"));
  EXPECT_EQ(n, 0);
  Tags t;
  ASSERT_TRUE(DecodeInto(t, R"({"str":"42","-":1,"Dropped":9})"));
  EXPECT_EQ(t.Str, 42);
  EXPECT_EQ(t.Dash, 1);
  EXPECT_EQ(t.Dropped, 0);
  ThroughRef r;
  // The reference starts empty, so decoding a member behind it has to create the object first.
  ASSERT_TRUE(DecodeInto(r, R"({"Size":3})"));
  ASSERT_TRUE(r.a);
  EXPECT_EQ(r.a->Size, 3);
  Any any;
  ASSERT_TRUE(DecodeInto(any, R"({"k": [true]})"));
  EXPECT_EQ(EncodeOf(any).value(), R"({"k":[true]})");
}

TEST(Decode, TimesOutsideTheClockOrTheFormatAreRefused) {
  using std::chrono::system_clock;
  // A 64-bit nanosecond count ends within 1677 and 2262, and both years are refused here even on
  // days it could hold. The others are impossible dates such as 2023-02-29, or signs where digits
  // belong.
  const char* refused[] = {
      "0001-01-01T00:00:00Z", "1677-12-31T23:59:59Z", "2262-01-01T00:00:00Z", "9999-12-31T23:59:59Z",
      "2300-01-01T00:00:00Z", "2024-02-31T00:00:00Z", "2023-02-29T00:00:00Z", "2024-04-31T00:00:00Z",
      "2024-01-01T-1:00:00Z", "2024-01-01T00:-1:00Z", "2024-01-01T00:00:-1Z", "2024-01-01T00:00:00+-1:00",
      "2024-01-01T00:00:00+01:-1", "-024-01-01T00:00:00Z", "2024-+1-01T00:00:00Z", "2024-01-00T00:00:00Z",
  };
  for (const char* text : refused) {
    system_clock::time_point v;
    auto st = DecodeInto(v, fmt::format(R"("{}")", text));
    ASSERT_FALSE(st) << text;
    EXPECT_EQ(st.error().Message(), fmt::format(R"(json: cannot parse "{}" as an RFC 3339 time)", text));
  }
  // The year limit applies to the date as written, not to its UTC instant:
  // 2261-12-31T23:59:59-23:59 falls in 2262 in UTC and is still accepted. Its offset adds (23 * 60
  // + 59) * 60 = 86340 seconds.
  struct Case {
    const char* text;
    std::int64_t seconds;  // since 1970
  } accepted[] = {
      {"2024-02-29T00:00:00Z", 1709164800},
      {"1678-01-01T00:00:00+23:59", -9214560000 - (23 * 60 + 59) * 60},
      {"2261-12-31T23:59:59-23:59", 9214646399 + (23 * 60 + 59) * 60},
  };
  for (const auto& c : accepted) {
    system_clock::time_point v;
    ASSERT_TRUE(DecodeInto(v, fmt::format(R"("{}")", c.text))) << c.text;
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::seconds>(v.time_since_epoch()).count(), c.seconds) << c.text;
  }
}

}  // namespace
}  // namespace ruvi::tsgen
