/*
 * Formats decimal text for a locale by working on the digit strings themselves, so no precision is
 * lost. A call looks for a ready formatter in the thread's own front entries, then in a
 * process-wide map behind a shared mutex, and builds one from the locale record only if both miss.
 * The record's digits, symbols and patterns are parsed once, on first use. The formatter then
 * splits the text, shifts it for percent, rounds it, and writes it with the locale's affixes,
 * groups and digits. Formatters hold plain pointers into the locale record, so the record must
 * outlive them.
 */
#include "ruvi/i18n/numfmt.hpp"

#include <algorithm>
#include <charconv>
#include <atomic>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "base/utf8.hpp"
#include "ruvi/i18n/cldr.hpp"
#include "ruvi/i18n/frontcache.hpp"

namespace ruvi::i18n {
namespace {

// The number part of a subpattern runs from the first to the last unquoted one of these
// characters; the text on either side is affix.
constexpr std::string_view kPatternChars = "#0,.@";

// Makes a numbering system from the eleven fields starting at first, or
// nothing when the record has no digits there.
std::shared_ptr<const numberSystem> makeSystem(const localeData& d, int first, int minGrouping) {
  const std::string& digits = d.v[first];
  if (digits.empty()) return nullptr;
  auto s = std::make_shared<numberSystem>();
  // Lets writeDigits append ASCII digits unchanged instead of mapping them one by one.
  s->latin = digits == "0123456789";
  // Ten characters, each possibly several bytes of UTF-8.
  std::size_t at = 0;
  for (int i = 0; i < 10; ++i) {
    // A width of 0 means nothing could be read there, and the ASCII digit takes the slot.
    std::size_t width = base::utf8::DecodeRune(digits, at).width;
    s->digits[i] = width > 0 ? digits.substr(at, width) : std::string(1, char('0' + i));
    at += width;
  }
  s->decimalSep = d.v[first + 1];
  s->group = d.v[first + 2];
  s->minus = d.v[first + 3];
  s->plus = d.v[first + 4];
  s->percentSign = d.v[first + 5];
  s->exponential = d.v[first + 6];
  s->infinity = d.v[first + 7];
  s->nan = d.v[first + 8];
  s->minGrouping = minGrouping;
  // The patterns must be parsed after the symbols are set, because their affixes are expanded with
  // this system's percent, minus and plus signs.
  s->decimal = parseNumberPattern(d.v[first + 9], *s);
  s->percent = parseNumberPattern(d.v[first + 10], *s);
  return s;
}

struct cacheKey {
  std::string locale;
  NumberOptions o;
};
// Borrows the locale name, so a lookup needs no string allocation. The field names must match
// those of cacheKey, since cacheLess reads both types through the same template.
struct cacheProbe {
  std::string_view locale;
  NumberOptions o;
};
bool operator==(const cacheKey& k, const cacheProbe& p) {
  return k.o == p.o && k.locale == p.locale;
}
// The is_transparent member lets std::map::find take a cacheProbe directly. Order is by locale
// bytes, then by options.
struct cacheLess {
  using is_transparent = void;
  template <typename A, typename B>
  bool operator()(const A& a, const B& b) const {
    int c = std::string_view(a.locale).compare(std::string_view(b.locale));
    if (c != 0) return c < 0;
    return a.o < b.o;
  }
};

// Checked with > before an insert, so the map can reach 513 entries; the next insert then empties
// it first.
constexpr std::size_t kCacheLimit = 512;

struct formatterCache {
  std::shared_mutex mu;
  std::map<cacheKey, std::shared_ptr<const NumberFormatter>, cacheLess> m;
  // Counts the times the map was emptied; the threads' front entries of an
  // older generation count as absent.
  std::atomic<std::uint64_t> generation{0};
};

formatterCache& cache() {
  // Initialisation of a local static is thread-safe, and as the object is never destroyed it can
  // still be used while other statics are torn down at exit.
  static formatterCache* c = new formatterCache;  // lives to the end of the process
  return *c;
}

}  // namespace

// Although const, this fills the two cached systems on the first call; call_once makes concurrent
// first callers wait until both are ready. The reference returned points into the record and is
// valid as long as the record keeps it.
const numberSystem& localeData::numbers(bool latn) const {
  std::call_once(numbersOnce_, [this] {
    int minGrouping = 0;
    const std::string& mg = v[kFieldMinGrouping];
    auto [p, ec] = std::from_chars(mg.data(), mg.data() + mg.size(), minGrouping);
    // The whole field must be a positive number: an empty field, "0" or "2x" all give 1.
    // writeInteger relies on a value of at least 1.
    if (ec != std::errc() || p != mg.data() + mg.size() || minGrouping <= 0) minGrouping = 1;
    default_ = makeSystem(*this, kFieldDigits, minGrouping);
    latin_ = makeSystem(*this, kFieldLatnDigits, minGrouping);
    if (!default_) {
      // Every record inherits the root's digits; this only guards damaged data.
      auto s = std::make_shared<numberSystem>();
      for (int i = 0; i < 10; ++i) s->digits[i] = std::string(1, char('0' + i));
      s->latin = true;
      s->decimalSep = ".", s->minus = "-", s->plus = "+", s->percentSign = "%";
      s->decimal = parseNumberPattern("#,##0.###", *s);
      s->percent = parseNumberPattern("#,##0%", *s);
      default_ = s;
    }
    // Without separate Latin digits both pointers share one system, so neither is null when
    // dereferenced below.
    if (!latin_) latin_ = default_;
  });
  return latn ? *latin_ : *default_;
}

// A single quote switches quoting on or off and is dropped; a doubled one gives an apostrophe,
// inside quotes or out. Quoted signs stay literal, so '%'% becomes a plain % followed by the
// locale's percent sign.
std::string affix(std::string_view text, const numberSystem& sys) {
  std::string out;
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == '\'') {
      if (i + 1 < text.size() && text[i + 1] == '\'') {
        out += '\'';
        ++i;
      } else {
        quoted = !quoted;
      }
    } else if (quoted) {
      out += c;
    } else if (c == '%') {
      out += sys.percentSign;
    } else if (c == '-') {
      out += sys.minus;
    } else if (c == '+') {
      out += sys.plus;
    } else {
      out += c;
    }
  }
  return out;
}

