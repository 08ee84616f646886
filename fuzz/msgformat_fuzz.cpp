// MessageFormat: any source text parsed, and what parses formatted with values of
// every kind.
#include "fuzz/input.hpp"
#include "ruvi/i18n/msgparse.hpp"

using namespace ruvi::i18n;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfuzz::Input in(data, size);
  const std::string locale = in.String(16);
  // The two numbers take raw bit patterns, so NaN and the extreme integers occur. They must come
  // before Rest, which uses up the input.
  const double d = in.Take<double>();
  const int64_t i = in.Take<int64_t>();
  auto m = parseMessage(in.Rest());
  if (!m) return 0;
  const std::string names[] = {"0", "1", "n", "count", "name", "x", "gender"};
  // Each map binds the same seven names to one kind: double, integer or string.
  Args values[3];
  for (const std::string& n : names) {
    values[0][n] = d;
    values[1][n] = i;
    values[2][n] = "other";
  }
  for (const Args& a : values) {
    (void)m->Format(locale, a);
    (void)m->Format("en", a);
  }
  (void)m->Format("ar");
  return 0;
}
