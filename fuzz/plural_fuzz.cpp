// Plural operands of any number text, and the categories of a few rule sets.
#include "fuzz/input.hpp"
#include "ruvi/i18n/plural.hpp"

using namespace ruvi::i18n;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfuzz::Input in(data, size);
  const std::string locale = in.String(16);
  auto ops = parseOperands(in.Rest());
  if (!ops) return 0;
  for (const char* loc : {"en", "ar", "ru", "fr", "cy", "lv", "br"}) {
    (void)PluralCategory(loc, *ops);
    (void)OrdinalCategory(loc, *ops);
  }
  (void)PluralCategory(locale, *ops);
  (void)OrdinalCategory(locale, *ops);
  return 0;
}
