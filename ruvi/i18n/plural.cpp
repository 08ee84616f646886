/*
 * Turns decimal text into plural operands and finds the category that a locale's rules give them.
 * Two paths meet in Evaluate: parseOperands drops the sign, applies the exponent and fills
 * Operands, while pluralRuleOf shortens a locale tag until a table row supplies a set number. Rule
 * texts are compiled on first use into shared read-only vectors, indexed by that number. Within a
 * set the first condition that holds decides, and Other is the result when none does. Cardinal and
 * ordinal sets are numbered separately, so a number is only meaningful with its own kind.
 */
#include "ruvi/i18n/plural.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <span>
#include <string>
#include <tuple>
#include <vector>

#include "base/text.hpp"
#include "ruvi/i18n/numfmt.hpp"
#include "ruvi/i18n/tags.hpp"

namespace ruvi::i18n {
namespace {

// The set number is an index into the rule array of the same kind, so inserting or reordering rule
// texts means renumbering the rows.
struct RuleRow {
  std::string_view locale;
  int set;
};

// Rule sets by number, in CLDR rule syntax.
constexpr std::string_view kCardinalRules[] = {
    /* 0 */ "",
    /* 1 */ "one: n = 1",
    /* 2 */ "one: n = 0..1",
    /* 3 */ "one: i = 0 or n = 1",
    /* 4 */ "zero: n = 0; one: n = 1; two: n = 2; few: n % 100 = 3..10; many: n % 100 = 11..99",
    /* 5 */ "one: i = 1 and v = 0",
    /* 6 */ "one: n % 10 = 1 and n % 100 != 11; few: n % 10 = 2..4 and n % 100 != 12..14; many: n % 10 = 0 or n % 10 = 5..9 or n % 100 = 11..14",
    /* 7 */ "zero: n = 0; one: n = 1",
    /* 8 */ "one: n % 10 = 1 and n % 100 != 11,71,91; two: n % 10 = 2 and n % 100 != 12,72,92; few: n % 10 = 3..4,9 and n % 100 != 10..19,70..79,90..99; many: n != 0 and n % 1000000 = 0",
    /* 9 */ "one: v = 0 and i % 10 = 1 and i % 100 != 11 or f % 10 = 1 and f % 100 != 11; few: v = 0 and i % 10 = 2..4 and i % 100 != 12..14 or f % 10 = 2..4 and f % 100 != 12..14",
    /* 10 */ "one: i = 1 and v = 0; many: e = 0 and i != 0 and i % 1000000 = 0 and v = 0 or e != 0..5",
    /* 11 */ "one: v = 0 and i = 1,2,3 or v = 0 and i % 10 != 4,6,9 or v != 0 and f % 10 != 4,6,9",
    /* 12 */ "one: i = 1 and v = 0; few: i = 2..4 and v = 0; many: v != 0",
    /* 13 */ "zero: n = 0; one: n = 1; two: n = 2; few: n = 3; many: n = 6",
    /* 14 */ "one: n = 1 or t != 0 and i = 0,1",
    /* 15 */ "one: v = 0 and i % 100 = 1 or f % 100 = 1; two: v = 0 and i % 100 = 2 or f % 100 = 2; few: v = 0 and i % 100 = 3..4 or f % 100 = 3..4",
    /* 16 */ "one: n = 1; many: e = 0 and i != 0 and i % 1000000 = 0 and v = 0 or e != 0..5",
    /* 17 */ "one: i = 0,1",
    /* 18 */ "one: i = 0,1; many: e = 0 and i != 0 and i % 1000000 = 0 and v = 0 or e != 0..5",
    /* 19 */ "one: n = 1; two: n = 2; few: n = 3..6; many: n = 7..10",
    /* 20 */ "one: n = 1,11; two: n = 2,12; few: n = 3..10,13..19",
    /* 21 */ "one: v = 0 and i % 10 = 1; two: v = 0 and i % 10 = 2; few: v = 0 and i % 100 = 0,20,40,60,80; many: v != 0",
    /* 22 */ "one: i = 1 and v = 0 or i = 0 and v != 0; two: i = 2 and v = 0",
    /* 23 */ "one: t = 0 and i % 10 = 1 and i % 100 != 11 or t % 10 = 1 and t % 100 != 11",
    /* 24 */ "one: n = 1; two: n = 2",
    /* 25 */ "zero: n = 0; one: n = 1; two: n % 100 = 2,22,42,62,82 or n % 1000 = 0 and n % 100000 = 1000..20000,40000,60000,80000 or n != 0 and n % 1000000 = 100000; few: n % 100 = 3,23,43,63,83; many: n != 1 and n % 100 = 1,21,41,61,81",
    /* 26 */ "zero: n = 0; one: i = 0,1 and n != 0",
    /* 27 */ "one: n % 10 = 1 and n % 100 != 11..19; few: n % 10 = 2..9 and n % 100 != 11..19; many: f != 0",
    /* 28 */ "zero: n % 10 = 0 or n % 100 = 11..19 or v = 2 and f % 100 = 11..19; one: n % 10 = 1 and n % 100 != 11 or v = 2 and f % 10 = 1 and f % 100 != 11 or v != 2 and f % 10 = 1",
    /* 29 */ "one: v = 0 and i % 10 = 1 and i % 100 != 11 or f % 10 = 1 and f % 100 != 11",
    /* 30 */ "one: i = 1 and v = 0; few: v != 0 or n = 0 or n != 1 and n % 100 = 1..19",
    /* 31 */ "one: n = 1; two: n = 2; few: n = 0 or n % 100 = 3..10; many: n % 100 = 11..19",
    /* 32 */ "one: i = 1 and v = 0; few: v = 0 and i % 10 = 2..4 and i % 100 != 12..14; many: v = 0 and i != 1 and i % 10 = 0..1 or v = 0 and i % 10 = 5..9 or v = 0 and i % 100 = 12..14",
    /* 33 */ "one: i = 0..1; many: e = 0 and i != 0 and i % 1000000 = 0 and v = 0 or e != 0..5",
    /* 34 */ "one: v = 0 and i % 10 = 1 and i % 100 != 11; few: v = 0 and i % 10 = 2..4 and i % 100 != 12..14; many: v = 0 and i % 10 = 0 or v = 0 and i % 10 = 5..9 or v = 0 and i % 100 = 11..14",
    /* 35 */ "one: n % 10 = 1 and n % 100 != 11; two: n = 2; few: n != 2 and n % 10 = 2..9 and n % 100 != 11..19; many: f != 0",
    /* 36 */ "one: i = 0 or n = 1; few: n = 2..10",
    /* 37 */ "one: n = 0,1 or i = 0 and f = 1",
    /* 38 */ "one: v = 0 and i % 100 = 1; two: v = 0 and i % 100 = 2; few: v = 0 and i % 100 = 3..4 or v != 0",
    /* 39 */ "one: n = 0..1 or n = 11..99",
};
// Locale to rule-set number, sorted by locale in byte order (224 rows).
constexpr RuleRow kCardinalLocales[] = {
    {"af", 1}, {"ak", 2}, {"am", 3}, {"an", 1}, {"ar", 4}, {"ars", 4}, {"as", 3},
    {"asa", 1}, {"ast", 5}, {"az", 1}, {"bal", 1}, {"be", 6}, {"bem", 1}, {"bez", 1},
    {"bg", 1}, {"bho", 2}, {"blo", 7}, {"bm", 0}, {"bn", 3}, {"bo", 0}, {"br", 8},
    {"brx", 1}, {"bs", 9}, {"ca", 10}, {"ce", 1}, {"ceb", 11}, {"cgg", 1}, {"chr", 1},
    {"ckb", 1}, {"cs", 12}, {"csw", 2}, {"cv", 7}, {"cy", 13}, {"da", 14}, {"de", 5},
    {"doi", 3}, {"dsb", 15}, {"dv", 1}, {"dz", 0}, {"ee", 1}, {"el", 1}, {"en", 5},
    {"eo", 1}, {"es", 16}, {"et", 5}, {"eu", 1}, {"fa", 3}, {"ff", 17}, {"fi", 5},
    {"fil", 11}, {"fo", 1}, {"fr", 18}, {"fur", 1}, {"fy", 5}, {"ga", 19}, {"gd", 20},
    {"gl", 5}, {"gsw", 1}, {"gu", 3}, {"guw", 2}, {"gv", 21}, {"ha", 1}, {"haw", 1},
    {"he", 22}, {"hi", 3}, {"hnj", 0}, {"hr", 9}, {"hsb", 15}, {"hu", 1}, {"hy", 17},
    {"ia", 5}, {"id", 0}, {"ie", 5}, {"ig", 0}, {"ii", 0}, {"io", 5}, {"is", 23},
    {"it", 10}, {"iu", 24}, {"ja", 0}, {"jbo", 0}, {"jgo", 1}, {"jmc", 1}, {"jv", 0},
    {"jw", 0}, {"ka", 1}, {"kab", 17}, {"kaj", 1}, {"kcg", 1}, {"kde", 0}, {"kea", 0},
    {"kk", 1}, {"kkj", 1}, {"kl", 1}, {"km", 0}, {"kn", 3}, {"ko", 0}, {"kok", 3},
    {"kok-Latn", 3}, {"ks", 1}, {"ksb", 1}, {"ksh", 7}, {"ku", 1}, {"kw", 25}, {"ky", 1},
    {"lag", 26}, {"lb", 1}, {"lg", 1}, {"lij", 5}, {"lkt", 0}, {"lld", 10}, {"ln", 2},
    {"lo", 0}, {"lt", 27}, {"lv", 28}, {"mas", 1}, {"mg", 2}, {"mgo", 1}, {"mk", 29},
    {"ml", 1}, {"mn", 1}, {"mo", 30}, {"mr", 1}, {"ms", 0}, {"mt", 31}, {"my", 0},
    {"nah", 1}, {"naq", 24}, {"nb", 1}, {"nd", 1}, {"ne", 1}, {"nl", 5}, {"nn", 1},
    {"nnh", 1}, {"no", 1}, {"nqo", 0}, {"nr", 1}, {"nso", 2}, {"ny", 1}, {"nyn", 1},
    {"om", 1}, {"or", 1}, {"os", 1}, {"osa", 0}, {"pa", 2}, {"pap", 1}, {"pcm", 3},
    {"pl", 32}, {"prg", 28}, {"ps", 1}, {"pt", 33}, {"pt-PT", 10}, {"rm", 1}, {"ro", 30},
    {"rof", 1}, {"ru", 34}, {"rwk", 1}, {"sah", 0}, {"saq", 1}, {"sat", 24}, {"sc", 5},
    {"scn", 10}, {"sd", 1}, {"sdh", 1}, {"se", 24}, {"seh", 1}, {"ses", 0}, {"sg", 0},
    {"sgs", 35}, {"sh", 9}, {"shi", 36}, {"si", 37}, {"sk", 12}, {"sl", 38}, {"sma", 24},
    {"smi", 24}, {"smj", 24}, {"smn", 24}, {"sms", 24}, {"sn", 1}, {"so", 1}, {"sq", 1},
    {"sr", 9}, {"ss", 1}, {"ssy", 1}, {"st", 1}, {"su", 0}, {"sv", 5}, {"sw", 5},
    {"syr", 1}, {"ta", 1}, {"te", 1}, {"teo", 1}, {"th", 0}, {"ti", 2}, {"tig", 1},
    {"tk", 1}, {"tl", 11}, {"tn", 1}, {"to", 0}, {"tpi", 0}, {"tr", 1}, {"ts", 1},
    {"tzm", 39}, {"ug", 1}, {"uk", 34}, {"und", 0}, {"ur", 5}, {"uz", 1}, {"ve", 1},
    {"vec", 10}, {"vi", 0}, {"vo", 1}, {"vun", 1}, {"wa", 2}, {"wae", 1}, {"wo", 0},
    {"xh", 1}, {"xog", 1}, {"yi", 5}, {"yo", 0}, {"yue", 0}, {"zh", 0}, {"zu", 3},
};

// Rule sets by number, in CLDR rule syntax.
constexpr std::string_view kOrdinalRules[] = {
    /* 0 */ "",
    /* 1 */ "one: n = 1,5,7,8,9,10; two: n = 2,3; few: n = 4; many: n = 6",
    /* 2 */ "one: i % 10 = 1,2,5,7,8 or i % 100 = 20,50,70,80; few: i % 10 = 3,4 or i % 1000 = 100,200,300,400,500,600,700,800,900; many: i = 0 or i % 10 = 6 or i % 100 = 40,60,90",
    /* 3 */ "one: n = 1",
    /* 4 */ "few: n % 10 = 2,3 and n % 100 != 12,13",
    /* 5 */ "zero: i = 0; one: i = 1; few: i = 2,3,4,5,6",
    /* 6 */ "one: n = 1,3; two: n = 2; few: n = 4",
    /* 7 */ "zero: n = 0,7,8,9; one: n = 1; two: n = 2; few: n = 3,4; many: n = 5,6",
    /* 8 */ "one: n % 10 = 1 and n % 100 != 11; two: n % 10 = 2 and n % 100 != 12; few: n % 10 = 3 and n % 100 != 13",
    /* 9 */ "one: n = 1,11; two: n = 2,12; few: n = 3,13",
    /* 10 */ "one: n = 1; two: n = 2,3; few: n = 4; many: n = 6",
    /* 11 */ "one: n = 1,5",
    /* 12 */ "many: n = 11,8,80,800",
    /* 13 */ "one: i = 1; many: i = 0 or i % 100 = 2..20,40,60,80",
    /* 14 */ "many: n % 10 = 6 or n % 10 = 9 or n % 10 = 0 and n != 0",
    /* 15 */ "one: n = 1; two: n = 2,3; few: n = 4",
    /* 16 */ "one: n = 1..4 or n % 100 = 1..4,21..24,41..44,61..64,81..84; many: n = 5 or n % 100 = 5",
    /* 17 */ "many: n = 11,8,80..89,800..899",
    /* 18 */ "one: i % 10 = 1 and i % 100 != 11; two: i % 10 = 2 and i % 100 != 12; many: i % 10 = 7,8 and i % 100 != 17,18",
    /* 19 */ "one: n = 1..4",
    /* 20 */ "one: n = 1,5,7..9; two: n = 2,3; few: n = 4; many: n = 6",
    /* 21 */ "one: n = 1; many: n % 10 = 4 and n % 100 != 14",
    /* 22 */ "one: n % 10 = 1,2 and n % 100 != 11,12",
    /* 23 */ "few: n % 10 = 6,9 or n = 10",
    /* 24 */ "few: n % 10 = 3 and n % 100 != 13",
};
// Locale to rule-set number, sorted by locale in byte order (108 rows).
constexpr RuleRow kOrdinalLocales[] = {
    {"af", 0}, {"am", 0}, {"an", 0}, {"ar", 0}, {"as", 1}, {"ast", 0}, {"az", 2},
    {"bal", 3}, {"be", 4}, {"bg", 0}, {"blo", 5}, {"bn", 1}, {"bs", 0}, {"ca", 6},
    {"ce", 0}, {"cs", 0}, {"cv", 0}, {"cy", 7}, {"da", 0}, {"de", 0}, {"dsb", 0}, {"el", 0},
    {"en", 8}, {"es", 0}, {"et", 0}, {"eu", 0}, {"fa", 0}, {"fi", 0}, {"fil", 3}, {"fr", 3},
    {"fy", 0}, {"ga", 3}, {"gd", 9}, {"gl", 0}, {"gsw", 0}, {"gu", 10}, {"he", 0},
    {"hi", 10}, {"hr", 0}, {"hsb", 0}, {"hu", 11}, {"hy", 3}, {"ia", 0}, {"id", 0},
    {"ie", 0}, {"is", 0}, {"it", 12}, {"ja", 0}, {"ka", 13}, {"kk", 14}, {"km", 0},
    {"kn", 0}, {"ko", 0}, {"kok", 15}, {"kok-Latn", 15}, {"kw", 16}, {"ky", 0}, {"lij", 17},
    {"lld", 12}, {"lo", 3}, {"lt", 0}, {"lv", 0}, {"mk", 18}, {"ml", 0}, {"mn", 0},
    {"mo", 3}, {"mr", 15}, {"ms", 3}, {"my", 0}, {"nb", 0}, {"ne", 19}, {"nl", 0},
    {"no", 0}, {"or", 20}, {"pa", 0}, {"pl", 0}, {"prg", 0}, {"ps", 0}, {"pt", 0},
    {"ro", 3}, {"ru", 0}, {"sc", 12}, {"scn", 17}, {"sd", 0}, {"sh", 0}, {"si", 0},
    {"sk", 0}, {"sl", 0}, {"sq", 21}, {"sr", 0}, {"sv", 22}, {"sw", 0}, {"ta", 0},
    {"te", 0}, {"th", 0}, {"tk", 23}, {"tl", 3}, {"tpi", 0}, {"tr", 0}, {"uk", 24},
    {"und", 0}, {"ur", 0}, {"uz", 0}, {"vec", 12}, {"vi", 3}, {"yue", 0}, {"zh", 0},
    {"zu", 0},
};

// The order must match the values of Plural, because String and ParsePlural cast between index and
// enum value. Index 5, "other", also serves as the fallback.
constexpr std::array<std::string_view, 6> kKeywords = {"zero", "one", "two", "few", "many", "other"};

// ---- rule sets, compiled from their CLDR text once ----

struct Range {
  // Both ends are included; a single value is stored with lo equal to hi.
  std::uint64_t lo, hi;
};

// One relation such as "n % 100 != 12..14".
struct Relation {
  char operand = 'n';
  std::uint64_t mod = 0;  // 0: no modulo
  // False for "!=", which negates the range list as a whole.
  bool equal = true;
  std::vector<Range> ranges;

