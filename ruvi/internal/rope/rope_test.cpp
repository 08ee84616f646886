/*
 * Checks the rope against hand-worked values and against a flat string put through the same edits.
 * Small cases pin down chunk sizes, offset conversions, malformed bytes, clamping and the writer's
 * error rules. A long random run then edits a rope and a string model in step, and after each edit
 * verifies the tree's shape and compares text, counts and conversions. Roots saved along the way
 * are compared again at the end, since later edits share nodes with them.
 */
#include "ruvi/internal/rope/rope.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "base/utf8.hpp"

namespace ruvi::rope {
namespace {

// Every node obeys the tree's invariants: leaves non-empty and summed from their
// text, interior nodes summed from their children, heights balanced.
void checkTree(const Ref& n, bool leafSums) {
  // A null root is the empty text, so there is nothing to check.
  if (!n) return;
  if (n->leaf()) {
    ASSERT_FALSE(n->text.empty());
    // leaf() looks only at left, so a node with just a right child would pass for a leaf without
    // this.
    ASSERT_EQ(n->right, nullptr);
    ASSERT_EQ(n->height, 1);
    // Recounting reads the leaf's whole text, so callers may skip it; the other checks use cached
    // values.
    if (leafSums) {
      ASSERT_EQ(n->sum, Summarize(n->text)) << "leaf of " << n->text.size();
    }
    return;
  }
  ASSERT_NE(n->right, nullptr);
  ASSERT_TRUE(n->text.empty());
  ASSERT_EQ(n->sum, n->left->sum.add(n->right->sum));
  ASSERT_EQ(n->height, std::max(n->left->height, n->right->height) + 1);
  ASSERT_LE(std::abs(n->left->height - n->right->height), 1);
  // A fatal assertion leaves only the current call, so the recursion goes on after a failure
  // below; callers that must stop wrap the call in ASSERT_NO_FATAL_FAILURE.
  checkTree(n->left, leafSums);
  checkTree(n->right, leafSums);
}

// Appends leaf sizes from left to right, which is text order, taking them from the cached sums.
void leafSizes(const Ref& n, std::vector<int>& out) {
  if (!n) return;
  if (n->leaf()) {
    out.push_back(n->sum.Bytes);
    return;
  }
  leafSizes(n->left, out);
  leafSizes(n->right, out);
}

std::string all(const Ref& n) { return Text(n).Slice(0, Sum(n).Bytes); }

TEST(Rope, BuildCutsChunksOnSequences) {
  EXPECT_EQ(Build(""), nullptr);
  EXPECT_EQ(Sum(nullptr), Summary{});

  Ref r = Build(std::string(10000, 'x'));
  std::vector<int> sizes;
  leafSizes(r, sizes);
  EXPECT_EQ(sizes, (std::vector<int>{4096, 4096, 1808}));
  // Three leaves split as one on the left and two on the right: the right branch has height 2, so
  // the root has 3.
  EXPECT_EQ(r->height, 3);
  EXPECT_TRUE(r->left->leaf());
  EXPECT_EQ(r->left->sum.Bytes, 4096);

  // A cut at byte 4096 would fall after the first byte of the four-byte rune, so the leaf runs on
  // to 4095 + 4 = 4099. The two leaves hold 4103 bytes together, too many to merge.
  std::string s = std::string(4095, 'x') + "\xF0\x9F\x98\x80" + "tail";
  r = Build(s);
  sizes.clear();
  leafSizes(r, sizes);
  EXPECT_EQ(sizes, (std::vector<int>{4099, 4}));
  EXPECT_EQ(Sum(r), (Summary{4103, 4100, 4101, 0}));
  checkTree(r, true);
}

TEST(Rope, Conversions) {
  // a, U+1F600, b: 6 bytes, 3 runes, 4 units.
  Ref r = Build("a\xF0\x9F\x98\x80" "b");
  EXPECT_EQ(Sum(r), (Summary{6, 3, 4, 0}));
  // Unit 2 is the second half of the surrogate pair, and rounds down to the rune that owns it.
  const int wantRune[] = {0, 1, 1, 2, 3};
  for (int u = 0; u <= 4; ++u) EXPECT_EQ(RuneOfUnit(r, u), wantRune[u]) << "unit " << u;
  const int wantByte[] = {0, 1, 5, 6};
  for (int i = 0; i <= 3; ++i) EXPECT_EQ(ByteOfRune(r, i), wantByte[i]) << "rune " << i;
  EXPECT_EQ(ByteOfRune(r, -5), 0);
  EXPECT_EQ(ByteOfRune(r, 13), 6);
  EXPECT_EQ(RuneOfUnit(nullptr, 3), 0);
  EXPECT_EQ(ByteOfRune(nullptr, 3), 0);

  r = Build("ab\ncd\n");
  const int wantLine[] = {0, 3, 6, 6};
  for (int l = 0; l <= 3; ++l) EXPECT_EQ(LineStart(r, l), wantLine[l]) << "line " << l;
  EXPECT_EQ(LineStart(r, -1), 0);
  EXPECT_EQ(LineStart(nullptr, 2), 0);
  EXPECT_EQ(Prefix(r, 3), (Summary{3, 3, 3, 1}));
  EXPECT_EQ(Prefix(r, -1), Summary{});
  EXPECT_EQ(Prefix(r, 99), Sum(r));
}

TEST(Rope, InvalidBytesAndAccessors) {
  // A lone 0xFF, then é (C3 A9), then a lead byte cut short.
  Ref r = Build("\xFF\xC3\xA9\xE4\xB8");
  EXPECT_EQ(Sum(r), (Summary{5, 4, 4, 0}));
  Text t(r);
  // Offset 2 lies inside é, where decoding sees a lone continuation byte. Offsets outside the
  // text, here 5 and -1, give a zero rune of length 0.
  struct Case {
    int at;
    Text::RuneLen want;
  } cases[] = {
      {0, {0xFFFD, 1}}, {1, {0xE9, 2}}, {2, {0xFFFD, 1}}, {3, {0xFFFD, 1}},
      {4, {0xFFFD, 1}}, {5, {0, 0}},    {-1, {0, 0}},
  };
  for (auto c : cases) EXPECT_EQ(t.RuneAt(c.at), c.want) << "at " << c.at;
  EXPECT_EQ(t.ByteAt(1), 0xC3);
  EXPECT_EQ(Text(Build("hello")).Slice(5, 2), "");
  EXPECT_EQ(Text(Build("hello")).Slice(-3, 8), "hello");
  EXPECT_EQ(Text().Len(), 0);
  EXPECT_EQ(Text().Slice(0, 3), "");
}

TEST(Rope, CountsFollowTheDecoder) {
  // Well-formed and malformed forms around every shortcut of the counting.
  const std::string cases[] = {
      "\xC2\x80", "\xC1\x80", "\xDF\xBF", "\xE0\x80\x80", "\xE0\xA0\x80", "\xE1\x80\x80",
      "\xEC\xBF\xBF", "\xED\x9F\xBF", "\xED\xA0\x80", "\xEE\x80\x80", "\xEF\xBF\xBF",
      "\xEF\xBF", "\xE4\xB8", "\xE4\x41\x41", "\xF0\x90\x80\x80", "\xF4\x90\x80\x80",
      "\xF4\x8F\xBF\xBF", "\xF8\x80", "\x80\x80", "\xC3",
  };
  for (const std::string& c : cases) {
    // The neighbours matter: a cut-off sequence is followed by an ASCII byte in one form and by
    // another lead or continuation byte in the doubled one.
    for (const std::string& s : {c, "a" + c + "b", c + c}) {
      std::u32string runes = base::utf8::Decode(s);
      int units = 0;
      for (char32_t r : runes) units += static_cast<int>(base::utf8::UTF16Len(r));
      Summary got = Summarize(s);
      EXPECT_EQ(got.Runes, static_cast<int>(runes.size())) << testing::PrintToString(s);
      EXPECT_EQ(got.Units, units) << testing::PrintToString(s);
      EXPECT_EQ(CountRunes(s), got.Runes);
      Ref r = Build(s);
      // Rune 1 starts where the first rune ends, so this tests the search inside a leaf, not just
      // the totals.
      EXPECT_EQ(ByteOfRune(r, 1), static_cast<int>(base::utf8::ByteOffset(s, 1))) << testing::PrintToString(s);
    }
  }
}

TEST(Rope, EditsClampAndKeepSnapshots) {
  EXPECT_EQ(all(Replace(nullptr, 0, 0, "new")), "new");
  Ref base = Build("hello world");
  struct Case {
    int start, end;
    bool runes;
    std::string want;
  } cases[] = {
      {6, 11, true, "hello there"},
      {11, 6, true, "hello there"},   // swapped offsets
      {-4, 5, true, "there world"},   // clamped start
      {6, 99, true, "hello there"},   // clamped end
      {5, 2, false, "hellothere world"},  // bytes: end before start inserts
      {20, 30, false, "hello worldthere"},
  };
  for (const auto& c : cases) {
    Ref r = c.runes ? Replace(base, c.start, c.end, "there") : ReplaceBytes(base, c.start, c.end, "there");
    EXPECT_EQ(all(r), c.want) << c.start << ".." << c.end;
  }
  EXPECT_EQ(all(base), "hello world");
}

TEST(Rope, ChunksStopAndWriteTo) {
  std::string s;
  for (int i = 0; i < 3000; ++i) s += "abc\xE4\xB8\xAD";  // 18000 bytes, several leaves
  Ref r = Build(s);
  std::string got;
  int calls = 0;
  // Returning false from the second call must end the walk.
  Chunks(r, 100, 9000, [&](std::string_view p) {
    EXPECT_FALSE(p.empty());
    got += p;
    return ++calls < 2;
  });
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(got, s.substr(100, got.size()));
  // The full range is 8900 bytes, while two pieces from leaves of at most 4099 bytes come to no
  // more than 8198.
  EXPECT_LT(got.size(), 8900u);

  std::string out;
  WriteResult w = WriteTo(r, [&](std::string_view p) {
    out += p;
    return WriteCount{p.size(), std::nullopt};
  });
  EXPECT_EQ(w.n, static_cast<std::int64_t>(s.size()));
  EXPECT_FALSE(w.err);
  EXPECT_EQ(out, s);

  // A writer that takes only part of the second piece and reports nothing.
  int pieces = 0;
  std::int64_t firstLen = 0;
  w = WriteTo(r, [&](std::string_view p) {
    // The first piece is taken whole, so the stop has to come from the second, whose 10 bytes
    // still count in the total.
    if (++pieces == 1) {
      firstLen = static_cast<std::int64_t>(p.size());
      return WriteCount{p.size(), std::nullopt};
    }
    return WriteCount{10, std::nullopt};
  });
  EXPECT_EQ(pieces, 2);
  EXPECT_EQ(w.n, firstLen + 10);
  ASSERT_TRUE(w.err);
  EXPECT_TRUE(w.err->Is(ErrShortWrite));
  EXPECT_EQ(w.err->Message(), "short write");

  // A writer claiming more than it was given is counted for what it was given.
  w = WriteTo(Build("abc"), [](std::string_view) { return WriteCount{99, std::nullopt}; });
  EXPECT_EQ(w.n, 3);
  EXPECT_FALSE(w.err);

  // The writer also takes too few bytes here, but its own error must be reported rather than
  // ErrShortWrite.
  const base::Error disk("disk full");
  pieces = 0;
  w = WriteTo(r, [&](std::string_view) {
    ++pieces;
    return WriteCount{3, disk};
  });
  EXPECT_EQ(pieces, 1);
  EXPECT_EQ(w.n, 3);
  ASSERT_TRUE(w.err);
  EXPECT_TRUE(w.err->Is(disk));
}

// The model of the rope: the same text as a flat string, with conversions computed
// by decoding it from the start.
struct Model {
  std::string s;
  std::vector<int> runeByte;   // byte offset of every rune, then the length
  std::vector<int> unitRune;   // rune offset of every unit offset
  std::vector<int> lineStart;  // byte offset of every line start

