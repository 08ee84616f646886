// A JSON reply from a server through the capped reader, then into the readers of
// the replies: the web translators', the catalogue's and a model stream's events.
// The capped reader agrees with the library's unbounded parse on every text within
// the bounds, and refuses a text only for what is past them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/jsonparse.hpp"
#include "fuzz/input.hpp"
#include "internal/core/download.hpp"
#include "internal/core/freetranslate.hpp"
#include "internal/core/llm.hpp"

namespace core = zindrel::core;

namespace {

// The most containers open at once in a tree, walked without recursion.
int depthOf(const nlohmann::json& root) {
  int deepest = 0;
  std::vector<std::pair<const nlohmann::json*, int>> todo{{&root, 0}};
  while (!todo.empty()) {
    auto [v, d] = todo.back();
    todo.pop_back();
    if (!v->is_structured()) continue;
    deepest = std::max(deepest, d + 1);
    for (const auto& child : *v) todo.push_back({&child, d + 1});
  }
  return deepest;
}

// Reads the text as a model stream delivers it, one line after "data: ".
std::size_t streamed(std::string_view line, bool openAI) {
  const std::string body = "data: " + std::string(line) + "\n";
  std::size_t delivered = 0;
  const core::ByteReader read = zrfuzz::PieceReader{body, SIZE_MAX};
  core::DeltaFunc onDelta = [&](std::string_view d) { delivered += d.size(); };
  // The largest budget of the program's streams (a translation or a rewrite).
  const std::size_t budget = core::StreamBudget(2048);
  (void)(openAI ? core::parseOpenAISSE(read, onDelta, budget) : core::parseSSE(read, onDelta, budget));
  return delivered;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto capped = base::ParseJSON(text, text.size());
  auto plain = nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (capped) {
    if (plain.is_discarded() || *capped != plain) zrfuzz::Fail("the capped reader reads another document");
    if (depthOf(*capped) > base::kMaxJSONDepth) zrfuzz::Fail("a document past the depth bound was read");
  } else if (capped.error().Is(base::ErrJSONTooDeep)) {
    if (!plain.is_discarded() && depthOf(plain) <= base::kMaxJSONDepth)
      zrfuzz::Fail("a document within the depth bound was refused");
  } else if (!plain.is_discarded()) {
    zrfuzz::Fail("a well-formed document within the bounds was refused");
  }
  if (size > 0) {
    auto shorter = base::ParseJSON(text, size - 1);
    if (shorter || !shorter.error().Is(base::ErrJSONTooLong)) zrfuzz::Fail("a text past its length bound was read");
  }

  (void)core::parseGoogle(text);
  (void)core::parseTranSmart(text);
  if (auto c = core::DecodeDictCatalog(text); c && c->Dicts.size() > core::kMaxCatalogEntries)
    zrfuzz::Fail("a catalogue decoded with more entries than it may hold");
  const std::string_view line = text.substr(0, text.find('\n'));
  for (bool openAI : {true, false})
    if (streamed(line, openAI) > line.size()) zrfuzz::Fail("a stream delivered more text than its line held");
  return 0;
}
