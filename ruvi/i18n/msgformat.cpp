/*
 * Turns a parsed message and its arguments into text, together with the number, offset and time
 * conversions this needs. The two Message methods look up the facts of the locale names, then a
 * formatter walks the node tree, appends to one string and descends into the chosen case of a
 * select or plural. Numbers travel as decimal strings with an exact flag, from toNumber through
 * minusOffset to formatNumber, so long ones are not squeezed through a 64-bit integer or a double.
 * For a pseudo-locale, literals and placeholders pass through a pseudoMethod, whose wrap finishes
 * the text.
 */
#include "ruvi/i18n/msgformat.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <memory>

#include <fmt/format.h>

#include "base/text.hpp"
#include "base/utf8.hpp"
#include "ruvi/i18n/frontcache.hpp"
#include "ruvi/i18n/numfmt.hpp"
#include "ruvi/i18n/pseudo.hpp"

namespace ruvi::i18n {
namespace {

// F stays the caller's type because the shortest digits depend on it: 0.1f gives "0.1", while the
// same value widened to double would give 0.10000000149011612.
template <typename F>
std::string ShortestPlain(F f) {
  char buf[1100];  // enough for any double in fixed notation
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

// ---- exact decimal arithmetic on digit strings (no sign, no leading zeros) ----

int CompareMagnitude(const std::string& a, const std::string& b) {
  // With no leading zeros the longer string is the larger number, so "9" is below "10" by length
  // alone; at equal length, text order is number order.
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}

std::string AddMagnitude(const std::string& a, const std::string& b) {
  std::string out;
  int carry = 0;
  for (std::size_t i = 0; i < std::max(a.size(), b.size()) || carry; i++) {
    int d = carry;
    if (i < a.size()) d += a[a.size() - 1 - i] - '0';
    if (i < b.size()) d += b[b.size() - 1 - i] - '0';
    out += static_cast<char>('0' + d % 10);
    carry = d / 10;
  }
  std::reverse(out.begin(), out.end());
  return trimLeadingZeros(out);
}

// a - b for a >= b.
std::string SubMagnitude(const std::string& a, const std::string& b) {
  std::string out;
  int borrow = 0;
  for (std::size_t i = 0; i < a.size(); i++) {
    int d = (a[a.size() - 1 - i] - '0') - borrow;
    if (i < b.size()) d -= b[b.size() - 1 - i] - '0';
    borrow = d < 0;
    // d lies between -10 and 9, so adding 10 keeps the remainder from going negative. 100 - 1
    // writes 9, 9, 0 and is trimmed to 99 after the reversal.
    out += static_cast<char>('0' + (d + 10) % 10);
  }
  std::reverse(out.begin(), out.end());
  return trimLeadingZeros(out);
}

// The number of the innermost plural or selectordinal being formatted.
struct number {
  std::string digits;
  bool exact = false;
  // False when the plural's argument is not a number; digits is then empty and a number sign
  // prints value instead.
  bool ok = false;
  const Value* value = nullptr;

  // The operands of the number as it is shown: written fraction digits for
  // exact values, otherwise as default formatting rounds it (at most three
  // fraction digits, trailing zeros dropped).
  Operands shownOperands() const {
    std::string text = digits;
    if (!exact) {
      splitNumber s = splitDecimal(digits);
      // Rounding comes before the plural rule is chosen: 0.9996 is shown as 1, so it must take the
      // case of 1 as well.
      auto [integer, fraction] = roundDigits(s.integer, s.fraction, 3, false);
      while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
      text = fraction.empty() ? integer : integer + "." + fraction;
    }
    auto ops = parseOperands(text);
    return ops ? *ops : Operands{};
  }
};

// What formatting needs to know of a locale name, worked out once per
// thread and name (normalising a name is not free).
struct localeFacts {
  pseudoKind pseudo = pseudoKind::none;
  int cardinal = 0;  // plural rule sets
  int ordinal = 0;
};

// Returns a copy because cache slots are reused: the ninth name a thread asks for replaces its
// oldest entry, possibly one whose facts the caller still holds.
localeFacts factsOf(std::string_view locale) {
  auto make = [&] {
    return localeFacts{pseudoKindOf(locale), pluralRuleOf(locale, RuleKind::Cardinal),
                       pluralRuleOf(locale, RuleKind::Ordinal)};
  };
  constexpr std::size_t kLongestKept = 64;  // longer names are not worth keeping
  if (locale.size() > kLongestKept) return make();
  // The facts of a name never change, so the entries never go stale.
  thread_local frontCache<std::string, localeFacts, 8> front;
  if (const localeFacts* hit = front.find(locale)) return *hit;
  return front.put(std::string(locale), make());
}

// Builds the text of one message; finish comes last because it may move out_ away. The locale
// view, args and pseudo are not copied and must outlive the object. A null pseudo means plain
// output.
class formatter {
 public:
  // locale writes numbers; rules chooses plural cases.
  formatter(std::string_view locale, const localeFacts& rules, const Args& args,
            pseudoMethod* pseudo)
      : locale_(locale), cardinal_(rules.cardinal), ordinal_(rules.ordinal), args_(args),
        pseudo_(pseudo) {}

  void reserve(std::size_t n) { out_.reserve(n); }

  // num belongs to the innermost plural around ns and is null at the top level. Selects pass it
  // on, while a nested plural supplies its own.
  void nodes(const std::vector<node>& ns, const number* num) {
    for (const node& n : ns) {
      switch (n.kind) {
        case nodeKind::literal:
          if (pseudo_) {
            out_ += pseudo_->text(n.text);
          } else {
            out_ += n.text;
          }
          break;
        case nodeKind::numberSign:
          if (num) {
            placeholder(num->ok ? formatNumber(locale_, num->digits, num->exact, "")
                                : valueString(locale_, *num->value));
          }
          break;
        default:
          argument(n, num);
      }
    }
  }

  std::string finish() { return pseudo_ ? pseudo_->wrap(out_) : std::move(out_); }

 private:
  void placeholder(std::string_view text) {
    if (pseudo_) {
      out_ += pseudo_->placeholder(text);
    } else {
      out_ += text;
    }
  }

  static const msgCase* Find(const node& n, std::string_view key) {
    for (const msgCase& c : n.cases)
      if (c.key == key) return &c;
    return nullptr;
  }

  static const msgCase* CaseOrOther(const node& n, std::string_view key) {
    const msgCase* c = Find(n, key);
    return c ? c : Find(n, "other");
  }

  void argument(const node& n, const number* num) {
    auto it = args_.find(n.text);
    // A missing argument shows as its name in braces, such as {count}, even in place of a whole
    // select or plural block, and skips the placeholder step of a pseudo-locale.
    if (it == args_.end()) {
      out_ += '{';
      out_ += n.text;
      out_ += '}';
      return;
    }
    const Value& v = it->second;
    switch (n.kind) {
      case nodeKind::simple:
        placeholder(valueString(locale_, v));
        return;
      case nodeKind::number:
        if (auto d = toNumber(v)) {
          placeholder(formatNumber(locale_, d->digits, d->exact, n.style));
        } else {
          placeholder(valueString(locale_, v));
        }
        return;
      case nodeKind::date:
      case nodeKind::time:
        if (auto t = std::get_if<Time>(&v.get())) {
          placeholder(formatTime(*t));
        } else {
          placeholder(valueString(locale_, v));
        }
        return;
      case nodeKind::select:
        if (const msgCase* c = CaseOrOther(n, selectKey(v))) nodes(c->nodes, num);
        return;
      case nodeKind::plural:
      case nodeKind::selectordinal:
        plural(n, v);
        return;
      default:
        return;
    }
  }

  // Explicit cases are tried on the value as passed, categories on the value less the offset. With
  // offset 1, the value 2 takes =2 if present; otherwise it counts as 1, "one" in English, and the
  // number sign prints 1.
  void plural(const node& n, const Value& v) {
    std::optional<decimalValue> d = toNumber(v);
    if (!d) {
      number bad{"", false, false, &v};
      if (const msgCase* c = Find(n, "other")) nodes(c->nodes, &bad);
      return;
    }
    // Explicit values compare with the value as passed, before the offset.
    const msgCase* chosen = nullptr;
    // Negative values match no explicit case: -1 moves on to the categories even when there is a
    // case =1.
    if (!d->digits.starts_with('-')) {
      if (auto ops = parseOperands(d->digits)) {
        for (const msgCase& c : n.cases) {
          if (c.key.starts_with('=') && c.exact.I == ops->I && c.exact.W == ops->W &&
              c.exact.T == ops->T) {
            chosen = &c;
            break;
          }
        }
      }
    }
    number num{minusOffset(d->digits, n.offset), d->exact, true, &v};
    if (!chosen) {
      Operands ops = num.shownOperands();
      Plural cat = n.kind == nodeKind::plural ? cardinalRule(cardinal_, ops) : ordinalRule(ordinal_, ops);
      chosen = CaseOrOther(n, String(cat));
    }
    if (chosen) nodes(chosen->nodes, &num);
  }

  std::string_view locale_;
  int cardinal_, ordinal_;
  const Args& args_;
  pseudoMethod* pseudo_;
  std::string out_;
};

}  // namespace

// Accepts an optional minus, then digits with at most one point between them: "-12.50" passes,
// while "+1", ".5", "5." and "1e3" do not.
bool isDecimal(std::string_view s) {
  if (s.starts_with('-')) s.remove_prefix(1);
  auto digits = [](std::string_view d) {
    return !d.empty() && std::all_of(d.begin(), d.end(), [](char c) { return c >= '0' && c <= '9'; });
  };
  auto dot = s.find('.');
  if (dot == std::string_view::npos) return digits(s);
  return digits(s.substr(0, dot)) && digits(s.substr(dot + 1));
}

// exact marks digits whose written fraction counts: the string "1.50" keeps both fraction digits,
// while the double 1.5 is free to be rounded. Booleans, times and other values without a decimal
// reading give nullopt.
std::optional<decimalValue> toNumber(const Value& v) {
  return std::visit(
      [](const auto& x) -> std::optional<decimalValue> {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
          return decimalValue{std::to_string(x), false};
        } else if constexpr (std::is_same_v<T, float> || std::is_same_v<T, double>) {
          if (!std::isfinite(x)) return std::nullopt;
          return decimalValue{ShortestPlain(x), false};
        } else if constexpr (std::is_same_v<T, std::string>) {
          std::string_view s = base::TrimSpace(x);
          if (!isDecimal(s)) return std::nullopt;
          return decimalValue{std::string(s), true};
        } else if constexpr (std::is_same_v<T, Operands>) {
          // Operands of numbers with more than 18 digits keep their exact
          // text; the fields alone would print other digits.
          if (!x.Digits.empty()) return decimalValue{x.Digits, true};
          constexpr std::uint64_t kBig = 1'000'000'000'000'000'000ULL;
          std::string s = std::to_string(x.I >= kBig ? x.I - kBig : x.I);
          if (x.V > 0) {
            std::string f = std::to_string(x.F % kBig);
            // The fraction's leading zeros are lost in the integer and put back here: I 1, V 2 and
            // F 5 give 1.05, not 1.5.
            if (f.size() < static_cast<std::size_t>(x.V)) f.insert(0, x.V - f.size(), '0');
            s += "." + f;
          }
          return decimalValue{s, true};
        } else {
          return std::nullopt;
        }
      },
      v.get());
}

std::string formatTime(const Time& t) {
  using namespace std::chrono;
  sys_seconds local = t.instant + t.offset;
  // floor, unlike a cast toward zero, keeps times before 1970 on the right day: one second before
  // the epoch is 23:59:59 of the day before.
  sys_days day = floor<days>(local);
  year_month_day ymd(day);
  hh_mm_ss<seconds> hms(local - day);
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                hms.hours().count(), hms.minutes().count(), hms.seconds().count());
  long long off = t.offset.count() / 60;
  if (off == 0) return out + "Z";
  char sign = off < 0 ? '-' : '+';
  // The sign is set apart first, as division would otherwise give two negative parts: -330 minutes
  // print as -05:30.
  off = off < 0 ? -off : off;
  return out + fmt::format("{}{:02}:{:02}", sign, off / 60, off % 60);
}