  bool Holds(const Operands& o) const {
    std::uint64_t x = 0;
    switch (operand) {
      case 'n':
        // n is tested only as an integer: with visible non-zero fraction
        // digits no condition on n holds.
        if (o.F != 0) return false;
        // With F at 0 the integer digits are the whole value, so 1.0 satisfies "n = 1". Rules that
        // must keep 1.0 out, such as set 5, test v as well.
        x = o.I;
        break;
      case 'i': x = o.I; break;
      case 'v': x = static_cast<std::uint64_t>(o.V); break;
      case 'w': x = static_cast<std::uint64_t>(o.W); break;
      case 'f': x = o.F; break;
      case 't': x = o.T; break;
      case 'e':
      case 'c': x = static_cast<std::uint64_t>(o.C); break;
      // An unknown operand fails even under "!=", as it returns before the comparison with equal.
      default: return false;
    }
    // The remainder is taken before the ranges are tested: for "n % 100 = 3..10", 105 becomes 5
    // and matches.
    if (mod != 0) x %= mod;
    bool in = std::any_of(ranges.begin(), ranges.end(),
                          [x](const Range& r) { return x >= r.lo && x <= r.hi; });
    // For "n % 100 != 11,71,91" and 171, x is 71, so in is true while equal is false and the
    // relation fails. A "!=" list therefore holds only when x is outside every range.
    return in == equal;
  }
};

// Relations joined by "and" within one alternative, alternatives by "or".
struct Condition {
  Plural category = Plural::Other;
  // The outer vector is the "or" level and the inner one the "and" level.
  std::vector<std::vector<Relation>> alternatives;