  // Rebuilds the tables from s, and must run after each change to s before they are read. For "a",
  // U+1F600 and a newline, runeByte is 0, 1, 5, 6, unitRune is 0, 1, 1, 2, 3 and lineStart is 0,
  // 6.
  void index() {
    runeByte.clear();
    unitRune.clear();
    lineStart = {0};
    int rune = 0;
    for (std::size_t i = 0; i < s.size(); ++rune) {
      auto d = base::utf8::DecodeRune(s, i);
      runeByte.push_back(static_cast<int>(i));
      unitRune.push_back(rune);
      if (base::utf8::UTF16Len(d.rune) == 2) unitRune.push_back(rune);  // rounds down
      if (s[i] == '\n') lineStart.push_back(static_cast<int>(i) + 1);
      i += d.width;
    }
    // The closing entries make the end of the text a valid index, so each table has one entry more
    // than its count.
    runeByte.push_back(static_cast<int>(s.size()));
    unitRune.push_back(rune);
  }
};

void checkAgainst(const Ref& r, const Model& m, std::mt19937& rng) {
  ASSERT_EQ(all(r), m.s);
  Summary want = Summarize(m.s);
  ASSERT_EQ(Sum(r), want);
  // The random offsets below index these tables up to the counts, so the sizes must be confirmed
  // first.
  ASSERT_EQ(want.Runes + 1, static_cast<int>(m.runeByte.size()));
  ASSERT_EQ(want.Units + 1, static_cast<int>(m.unitRune.size()));
  ASSERT_EQ(want.Lines + 1, static_cast<int>(m.lineStart.size()));
  // Both bounds are included, so the end of the text is drawn as well.
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n)(rng); };
  for (int k = 0; k < 40; ++k) {
    int ru = pick(want.Runes);
    ASSERT_EQ(ByteOfRune(r, ru), m.runeByte[ru]) << "rune " << ru;
    int u = pick(want.Units);
    ASSERT_EQ(RuneOfUnit(r, u), m.unitRune[u]) << "unit " << u;
    int l = pick(want.Lines);
    ASSERT_EQ(LineStart(r, l), m.lineStart[l]) << "line " << l;
    int b = pick(want.Bytes);
    // The prefix may end inside a sequence, whose bytes then count one by one: two bytes of a
    // three-byte rune make two runes.
    ASSERT_EQ(Prefix(r, b), Summarize(std::string_view(m.s).substr(0, b))) << "prefix " << b;
    if (b < want.Bytes) {
      auto d = base::utf8::DecodeRune(m.s, b);
      ASSERT_EQ(Text(r).RuneAt(b), (Text::RuneLen{d.rune, static_cast<int>(d.width)})) << "at " << b;
    }
  }
}

