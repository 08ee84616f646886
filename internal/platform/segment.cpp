#include "internal/platform/segment.hpp"

namespace zindrel::platform {

// No word tokenizer is bound on this platform yet: every word of an unspaced language
// is cut by the core's fallback rule.
std::optional<core::Span> segmentWordAt(std::string_view, int, const core::Language&) {
  return std::nullopt;
}

}  // namespace zindrel::platform