void splitAffixes(std::string_view sub, const numberSystem& sys, std::string& prefix,
                  std::string& number, std::string& suffix) {
  std::size_t first = std::string_view::npos, last = 0;
  bool quoted = false;
  for (std::size_t i = 0; i < sub.size(); ++i) {
    if (sub[i] == '\'') {
      // A doubled quote toggles twice and leaves the state as it was, so it needs no case of its
      // own here.
      quoted = !quoted;
    } else if (!quoted && kPatternChars.find(sub[i]) != std::string_view::npos) {
      if (first == std::string_view::npos) first = i;
      last = i;
    }
  }
  // With no number character the whole text counts as prefix.
  if (first == std::string_view::npos) {
    prefix = affix(sub, sys);
    number.clear();
    suffix.clear();
    return;
  }
  prefix = affix(sub.substr(0, first), sys);
  number = std::string(sub.substr(first, last + 1 - first));
  suffix = affix(sub.substr(last + 1), sys);
}

// For "#,##0.###" the result is groups of 3, at least 1 integer digit and 0 to 3 fraction digits.
numberPattern parseNumberPattern(std::string_view pattern, const numberSystem& sys) {
  numberPattern p;
  std::string_view positive = pattern, negative;
  bool hasNegative = false;
  if (auto semi = pattern.find(';'); semi != std::string_view::npos) {
    positive = pattern.substr(0, semi);
    negative = pattern.substr(semi + 1);
    hasNegative = true;
  }
  std::string number;
  splitAffixes(positive, sys, p.prefix, number, p.suffix);
  if (hasNegative) {
    std::string ignored;
    // Only the affixes of the negative subpattern count; digits and grouping come from the
    // positive one.
    splitAffixes(negative, sys, p.negPrefix, ignored, p.negSuffix);
  } else {
    // Without a negative subpattern, a negative number is the positive form with the minus sign in
    // front of its prefix.
    p.negPrefix = sys.minus + p.prefix;
    p.negSuffix = p.suffix;
  }

  std::string_view num = number, intPart = num, fracPart;
  if (auto dot = num.find('.'); dot != std::string_view::npos) {
    intPart = num.substr(0, dot);
    fracPart = num.substr(dot + 1);
  }
  p.maxFrac = int(fracPart.size());
  p.minFrac = int(std::count(fracPart.begin(), fracPart.end(), '0'));
  p.minInt = int(std::count(intPart.begin(), intPart.end(), '0'));
  // Group sizes are the distances between commas. In "#,##,##0" the last comma is at 4 of 8
  // characters, so primary is 8 - 4 - 1 = 3; the one before is at 1, so secondary is 4 - 1 - 1 =
  // 2. With a single comma both sizes are equal.
  if (auto lastComma = intPart.rfind(','); lastComma != std::string_view::npos) {
    p.primary = int(intPart.size() - lastComma - 1);
    p.secondary = p.primary;
    // For a comma at position 0, lastComma - 1 would wrap around to the largest size and the
    // search would find the same comma again.
    if (lastComma > 0) {
      if (auto prev = intPart.rfind(',', lastComma - 1); prev != std::string_view::npos)
        p.secondary = int(lastComma - prev - 1);
    }
  }
  return p;
}

