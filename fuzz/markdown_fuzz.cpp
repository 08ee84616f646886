// Release notes come from the unsigned update feed: any bytes parse, the tree keeps
// its promises, and the HTML holds no markup but the writer's fixed tags.
#include <string>

#include "fuzz/input.hpp"
#include "ruvi/plugins/updater/internal/markdown/markdown.hpp"
#include "ruvi/plugins/updater/internal/markdown/treecheck_test.hpp"

using namespace ruvi::updater::markdown;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfuzz::Input in(data, size);
  const auto tree = Parse(in.Rest());
  check::Depths d;
  if (const std::string p = check::blocks(tree, 0, d); !p.empty()) zrfuzz::Fail(p.c_str());
  if (d.blocks > kMaxDepth || d.inlines > kMaxDepth + 1) zrfuzz::Fail("nesting beyond the bound");
  if (const std::string p = check::html(HTML(tree)); !p.empty()) zrfuzz::Fail(p.c_str());
  return 0;
}
