#pragma once
// A vocabulary book over a temporary folder with a clock moved by hand, in a fixed
// time zone, for the tests of the vocabulary window.
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "internal/core/placetest.hpp"
#include "app/views_test.hpp"
#include "app/vocab_view.hpp"
#include "internal/core/storetest.hpp"
#include "internal/core/vocab.hpp"

namespace zindrel::vocabtest {

// Monday 2026-03-02, 09:30 in UTC+8.
inline core::Time StartTime() { return core::Time::Date(2026, 3, 2, 9, 30, 0, 0, 8 * 3600); }

struct Book {
  core::storetest::ScopedTZ tz{"CST-8"};
  core::storetest::FakeClock clock{StartTime()};
  core::storetest::TempDir dir;
  std::shared_ptr<core::Vocab> vocab;
  int sentences = 0;

  Book() {
    vocab = core::OpenVocab(dir / "vocab.json");
    vocab->SetNow(clock.AsClock());
  }

  // Records word count times, each in a sentence of its own, a minute apart; the
  // last sentence is last (when given).
  void Add(std::string_view word, int count = 1, std::string_view lang = "en", std::string last = "") {
    for (int i = 0; i < count; ++i) {
      clock.Advance(core::kMinute);
      core::Lookup l;
      l.Sentence = (i == count - 1 && !last.empty()) ? last : fmt::format("sentence {}", ++sentences);
      vocab->Record(lang, word, "", "", l);
    }
  }

  // A view over this book on page p, going by the book's clock.
  std::unique_ptr<vocabView> View(std::string_view p = "all") {
    auto v = std::make_unique<vocabView>();
    v->vocab = vocab;
    v->page = p;
    return v;
  }
};

inline std::vector<std::string> Words(const std::vector<core::VocabEntry>& es) {
  std::vector<std::string> out;
  for (const auto& e : es) out.push_back(e.Word);
  return out;
}

// The vocabulary window's view in a test window: v, over a book, outlives the
// window it draws in.
class bookWindow : public viewtest::ViewWindow {
 protected:
  std::shared_ptr<vocabView> v;

  void SetUp() override {
    ViewWindow::SetUp();
    init();
  }
  void TearDown() override {
    ViewWindow::TearDown();
    v.reset();
  }
  // A fresh v over b, made ready by prepare (its page), drawn by view (v's own when
  // none) in a window opened with o.
  void openOver(Book& b, const viewtest::viewOptions& o, const std::function<void(vocabView&)>& prepare,
                std::function<void(ui::Context&)> view = nullptr) {
    v = std::make_shared<vocabView>();
    v->vocab = b.vocab;
    prepare(*v);
    if (!view) view = [this](ui::Context& ctx) { v->view(ctx); };
    openView(std::move(view), o);
    ruvi::onMain([&] { v->win = w; });
  }
};

}  // namespace zindrel::vocabtest
