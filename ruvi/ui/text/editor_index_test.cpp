// The editor's text storage in both forms (plain string, document rope), the
// grapheme cache and the paragraph height index.
#include "ruvi/ui/text/editor_index.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "base/utf8.hpp"

namespace ruvi::ui {
namespace {

// A way to load a buffer, so that a test can run the same expectations on the plain and the rope
// form.
struct bufferForm {
  const char* name;
  std::function<void(buffer&, const std::string&)> fill;
};

const std::vector<bufferForm>& bufferForms() {
  // Built on the first call and kept, so the returned reference stays valid.
  static const std::vector<bufferForm> forms{
      {"plain", [](buffer& b, const std::string& s) { b.set(s); }},
      {"rope", [](buffer& b, const std::string& s) { b.setSnapshot(rope::Build(s)); }},
  };
  return forms;
}

// One integer query of a buffer by name, for tables of cases.
int bufferQuery(const buffer& b, const std::string& what, int arg) {
  static const std::map<std::string, std::function<int(const buffer&, int)>> queries{
      {"para", [](const buffer& x, int i) { return x.para(i); }},
      {"start", [](const buffer& x, int p) { return x.start(p); }},
      {"end", [](const buffer& x, int p) { return x.end(p); }},
      {"nextRune", [](const buffer& x, int p) { return x.next(p).first; }},
      {"nextByte", [](const buffer& x, int p) { return x.next(p).second; }},
      {"byteOf", [](const buffer& x, int i) { return x.byteOf(i); }},
      {"utf16At", [](const buffer& x, int i) { return x.utf16At(i); }},
      {"runeAtUTF16", [](const buffer& x, int u) { return x.runeAtUTF16(u); }},
      {"nextWord", [](const buffer& x, int i) { return x.nextWord(i); }},
      {"prevWord", [](const buffer& x, int i) { return x.prevWord(i); }},
      {"wordStart", [](const buffer& x, int i) { return x.wordAt(i).first; }},
      {"wordEnd", [](const buffer& x, int i) { return x.wordAt(i).second; }},
  };
  // at throws on an unknown name, so a misspelt query in a table fails its test instead of passing
  // unnoticed.
  return queries.at(what)(b, arg);
}

// One row of a table: the query's name, its argument and the result expected in both forms.
struct bufferProbe {
  const char* what;
  int arg, want;
};

void expectBufferProbes(const buffer& b, const std::vector<bufferProbe>& probes) {
  // EXPECT rather than ASSERT, so one wrong answer does not hide the rest; the message names the
  // query and its argument.
  for (const bufferProbe& p : probes) EXPECT_EQ(bufferQuery(b, p.what, p.arg), p.want) << p.what << "(" << p.arg << ")";
}

// Runs check on a buffer filled with each case's text, in each form.
template <class C, class F>
void eachBufferCase(const std::vector<C>& cases, F check) {
  for (const bufferForm& f : bufferForms()) {
    for (const C& c : cases) {
      std::string label = c.text;
      // Case types without a name field are labelled by their text. The requires test is settled
      // at compile time, so both kinds of table can use this helper.
      if constexpr (requires { c.name; }) label = c.name;
      SCOPED_TRACE(std::string(f.name) + ": " + label);
      // A new buffer for each case keeps records and version from carrying over.
      buffer b;
      f.fill(b, c.text);
      check(f, b, c);
    }
  }
}

// Expected values are counted by hand from the text. In "été\nà" the next paragraph starts at byte
// 6 (2 + 1 + 2 + 1), while its character offset is 4. In the case with invalid bytes each stray
// byte counts as one character, one byte and one unit, so all three offsets agree.
TEST(Buffer, PositionQueriesInBothForms) {
  struct tc {
    const char* name;
    std::string text;
    // Totals in characters, UTF-16 units and paragraphs. An empty text still has one paragraph.
    int n, units, paras;
    std::vector<bufferProbe> probes;
  };
  const std::vector<tc> cases{
      {"empty", "", 0, 0, 1,
       {{"start", 0, 0}, {"end", 0, 0}, {"nextRune", 0, 0}, {"para", 0, 0}, {"byteOf", 3, 0}, {"utf16At", -1, 0}}},
      {"trailing line feed", "a\n", 2, 2, 2,
       {{"para", 1, 0}, {"para", 2, 1}, {"start", 1, 2}, {"end", 0, 1}, {"end", 1, 2}, {"nextRune", 1, 2}}},
      {"astral", "a\U0001F600b", 3, 4, 1,
       {{"utf16At", 1, 1}, {"utf16At", 2, 3}, {"utf16At", 9, 4}, {"runeAtUTF16", 2, 1}, {"runeAtUTF16", 3, 2},
        {"byteOf", 2, 5}, {"runeAtUTF16", 99, 3}}},
      {"astral in a later paragraph", "x\n\U0001F600\U0001F600\nz", 6, 8, 3,
       {{"start", 2, 5}, {"nextByte", 1, 11}, {"utf16At", 4, 6}, {"runeAtUTF16", 5, 3}, {"runeAtUTF16", 7, 5},
        {"byteOf", 4, 10}}},
      {"invalid bytes", "\xff\xfe\n\x80z\xc3", 6, 6, 2,
       {{"byteOf", 1, 1}, {"byteOf", 4, 4}, {"utf16At", 5, 5}, {"runeAtUTF16", 4, 4}, {"para", 3, 1},
        {"start", 1, 3}, {"end", 0, 2}}},
      {"two-byte letters", "\u00e9t\u00e9\n\u00e0", 5, 5, 2,
       {{"byteOf", 2, 3}, {"byteOf", 4, 6}, {"utf16At", 3, 3}, {"runeAtUTF16", 4, 4}, {"nextByte", 0, 6}}},
  };
  eachBufferCase(cases, [](const bufferForm& f, buffer& b, const tc& c) {
    EXPECT_EQ(b.n, c.n);
    EXPECT_EQ(b.units, c.units);
    // The rope form keeps one record per paragraph as well, though without positions in them.
    EXPECT_EQ(static_cast<int>(b.paras.size()), c.paras);
    EXPECT_EQ(b.string(), c.text);
    EXPECT_EQ(b.byteLen(), static_cast<int>(c.text.size()));
    EXPECT_EQ(b.indexed, std::string(f.name) == "rope");
    expectBufferProbes(b, c.probes);
  });
}

TEST(Buffer, ParagraphTextAndSlices) {
  for (const bufferForm& f : bufferForms()) {
    SCOPED_TRACE(f.name);
    buffer b;
    // Nine characters in four paragraphs: the second is empty, and so is the last, because the
    // text ends in a line feed. é is character 6 and the emoji character 7.
    f.fill(b, "one\n\nt\u00e9\U0001F600\n");
    EXPECT_EQ(b.text(0), "one");
    EXPECT_EQ(b.text(1), "");
    EXPECT_EQ(b.text(2), "t\u00e9\U0001F600");
    EXPECT_EQ(b.text(3), "");
    // A slice may cross paragraphs and includes their line feeds.
    EXPECT_EQ(b.slice(2, 7), "e\n\nt\u00e9");
    EXPECT_EQ(b.slice(7, 8), "\U0001F600");
    EXPECT_EQ(b.runeAt(7), U'\U0001F600');
    // 9 equals n, the first offset with no character.
    EXPECT_EQ(b.runeAt(9), 0u);
    EXPECT_EQ(b.runeAt(-1), 0u);
  }
}

TEST(Buffer, ReplaceInBothForms) {
  struct tc {
    const char* name;
    std::string text;
    int a, e;
    std::string with;
    // The first paragraph touched, how many old records come back, and how many paragraphs stand
    // in their place.
    int first, old, count;
    std::string want;
    std::vector<bufferProbe> probes;
  };
  // In the wide case, "b" gives way to "é\n": the second emoji moves from character 4, byte 7,
  // unit 5 to character 5, byte 9, unit 6, so the three offsets shift by different amounts. In the
  // case across a line feed, offsets 1 and 3 lie in paragraphs 0 and 1, so two records are
  // returned and one remains.
  const std::vector<tc> cases{
      {"line feed into a middle paragraph", "a\nb\nc", 2, 3, "x\ny", 1, 1, 2, "a\nx\ny\nc",
       {{"start", 3, 6}, {"nextByte", 2, 6}, {"utf16At", 6, 6}, {"para", 6, 3}, {"start", 2, 4}}},
      {"across a line feed", "a\nb\nc", 1, 3, "x", 0, 2, 1, "ax\nc", {{"start", 1, 3}, {"end", 0, 2}}},
      {"wide characters shift bytes and units", "\U0001F600\nb\n\U0001F600c", 2, 3, "\u00e9\n", 1, 1, 2,
       "\U0001F600\n\u00e9\n\n\U0001F600c",
       {{"start", 3, 5}, {"byteOf", 5, 9}, {"utf16At", 5, 6}, {"runeAtUTF16", 8, 6}, {"nextByte", 2, 9}}},
      {"insertion at the end", "ab", 2, 2, "\nc", 0, 1, 2, "ab\nc", {{"start", 1, 3}, {"end", 1, 4}}},
      // Removing the x joins the bytes around it into one valid character.
      {"invalid bytes joined by a deletion", "\xE2x\x82\xAC\nb", 1, 2, "", 0, 1, 1, "\u20AC\nb",
       {{"start", 1, 2}, {"nextByte", 0, 4}, {"utf16At", 2, 2}, {"byteOf", 3, 5}}},
      {"invalid bytes joined by an insertion", "\xF0\x9F\nz", 2, 2, "\x98\x80", 0, 1, 1, "\U0001F600\nz",
       {{"start", 1, 2}, {"utf16At", 2, 3}, {"runeAtUTF16", 1, 0}}},
  };
  eachBufferCase(cases, [](const bufferForm&, buffer& b, const tc& c) {
    // Taken before the edit, to check that version rises by exactly one and the record count by
    // count - old.
    const uint64_t v = b.version;
    const int paras = static_cast<int>(b.paras.size());
    const buffer::replaced r = b.replace(c.a, c.e, c.with);
    EXPECT_EQ(r.first, c.first);
    EXPECT_EQ(static_cast<int>(r.old.size()), c.old);
    EXPECT_EQ(r.count, c.count);
    EXPECT_EQ(b.version, v + 1);
    EXPECT_EQ(b.string(), c.want);
    // replace adjusts the totals by differences, so they are compared with a fresh count of the
    // wanted text.
    EXPECT_EQ(b.n, static_cast<int>(base::utf8::RuneCount(c.want)));
    EXPECT_EQ(b.units, static_cast<int>(base::utf8::ToUTF16(c.want).size()));
    EXPECT_EQ(static_cast<int>(b.paras.size()), paras - c.old + c.count);
    expectBufferProbes(b, c.probes);
  });
}

TEST(Buffer, ReplaceKeepsTheCachesOfOtherParagraphs) {
  for (const bufferForm& f : bufferForms()) {
    SCOPED_TRACE(f.name);
    buffer b;
    f.fill(b, "a\nb\nc");
    // Marks the cache fields by hand; no layout is needed to see which records survive.
    for (paragraph& p : b.paras) p.h = 12, p.spans = "s";
    const buffer::replaced r = b.replace(2, 3, "bb");
    // The returned records are copies from before the edit and still carry the marks.
    EXPECT_EQ(r.old[0].h, 12);
    EXPECT_EQ(r.old[0].spans, "s");
    // Paragraphs 0 and 2 lie outside the edit and keep their marks; only the edited one is
    // cleared.
    EXPECT_EQ(b.paras[0].h, 12);
    EXPECT_EQ(b.paras[1].h, 0);
    EXPECT_EQ(b.paras[1].spans, "");
    EXPECT_EQ(b.paras[2].h, 12);
    // Paragraph 2 began at 4 and moves by the one added character, so a kept cache does not mean a
    // kept position.
    EXPECT_EQ(b.start(2), 5);
  }
}

TEST(Buffer, RopeFormOrdersAndClampsTheReplacedRange) {
  buffer b;
  b.setSnapshot(rope::Build("abc\nd"));
  // The range 9 to 1 is swapped to 1 to 9 and clamped to 1 to 5. That removes "bc\nd" and joins
  // the two paragraphs.
  const buffer::replaced r = b.replace(9, 1, "X");
  EXPECT_EQ(b.string(), "aX");
  EXPECT_EQ(r.first, 0);
  EXPECT_EQ(r.old.size(), 2u);
  EXPECT_EQ(b.paras.size(), 1u);
}

TEST(BufferDeathTest, PlainReplaceOutsideTheTextStops) {
  buffer b;
  b.set("abc");
  // Offset 5 lies beyond the three characters. The statement runs in a child process, so b still
  // holds "abc" for the next check, where the offsets are in the wrong order.
  EXPECT_DEATH(b.replace(2, 5, "x"), "ui: buffer.replace of 2 to 5");
  EXPECT_DEATH(b.replace(2, 1, "x"), "clamp and order");
}

TEST(Buffer, RecordArrayFollowsTheParagraphCount) {
  for (const bufferForm& f : bufferForms()) {
    SCOPED_TRACE(f.name);
    buffer b;
    // 99 line feeds make 100 records. The later fills need 31 and 2, and four times those is 124,
    // which is not below 100, and 8, which is.
    f.fill(b, std::string(99, '\n'));
    ASSERT_GE(b.paras.capacity(), 100u);
    f.fill(b, std::string(30, '\n'));  // 31 records: at most four times fewer, kept
    EXPECT_GE(b.paras.capacity(), 100u);
    f.fill(b, "a\nb");  // more than four times fewer: a fresh array of exactly two
    EXPECT_EQ(b.paras.capacity(), 2u);
    // The smaller array must still come with a correct index.
    EXPECT_EQ(b.start(1), 2);
  }
}

TEST(Buffer, Words) {
  struct tc {
    std::string text;
    std::vector<bufferProbe> probes;
  };
  // Offsets outside the text are clamped by wordAt: in the first text 99 becomes 11 and selects
  // "baz", and -4 becomes 0. In the last text the invalid byte FF must not be taken for U+00FF,
  // which is a word character: the run from 1 would then stop at 2 instead of 3.
  const std::vector<tc> cases{
      {"foo_bar1 baz",
       {{"wordStart", 2, 0}, {"wordEnd", 2, 8}, {"wordStart", 8, 8}, {"wordEnd", 8, 9}, {"wordStart", 99, 9},
        {"wordEnd", -4, 8}}},
      {"", {{"wordStart", 0, 0}, {"wordEnd", 0, 0}, {"nextWord", 0, 0}, {"prevWord", 0, 0}}},
      // Runs of spaces stop at a line feed; a line feed gives the run ending at it.
      {"a  \n  b",
       {{"wordStart", 2, 1}, {"wordEnd", 2, 3}, {"wordStart", 3, 1}, {"wordEnd", 3, 3}, {"wordStart", 4, 4},
        {"wordEnd", 4, 6}}},
      {"x\n\ny", {{"wordStart", 2, 2}, {"wordEnd", 2, 2}}},
      {"foo   bar baz",
       {{"nextWord", 1, 3}, {"nextWord", 3, 9}, {"nextWord", 10, 13}, {"nextWord", 13, 13}, {"prevWord", 13, 10},
        {"prevWord", 9, 6}, {"prevWord", 6, 0}, {"prevWord", 2, 0}, {"prevWord", 0, 0}}},
      {"h\u00e9llo, w\u00f6rld_2 \u6570\u5b57\u0661\u0662!",
       {{"wordEnd", 0, 5}, {"wordStart", 8, 7}, {"wordEnd", 8, 14}, {"wordStart", 16, 15}, {"wordEnd", 16, 19},
        {"nextWord", 5, 14}, {"prevWord", 19, 15}}},
      // Symbols, superscripts and invalid bytes are not word characters.
      {"a\u00b2\xff" "b\U0001F600c", {{"wordEnd", 0, 1}, {"wordStart", 1, 1}, {"wordEnd", 1, 3}, {"nextWord", 3, 4}}},
  };
  eachBufferCase(cases, [](const bufferForm&, buffer& b, const tc& c) { expectBufferProbes(b, c.probes); });
}

TEST(Buffer, Latin1WordTableAgreesWithTheCharacterDatabase) {
  // Covers all 256 table entries. The three characters after the loop lie above the table and take
  // the other branch: a letter, a digit and a punctuation mark.
  for (char32_t r = 0; r < 0x100; r++) EXPECT_EQ(isWordRune(r), text::isWordRune(r)) << static_cast<int>(r);
  EXPECT_TRUE(isWordRune(U'\u0416'));
  EXPECT_TRUE(isWordRune(U'\u0663'));
  EXPECT_FALSE(isWordRune(U'\u3001'));
}

// The buffer's answers for every offset against a plain decoding of the text.
void expectBufferMatchesText(const buffer& b, const std::string& s) {
  // Decodes the whole text at once and keeps running totals, so the expected values use none of
  // the buffer's index. The ASSERT macros leave only this function, so a caller must check for a
  // fatal failure itself.
  const std::u32string runes = base::utf8::Decode(s);
  ASSERT_EQ(b.n, static_cast<int>(runes.size()));
  ASSERT_EQ(b.string(), s);
  int bytes = 0, units = 0, para = 0, lineStart = 0;
  std::vector<int> runeOfUnit;
  // Runs up to n inclusive because the end of the text is a valid offset; the break below comes
  // before runes would be read there.
  for (int i = 0; i <= b.n; i++) {
    ASSERT_EQ(b.byteOf(i), bytes) << i;
    ASSERT_EQ(b.utf16At(i), units) << i;
    ASSERT_EQ(b.para(i), para) << i;
    ASSERT_EQ(b.start(para), lineStart) << i;
    if (i == b.n) break;
    const int width = static_cast<int>(base::utf8::UTF16Len(runes[i]));
    // A character of two units is entered twice, so both halves of a surrogate pair map to the
    // same character.
    for (int k = 0; k < width; k++) runeOfUnit.push_back(i);
    bytes += static_cast<int>(base::utf8::DecodeRune(s, static_cast<std::size_t>(bytes)).width);
    units += width;
    if (runes[i] == U'\n') para++, lineStart = i + 1;
  }
  // The offset just past the last unit maps to n.
  runeOfUnit.push_back(b.n);
  ASSERT_EQ(b.units, units);
  for (int u = 0; u <= units; u++) ASSERT_EQ(b.runeAtUTF16(u), runeOfUnit[u]) << u;
  ASSERT_EQ(static_cast<int>(b.paras.size()), para + 1);
}

TEST(Buffer, RandomEditsMatchAPlainDecodingInBothForms) {
  // Pieces that make every kind of character, and bytes that join into one.
  const std::vector<std::string> pieces{"a", "bc ", "\n", "\u00e9", "\u6570", "\U0001F600", "\xE2", "\x82\xAC",
                                        "\xF0\x9F", "\xff", "\r\n"};
  // A fixed seed makes a failing round repeatable. The generator is not restarted between the
  // forms, so each form gets its own series of edits.
  std::mt19937 rng(7);
  for (const bufferForm& f : bufferForms()) {
    SCOPED_TRACE(f.name);
    buffer b;
    std::string model;
    f.fill(b, model);
    for (int round = 0; round < 300; round++) {
      std::string with;
      // Zero to three pieces; with none the edit is a plain deletion, or nothing at all when a
      // equals e.
      for (int k = static_cast<int>(rng() % 4); k > 0; k--) with += pieces[rng() % pieces.size()];
      const int a = b.n ? static_cast<int>(rng() % (b.n + 1)) : 0;
      // Gives a ≤ e ≤ n, which the plain form's replace requires.
      const int e = a + static_cast<int>(rng() % (b.n - a + 1));
      // The model is edited by bytes, so both offsets are converted while it still holds the old
      // text.
      const std::size_t ba = base::utf8::ByteOffset(model, static_cast<std::size_t>(a));
      const std::size_t be = base::utf8::ByteOffset(model, static_cast<std::size_t>(e));
      model.replace(ba, be - ba, with);
      b.replace(a, e, with);
      SCOPED_TRACE(round);
      expectBufferMatchesText(b, model);
      // Stops at the first mismatch, since later rounds would build on a buffer that is already
      // wrong.
      if (::testing::Test::HasFatalFailure()) return;
    }
  }
}

TEST(Graphemes, SteppingInBothForms) {
  struct tc {
    std::string text;
    int at;
    int next, prev;
  };
  const std::vector<tc> cases{
      {"ab\ncd", 3, 4, 2},            // a paragraph start steps back onto the line feed
      {"ab\r\ncd", 4, 5, 2},          // ... or onto the CR of a CR LF
      {"ab\r\ncd", 2, 4, 1},          // CR LF is one cluster
      {"e\u0301x", 0, 2, 0},          // e and its combining accent
      {"e\u0301x", 2, 3, 0},
      {"\U0001F469\u200D\U0001F4BB!", 1, 3, 0},  // a ZWJ sequence
      {"abc", 3, 3, 2},
      {"abc", 9, 3, 2},
      {"", 0, 0, 0},
      {"a\n\nb", 2, 3, 1},
  };
  eachBufferCase(cases, [](const bufferForm&, buffer& b, const tc& c) {
    // One cache serves both calls, so prev runs with whatever paragraph next has left in it.
    graphemes g;
    EXPECT_EQ(g.next(b, c.at), c.next) << c.at;
    EXPECT_EQ(g.prev(b, c.at), c.prev) << c.at;
  });
}

TEST(Graphemes, CacheFollowsTheBufferVersion) {
  for (const bufferForm& f : bufferForms()) {
    SCOPED_TRACE(f.name);
    buffer b;
    f.fill(b, "xy\nab");
    graphemes g;
    EXPECT_EQ(g.of(b, 1), 3);
    EXPECT_EQ(g.next(b, 3), 4);
    EXPECT_EQ(g.para, 1);
    // After the edit the e and its accent form one cluster from 3 to 5. Boundaries kept from "ab"
    // would give 4, and the paragraph number alone would not reveal the change.
    b.replace(3, 3, "e\u0301");  // same paragraph, new text: the cache must not answer for the old one
    EXPECT_EQ(g.next(b, 3), 5);
    EXPECT_EQ(g.version, b.version);
  }
}

TEST(Heights, AtAndTop) {
  heights h;
  // est is set before the first reset, which must leave it alone.
  h.est = 10;
  std::vector<paragraph> recs(5);
  h.reset(recs);
  // Nothing measured: paragraph k spans k × est to (k + 1) × est.
  for (int k = 0; k < 5; k++) {
    EXPECT_EQ(h.top(k), 10.0 * k);
    EXPECT_EQ(h.at(10.0 * k), k);
    EXPECT_EQ(h.at(10.0 * k + 9.5), k);
  }
  // An index past the end gives the total height, 5 × 10.
  EXPECT_EQ(h.top(99), 50);
  EXPECT_EQ(h.at(1e9), 4);
  EXPECT_EQ(h.at(-3), 0);
  EXPECT_EQ(h.totals(), (std::pair<double, int>{0, 5}));

  // The heights are now 10, 25, 10, 4 and 10, so the tops lie at 0, 10, 35, 45 and 49.
  recs[1].h = 25, recs[3].h = 4;
  h.reset(recs);
  EXPECT_EQ(h.top(2), 35);
  EXPECT_EQ(h.at(35), 2);  // exactly on paragraph 2's top
  EXPECT_EQ(h.at(34.9), 1);
  EXPECT_EQ(h.top(4), 49);
  EXPECT_EQ(h.at(49), 4);
  EXPECT_EQ(h.totals(), (std::pair<double, int>{29, 3}));
  h.add(-1, 100, 1);  // no such paragraph: nothing changes (and the walk ends)
  EXPECT_EQ(h.totals(), (std::pair<double, int>{29, 3}));

  // Without a reset the arrays lack even entry 0, and both queries must still answer.
  heights none;
  EXPECT_EQ(none.at(5), 0);
  EXPECT_EQ(none.top(3), 0);
}

TEST(Heights, AgreeWithPrefixSumsOverRandomUpdates) {
  std::mt19937 rng(11);
  // Sizes that are powers of two and sizes that are not, because the search skips steps beyond the
  // end in the latter.
  for (int m : {1, 2, 7, 64, 300}) {
    SCOPED_TRACE(m);
    std::vector<paragraph> recs(static_cast<std::size_t>(m));
    // About a third of the paragraphs start unmeasured, with height 0.
    for (paragraph& r : recs) r.h = rng() % 3 ? static_cast<float>(rng() % 40 + 1) : 0;
    heights h;
    h.est = 17;
    h.reset(recs);
    std::vector<double> hs;
    for (const paragraph& r : recs) hs.push_back(r.h);
    for (int round = 0; round < 200; round++) {
      const int p = static_cast<int>(rng() % m);
      const double now = rng() % 4 ? static_cast<double>(rng() % 50 + 1) : 0;
      const double dh = now - hs[p];
      // +1 when the paragraph loses its measurement, -1 when it gains one, 0 when its state stays
      // the same.
      const int du = (now == 0) - (hs[p] == 0);
      hs[p] = now;
      h.add(p, dh, du);
      double top = 0;
      for (int k = 0; k < m; k++) {
        ASSERT_DOUBLE_EQ(h.top(k), top) << k;
        // 17 is the value given to est above. All heights are whole numbers, so the sums are exact
        // in a double and at can be tested right on a paragraph's top.
        const double height = hs[k] > 0 ? hs[k] : 17;
        ASSERT_EQ(h.at(top), k) << k;
        // The middle of a paragraph must belong to it, as its top does.
        ASSERT_EQ(h.at(top + height / 2), k) << k;
        top += height;
      }
      ASSERT_DOUBLE_EQ(h.top(m), top);
      // One point below the bottom still gives the last paragraph.
      ASSERT_EQ(h.at(top + 1), m - 1);
    }
  }
}

TEST(Heights, ResetReleasesAnArrayFourTimesTooLarge) {
  heights h;
  h.reset(std::vector<paragraph>(100));
  // 31 entries are needed, and four times that is 124, so the array of 101 is kept. The next reset
  // needs 4 entries, and 16 is below 101, so it is released.
  h.reset(std::vector<paragraph>(30));
  EXPECT_GE(h.measured.capacity(), 101u);
  h.reset(std::vector<paragraph>(3));
  EXPECT_EQ(h.measured.size(), 4u);
  EXPECT_LT(h.measured.capacity(), 101u);
  EXPECT_EQ(h.top(3), 3 * h.est);
}

}  // namespace
}  // namespace ruvi::ui
