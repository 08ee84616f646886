// The reading of a model's stream: the cost of one delta of one character (the
// shape of a model that streams token by token), and the line reader over a long
// line that arrives in small reads, beside a reader that searches the whole held
// line again at every read, as this one once did.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <span>
#include <string>

#include "internal/core/llm.hpp"

namespace zc = zindrel::core;

namespace {

zc::ByteReader readerOf(const std::string& body, std::size_t step, std::size_t& at) {
  return [&body, step, &at](std::span<char> buf) -> base::Result<std::size_t> {
    const std::size_t n = std::min({step, buf.size(), body.size() - at});
    std::copy_n(body.data() + at, n, buf.data());
    at += n;
    return n;
  };
}

// A stream of one character a delta, with its closing event: time per delta.
void BM_SSEOneCharacterDeltas(benchmark::State& state) {
  const bool openai = state.range(0) != 0;
  const int deltas = 2000;
  std::string body;
  for (int i = 0; i < deltas; ++i) {
    body += openai ? R"(data: {"choices":[{"index":0,"delta":{"content":"字"},"finish_reason":null}]})"
                   : R"(data: {"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"字"}})";
    body += "\n\n";
  }
  body += openai ? "data: [DONE]\n\n" : "data: {\"type\":\"message_stop\"}\n\n";
  std::size_t got = 0;
  const zc::DeltaFunc onDelta = [&](std::string_view d) { got += d.size(); };
  for (auto _ : state) {
    std::size_t at = 0;
    auto read = readerOf(body, 1 << 16, at);
    auto st = openai ? zc::parseOpenAISSE(read, onDelta, zc::StreamBudget(2048))
                     : zc::parseSSE(read, onDelta, zc::StreamBudget(2048));
    benchmark::DoNotOptimize(st);
  }
  state.SetItemsProcessed(state.iterations() * deltas);
}
BENCHMARK(BM_SSEOneCharacterDeltas)->Arg(0)->Arg(1);

// One line of range(0) bytes in 512-byte reads, then its end: the line reader.
void BM_SSELongLineInSmallReads(benchmark::State& state) {
  const std::string body = "data: " + std::string(static_cast<std::size_t>(state.range(0)), 'x') + "\n";
  for (auto _ : state) {
    std::size_t at = 0;
    auto st = zc::sseData(readerOf(body, 512, at), [](std::string_view d) -> base::Result<bool> { return d.empty(); },
                          std::size_t{1} << 20);
    benchmark::DoNotOptimize(st);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_SSELongLineInSmallReads)->Arg(64 << 10)->Arg(256 << 10);

// The peer: the same lines found by searching all that is held at every read.
void BM_SSELongLineInSmallReadsRescanning(benchmark::State& state) {
  const std::string body = "data: " + std::string(static_cast<std::size_t>(state.range(0)), 'x') + "\n";
  std::vector<char> chunk(512);
  for (auto _ : state) {
    std::size_t at = 0, lines = 0;
    auto read = readerOf(body, 512, at);
    std::string pending;
    for (;;) {
      auto n = read(chunk);
      if (*n == 0) break;
      pending.append(chunk.data(), *n);
      std::size_t start = 0;
      for (std::size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) ++lines;
      pending.erase(0, start);
    }
    benchmark::DoNotOptimize(lines);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(body.size()));
}
BENCHMARK(BM_SSELongLineInSmallReadsRescanning)->Arg(64 << 10)->Arg(256 << 10);

}  // namespace
