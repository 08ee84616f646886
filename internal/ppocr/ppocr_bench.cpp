// Recognition of the areas a pointer capture reads, cut from a 1440 × 900 screen
// of text drawn on the virtual desktop: the 720 × 96 strip around the pointer (the
// first pass), the whole 900 × 400 shot (the refine pass), the strip at 2× and a
// wide-mode shot of a 2× screen (2520 × 1600, with the peak memory).
// Beside each, Tesseract (English and simplified Chinese) on the same pixels.
// Counters: accuracy = 1 − edit distance / length over the lines wholly inside the
// area (spaces ignored, since Tesseract spaces Chinese characters apart), lines =
// lines returned. Tesseract runs on as many threads as OMP_THREAD_LIMIT allows (one
// unless set: see main), its peer being each of our runs with as many processors
// ("cpus:1" for one); its counter "threads" says which.
#include <benchmark/benchmark.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/cpus.hpp"
#include "base/utf8.hpp"
#include "internal/ppocr/engine.hpp"
#include "internal/ppocr/fixture.hpp"

#ifdef ZR_TESSERACT
#include <tesseract/baseapi.h>
#endif

namespace zindrel::ppocr {
namespace {

using namespace fixture;

// The screen: a column of text lines (every fourth one Chinese), 24 points apart.
struct Screen {
  int scale;
  Picture pic;
  std::vector<Text> lines;
};

const char* const kEnglish[] = {
    "The recogniser reads the strip around the pointer first,",
    "then the whole screenshot when the refine pass runs.",
    "Word picking hits the character extents with the pointer",
    "so every word needs its own box in screen points.",
    "Lines come back from top to bottom in reading order;",
    "pieces of one row are joined with a single space.",
};
const char* const kChinese[] = {
    "识别器先读取指针周围的窄条文字",
    "然后在精确阶段识别整张截图内容",
};

const Screen& screen(int scale) {
  static std::unique_ptr<Screen> cache[3];
  auto& s = cache[scale];
  if (s) return *s;
  s = std::make_unique<Screen>();
  s->scale = scale;
  int e = 0, c = 0;
  for (int i = 0, y = 6; y + 20 < 900; ++i, y += 24) {
    bool chinese = i % 4 == 3;
    s->lines.push_back(chinese ? Text{kCJK, 16, 380, y, kChinese[c++ % 2]} : Text{kLatin, 15, 380, y, kEnglish[e++ % 6]});
  }
  const std::uint8_t bg[4] = {252, 252, 250, 255}, fg[4] = {20, 20, 28, 255};
  s->pic = draw(1440, 900, bg, fg, s->lines, scale);
  return *s;
}

// An area of the screen, in points, copied out as its own image.
struct Area {
  std::vector<std::uint8_t> px;
  int w, h;
  std::vector<std::string> truth;  // lines wholly inside
};

Area cut(const Screen& s, int x, int y, int w, int h) {
  Area a{{}, w * s.scale, h * s.scale, {}};
  a.px.resize(static_cast<size_t>(a.w) * static_cast<size_t>(a.h) * 4);
  for (int r = 0; r < a.h; ++r)
    std::copy_n(&s.pic.px[(static_cast<size_t>(y * s.scale + r) * static_cast<size_t>(s.pic.w) + static_cast<size_t>(x * s.scale)) * 4],
                static_cast<size_t>(a.w) * 4, &a.px[static_cast<size_t>(r) * static_cast<size_t>(a.w) * 4]);
  for (const auto& l : s.lines)
    if (l.y >= y && l.y + l.size * 3 / 2 <= y + h) a.truth.push_back(l.text);
  return a;
}

// The pointer at the screen's centre: shot {270, 250, 900, 400}, strip {360, 402, 720, 96}.
Area strip(int scale) { return cut(screen(scale), 360, 402, 720, 96); }
Area shot() { return cut(screen(1), 270, 250, 900, 400); }
// A wide-mode screenshot of a 2× screen: 1260 × 800 points, 2520 × 1600 pixels.
Area wide() { return cut(screen(2), 90, 50, 1260, 800); }

std::u32string noSpaces(const std::string& s) {
  std::u32string r;
  for (char32_t c : base::utf8::Decode(s))
    if (c != U' ') r.push_back(c);
  return r;
}

// Each true line against the recognised line closest to it.
double accuracy(const std::vector<std::string>& truth, const std::vector<std::string>& got) {
  size_t errors = 0, total = 0;
  for (const auto& t : truth) {
    auto want = noSpaces(t);
    size_t best = want.size();
    for (const auto& g : got) best = std::min(best, editDistance(noSpaces(g), want));
    errors += best, total += want.size();
  }
  return total ? 1.0 - double(errors) / double(total) : 0;
}

// The engine as opened in a process that may run on `cpus` processors (0: as many as
// this one may), which sets its thread count.
std::map<int, std::unique_ptr<Engine>>& engines() {
  static std::map<int, std::unique_ptr<Engine>> all;
  return all;
}

Engine& engine(int cpus = 0) {
  auto& e = engines()[cpus];
  if (!e) {
    base::SetUsableCPUs(cpus);
    auto r = Open(ZR_NCNN_DIR, ZR_OCR_DIR);
    base::SetUsableCPUs(0);
    if (!r) {
      std::fprintf(stderr, "%s\n", r.error().Message().c_str());
      std::exit(1);
    }
    e = std::move(*r);
  }
  return *e;
}

// Times read (the area's lines into got; false after reporting an error) and notes
// how well the last reading came out.
template <typename Read>
void measure(benchmark::State& state, const Area& a, Read read) {
  std::vector<std::string> got;
  for (auto _ : state) {
    got.clear();
    if (!read(got)) return;
  }
  state.counters["accuracy"] = accuracy(a.truth, got);
  state.counters["lines"] = static_cast<double>(got.size());
}

void runPPOCR(benchmark::State& state, const Area& a, int cpus = 0) {
  Engine& e = engine(cpus);
  const auto processors = static_cast<unsigned>(cpus ? cpus : base::UsableCPUs());
  state.counters["threads"] = threadCount(processors);
  state.counters["readers"] = readerCount(processors);
  Image img{a.px, a.w, a.h, 4 * a.w, Format::RGBA};
  measure(state, a, [&](std::vector<std::string>& got) {
    auto r = e.Recognize(img);
    if (!r) {
      state.SkipWithError(r.error().Message().c_str());
      return false;
    }
    for (const auto& l : *r) got.push_back(l.Text);
    return true;
  });
}

// The strips with the argument's processors (0: this process's own), so that the
// thread counts of other machines can be timed here too.
void BM_PPOCR_Strip(benchmark::State& s) { runPPOCR(s, strip(1), static_cast<int>(s.range(0))); }
void BM_PPOCR_Shot(benchmark::State& s) { runPPOCR(s, shot(), static_cast<int>(s.range(0))); }
void BM_PPOCR_Strip2x(benchmark::State& s) { runPPOCR(s, strip(2), static_cast<int>(s.range(0))); }
// The most memory the process held while it ran (its resident peak, restarted
// first where Linux allows: the screens, the engine and this), with no other
// engine loaded.
void BM_PPOCR_Wide2x(benchmark::State& s) {
  const int cpus = static_cast<int>(s.range(0));
  std::erase_if(engines(), [&](const auto& e) { return e.first != cpus; });
  const Area a = wide();
  const bool restarted = static_cast<bool>(std::ofstream("/proc/self/clear_refs") << "5");
  runPPOCR(s, a, cpus);
  double peak = 0;
  std::ifstream status("/proc/self/status");
  for (std::string line; restarted && std::getline(status, line);)
    if (line.rfind("VmHWM:", 0) == 0) peak = std::strtod(line.c_str() + 6, nullptr) / 1024.0;
  if (peak == 0) {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    peak = static_cast<double>(u.ru_maxrss) / 1024.0;
  }
  s.counters["peak_MB"] = peak;
}
// Repeated runs with their minimum beside the mean and median.
void repeat(benchmark::internal::Benchmark* b, int iterations, int repetitions) {
  b->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(iterations)->Repetitions(repetitions)->ComputeStatistics(
      "min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}
void repeated(benchmark::internal::Benchmark* b) { repeat(b, 3, 7); }
void processors(benchmark::internal::Benchmark* b) {
  b->ArgName("cpus")->Arg(0)->Arg(1)->Arg(2)->Arg(4)->Arg(8);
  repeated(b);
}
BENCHMARK(BM_PPOCR_Strip)->Apply(processors);
BENCHMARK(BM_PPOCR_Shot)->Apply([](benchmark::internal::Benchmark* b) {
  b->ArgName("cpus")->Arg(0)->Arg(1);
  repeated(b);
});
BENCHMARK(BM_PPOCR_Strip2x)->Apply(processors);
BENCHMARK(BM_PPOCR_Wide2x)->Apply([](benchmark::internal::Benchmark* b) {
  b->ArgName("cpus")->Arg(0)->Arg(8);
  repeat(b, 1, 3);
});

#ifdef ZR_TESSERACT
void runTesseract(benchmark::State& state, const Area& a) {
  tesseract::TessBaseAPI api;
  if (api.Init(nullptr, "eng+chi_sim") != 0) {
    state.SkipWithError("Tesseract: no eng+chi_sim data");
    return;
  }
  const char* limit = std::getenv("OMP_THREAD_LIMIT");
  state.counters["threads"] = limit ? std::atof(limit) : 0;
  measure(state, a, [&](std::vector<std::string>& got) {
    api.SetImage(a.px.data(), a.w, a.h, 4, 4 * a.w);
    std::unique_ptr<char[]> text(api.GetUTF8Text());
    std::string all = text ? text.get() : "";
    for (size_t at = 0; at < all.size();) {
      size_t nl = all.find('\n', at);
      if (nl == std::string::npos) nl = all.size();
      if (nl > at) got.push_back(all.substr(at, nl - at));
      at = nl + 1;
    }
    return true;
  });
  api.End();
}

void BM_Tesseract_Strip(benchmark::State& s) { runTesseract(s, strip(1)); }
void BM_Tesseract_Shot(benchmark::State& s) { runTesseract(s, shot()); }
void BM_Tesseract_Strip2x(benchmark::State& s) { runTesseract(s, strip(2)); }
// Seconds per run: fewer of them.
void few(benchmark::internal::Benchmark* b) { repeat(b, 1, 3); }
BENCHMARK(BM_Tesseract_Strip)->Apply(few);
BENCHMARK(BM_Tesseract_Shot)->Apply(few);
BENCHMARK(BM_Tesseract_Strip2x)->Apply(few);
#endif

}  // namespace
}  // namespace zindrel::ppocr

// Tesseract's OpenMP reads its thread limit from the environment when the library
// loads, before main, and its networks ask for four threads whatever the program
// sets: a run without OMP_THREAD_LIMIT starts again with it at 1, so that the peer
// runs on one thread as our "cpus:1" runs do (set it to compare at another count).
// Without the limit its threads also spin against each other on a busy machine.
int main(int argc, char** argv) {
#ifdef ZR_TESSERACT
  if (!std::getenv("OMP_THREAD_LIMIT")) {
    ::setenv("OMP_THREAD_LIMIT", "1", 1);
    ::execv("/proc/self/exe", argv);
    std::perror("ppocr_bench: starting again with OMP_THREAD_LIMIT=1");
    return 1;
  }
#endif
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
