// Locale tags: normalising, parsing, parents, direction and matching.
#include <vector>

#include "fuzz/input.hpp"
#include "ruvi/i18n/tags.hpp"

using namespace ruvi::i18n;

// The list sizes and tags come off the front of the input, and one last tag takes all that is
// left, zero bytes included.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfuzz::Input in(data, size);
  std::vector<std::string> preferred, available;
  const int n = static_cast<int>(in.Range(0, 4));
  const int m = static_cast<int>(in.Range(0, 4));
  for (int k = 0; k < n; ++k) preferred.push_back(in.String(40));
  for (int k = 0; k < m; ++k) available.push_back(in.String(40));
  const std::string tag(in.Rest());
  (void)Normalize(tag);
  (void)parse(tag);
  (void)Direction(tag);
  (void)Parent(tag);
  (void)chain(tag);
  (void)stripExtensions(tag);
  // Added last, so Match has at least one preference even when n is 0, while available may stay
  // empty.
  preferred.push_back(tag);
  (void)Match(preferred, available);
  return 0;
}