namespace {

// Text of values that no other rule covers.
std::string GenericText(const Value& v) {
  return std::visit(
      [](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return "<nil>";
        } else if constexpr (std::is_same_v<T, Time>) {
          return formatTime(x);
        } else if constexpr (std::is_same_v<T, base::Error>) {
          return x.Message();
        } else {
          return "";
        }
      },
      v.get());
}

}  // namespace

// Strings return before the number step, so "1234.5" passed as text is printed unchanged, while
// the integer 1234 is written the locale's way.
std::string valueString(std::string_view locale, const Value& v) {
  const auto& x = v.get();
  if (std::holds_alternative<std::monostate>(x)) return "";
  if (auto b = std::get_if<bool>(&x)) return *b ? "true" : "false";
  if (auto t = std::get_if<Time>(&x)) return formatTime(*t);
  if (auto s = std::get_if<std::string>(&x)) return *s;
  if (auto e = std::get_if<base::Error>(&x)) return e->Message();
  if (auto s = std::get_if<std::shared_ptr<const Stringer>>(&x)) return *s ? (*s)->String() : "<nil>";
  if (auto d = toNumber(v)) return formatNumber(locale, d->digits, d->exact, "");
  return GenericText(v);
}

// The locale plays no part here: the integer 1234 gives "1234" whatever separators a locale uses,
// so case keys in a message can match it.
std::string selectKey(const Value& v) {
  const auto& x = v.get();
  if (auto b = std::get_if<bool>(&x)) return *b ? "true" : "false";
  if (auto s = std::get_if<std::string>(&x)) return *s;
  if (auto s = std::get_if<std::shared_ptr<const Stringer>>(&x)) return *s ? (*s)->String() : "<nil>";
  if (auto d = toNumber(v)) return d->digits;
  return GenericText(v);
}

