// Layout cache hits for a short label and misses for a paragraph, on the fallback engine;
// a paragraph, and sets of 60 labels (English, English with accents, the application's
// Chinese and its mixed Chinese and Latin), shaped on CoreText beside HarfBuzz alone on
// the same text and face (the labels also through the CoreText engine without a layout).
#include <benchmark/benchmark.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb-ft.h>
#include <hb.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "base/log.hpp"
#include "base/utf8.hpp"
#include "ruvi/internal/text/coretext.hpp"
#include "ruvi/internal/text/system.hpp"

// Every operator new of the program counted, so the labels' benchmark can report its
// allocations per label (a plain load and store: the benchmarks run on one thread, and
// a locked add would weigh on the timing).
namespace {
std::atomic<std::uint64_t> allocations{0};
void* counted(std::size_t n) {
  allocations.store(allocations.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
  return std::malloc(n == 0 ? 1 : n);
}
// Out of line: inlined into operator delete, free would be taken for a mismatched pair.
[[gnu::noinline]] void release(void* p) noexcept { std::free(p); }
}  // namespace

void* operator new(std::size_t n) {
  if (void* p = counted(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void operator delete(void* p) noexcept { release(p); }
void operator delete[](void* p) noexcept { release(p); }
void operator delete(void* p, std::size_t) noexcept { release(p); }
void operator delete[](void* p, std::size_t) noexcept { release(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { release(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { release(p); }

namespace ruvi::text {
namespace {

void BM_LayoutHit(benchmark::State& state) {
  System sys;
  sys.setEngine(std::make_unique<stubEngine>());
  Params p{.Text = "Open the dictionary manager to add words", .Style = {.Size = 13}, .Width = 200,
           .MaxLines = 1};
  for (int i = 0; i < 100; ++i) sys.Layout(Params{.Text = "other " + std::to_string(i)});
  sys.Layout(p);
  for (auto _ : state) benchmark::DoNotOptimize(sys.Layout(p));
}
BENCHMARK(BM_LayoutHit);

void BM_LayoutMissParagraph(benchmark::State& state) {
  System sys;
  sys.setEngine(std::make_unique<stubEngine>());
  std::string text;
  while (text.size() < 1000) text += "The quick brown fox jumps over the lazy dog. ";
  text.resize(1000);
  Params p{.Text = text, .Width = 400};
  std::uint64_t n = 0;
  for (auto _ : state) {
    // A different request every time: the cache misses, inserts and, once full, evicts.
    char digits[9];
    std::snprintf(digits, sizeof digits, "%08llu", static_cast<unsigned long long>(n++ % 100000000));
    p.Text.replace(0, 8, digits);
    benchmark::DoNotOptimize(sys.Layout(p));
  }
}
BENCHMARK(BM_LayoutMissParagraph);

std::string latinParagraph() {
  std::string text;
  while (text.size() < 1000) text += "The quick brown fox jumps over the lazy dog, then naps in the warm sun. ";
  text.resize(1000);
  return text;
}

// Puts the CoreText engine under sys; false (the benchmark skipped) when it cannot start.
bool useCoreText(benchmark::State& state, System& sys) {
  auto made = newCoreText();
  if (!made) {
    state.SkipWithError(made.error().Message().c_str());
    return false;
  }
  sys.setEngine(std::move(*made));
  return true;
}

// Repeated runs report their fastest beside the median, the peer's as well.
void withMin(benchmark::internal::Benchmark* b) {
  b->ComputeStatistics("min", [](const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); });
}

// The full layout: attributed string, typesetter (bidi, fonts, HarfBuzz), line breaks
// at width 400 and the layout's lines and glyphs.
void BM_ShapeParagraphCoreText(benchmark::State& state) {
  System sys;
  if (!useCoreText(state, sys)) return;
  const Params p{.Text = latinParagraph(), .Style = {.Family = "DejaVu Sans", .Size = 14}, .Width = 400};
  std::size_t lines = sys.Shape(p)->Lines.size();
  for (auto _ : state) benchmark::DoNotOptimize(sys.Shape(p));
  state.counters["lines"] = static_cast<double>(lines);
}
BENCHMARK(BM_ShapeParagraphCoreText)->Apply(withMin);

constexpr const char* kDejaVuSans = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kNotoCJK = "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc";

// Plain HarfBuzz over a FreeType face (of family in file): the floor the layouts are
// measured against.
class RawHarfBuzz {
 public:
  explicit RawHarfBuzz(int size, const char* file = kDejaVuSans, std::string_view family = "DejaVu Sans") {
    if (FT_Init_FreeType(&lib_) != 0) return;
    // The face of that family among the file's faces (a collection holds several).
    for (long i = 0, n = 1; i < n && !face_; ++i) {
      FT_Face f = nullptr;
      if (FT_New_Face(lib_, file, i, &f) != 0) return;
      n = f->num_faces;
      if (f->family_name && family == f->family_name) face_ = f;
      else FT_Done_Face(f);
    }
    if (!face_) return;
    hf_ = hb_ft_face_create_referenced(face_);
    font_ = hb_font_create(hf_);
    hb_font_set_scale(font_, size * 1024, size * 1024);
    buf_ = hb_buffer_create();
  }
  ~RawHarfBuzz() {
    if (buf_) hb_buffer_destroy(buf_);
    if (font_) hb_font_destroy(font_);
    if (hf_) hb_face_destroy(hf_);
    if (face_) FT_Done_Face(face_);
    if (lib_) FT_Done_FreeType(lib_);
  }
  RawHarfBuzz(const RawHarfBuzz&) = delete;
  RawHarfBuzz& operator=(const RawHarfBuzz&) = delete;
  bool ok() const { return buf_ != nullptr; }
  void shape(const std::string& text) {
    hb_buffer_clear_contents(buf_);
    hb_buffer_add_utf8(buf_, text.data(), static_cast<int>(text.size()), 0, static_cast<int>(text.size()));
    hb_buffer_guess_segment_properties(buf_);
    hb_shape(font_, buf_, nullptr, 0);
    benchmark::DoNotOptimize(hb_buffer_get_glyph_positions(buf_, nullptr));
  }

 private:
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
  hb_face_t* hf_ = nullptr;
  hb_font_t* font_ = nullptr;
  hb_buffer_t* buf_ = nullptr;
};

// The floor: one HarfBuzz shaping of the same text with the same font.
void BM_ShapeParagraphHarfBuzzOnly(benchmark::State& state) {
  RawHarfBuzz hb(14);
  if (!hb.ok()) {
    state.SkipWithError("no DejaVu Sans");
    return;
  }
  const std::string text = latinParagraph();
  for (auto _ : state) hb.shape(text);
}
BENCHMARK(BM_ShapeParagraphHarfBuzzOnly)->Apply(withMin);

// 60 short interface labels, each laid out afresh (Shape does not cache): the fixed
// cost of a layout over its shaping.
const std::vector<std::string>& labels() {
  static const std::vector<std::string> out = [] {
    const char* words[] = {"Open", "Settings", "Dictionary", "Translate", "Copy", "Search", "History", "Quit",
                           "Add word", "Remove", "Download", "Update", "About", "Help", "Review", "Export"};
    std::vector<std::string> v;
    for (int i = 0; i < 60; ++i) v.push_back(std::string(words[i % 16]) + " " + words[(i * 7 + 3) % 16]);
    return v;
  }();
  return out;
}

// The same labels with one accented letter each: the first e becomes \u00e9.
const std::vector<std::string>& accentedLabels() {
  static const std::vector<std::string> out = [] {
    std::vector<std::string> v = labels();
    for (std::string& l : v) {
      const std::size_t at = l.find('e');
      if (at == std::string::npos) l += " \u00e9";
      else l.replace(at, 1, "\u00e9");
    }
    return v;
  }();
  return out;
}

// The application's own labels: tabs, buttons, section titles and status lines.
const std::vector<std::string>& chineseLabels() {
  static const std::vector<std::string> out = {
      "通用", "词典", "快捷键", "关于", "权限", "写作", "复习", "待复习", "新词", "学习中",
      "已掌握", "全部", "排序", "最近查过", "查词次数", "字母顺序", "下次复习", "打开生词本", "加入生词本",
      "从生词本删除", "加入复习", "标为已掌握", "取消已掌握", "复制单词", "复制原文", "复制译文",
      "复制所在的句子", "开始复习", "开始使用", "使用引导", "恢复默认", "打开系统设置", "去设置…", "授权…",
      "已授权", "未授权", "暂停取词", "已暂停取词", "截图识别", "持续翻译区域", "框选复制文字", "下载离线词典",
      "已下载的词典", "可以更新的词典", "下载失败的词典", "其他词典", "反馈材料", "打开反馈材料文件夹",
      "开源许可", "官网", "帮助", "取消", "删除", "导出生词本", "搜索词、意思或句子", "按一下，翻译鼠标下面的词",
      "快捷键暂时不起作用", "查词时翻译所在的句子", "截图用完就丢，不保存、不上传", "文字会去哪里"};
  return out;
}

// Chinese and Latin in one label, as the application shows them.
const std::vector<std::string>& mixedLabels() {
  static const std::vector<std::string> out = {
      "API key 已保存", "API key 已移除", "Anthropic 的 Claude 接口", "Apple 本机模型", "导出到 Anki",
      "Zindrel（已暂停）", "Zindrel：需要辅助功能权限", "本机的 Ollama", "已授权，重启 Zindrel 后生效",
      "例如 gpt-4.1-mini", "下载中 33%", "今天查词 12 · 复习 3", "已暂停取词 · 3 个生词待复习", "已识别 8 个字",
      "单击「右 Option」 查词", "成功取到「idempotent」。", "上次检查：2026-03-04 05:06",
      "下载词典 en 失败：HTTP 404", "从生词本删除「run」？", "12 个词，3 个待复习", "5 分钟后", "2 天后",
      "3 小时后", "128 条，同一句话再查时立刻出结果", "Zindrel 生词本.txt", "关闭（esc）", "提示（H）",
      "Google 翻译", "OpenAI 兼容", "OCR 预热完成（120ms）", "Zindrel 设置", "退出 Zindrel", "欢迎使用 Zindrel",
      "版本 0.8.1", "粘贴 API key", "移除保存的 API key", "还没有填写 API key", "需要 macOS 26 或更新",
      "词典 en（1）已安装", "释义：中文 · 2.5 万条 · 1.2 MB · MIT", "释义：英文 · 1024 KB", "第 3 次查",
      "查过 3 次", "连续学习 3 天", "有 26 个词该复习了", "生词本（3 个待复习）", "正在用 claude-test 测试…",
      "连接正常：首字 412 ms，共 1380 ms", "Safari · OCR · 120 ms · 翻译中…", "Terminal · 3月7日 · 查过 2 次",
      "12月13日 · 星期日", "2026年3月7日 09:05", "获取词典列表失败：HTTP 500", "翻译失败：timeout",
      "词条：Apple", "ran 的原形是 run", "adj. 幂等的", "n. 幂等元", "把鼠标指到下面的 idempotent 上，按一下",
      "设置失败：Operation not permitted"};
  return out;
}

// A set of labels and the face both sides draw them with.
struct LabelSet {
  const std::vector<std::string>& (*labels)();
  const char* family;  // the layouts' family
  const char* file;    // the same face for HarfBuzz alone
};

const LabelSet kEnglish{labels, "DejaVu Sans", kDejaVuSans};
const LabelSet kAccented{accentedLabels, "DejaVu Sans", kDejaVuSans};
const LabelSet kChinese{chineseLabels, "Noto Sans CJK SC", kNotoCJK};
const LabelSet kMixed{mixedLabels, "Noto Sans CJK SC", kNotoCJK};

void labelsCoreText(benchmark::State& state, const LabelSet& set) {
  System sys;
  if (!useCoreText(state, sys)) return;
  const std::vector<std::string>& all = set.labels();
  auto shapeAll = [&] {
    for (const std::string& l : all) {
      benchmark::DoNotOptimize(sys.Shape(Params{.Text = l, .Style = {.Family = set.family, .Size = 13}}));
    }
  };
  shapeAll();  // the fonts opened once, as the paragraph's benchmark does before timing
  const std::uint64_t before = allocations.load(std::memory_order_relaxed);
  for (auto _ : state) shapeAll();
  const auto shaped = state.iterations() * static_cast<std::int64_t>(all.size());
  state.SetItemsProcessed(shaped);
  state.counters["allocs/label"] =
      static_cast<double>(allocations.load(std::memory_order_relaxed) - before) / static_cast<double>(shaped);
}

// The same labels through the CoreText engine alone: the platform's objects (string,
// attributed string, line, runs) made, read and released, HarfBuzz under them, and no
// layout built. What lies between this and the whole layout is the layout's own work;
// what lies between this and HarfBuzz alone is the platform layer's.
void labelsEngineOnly(benchmark::State& state, const LabelSet& set) {
  auto made = newCoreText();
  if (!made) {
    state.SkipWithError(made.error().Message().c_str());
    return;
  }
  coreText& eng = **made;
  std::vector<std::u32string> runes;
  for (const std::string& l : set.labels()) runes.push_back(base::utf8::Decode(l));
  const Style style{.Family = set.family, .Size = 13};
  const std::vector<Span> none;
  auto shapeAll = [&] {
    for (const std::u32string& r : runes) {
      eng.resetScratch();
      benchmark::DoNotOptimize(eng.shape(r, style, none, 0, false, false));
    }
  };
  shapeAll();
  for (auto _ : state) shapeAll();
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(runes.size()));
}

void labelsHarfBuzzOnly(benchmark::State& state, const LabelSet& set) {
  RawHarfBuzz hb(13, set.file, set.family);
  if (!hb.ok()) {
    state.SkipWithError((std::string("no ") + set.family).c_str());
    return;
  }
  const std::vector<std::string>& all = set.labels();
  for (auto _ : state)
    for (const std::string& l : all) hb.shape(l);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(all.size()));
}

// Each set beside its floor, the same labels on the same face, and the engine between.
BENCHMARK_CAPTURE(labelsCoreText, English, kEnglish)->Apply(withMin);
BENCHMARK_CAPTURE(labelsEngineOnly, English, kEnglish)->Apply(withMin);
BENCHMARK_CAPTURE(labelsHarfBuzzOnly, English, kEnglish)->Apply(withMin);
BENCHMARK_CAPTURE(labelsCoreText, Accented, kAccented)->Apply(withMin);
BENCHMARK_CAPTURE(labelsEngineOnly, Accented, kAccented)->Apply(withMin);
BENCHMARK_CAPTURE(labelsHarfBuzzOnly, Accented, kAccented)->Apply(withMin);
BENCHMARK_CAPTURE(labelsCoreText, Chinese, kChinese)->Apply(withMin);
BENCHMARK_CAPTURE(labelsEngineOnly, Chinese, kChinese)->Apply(withMin);
BENCHMARK_CAPTURE(labelsHarfBuzzOnly, Chinese, kChinese)->Apply(withMin);
BENCHMARK_CAPTURE(labelsCoreText, Mixed, kMixed)->Apply(withMin);
BENCHMARK_CAPTURE(labelsEngineOnly, Mixed, kMixed)->Apply(withMin);
BENCHMARK_CAPTURE(labelsHarfBuzzOnly, Mixed, kMixed)->Apply(withMin);

}  // namespace
}  // namespace ruvi::text