void numberSystem::writeDigits(std::string& out, std::string_view ascii) const {
  if (latin) {
    out += ascii;
    return;
  }
  for (char c : ascii) {
    if (c >= '0' && c <= '9') {
      out += digits[c - '0'];
    } else {
      out += c;  // not a digit: the caller broke the decimal form; never index with it
    }
  }
}

void numberSystem::writeInteger(std::string& out, std::string_view ascii, const numberPattern& pat,
                                bool grouping, int minInt) const {
  std::size_t want = std::size_t(std::max({pat.minInt, minInt, 0}));
  // Declared out here because ascii may be made to point into it and is used until the end of the
  // function.
  std::string padded;
  if (ascii.size() < want) {
    padded.assign(want - ascii.size(), '0');
    padded += ascii;
    ascii = padded;
  }
  // Measured after padding, so the added zeros are grouped like other digits.
  const std::size_t n = ascii.size();
  const int primary = pat.primary;
  // The leading group needs at least minGrouping digits. With minGrouping 2 and primary 3, 1234
  // stays whole while 12345 is grouped.
  if (!grouping || primary <= 0 || n < std::size_t(minGrouping + primary)) {
    writeDigits(out, ascii);
    return;
  }
  const std::size_t p = std::size_t(primary);
  const std::size_t s = pat.secondary > 0 ? std::size_t(pat.secondary) : p;
  // The leading group takes what is left once the last primary digits and full secondary groups
  // are set aside. For 1234567 with sizes 3 and 2, (7 - 3) % 2 is 0, so first becomes 2 and the
  // result is 12,34,567.
  std::size_t first = (n - p) % s;
  if (first == 0) first = s;
  writeDigits(out, ascii.substr(0, first));
  for (std::size_t at = first; at < n;) {
    // The rest is always the primary size plus a multiple of the secondary one, so this equality
    // is met exactly at the last group.
    std::size_t len = n - at == p ? p : s;
    out += group;
    writeDigits(out, ascii.substr(at, len));
    at += len;
  }
}

std::string trimLeadingZeros(std::string_view digits) {
  std::size_t i = digits.find_first_not_of('0');
  if (i == std::string_view::npos) return "0";
  return std::string(digits.substr(i));
}

