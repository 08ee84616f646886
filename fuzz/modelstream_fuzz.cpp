// A model's streamed answer as the card receives it: bytes in reads of any size,
// either dialect, against a budget as a view gives it. The deltas together stay
// within the budget, the reads stay within the body, and no error carries more
// than 8 KiB of the server's words.
#include <functional>

#include "fuzz/input.hpp"
#include "internal/core/llm.hpp"

using namespace zindrel::core;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfuzz::Input in(data, size);
  const size_t piece = static_cast<size_t>(in.Range(1, 1 << 16));
  const bool openai = in.Bool();
  // Budgets of every view (400 to 2,048 tokens) and small ones that the input can reach.
  const size_t budget = StreamBudget(static_cast<int>(in.Range(0, 2048)));
  zrfuzz::PieceReader source{in.Rest(), piece};
  const ByteReader read = std::ref(source);
  size_t delivered = 0;
  DeltaFunc onDelta = [&](std::string_view d) { delivered += d.size(); };
  const base::Status st = openai ? parseOpenAISSE(read, onDelta, budget) : parseSSE(read, onDelta, budget);
  if (delivered > budget) zrfuzz::Fail("the deltas passed the budget");
  if (source.at > source.body.size()) zrfuzz::Fail("read past the body");
  if (!st && st.error().Message().size() > 8192 + 64) zrfuzz::Fail("an error carries more than 8 KiB");
  return 0;
}
