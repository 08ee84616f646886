// vocab.json: whatever opens can be read, reviewed and still written.
#include "internal/core/placetest.hpp"
#include "fuzz/input.hpp"
#include "internal/core/review.hpp"
#include "internal/core/vocab.hpp"

using namespace zindrel::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The streaming reader accepts nothing the tree refuses, and reads what it
  // accepts as the tree does.
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto streamed = ReencodeVocabForTest(text, false)) {
    auto tree = ReencodeVocabForTest(text, true);
    if (!tree || *tree != *streamed) zrfuzz::Fail("the streaming reader and the tree disagree");
  }
  static const std::string path = zrfuzz::TempPath("vocab.json");
  zrfuzz::WriteBytes(path, std::string_view(reinterpret_cast<const char*>(data), size));
  auto v = OpenVocab(path);
  const Time now = Time::Date(2026, 3, 1, 9, 0, 0, 0, 0);
  v->SetNow([now] { return now; });
  std::vector<VocabEntry> all = v->All();
  (void)v->Due();
  (void)v->Stats();
  for (const Grade g : {GradeAgain, GradeHard, GradeGood}) {
    std::vector<VocabEntry> next;
    for (const VocabEntry& e : all) {
      next.push_back(e.Schedule(g, now));
      (void)e.Cloze();
    }
    // A schedule never makes a number the file cannot hold.
    for (const VocabEntry& e : next)
      if (!(e.Interval == e.Interval) || e.Interval > kMaxScheduleDays || e.Interval < -kMaxScheduleDays ||
          !(e.Ease == e.Ease) || e.Ease > kMaxScheduleDays || e.Ease < -kMaxScheduleDays)
        zrfuzz::Fail("schedule left the finite range");
    if (!EncodeVocabFile(next, {})) zrfuzz::Fail("a reviewed book cannot be written");
  }
  (void)ExportTSV(all);
  return 0;
}
