// Products of a page: finding text, capturing the page as PNG and printing it to PDF.
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/jsonwrite.hpp"
#include "ruvi/internal/platform/errors.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/page.hpp"
#include "ruvi/window.hpp"

namespace ruvi {
namespace {

using bytesAnswer = std::pair<platform::Bytes, std::optional<base::Error>>;

// Runs start with the native window on the main thread and waits for the answer it
// hands to done. When the step did not run (the window is gone, or the loop has
// stopped) nothing will answer: the window counts as destroyed at once.
base::Result<std::vector<std::uint8_t>> awaitBytes(
    Window& w, const std::function<void(platform::Window&, std::function<void(platform::Bytes, std::optional<base::Error>)>)>& start) {
  auto h = newHandover<bytesAnswer>();
  bool started = false;
  w.do_([&](platform::Window& n) {
    started = true;
    start(n, [h](platform::Bytes b, std::optional<base::Error> err) { deliver(h, bytesAnswer{std::move(b), std::move(err)}); });
  });
  if (!started || w.IsDestroyed()) return base::Fail(platform::ErrWindowDestroyed);
  auto [bytes, err] = await(h);
  if (err) return base::Fail(*err);
  return std::move(bytes);
}

}  // namespace

void from_json(const nlohmann::json& j, FindResult& r) {
  if (j.is_null()) return;
  if (!j.is_object()) throw nlohmann::json::type_error::create(302, "a find result is an object", &j);
  if (auto it = j.find("matches"); it != j.end()) it->get_to(r.Matches);
  if (auto it = j.find("active"); it != j.end()) it->get_to(r.Active);
}

std::string findScript(const std::string& text, bool matchCase, bool backward, bool next) {
  base::JSONWriter opts;  // members sorted by name
  opts.BeginObject();
  opts.Key("backward");
  opts.Bool(backward);
  opts.Key("matchCase");
  opts.Bool(matchCase);
  opts.Key("next");
  opts.Bool(next);
  opts.EndObject();
  std::string out = "window.__ruvi.find(";
  base::AppendJSONString(out, text);
  return out.append(", ").append(opts.Take()).append(")");
}

base::Result<FindResult> Page::FindInPage(const std::string& text, FindOptions opts) {
  auto r = EvalAs<FindResult>(w_->Page(), findScript(text, opts.MatchCase, opts.Backward, opts.FindNext));
  if (!r) return base::Fail(base::Wrapf(r.error(), "ruvi: finding in the page: {}", r.error().Message()));
  return r;
}

void Page::StopFindInPage() {
  w_->page([](platform::Window& n) { n.Eval("window.__ruvi && window.__ruvi.stopFind()"); });
}

base::Result<std::vector<std::uint8_t>> Window::CapturePage() {
  if (content) return captureContent();
  return awaitBytes(*this, [](platform::Window& n, auto done) { n.CapturePage(std::move(done)); });
}

base::Result<std::vector<std::uint8_t>> Page::PrintToPDF(const PDFOptions& opts) {
  if (w_->content) return base::Fail(errNotWebPage);
  platform::PDFOptions po{.Landscape = opts.Landscape,
                          .PageWidth = opts.PageSize.Width,
                          .PageHeight = opts.PageSize.Height,
                          .Background = opts.Background};
  if (!(po.PageWidth > 0) || !(po.PageHeight > 0)) po.PageWidth = 8.5, po.PageHeight = 11;  // US Letter
  Margins m = opts.Margins.value_or(Margins{0.4, 0.4, 0.4, 0.4});
  po.MarginTop = m.Top, po.MarginRight = m.Right, po.MarginBottom = m.Bottom, po.MarginLeft = m.Left;
  return awaitBytes(*w_, [&po](platform::Window& n, auto done) { n.PrintToPDF(po, std::move(done)); });
}

}  // namespace ruvi