std::string formatNumber(std::string_view locale, std::string_view digits, bool exact,
                         std::string_view style) {
  NumberOptions o;
  bool fractionSet = false;
  auto token = [&](std::string_view t) {
    if (t == "integer" || t == "precision-integer") {
      o.Integer = o.HalfEven = true;
    } else if (t == "percent") {
      o.Percent = o.HalfEven = true;
    } else if (t == "group-off") {
      o.NoGrouping = true;
    } else if (t.size() > 1 && t[0] == '.' && t.find_first_not_of("0#", 1) == std::string_view::npos) {
      // Zeros are required digits and # optional ones: .00## asks for at least 2 and at most 4.
      o.MinFractionDigits = static_cast<int>(std::count(t.begin() + 1, t.end(), '0'));
      o.MaxFractionDigits = static_cast<int>(t.size() - 1);
      fractionSet = true;
    }
  };
  if (style.starts_with("::")) {
    // Skeleton words are separated by white space.
    std::string_view rest = style.substr(2);
    std::size_t start = 0;
    // The extra round at the end of rest closes the last word, which no white space follows; i >
    // start skips the empty words between two spaces.
    for (std::size_t i = 0; i <= rest.size();) {
      base::utf8::Decoded d = base::utf8::DecodeRune(rest, i);
      if (i == rest.size() || base::IsSpace(d.rune)) {
        if (i > start) token(rest.substr(start, i - start));
        if (i == rest.size()) break;
        start = i + d.width;
      }
      i += d.width;
    }
  } else {
    token(style);
  }
  // An exact value keeps its written fraction, so "1.50" shows two digits, unless the style sets
  // the precision itself. The count is capped at 100.
  if (exact && !fractionSet && !o.Integer && !o.Percent) {
    auto dot = digits.find('.');
    int frac = dot == std::string_view::npos ? 0 : static_cast<int>(digits.size() - dot - 1);
    o.MinFractionDigits = o.MaxFractionDigits = std::min(frac, 100);
  }
  return formatDecimalIn(locale, o, digits);
}