TEST(Rope, RandomEditsMatchString) {
  std::mt19937 rng(42);
  // Some pieces are fragments that combine: E4 B8 is two runes and AD one, but side by side they
  // decode as a single rune. An edit can therefore change counts beyond the bytes it touches. The
  // two long runs push the text across leaf boundaries.
  const std::vector<std::string> pieces = {
      "a", "hello ", "\n", "\xE4\xB8\xAD\xE6\x96\x87", "\xF0\x9F\x98\x80", "\xC3\xA9",
      "\xFF", "\xE4\xB8", "\xAD", "line\nbreak\n", std::string(700, 'q'), std::string(3000, 'w'),
  };
  auto pick = [&](int n) { return std::uniform_int_distribution<int>(0, n)(rng); };
  auto randomText = [&](int parts) {
    std::string s;
    for (int i = 0; i < parts; ++i) s += pieces[pick(static_cast<int>(pieces.size()) - 1)];
    return s;
  };

  Model m;
  m.s = randomText(40);
  m.index();  // kept current after every edit below
  Ref r = Build(m.s);
  struct Snapshot {
    Ref root;
    std::string text;
  };
  std::vector<Snapshot> kept;
  for (int step = 0; step < 2000; ++step) {
    Summary cur = Sum(r);
    // An empty insertion makes the step a plain deletion.
    std::string ins = pick(3) == 0 ? std::string() : randomText(pick(3));
    if (step % 3 == 0) {
      // Byte offsets may cut sequences apart; the counts must follow.
      int a = pick(cur.Bytes + 4) - 2, b = pick(cur.Bytes + 4) - 2;
      // Half the time the range is short, so that the text is not mostly wiped out by wide random
      // ranges.
      if (pick(1)) b = a + pick(20);
      r = ReplaceBytes(r, a, b, ins);
      // ReplaceBytes does not swap its offsets: with a = 5 and b = 2 nothing is removed and the
      // text goes in at 5.
      int s0 = std::clamp(a, 0, cur.Bytes), e0 = std::clamp(b, 0, cur.Bytes);
      m.s.replace(s0, std::max(e0 - s0, 0), ins);
    } else {
      int a = pick(cur.Runes + 4) - 2, b = pick(1) ? a + pick(12) : pick(cur.Runes + 4) - 2;
      r = Replace(r, a, b, ins);
      // Replace swaps reversed offsets, so the model does the same before clamping.
      if (a > b) std::swap(a, b);
      // runeByte still describes the text before this edit, as does cur; calling index() earlier
      // would give wrong offsets.
      int s0 = m.runeByte[std::clamp(a, 0, cur.Runes)], e0 = m.runeByte[std::clamp(b, 0, cur.Runes)];
      m.s.replace(s0, e0 - s0, ins);
    }
    // Keep the text within a few leaves so that the test stays quick.
    if (m.s.size() > 24000) {
      r = ReplaceBytes(r, 0, 12000, "");
      m.s.erase(0, 12000);
    }
    m.index();
    // Leaves are recounted only on each twentieth step to save time.
    ASSERT_NO_FATAL_FAILURE(checkTree(r, step % 20 == 0)) << "step " << step;
    ASSERT_NO_FATAL_FAILURE(checkAgainst(r, m, rng)) << "step " << step;
    if (step % 100 == 0) kept.push_back({r, m.s});
  }
  // Nodes shared with later roots must not have changed, so each saved root still has to give its
  // old text and correct sums.
  for (const auto& k : kept) {
    EXPECT_EQ(all(k.root), k.text);
    checkTree(k.root, true);
  }
}

}  // namespace
}  // namespace ruvi::rope
