// Message catalogues: language files of any content, looked up and formatted.
#include <map>
#include <memory>

#include "fuzz/input.hpp"
#include "ruvi/i18n/catalog.hpp"

using namespace ruvi::i18n;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfuzz::Input in(data, size);
  const std::string key = in.String(16);
  const std::string locale = in.String(16);
  const std::string second = in.String(2048);
  // The key, locale and second file are read first because Rest takes what remains, leaving the
  // English file without a length cap here.
  std::map<std::string, std::string> files{{"en.json", std::string(in.Rest())}, {"fr.json", second}};
  auto c = newCatalog(std::make_shared<MapFS>(std::move(files)), "en");
  if (!c) return 0;
  Args args{{"n", int64_t{3}}, {"name", "x"}, {"d", 1.5}};
  // The fuzzed locale may match neither file; the two fixed ones make sure both languages are
  // asked for on each run that loads.
  for (const std::string& loc : {locale, std::string("fr"), std::string("en")}) {
    (void)(*c)->Format(loc, key, args);
    (void)(*c)->Message(loc, key);
  }
  (void)(*c)->Languages();
  return 0;
}