std::string minusOffset(std::string_view digits, std::int64_t offset) {
  if (offset == 0) return std::string(digits);
  // Exact on the digits: going through 64-bit integers or floating point
  // would print other digits for long numbers.
  splitNumber s = splitDecimal(digits);
  // Both terms become whole numbers in units of the last fraction digit: 2.50 with offset 1 gives
  // scale 2, 250 and 100, and the 150 left is cut into 1.50.
  const std::size_t scale = s.fraction.size();
  std::string a = trimLeadingZeros(s.integer + s.fraction);
  // Negating after the cast to unsigned gives the right magnitude for the smallest 64-bit value
  // too, where -offset would overflow.
  std::string b = trimLeadingZeros(std::to_string(offset < 0 ? -static_cast<std::uint64_t>(offset)
                                                      : static_cast<std::uint64_t>(offset)) +
                            std::string(scale, '0'));
  bool aNeg = s.negative && a != "0";
  bool bNeg = offset > 0;  // subtracting a positive offset adds a negative term
  std::string mag;
  bool neg;
  // Equal signs add. Otherwise the smaller magnitude is taken from the larger, as SubMagnitude
  // requires, and the larger one's sign wins: 1 with offset 3 gives -2.
  if (aNeg == bNeg) {
    mag = AddMagnitude(a, b);
    neg = aNeg;
  } else if (CompareMagnitude(a, b) >= 0) {
    mag = SubMagnitude(a, b);
    neg = aNeg;
  } else {
    mag = SubMagnitude(b, a);
    neg = bNeg;
  }
  // Pads so that a digit stands before the point: 1.05 less 1 leaves "5", which becomes "005" and
  // then 0.05.
  if (mag.size() <= scale) mag.insert(0, scale + 1 - mag.size(), '0');
  std::string out = mag.substr(0, mag.size() - scale);
  if (scale > 0) out += "." + mag.substr(mag.size() - scale);
  // -1 with offset -1 reaches zero with neg still set; this check keeps it from printing as -0.
  bool zero = mag.find_first_not_of('0') == std::string::npos;
  return (neg && !zero ? "-" : "") + out;
}

