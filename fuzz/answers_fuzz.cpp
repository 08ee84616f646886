// The model's streamed answers (server-sent events, both dialects) and the free
// translation answers, read in pieces of any size.
#include "fuzz/input.hpp"
#include "internal/core/freetranslate.hpp"
#include "internal/core/llm.hpp"

using namespace zindrel::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfuzz::Input in(data, size);
  const size_t piece = static_cast<size_t>(in.Range(1, 64));
  const uint8_t which = in.Byte();
  const std::string_view body = in.Rest();
  const ByteReader read = zrfuzz::PieceReader{body, piece};
  std::string text;
  DeltaFunc onDelta = [&](std::string_view d) { text.append(d); };
  switch (which % 4) {
    case 0:
      (void)parseSSE(read, onDelta, SIZE_MAX);
      break;
    case 1:
      (void)parseOpenAISSE(read, onDelta, SIZE_MAX);
      break;
    case 2:
      (void)parseGoogle(body);
      break;
    default:
      (void)parseTranSmart(body);
  }
  return 0;
}
