// The page bridge's incoming side: whatever a page posts is read strictly or
// refused, a call's reply is always valid JSON, and the framework JSON codec reads
// back exactly what it writes.
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/input.hpp"
#include "ruvi/internal/tsgen/json.hpp"
#include "ruvi/servicecall.hpp"
#include "ruvi/window.hpp"

namespace {

using namespace ruvi::tsgen;

struct Inner {
  std::string Label;
  std::vector<unsigned char> Data;
  std::optional<double> Weight;
  static void Describe(Record<Inner>& r) {
    r.Name("fuzz.Inner");
    r.Field<&Inner::Label>("Label", R"(json:"label,omitempty")");
    r.Field<&Inner::Data>("Data", R"(json:"data")");
    r.Field<&Inner::Weight>("Weight", R"(json:"weight")");
  }
};

struct Outer {
  int Count = 0;
  std::uint8_t Small = 0;
  std::int64_t Big = 0;
  bool Flag = false;
  std::string Text;
  std::chrono::nanoseconds Wait{0};
  std::chrono::system_clock::time_point When;
  std::vector<Inner> Items;
  std::map<std::string, int> ByName;
  std::map<int, std::string> ByNumber;
  std::shared_ptr<Inner> Ref;
  int Quoted = 0;
  RawJSON Extra;
  Any Loose;
  static void Describe(Record<Outer>& r) {
    r.Name("fuzz.Outer");
    r.Field<&Outer::Count>("Count", R"(json:"count")");
    r.Field<&Outer::Small>("Small", R"(json:"small")");
    r.Field<&Outer::Big>("Big", R"(json:"big")");
    r.Field<&Outer::Flag>("Flag", R"(json:"flag")");
    r.Field<&Outer::Text>("Text", R"(json:"text")");
    r.Field<&Outer::Wait>("Wait", R"(json:"wait")");
    r.Field<&Outer::When>("When", R"(json:"when")");
    r.Field<&Outer::Items>("Items", R"(json:"items")");
    r.Field<&Outer::ByName>("ByName", R"(json:"byName")");
    r.Field<&Outer::ByNumber>("ByNumber", R"(json:"byNumber")");
    r.Field<&Outer::Ref>("Ref", R"(json:"ref")");
    r.Field<&Outer::Quoted>("Quoted", R"(json:"quoted,string")");
    r.Field<&Outer::Extra>("Extra", R"(json:"extra")");
    r.Field<&Outer::Loose>("Loose", R"(json:"loose")");
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfuzz::Input in(data, size);
  const uint8_t mode = in.Byte();
  const std::string_view body = in.Rest();
  if (mode % 2 == 0) {
    // A posted message: a call, or one of the other kinds.
    ruvi::pageMessage m;
    (void)ruvi::decodePageMessage(body, m);
    if (auto rec = ruvi::decodeCall(body)) {
      auto reply = ruvi::encodeReply(rec->ID, rec->K, Value{}, base::Error(ruvi::ErrUntrustedPage));
      auto parsed = nlohmann::json::parse(reply.text(), nullptr, false);
      if (parsed.is_discarded()) zrfuzz::Fail("a reply is not JSON");
      if (parsed["id"] != rec->ID) zrfuzz::Fail("a reply does not carry the call's id");
    }
    return 0;
  }
  // A value for a bound method: what decodes encodes, and the encoding decodes to
  // the same encoding again.
  Outer v;
  if (!DecodeInto(v, body)) return 0;
  auto first = EncodeOf(v);
  if (!first) return 0;  // text that cannot be written back (not UTF-8)
  // Line separators end a line of script text: never sent unescaped.
  if (first->find("\xE2\x80\xA8") != std::string::npos || first->find("\xE2\x80\xA9") != std::string::npos)
    zrfuzz::Fail("a line separator is sent unescaped");
  Outer again;
  if (auto st = DecodeInto(again, *first); !st) zrfuzz::Fail("an encoded value does not decode");
  auto second = EncodeOf(again);
  if (!second || *second != *first) zrfuzz::Fail("a value changes on its way back");
  return 0;
}
