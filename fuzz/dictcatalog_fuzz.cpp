// The dictionary catalogue, fetched or kept on disk ("dicts.json"): whatever
// decodes is written as the fetch keeps its copy, and that copy (unless longer than
// the start-up reads back, when it is not kept) decodes again to the same catalogue.
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz/input.hpp"
#include "internal/core/download.hpp"

namespace core = zindrel::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto got = core::DecodeDictCatalog(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!got) return 0;
  if (got->Dicts.size() > core::kMaxCatalogEntries) zrfuzz::Fail("a catalogue decoded with more entries than it may hold");
  nlohmann::json j = *got;
  const std::string copy = j.dump();
  if (copy.size() > core::kMaxCatalogFile) return 0;
  auto back = core::DecodeDictCatalog(copy);
  if (!back) zrfuzz::Fail("the reader refuses the copy the writer wrote");
  nlohmann::json again = *back;
  if (again.dump() != copy) zrfuzz::Fail("the copy written reads back as another catalogue");
  return 0;
}