  // With no alternatives this is false, but an empty inner list would count as true. For "i = 0 or
  // n = 1", 0.5 passes through the first alternative although its n test fails.
  bool Holds(const Operands& o) const {
    return std::any_of(alternatives.begin(), alternatives.end(), [&](const auto& all) {
      return std::all_of(all.begin(), all.end(), [&](const Relation& r) { return r.Holds(o); });
    });
  }
};

using RuleSet = std::vector<Condition>;

// Parsing stops at the first character that is not a digit. Text without a leading digit gives 0,
// because from_chars leaves v unchanged on failure.
std::uint64_t Number(std::string_view s) {
  std::uint64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

// "n % 10 = 1..4,9": operand, optional modulo, operator, range list.
Relation CompileRelation(std::string_view text) {
  // The tokens must be separated by exactly one space, and a range list must contain none: "n %
  // 100 != 12..14" becomes the five words n, %, 100, != and 12..14.
  std::vector<std::string> words = base::Split(base::TrimSpace(text), " ");
  Relation r;
  std::size_t k = 0;
  r.operand = words[k++][0];
  // Steps over "%" and its number, so that k points at the operator whether or not there is a
  // modulo.
  if (words[k] == "%") {
    r.mod = Number(words[k + 1]);
    k += 2;
  }
  r.equal = words[k++] == "=";
  // "3..4,9" yields the ranges 3 to 4 and 9 to 9.
  for (const std::string& item : base::Split(words[k], ",")) {
    auto dots = item.find("..");
    if (dots == std::string::npos) {
      r.ranges.push_back({Number(item), Number(item)});
    } else {
      r.ranges.push_back({Number(std::string_view(item).substr(0, dots)),
                          Number(std::string_view(item).substr(dots + 2))});
    }
  }
  return r;
}

// Splits from the loosest separator to the tightest: "; " between conditions, " or " between
// alternatives, " and " between relations. This is what makes "and" bind more tightly than "or".
// Conditions keep the order of the text, which Evaluate relies on.
RuleSet Compile(std::string_view text) {
  RuleSet set;
  // Set 0 has no text and compiles to an empty set.
  if (text.empty()) return set;
  for (const std::string& part : base::Split(text, "; ")) {
    auto colon = part.find(": ");
    Condition c;
    // Rule texts may use only the six keywords, since the optional is dereferenced without a
    // check.
    c.category = *ParsePlural(part.substr(0, colon));
    for (const std::string& alt : base::Split(part.substr(colon + 2), " or ")) {
      std::vector<Relation> all;
      for (const std::string& rel : base::Split(alt, " and ")) all.push_back(CompileRelation(rel));
      c.alternatives.push_back(std::move(all));
    }
    set.push_back(std::move(c));
  }
  return set;
}

template <std::size_t N>
std::vector<RuleSet> CompileAll(const std::string_view (&texts)[N]) {
  // One entry is made per text, the empty one included, so a position in the result equals the
  // rule number.
  std::vector<RuleSet> sets;
  for (std::string_view t : texts) sets.push_back(Compile(t));
  return sets;
}

const std::vector<RuleSet>& CardinalSets() {
  // A function-local static is initialized once, even when several threads arrive together, and is
  // only read afterwards. The ordinal sets have their own static, so each kind is compiled only
  // when it is first needed.
  static const std::vector<RuleSet> sets = CompileAll(kCardinalRules);
  return sets;
}

const std::vector<RuleSet>& OrdinalSets() {
  static const std::vector<RuleSet> sets = CompileAll(kOrdinalRules);
  return sets;
}

Plural Evaluate(const std::vector<RuleSet>& sets, int set, const Operands& o) {
  // Testing for values below 1 first keeps a negative number out of the cast to an unsigned type.
  // Set 0 ends here too.
  if (set < 1 || static_cast<std::size_t>(set) >= sets.size()) return Plural::Other;
  // The order of conditions matters where they overlap: under set 18, "0c6" satisfies both "one"
  // (i = 0) and "many" (e != 0..5), and gets "one".
  for (const Condition& c : sets[set])
    if (c.Holds(o)) return c.category;
  return Plural::Other;
}

// ---- operands ----

bool AllDigits(std::string_view s) {
  // Empty text passes, so callers that need at least one digit must check for that themselves.
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The value of a digit string; beyond 18 digits, 10^18 plus the last 18.
std::uint64_t digitsValue(std::string_view digits) {
  constexpr std::uint64_t kBig = 1'000'000'000'000'000'000ULL;
  std::size_t start = digits.find_first_not_of('0');
  if (start == std::string_view::npos) return 0;
  // Leading zeros go first so that the length counts only significant digits.
  digits.remove_prefix(start);
  std::uint64_t v = 0;
  std::string_view tail = digits.size() > 18 ? digits.substr(digits.size() - 18) : digits;
  // Eighteen digits stay below 10^18, so even with kBig added the sum is under 2 * 10^18 and fits
  // in 64 bits. For 1000000000000000000001 the tail is worth 1 and the result is 10^18 + 1, which
  // still leaves 1 modulo 10 or 100.
  for (char c : tail) v = v * 10 + static_cast<std::uint64_t>(c - '0');
  return digits.size() > 18 ? kBig + v : v;
}

}  // namespace

std::string_view String(Plural p) {
  auto i = static_cast<std::size_t>(p);
  return i < kKeywords.size() ? kKeywords[i] : kKeywords[5];
}

std::optional<Plural> ParsePlural(std::string_view keyword) {
  for (std::size_t i = 0; i < kKeywords.size(); i++)
    if (kKeywords[i] == keyword) return static_cast<Plural>(i);
  return std::nullopt;
}

base::Result<Operands> parseOperands(std::string_view text) {
  // Quotes the text as passed in, before trimming.
  auto fail = [&] { return base::Fail(base::Errorf("i18n: {} is not a decimal number", base::Quote(text))); };
  std::string_view s = base::TrimSpace(text);
  // At most one minus and then one plus are dropped, in that order: "-+3" parses as 3, while "+-3"
  // leaves a minus that the digit check rejects. The sign itself is not kept, as operands describe
  // the absolute value.
  if (s.starts_with('-')) s.remove_prefix(1);
  if (s.starts_with('+')) s.remove_prefix(1);

  Operands o;
  // The first exponent letter splits the text, so "1c5c" has the exponent "5c" and fails.
  if (auto e = s.find_first_of("ceCE"); e != std::string_view::npos) {
    std::string_view exp = s.substr(e + 1);
    s = s.substr(0, e);
    // A signed decimal integer, 0..100.
    std::string_view digits = exp;
    bool negative = false;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
      negative = digits[0] == '-';
      digits.remove_prefix(1);
    }
    if (digits.empty() || !AllDigits(digits)) return fail();
    std::uint64_t c = digitsValue(digits);
    // "1e-0" is accepted, any other negative exponent is not. Very long exponents cannot wrap
    // round to a small number, because digitsValue returns at least 10^18 for them. The limit also
    // bounds the zeros that shiftLeft may add.
    if ((negative && c != 0) || c > 100) return fail();
    o.C = static_cast<int>(c);
  }

  std::string intDigits, fracDigits;
  // Either side of the point may be empty, but not both. A second point ends up in the fraction
  // and fails the digit check.
  if (auto dot = s.find('.'); dot != std::string_view::npos) {
    intDigits = s.substr(0, dot);
    fracDigits = s.substr(dot + 1);
    if (intDigits.empty() && fracDigits.empty()) return fail();
  } else {
    intDigits = s;
    if (intDigits.empty()) return fail();
  }
  // Must come before shiftLeft and digitsValue, as digitsValue subtracts '0' from each character
  // without checking it.
  if (!AllDigits(intDigits) || !AllDigits(fracDigits)) return fail();

  // The exponent is applied to the digits before they are counted, so V, W, F and T describe what
  // is left after the point: "1.25c1" becomes 12.5 with V = 1 and F = 5.
  if (o.C > 0) std::tie(intDigits, fracDigits) = shiftLeft(intDigits, fracDigits, o.C);

  o.I = digitsValue(intDigits);
  o.V = static_cast<int>(fracDigits.size());
  o.F = digitsValue(fracDigits);
  // A view into fracDigits, which must stay unchanged while trimmed is in use. For "1.50", V = 2
  // and F = 50 come from the full text, W = 1 and T = 5 from the trimmed one.
  std::string_view trimmed = fracDigits;
  while (!trimmed.empty() && trimmed.back() == '0') trimmed.remove_suffix(1);
  o.W = static_cast<int>(trimmed.size());
  o.T = digitsValue(trimmed);
  // An empty or all-zero string gives npos; min turns that into the length, so the count of
  // significant digits below is 0.
  std::size_t intLead = std::min(intDigits.find_first_not_of('0'), intDigits.size());
  std::size_t fracLead = std::min(fracDigits.find_first_not_of('0'), fracDigits.size());
  // Leading zeros do not count, so a fraction of twenty-one zeros and a 1 fits in F and leaves
  // Digits empty.
  if (intDigits.size() - intLead > 18 || fracDigits.size() - fracLead > 18) {
    // An integer part of zeros only is written as a single "0". The fraction keeps its leading
    // zeros, since they carry place value.
    o.Digits = intLead == intDigits.size() ? "0" : intDigits.substr(intLead);
    if (!fracDigits.empty()) o.Digits += "." + fracDigits;
  }
  return o;
}

int pluralRuleOf(std::string_view locale, RuleKind kind) {
  // The tables differ in length, so both are wrapped in spans to give the conditional one common
  // type.
  std::span<const RuleRow> table = kind == RuleKind::Cardinal ? std::span<const RuleRow>(kCardinalLocales)
                                                              : std::span<const RuleRow>(kOrdinalLocales);
  std::string tag = stripExtensions(Normalize(locale));
  while (!tag.empty()) {
    // The binary search needs the tables sorted by byte value; a row out of place could be missed
    // without any error.
    auto it = std::lower_bound(table.begin(), table.end(), tag,
                               [](const RuleRow& r, const std::string& t) { return r.locale < t; });
    // lower_bound returns the first row not less than the tag, which may be another locale, hence
    // the equality test.
    if (it != table.end() && it->locale == tag) return it->set;
    // Cuts one subtag from the right per round: "zh-Hant-TW", "zh-Hant", "zh". The longest match
    // is found first, so "pt-PT" gets its own row (10) while "pt-BR" falls back to "pt" (33).
    auto dash = tag.rfind('-');
    if (dash == std::string::npos) break;
    tag.resize(dash);
  }
  // Rows for languages without plural forms also hold 0, so callers cannot tell them from an
  // unknown locale.
  return 0;
}

// The set number must come from pluralRuleOf with the same kind: 10 is a valid index in both
// arrays but selects different rules.
Plural cardinalRule(int set, const Operands& ops) { return Evaluate(CardinalSets(), set, ops); }
Plural ordinalRule(int set, const Operands& ops) { return Evaluate(OrdinalSets(), set, ops); }

// Normalizes and looks up the locale on every call. Code that handles many numbers for one locale
// can keep the result of pluralRuleOf and call cardinalRule directly.
Plural PluralCategory(std::string_view locale, const Operands& ops) {
  return cardinalRule(pluralRuleOf(locale, RuleKind::Cardinal), ops);
}

Plural OrdinalCategory(std::string_view locale, const Operands& ops) {
  return ordinalRule(pluralRuleOf(locale, RuleKind::Ordinal), ops);
}

}  // namespace ruvi::i18n