// The text is split but not validated. "-.5" gives negative, integer "0" and fraction "5".
splitNumber splitDecimal(std::string_view text) {
  splitNumber r;
  if (!text.empty() && text[0] == '-') {
    r.negative = true;
    text.remove_prefix(1);
  } else if (!text.empty() && text[0] == '+') {
    text.remove_prefix(1);
  }
  std::string_view integer = text, fraction;
  if (auto dot = text.find('.'); dot != std::string_view::npos) {
    integer = text.substr(0, dot);
    fraction = text.substr(dot + 1);
  }
  r.integer = trimLeadingZeros(integer);
  r.fraction = std::string(fraction);
  return r;
}

std::pair<std::string, std::string> shiftLeft(std::string_view integer, std::string_view fraction,
                                              int n) {
  // Moves up to n fraction digits across the point and fills with zeros when there are too few:
  // 0.5 shifted by 2 is "050", trimmed to "50", and 1.2345 becomes 123 and 45.
  std::size_t move = std::min(fraction.size(), std::size_t(std::max(n, 0)));
  std::string in(integer);
  in += fraction.substr(0, move);
  in.append(std::size_t(std::max(n, 0)) - move, '0');
  return {trimLeadingZeros(in), std::string(fraction.substr(move))};
}

std::pair<std::string, std::string> roundDigits(std::string_view integer,
                                                std::string_view fraction, int n, bool halfEven) {
  const std::size_t keep = std::size_t(std::max(n, 0));
  // A fraction that is short enough is returned as it is, without padding.
  if (fraction.size() <= keep) return {std::string(integer), std::string(fraction)};
  // Integer and kept fraction digits form one string so that a carry can cross the decimal point.
  // For 9.96 to one digit, "99" rounds up to "100", which splits into 10 and 0.
  std::string kept(integer);
  kept += fraction.substr(0, keep);
  const char d = fraction[keep];
  bool up;
  if (d != '5') {
    // Any digit but 5 decides alone; a 5 is an exact half only if nothing but zeros follows it.
    up = d > '5';
  } else if (fraction.find_first_not_of('0', keep + 1) != std::string_view::npos) {
    up = true;
  } else if (!halfEven) {
    up = true;  // an exact half goes away from zero
  } else {
    // An exact half goes up only from an odd last digit, so 2.5 gives 2 and 3.5 gives 4.
    up = kept.empty() ? false : ((kept.back() - '0') % 2 == 1);
  }
  if (up) {
    std::size_t i = kept.size();
    while (i > 0 && kept[i - 1] == '9') kept[--i] = '0';
    // All kept digits were nines, or there were none, so the number grows by a leading 1.
    if (i == 0) {
      kept.insert(kept.begin(), '1');
    } else {
      ++kept[i - 1];
    }
  }
  std::size_t split = kept.size() - keep;
  std::string in = kept.substr(0, split);
  if (in.empty()) in = "0";
  return {std::move(in), kept.substr(split)};
}

// Keeps the address of sys and of one of its patterns, so sys must outlive the formatter. Integer
// overrides both fraction limits.
NumberFormatter::NumberFormatter(const numberSystem& sys, NumberOptions o)
    : sys_(&sys), pat_(o.Percent ? &sys.percent : &sys.decimal), o_(o) {
  min_ = std::max(o.MinFractionDigits, 0);
  max_ = o.MaxFractionDigits;
  if (o.Integer) {
    min_ = max_ = 0;
  } else if (max_ <= 0 && min_ == 0) {
    // The pattern's maximum applies only if neither limit is given. With a minimum of 2 and no
    // maximum, the line below raises the maximum to 2, which gives exactly two digits.
    max_ = pat_->maxFrac;
  }
  if (max_ < min_) max_ = min_;
}

