// The update feed and the release pages of the code-hosting service: decoding,
// the version order over the versions a document names, and the tag search that
// reads one page after another.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/input.hpp"
#include "ruvi/internal/update/feed.hpp"
#include "ruvi/internal/update/version.hpp"

using namespace ruvi::update;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  if (auto m = ParseManifest(text)) {
    std::vector<std::string_view> versions{m->Version};
    for (const auto& d : m->Deltas) {
      versions.push_back(d.From);
      if (!m->Delta(d.From) || m->Delta(d.From)->From != d.From) zrfuzz::Fail("a listed delta is not found");
    }
    for (const auto& a : m->Previous) versions.push_back(a.Version);
    for (auto a : versions) {
      if (Compare(a, a) != 0) zrfuzz::Fail("a version differs from itself");
      for (auto b : versions) {
        int c = Compare(a, b);
        if (c < -1 || c > 1 || Compare(b, a) != -c) zrfuzz::Fail("version order is not antisymmetric");
      }
    }
  }
  // Every page of the releases list answers with the input.
  int pages = 0;
  Fetch fetch = [&](const base::Context&, const std::string&) -> base::Result<std::unique_ptr<Reader>> {
    ++pages;
    return StringReader(text);
  };
  const std::string feed = std::string(webOrigin) + "/o/n/releases/download/v{version}/feed.json";
  auto got = ResolveFeed(base::Context::Background(), feed, fetch);
  if (pages > kReleasesPages) zrfuzz::Fail("more than ten pages were requested");
  if (got && !got->starts_with(std::string(webOrigin) + "/o/n/releases/download/v"))
    zrfuzz::Fail("the resolved address left the repository's downloads");
  if (got && !got->ends_with("/feed.json")) zrfuzz::Fail("the file name changed");
  return 0;
}