// ---- Message ----

namespace {

// Formats with the facts of the display locale and of the rules language
// already worked out.
std::string FormatResolved(const Message& m, std::string_view display, pseudoKind pseudo,
                           std::string_view rules, const localeFacts& rulesFacts,
                           const Args& args) {
  accents accented;
  bidi reversed;
  pseudoMethod* method = nullptr;
  if (pseudo == pseudoKind::accented) method = &accented;
  if (pseudo == pseudoKind::bidi) method = &reversed;
  // A pseudo-locale writes numbers like the language the message came from.
  formatter f(method ? rules : display, rulesFacts, args, method);
  f.reserve(m.source.size() + 16);
  f.nodes(m.nodes, nullptr);
  return f.finish();
}

}  // namespace

std::string Message::Format(std::string_view locale, const i18n::Args& args) const {
  const localeFacts facts = factsOf(locale);
  if (facts.pseudo == pseudoKind::none)
    return FormatResolved(*this, locale, facts.pseudo, locale, facts, args);
  // No rules language is passed in, so for a pseudo-locale English supplies the plural rules and
  // the number style.
  return FormatResolved(*this, locale, facts.pseudo, "en", factsOf("en"), args);
}

// Serves messages whose language differs from the display locale: display "de" with rules "en"
// writes German numbers but picks cases by English rules. For a pseudo-locale display, the numbers
// follow rules as well.
std::string Message::format(std::string_view display, std::string_view rules,
                            const i18n::Args& args) const {
  const localeFacts facts = factsOf(display);
  return FormatResolved(*this, display, facts.pseudo, rules,
                        rules == display ? facts : factsOf(rules), args);
}

}  // namespace ruvi::i18n