std::string NumberFormatter::formatDecimal(std::string_view text) const {
  splitNumber num = splitDecimal(text);
  std::string integer = std::move(num.integer), fraction = std::move(num.fraction);
  // The shift has to come before rounding: 0.12345 as a percentage with one fraction digit is
  // 12.345, then 12.3, whereas rounding first would leave 0.1 and print 10.
  if (o_.Percent) std::tie(integer, fraction) = shiftLeft(integer, fraction, 2);
  std::tie(integer, fraction) = roundDigits(integer, fraction, max_, o_.HalfEven);
  while (fraction.size() > std::size_t(min_) && fraction.back() == '0') fraction.pop_back();
  // Trailing zeros were dropped only down to the minimum, so 1.50 prints as 1.5 with a minimum of
  // 0; here 1.5 is filled up to 1.50 with a minimum of 2.
  if (fraction.size() < std::size_t(min_)) fraction.append(std::size_t(min_) - fraction.size(), '0');

  std::string out;
  out.reserve(integer.size() + fraction.size() + 16);
  out += num.negative ? pat_->negPrefix : pat_->prefix;
  sys_->writeInteger(out, integer, *pat_, !o_.NoGrouping, o_.MinIntegerDigits);
  if (!fraction.empty()) {
    out += sys_->decimalSep;
    sys_->writeDigits(out, fraction);
  }
  out += num.negative ? pat_->negSuffix : pat_->suffix;
  return out;
}

namespace {

std::shared_ptr<const NumberFormatter> SharedFormatter(std::string_view locale,
                                                       const NumberOptions& o) {
  formatterCache& c = cache();
  {
    // The shared lock ends with this block, because a std::shared_mutex cannot be upgraded and
    // taking the unique lock below while holding it would deadlock.
    std::shared_lock lock(c.mu);
    if (auto it = c.m.find(cacheProbe{locale, o}); it != c.m.end()) return it->second;
  }
  const localeKey& key = keyOf(locale);
  const numberSystem& sys = dataAt(key.data).numbers(key.latn);
  // Built without holding the lock, so two threads may build the same formatter at once. Both
  // results are equivalent and the later one stays in the map.
  auto f = std::make_shared<const NumberFormatter>(sys, o);
  std::unique_lock lock(c.mu);
  if (c.m.size() > kCacheLimit) {
    // Formatters already handed out live on through their shared pointers; the new generation
    // makes the threads' front entries count as absent.
    c.m.clear();
    c.generation.fetch_add(1, std::memory_order_release);
  }
  c.m.insert_or_assign(cacheKey{std::string(locale), o}, f);
  return f;
}

// The formatter through this thread's front entries. Formatting asks for the
// same few (locale, options) pairs again and again, so after the first call
// the answer costs neither a lock nor a change to the formatter's shared
// reference count.
const std::shared_ptr<const NumberFormatter>& FrontFormatter(std::string_view locale,
                                                             const NumberOptions& o) {
  thread_local frontCache<cacheKey, std::shared_ptr<const NumberFormatter>, 16> front;
  // Read before the shared lookup. If the map is emptied in between, the new entry carries the
  // older generation and is simply looked up again next time.
  const std::uint64_t gen = cache().generation.load(std::memory_order_acquire);
  if (auto* hit = front.find(cacheProbe{locale, o}, gen)) return *hit;
  return front.put(cacheKey{std::string(locale), o}, SharedFormatter(locale, o), gen);
}

}  // namespace

std::shared_ptr<const NumberFormatter> NewNumberFormatter(std::string_view locale,
                                                          const NumberOptions& o) {
  // Returning by value copies the pointer, so the caller's share stays valid when the front entry
  // is replaced.
  return FrontFormatter(locale, o);
}

std::string formatDecimalIn(std::string_view locale, const NumberOptions& o,
                            std::string_view text) {
  // The formatter is used before this thread looks up another one, which
  // could replace the front entry that holds it.
  return FrontFormatter(locale, o)->formatDecimal(text);
}

// Counts the shared map only, not the threads' front entries.
std::size_t numberCacheSize() {
  formatterCache& c = cache();
  std::shared_lock lock(c.mu);
  return c.m.size();
}

}  // namespace ruvi::i18n
