// Number formatting: any options, any decimal text, and extreme values of every
// numeric type through message values.
#include "fuzz/input.hpp"
#include "ruvi/i18n/msgformat.hpp"
#include "ruvi/i18n/numfmt.hpp"

using namespace ruvi::i18n;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfuzz::Input in(data, size);
  static const char* locales[] = {"en", "de", "ar", "hi", "fr", "ja", "zz"};
  // Range includes both ends, so 0 to 6 covers the seven locales exactly; a longer list needs a
  // higher bound here.
  const std::string locale = in.Bool() ? in.String(16) : locales[in.Range(0, 6)];
  NumberOptions o;
  o.Percent = in.Bool();
  o.Integer = in.Bool();
  // Sixteen signed bits give digit counts from -32768 to 32767, so a count can be negative and the
  // minimum can exceed the maximum.
  o.MinFractionDigits = static_cast<int>(in.Take<int16_t>());
  o.MaxFractionDigits = static_cast<int>(in.Take<int16_t>());
  o.MinIntegerDigits = static_cast<int>(in.Take<int16_t>());
  o.NoGrouping = in.Bool();
  o.HalfEven = in.Bool();
  // The four values are taken before the decimal text because Rest leaves nothing for later reads.
  const double d = in.Take<double>();
  const float f = in.Take<float>();
  const int64_t i = in.Take<int64_t>();
  const uint64_t u = in.Take<uint64_t>();
  (void)NewNumberFormatter(locale, o)->formatDecimal(in.Rest());
  for (const Value& v : {Value(d), Value(f), Value(i), Value(u)}) {
    (void)valueString(locale, v);
    (void)selectKey(v);
    (void)toNumber(v);
  }
  return 0;
}
