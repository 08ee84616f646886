// SVG documents: the XML tokenizer, the CSS cascade, computed styles and the
// compiler, from bytes to the compiled tree, and the tree drawn.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "ruvi/internal/svg/doc.hpp"

namespace {

// Reads every node so a broken tree shows up under the sanitizers.
size_t visit(const ruvi::svg::node* n) {
  if (!n) return 0;
  size_t count = 1;
  if (n->shape) count += n->shape->path.ops.size();
  for (const auto& k : n->kids) count += visit(k.get());
  if (n->mask) {
    for (const auto& k : n->mask->kids) count += visit(k.get());
  }
  for (const ruvi::svg::clipDef* c = n->clip.get(); c; c = c->clip.get()) {
    for (const auto& k : c->kids) count += visit(k.get());
  }
  return count;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const auto doc = ruvi::svg::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (doc) {
    volatile size_t sink = visit((*doc)->root.get());
    (void)sink;
    std::vector<uint8_t> pix(32 * 32 * 4);
    (*doc)->Draw({0, 0, 32, 32, 32 * 4, pix}, {0, 0, 0, 255}, false);
  }
  return 0;
}
