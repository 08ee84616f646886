// Text documents and their snapshots: queries, writes and versions, the
// compare-and-swap of the editor, and readers racing writers.
#include "ruvi/ui/text/document.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "base/utf8.hpp"

namespace ruvi::ui {
namespace {

// A buffer never written to has no root, so every query here must cope with an empty reference and
// clamp whatever offset it gets to 0.
TEST(TextBuffer, ZeroDocument) {
  TextBuffer doc;
  EXPECT_EQ(doc.Len(), 0);
  EXPECT_EQ(doc.ByteLen(), 0);
  EXPECT_EQ(doc.UTF16Len(), 0);
  EXPECT_EQ(doc.LineCount(), 1);
  EXPECT_EQ(doc.Version(), 0u);
  EXPECT_EQ(doc.String(), "");
  const TextSnapshot s = doc.Snapshot();
  EXPECT_EQ(s.LineRange(5), (std::pair{0, 0}));
  EXPECT_EQ(s.Line(0), "");
  EXPECT_EQ(s.LineAt(4), 0);
  EXPECT_EQ(doc.Slice(-1, 3), "");
  EXPECT_EQ(doc.RuneOffset(2), 0);
  const TextSnapshot::TextRange r = doc.TextForRange(0, 5);
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(r.start, 0);
  EXPECT_EQ(r.end, 0);
  int pieces = 0;
  // The writer counts its calls and reports each piece as fully written; the empty text has no
  // piece, so it must not be called even once.
  EXPECT_EQ(doc.WriteTo([&](std::string_view p) { return pieces++, rope::WriteCount{p.size(), {}}; }).n, 0);
  EXPECT_EQ(pieces, 0);
}

// Each case sets its text on a fresh buffer and runs its own checks on the snapshot, so the cases
// share no state.
TEST(TextSnapshot, LinesSlicesAndOffsets) {
  struct tc {
    const char* name;
    std::string text;
    std::function<void(const TextSnapshot&)> check;
  };
  const std::vector<tc> cases{
      {"two lines", "a\nb",
       [](const TextSnapshot& s) {
         EXPECT_EQ(s.LineCount(), 2);
         EXPECT_EQ(s.LineRange(0), (std::pair{0, 1}));
         EXPECT_EQ(s.LineRange(1), (std::pair{2, 3}));
         EXPECT_EQ(s.LineRange(9), (std::pair{2, 3}));
         EXPECT_EQ(s.LineRange(-2), (std::pair{0, 1}));
         EXPECT_EQ(s.LineAt(2), 1);
         EXPECT_EQ(s.LineAt(1), 0);
         EXPECT_EQ(s.LineAt(99), 1);
         EXPECT_EQ(s.Line(0), "a");
         EXPECT_EQ(s.Line(1), "b");
       }},
      {"trailing line feed", "a\n",
       [](const TextSnapshot& s) {
         EXPECT_EQ(s.LineCount(), 2);
         // The line feed at offset 1 opens a second line that holds nothing: it starts and ends at
         // 2, the length of the text.
         EXPECT_EQ(s.LineRange(1), (std::pair{2, 2}));
         EXPECT_EQ(s.Line(1), "");
       }},
      {"slices", "h\u00e9llo\nw",
       [](const TextSnapshot& s) {
         EXPECT_EQ(s.Slice(5, 2), s.Slice(2, 5));
         EXPECT_EQ(s.Slice(2, 5), "llo");
         EXPECT_EQ(s.Slice(-3, 100), "h\u00e9llo\nw");
         EXPECT_EQ(s.Slice(1, 2), "\u00e9");
         EXPECT_EQ(s.String(), "h\u00e9llo\nw");
         EXPECT_EQ(s.ByteLen(), 8);
       }},
      {"astral", "a\U0001F600b",
       [](const TextSnapshot& s) {
         // The units are a at 0, the surrogate pair at 1 and 2, and b at 3. Unit offset 2
         // therefore splits the pair and falls back to character 1, while offset 3 lies just after
         // it and gives character 2.
         EXPECT_EQ(s.UTF16Len(), 4);
         EXPECT_EQ(s.RuneOffset(2), 1);
         EXPECT_EQ(s.RuneOffset(3), 2);
         EXPECT_EQ(s.RuneOffset(-4), 0);
         EXPECT_EQ(s.RuneOffset(99), 3);
         EXPECT_EQ(s.UTF16Offset(2), 3);
         EXPECT_EQ(s.UTF16Offset(99), 4);
         const TextSnapshot::TextRange inside = s.TextForRange(2, 2);  // inside the pair: its start
         EXPECT_EQ(inside.text, "");
         EXPECT_EQ(inside.start, 1);
         EXPECT_EQ(inside.end, 1);
         const TextSnapshot::TextRange back = s.TextForRange(3, 2);  // backwards, one end inside the pair
         EXPECT_EQ(back.text, "\U0001F600");
         EXPECT_EQ(back.start, 1);
         EXPECT_EQ(back.end, 3);
         const TextSnapshot::TextRange r = s.TextForRange(4, 1);
         EXPECT_EQ(r.text, "\U0001F600b");
         EXPECT_EQ(r.start, 1);
         EXPECT_EQ(r.end, 4);
       }},
      {"invalid bytes", "a\xffz",
       [](const TextSnapshot& s) {
         // The stray byte counts as one character and String keeps it as it is; only TextForRange
         // replaces it. The end 9 is clamped to the three units of the text.
         EXPECT_EQ(s.Len(), 3);
         EXPECT_EQ(s.String(), "a\xffz");
         const TextSnapshot::TextRange r = s.TextForRange(0, 9);
         EXPECT_EQ(r.text, "a\uFFFDz");
         EXPECT_EQ(r.end, 3);
       }},
  };
  for (const tc& c : cases) {
    SCOPED_TRACE(c.name);
    TextBuffer doc;
    doc.Set(c.text);
    c.check(doc.Snapshot());
  }
}

TEST(TextBuffer, EveryWriteRaisesTheVersionByOne) {
  TextBuffer doc;
  doc.Set("a\U0001F600b");
  EXPECT_EQ(doc.Version(), 1u);
  EXPECT_EQ(doc.ReplaceUTF16(2, 3, "x"), (std::pair{1, 3}));  // both ends inside the pair: the emoji
  EXPECT_EQ(doc.String(), "axb");
  EXPECT_EQ(doc.Version(), 2u);
  // Inserting nothing at the end leaves the text alone but is still a write, so the version must
  // move.
  doc.Replace(3, 3, "");
  EXPECT_EQ(doc.String(), "axb");
  EXPECT_EQ(doc.Version(), 3u);
  doc.Replace(9, -5, "Z");  // ordered and clamped: the whole text
  EXPECT_EQ(doc.String(), "Z");
  // The text is "Z", so 5 is clamped to 1 and the reversed ends are ordered: the answer is the
  // range replaced in the old text, not the range of the new one.
  EXPECT_EQ(doc.ReplaceUTF16(5, 0, "q\n"), (std::pair{0, 1}));
  EXPECT_EQ(doc.String(), "q\n");
  // The sixth write, with the text the buffer already holds: Set does not compare, so the version
  // still goes from 5 to 6.
  doc.Set("q\n");
  EXPECT_EQ(doc.Version(), 6u);
}

TEST(TextBuffer, RestoreBringsBackAnOlderTextUnderAHigherVersion) {
  TextBuffer doc;
  doc.Set("first");
  const TextSnapshot old = doc.Snapshot();
  doc.Replace(0, 5, "second");
  doc.Replace(0, 0, ">");
  doc.Restore(old);
  EXPECT_EQ(doc.String(), "first");
  // Set, two Replace calls and Restore make four writes; the version 1 stored in old is not
  // brought back.
  EXPECT_EQ(doc.Version(), 4u);
  // Restore shares the snapshot's rope rather than building an equal one, which matters because
  // compareRestore goes by the root itself.
  EXPECT_EQ(doc.Snapshot().root, old.root);
  EXPECT_EQ(old.String(), "first");  // a snapshot keeps its text
}

TEST(TextBuffer, CompareRestoreInstallsOnlyOverTheExpectedState) {
  TextBuffer doc;
  doc.Set("abc");
  const TextSnapshot before = doc.Snapshot();
  // This write gives the buffer a new root and version 2, which makes the snapshot before stale.
  doc.Replace(0, 1, "A");
  const TextSnapshot now = doc.Snapshot();

  // A refused call changes nothing and answers the current state, from which a caller can work out
  // its edit again.
  auto [got, applied] = doc.compareRestore(before, rope::Build("mine"));
  EXPECT_FALSE(applied);
  EXPECT_EQ(got.root, now.root);
  EXPECT_EQ(got.version, now.version);
  EXPECT_EQ(doc.String(), "Abc");

  // The same text in another rope is not the state the caller saw.
  std::tie(got, applied) = doc.compareRestore({rope::Build("Abc"), now.version}, rope::Build("mine"));
  EXPECT_FALSE(applied);
  // Nor is the very root under another version.
  std::tie(got, applied) = doc.compareRestore({now.root, now.version - 1}, rope::Build("mine"));
  EXPECT_FALSE(applied);

  const rope::Ref mine = rope::Build("mine");
  // Root and version both match now, so the very rope passed in is installed and the version rises
  // by one, as with any other write.
  std::tie(got, applied) = doc.compareRestore(now, mine);
  EXPECT_TRUE(applied);
  EXPECT_EQ(got.root, mine);
  EXPECT_EQ(got.version, now.version + 1);
  EXPECT_EQ(doc.String(), "mine");
  EXPECT_EQ(doc.Version(), now.version + 1);
}

TEST(TextBuffer, WriteToPassesTheWritersErrorWithTheCountSoFar) {
  TextBuffer doc;
  // Three chunks' worth of text, so that WriteTo has to hand it over in more than one piece and
  // the second call can fail.
  const std::string big(3 * rope::kChunk, 'x');
  doc.Set(big);
  std::string out;
  const rope::WriteResult all = doc.WriteTo([&](std::string_view p) {
    out += p;
    return rope::WriteCount{p.size(), {}};
  });
  EXPECT_EQ(all.n, static_cast<int64_t>(big.size()));
  EXPECT_FALSE(all.err.has_value());
  EXPECT_EQ(out, big);

  const base::Error full("disk full");
  int calls = 0;
  std::size_t first = 0;
  // The first call takes its whole piece and notes the size; the second reports 3 bytes written
  // together with an error. WriteTo must stop there, count those 3 bytes as well and pass the
  // error on.
  const rope::WriteResult failed = doc.WriteTo([&](std::string_view p) {
    if (calls++ == 0) return first = p.size(), rope::WriteCount{p.size(), {}};
    return rope::WriteCount{3, full};
  });
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(failed.n, static_cast<int64_t>(first + 3));
  ASSERT_TRUE(failed.err.has_value());
  EXPECT_TRUE(failed.err->Is(full));
}

// Writers add one character per write, by every kind of write, so a snapshot's
// length must equal its version; readers also check that every snapshot of one
// version holds one text. Meant for the ThreadSanitizer build too (-DZR_TSAN=ON).
TEST(TextBuffer, ReadersRacingWritersSeeWholeStates) {
  TextBuffer doc;
  constexpr int perWriter = 1500;
  std::atomic<int> writersLeft{3};
  std::atomic<int> casApplied{0};
  std::vector<std::thread> threads;
  threads.emplace_back([&] {
    // Both offsets are clamped to the current end inside the write lock, so this appends wherever
    // the other writers have moved the end. Every seventh character is a line feed, to keep the
    // line count changing.
    for (int i = 0; i < perWriter; i++) doc.Replace(INT_MAX, INT_MAX, i % 7 ? "x" : "\n");
    writersLeft--;
  });
  threads.emplace_back([&] {
    // Alternates a character of one UTF-16 unit with one of two, so that the unit count drifts
    // away from the character count and a mix-up of the two would show.
    for (int i = 0; i < perWriter; i++) doc.ReplaceUTF16(INT_MAX, INT_MAX, i % 2 ? "\U0001F600" : "\u00e9");
    writersLeft--;
  });
  threads.emplace_back([&] {
    for (int i = 0; i < perWriter; i++) {
      const TextSnapshot s = doc.Snapshot();
      // The new rope is built from the snapshot without the buffer's lock, so another write may
      // come first. A lost race is not retried, only left out of casApplied, because a refused
      // call adds neither a character nor a version.
      if (doc.compareRestore(s, rope::Replace(s.root, 0, 0, "c")).second) casApplied++;
    }
    writersLeft--;
  });
  constexpr int readers = 3;
  // Sized before the readers start, and each reader touches only its own slot, so these need no
  // lock; the main thread reads them after the joins.
  std::vector<std::map<uint64_t, std::size_t>> seen(readers);
  std::vector<std::string> faults(readers);
  for (int r = 0; r < readers; r++) {
    threads.emplace_back([&, r] {
      int rounds = 0;
      // At least ten rounds, so a reader that starts after the writers have finished still checks
      // something.
      while (writersLeft.load() > 0 || rounds < 10) {
        rounds++;
        const TextSnapshot s = doc.Snapshot();
        const std::string text = s.String();
        const int lines = static_cast<int>(std::count(text.begin(), text.end(), '\n')) + 1;
        // A root paired with another write's version would break the first comparison. The others
        // hold the rope's summary counts against counts made from the text itself, and check that
        // the last line ends where the text does.
        if (s.Len() != static_cast<int>(s.Version()) ||
            static_cast<int>(base::utf8::RuneCount(text)) != s.Len() || s.LineCount() != lines ||
            s.UTF16Offset(s.Len()) != s.UTF16Len() || s.LineRange(lines - 1).second != s.Len()) {
          faults[r] = "version " + std::to_string(s.Version()) + ": " + std::to_string(s.Len()) + " characters";
          return;
        }
        // A hash stands in for the text to save memory; differing hashes prove that the texts
        // differ.
        seen[r][s.Version()] = std::hash<std::string>{}(text);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  for (const std::string& f : faults) EXPECT_EQ(f, "");
  std::map<uint64_t, std::size_t> all;
  for (const auto& m : seen)
    for (const auto& [v, h] : m) {
      // emplace keeps the hash first stored for a version, so when another reader saw the same
      // version, its hash is compared with that one.
      const auto [it, fresh] = all.emplace(v, h);
      EXPECT_TRUE(fresh || it->second == h) << "two texts under version " << v;
    }
  // The two plain writers always succeed, 1500 writes each, so the version must be 3000 plus the
  // compare-and-swap writes that were applied.
  EXPECT_EQ(doc.Version(), static_cast<uint64_t>(2 * perWriter + casApplied.load()));
  EXPECT_EQ(doc.Len(), static_cast<int>(doc.Version()));
}

}  // namespace
}  // namespace ruvi::ui
