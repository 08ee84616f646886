/*
 * Places the overlay and its toolbar, paints translated text over the recognised blocks and feeds
 * a streamed translation into them. `open` starts an opening and raises `gen`; recognised blocks
 * then arrive through `showText` or `startInlineTranslation`, which return at once when their
 * number no longer matches. The translation worker does not write the view directly: it queues
 * small changes that check `gen` again before they run. `view` derives the covers afresh from
 * `blocks`, `trText` and `phase`, so setting those fields and calling `changed` is enough to
 * update the screen.
 */
#include "app/inline.hpp"

#include <algorithm>
#include <cmath>
#include <thread>

#include <re2/re2.h>

#include "app/main.hpp"
#include "app/style.hpp"
#include "app/translate.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "base/utf8.hpp"
#include "internal/core/lang.hpp"
#include "internal/core/llm.hpp"
#include "internal/platform/hook.hpp"
#include "ruvi/clipboard.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/ui/core/window_content.hpp"

namespace zindrel {

namespace ui = ruvi::ui;

namespace {

// The screenshot under the window as a bitmap (its pixels are opaque, so straight
// and premultiplied are the same bytes).
std::shared_ptr<ui::Bitmap> bitmapOf(const platform::RGBAImage& img) {
  ruvi::scene::SourceImage src;
  src.Fmt = ruvi::scene::SourceImage::RGBA;
  src.MaxX = img.Width();
  src.MaxY = img.Height();
  // Rows are packed without padding here. Copying row by row keeps this independent of how the
  // source image spaces its own rows.
  src.Stride = 4 * static_cast<int64_t>(img.Width());
  src.Pix.resize(static_cast<size_t>(src.Stride) * img.Height());
  for (int y = 0; y < img.Height(); y++) {
    // `At` takes the image's own coordinates, and a cropped image need not start at 0,0, hence the
    // offset by MinX and MinY.
    const uint8_t* row = img.At(img.MinX, img.MinY + y);
    std::copy(row, row + src.Stride, src.Pix.begin() + static_cast<std::ptrdiff_t>(y) * src.Stride);
  }
  return ui::NewBitmap(std::move(src));
}

// Drops the alpha, so a cover hides the original text under it completely.
ui::Color opaque(const platform::RGBA& c) { return ui::RGB(c.R, c.G, c.B); }

}  // namespace

// ---- placement, paragraphs and covers ----

std::pair<core::Rect, core::Rect> inlineLayout(const core::Rect& sel, const core::Rect& screen) {
  const double selRight = sel.X + sel.W, selBottom = sel.Y + sel.H;
  const double scrRight = screen.X + screen.W, scrBottom = screen.Y + screen.H;
  core::Rect bar{0, 0, kInlineBarW, kInlineBarH};
  // Right-aligned with the selection, then kept 8 points inside the display. A selection ending at
  // x = 300 on a display starting at 0 gives 300 - 350 = -50, raised to 8. The outer max wins on a
  // display too narrow for both margins.
  bar.X = std::max(screen.X + 8, std::min(selRight - kInlineBarW, scrRight - kInlineBarW - 8));
  // Below is preferred, then above, then inside the selection. On a display ending at y = 900, a
  // selection ending at 852 still has room (852 + 40 = 892) and the bar sits at 860; one ending at
  // 853 does not.
  if (selBottom + kInlineBarH + 8 <= scrBottom - 8) bar.Y = selBottom + 8;
  else if (sel.Y - kInlineBarH - 8 >= screen.Y + 8) bar.Y = sel.Y - kInlineBarH - 8;
  else bar.Y = selBottom - kInlineBarH - 8;
  // The frame is the smallest rectangle holding both selection and toolbar, cut to the display.
  // The window must span both because it draws both.
  const double x = std::max(std::min(sel.X, bar.X), screen.X);
  const double y = std::max(std::min(sel.Y, bar.Y), screen.Y);
  const double right = std::min(std::max(selRight, bar.X + kInlineBarW), scrRight);
  const double bottom = std::min(std::max(selBottom, bar.Y + kInlineBarH), scrBottom);
  return {bar, core::Rect{x, y, right - x, bottom - y}};
}

std::vector<std::string> paragraphs(const std::string& text) {
  std::vector<std::string> out;
  const std::string_view t = base::TrimSpace(text);
  auto keep = [&](std::string_view part) {
    part = base::TrimSpace(part);
    if (!part.empty()) out.emplace_back(part);
  };
  // `whole` and `m` point into `text`, so the match position can be had by subtracting pointers;
  // `keep` copies each part out before returning.
  const re2::StringPiece whole(t.data(), t.size());
  size_t from = 0;
  re2::StringPiece m;
  // The loop moves on only by the length of the match, so the pattern has to consume at least one
  // character.
  while (from <= t.size() && blankLineRE().Match(whole, from, t.size(), re2::RE2::UNANCHORED, &m, 1)) {
    const size_t at = static_cast<size_t>(m.data() - t.data());
    keep(t.substr(from, at - from));
    from = at + m.size();
  }
  // The rest after the last blank line, or the whole text when there was none.
  keep(t.substr(std::min(from, t.size())));
  return out;
}

std::vector<platform::Block> inlineView::covers() const {
  const std::vector<std::string> p = paragraphs(trText);
  const size_t n = blocks.size();
  if (p.empty() || n == 0) return {};
  // Paragraphs pair with blocks by index, which means nothing once the counts differ. Fewer
  // paragraphs than blocks is normal while streaming, so that merges only when done; more than
  // blocks merges at once, which also keeps `blocks[i]` below in range.
  if (p.size() > n || (phase == inlinePhase::done && p.size() != n)) {
    platform::Block merged = blocks[0];
    core::Rect acc = blocks[0].Rect;
    for (size_t i = 1; i < n; i++) {
      const platform::Block& b = blocks[i];
      // A block larger than everything before it sets the look of the whole.
      if (b.Rect.W * b.Rect.H > acc.W * acc.H) {
        merged.Bg = b.Bg;
        merged.Fg = b.Fg;
        merged.LineH = b.LineH;
      }
      acc = acc.Union(b.Rect);
    }
    merged.Rect = acc;
    merged.Text = base::Join(p, "\n\n");
    return {merged};
  }
  // Neighbouring blocks of one text size often measure a little apart; evening
  // them out keeps the translated text one size.
  std::vector<double> heights;
  // Taken from all blocks, not just those with a paragraph yet, so sizes do not shift as the
  // stream grows.
  heights.reserve(n);
  for (const auto& b : blocks) heights.push_back(b.LineH);
  std::sort(heights.begin(), heights.end());
  // The upper middle for an even count: heights 14, 15, 16 and 30 give 16 with a tolerance of 4,
  // so the first three become 16 and 30 stays.
  const double median = heights[n / 2];
  std::vector<platform::Block> out;
  out.reserve(p.size());
  for (size_t i = 0; i < p.size(); i++) {
    platform::Block c = blocks[i];
    c.Text = p[i];
    if (std::abs(c.LineH - median) < 0.25 * median) c.LineH = median;
    out.push_back(std::move(c));
  }
  return out;
}

// ---- fitting and painting one cover ----

coverFit fitCover(float lineH, float limit, const std::function<float(float size)>& height) {
  coverFit fit;
  // A line height of 20 starts at 15.6 and gets ceil(13.2) = 14 steps: the candidates run from
  // 15.6 down to 9.1, and 8.6 is the result when none fits.
  const float start = std::min(std::max(0.78f * lineH, 10.0f), 40.0f);
  const int steps = std::max(2, static_cast<int>(std::ceil((static_cast<double>(start) - 9) * 2)));
  // The smallest step whose text fits; steps when none does.
  int lo = 0, hi = steps;
  // Every step below `lo` was too tall, and `hi` either fitted or is the end mark. This holds only
  // if `height` does not grow as the size shrinks.
  while (lo < hi) {
    const int mid = static_cast<int>(static_cast<unsigned>(lo + hi) >> 1);
    fit.measured++;
    if (height(start - 0.5f * static_cast<float>(mid)) <= limit) hi = mid;
    else lo = mid + 1;
  }
  fit.size = start - 0.5f * static_cast<float>(lo);
  return fit;
}

void paintCover(ui::Painter& p, ui::Rect r, const platform::Block& b, ui::Rect area) {
  const float lineH = static_cast<float>(b.LineH);
  const ui::Rect pad{r.X - 3, r.Y - 2, r.W + 6, r.H + 4};
  // Text may run half a line over the padded block before the font shrinks further; the cover
  // grows to hold it. A block 16 high with line height 16 pads to 20 and allows 28.
  const float limit = pad.H + 0.5f * lineH;
  std::vector<ui::Span> runs(1);
  runs[0].Text = b.Text;
  runs[0].Color = opaque(b.Fg);
  const coverFit fit = fitCover(lineH, limit, [&](float size) {
    runs[0].Size = size;
    return p.MeasureText(pad.W, runs).second;
  });
  // The search leaves the last size it tried in `runs`, which need not be the one it chose, so the
  // size is set and the height measured again.
  runs[0].Size = fit.size;
  const float h = p.MeasureText(pad.W, runs).second;
  // Grows downwards only, and stops at the bottom of the drawing area; text beyond that is cut by
  // the clip.
  const float coverH = std::min(std::max(pad.H, h + 4), area.Y + area.H - pad.Y);
  const ui::Rect cover{pad.X, pad.Y, pad.W, coverH};
  p.Fill(cover, opaque(b.Bg), 3);
  // Text shorter than the padded block is centred in it; taller text starts at the top, since the
  // offset is never negative.
  p.Clip(cover, 3, [&] { p.RichText(pad.X, pad.Y + std::max(0.0f, (pad.H - h) / 2), pad.W, runs); });
}

// ---- the record ----

ui::Rect inlineView::local(const core::Rect& r) const {
  return {static_cast<float>(r.X - frame.X), static_cast<float>(r.Y - frame.Y), static_cast<float>(r.W),
          static_cast<float>(r.H)};
}

void inlineView::changed() {
  if (win) win->Invalidate();
}

void inlineView::post(std::function<void()> f) {
  if (!later) {
    f();
    return;
  }
  // Empty when no shared_ptr owns the view, as for one made on the stack; `f` is then queued
  // unguarded. Otherwise `f` is dropped if the view is gone by the time it runs.
  std::weak_ptr<inlineView> self = weak_from_this();
  if (self.expired()) {
    later(std::move(f));
    return;
  }
  later([self, f = std::move(f)] {
    if (self.lock()) f();
  });
}

int inlineView::open(const platform::Shot& shot, core::Rect s, bool ocr) {
  // Raised before anything else changes, so results still on their way for an earlier opening no
  // longer match.
  gen++;
  sel = s;
  ocrOnly = ocr;
  source.clear();
  // The order matters: the layout needs `sel`, and the crop below needs the new `frame`.
  std::tie(bar, frame) = inlineLayout(sel, shot.Frame());
  bg = bitmapOf(shot.Crop(frame));
  blocks.clear();
  phase = inlinePhase::recognising;
  errText.clear();
  trText.clear();
  provider.clear();
  original = false;
  copied = false;
  if (win) {
    win->SetBounds({static_cast<int>(frame.X), static_cast<int>(frame.Y), static_cast<int>(frame.W),
                    static_cast<int>(frame.H)});
    win->ShowInactive();
    changed();
  }
  visible = true;
  platform::SetPopupVisible(true);
  return gen;
}

void inlineView::close() {
  if (!visible) return;
  visible = false;
  // Makes late results of the closed opening stale. The guard above keeps a repeated close from
  // raising it again.
  gen++;
  if (win) win->Hide();
  bg.reset();
  blocks.clear();
  platform::SetPopupVisible(false);
}

void inlineView::showText(int g, std::vector<platform::Block> b, std::string text) {
  if (g != gen) return;
  blocks = std::move(b);
  source = std::move(text);
  phase = inlinePhase::done;
  // Suppresses the covers and makes the copy button take `source`, as there is no translation in
  // this mode.
  original = true;
  copied = true;
  if (auto st = ruvi::Clipboard.WriteText(source); !st) {
    base::Logf("[框选] 复制失败：{}", st.error().Message());
    copied = false;
  }
  changed();
}

std::shared_ptr<inlineView> newInlineView(overlayPrep prepare) {
  auto v = std::make_shared<inlineView>();
  // The view owns the window, and the window keeps these callbacks; a shared pointer in them would
  // be a cycle that frees neither.
  std::weak_ptr<inlineView> weak = v;
  v->win = ruvi::NewWindow({.Width = 400,
                            .Height = 300,
                            .Hidden = true,
                            .Frameless = true,
                            .DisableShadow = true,
                            .Panel = true,
                            .Content = ui::View([weak](ui::Context& ctx) {
                              if (auto s = weak.lock()) s->view(ctx);
                            })});
  v->win->OnClose([weak](ruvi::CloseEvent& e) {
    if (quitting.load()) return;
    // The overlay is made once and reused: a close request only hides it.
    e.PreventDefault();
    if (auto s = weak.lock()) s->close();
  });
  if (prepare) prepare(v->win->NativeHandle());
  // Translation workers hold copies of this function, so it must not keep the window alive. Once
  // the window is gone, queued functions are dropped.
  v->later = [w = std::weak_ptr<ruvi::Window>(v->win)](std::function<void()> f) {
    if (auto win = w.lock()) win->Update(std::move(f));
  };
  return v;
}

// ---- the view ----

void inlineView::view(ui::Context& ctx) {
  const palette pal = paletteFor(*ctx.Theme());
  ctx.Root().Background(ui::RGB(0, 0, 0));
  ui::Box(ctx).Fill().Draw([this, pal](ui::Painter& p, ui::Rect box) {
    if (bg) p.Image(bg, box, 2);
    if (!original) {
      for (const auto& c : covers()) paintCover(p, local(c.Rect), c, box);
    }
    // The outline marks the selection while there is nothing to read yet; the first streamed text
    // removes it.
    if (phase == inlinePhase::recognising || (phase == inlinePhase::translating && trText.empty())) {
      const ui::Rect s = local(sel);
      p.Stroke({s.X + 1, s.Y + 1, s.W - 2, s.H - 2}, pal.accent, 0, 2);
    }
  });
  ui::Row(ctx)
      .Absolute()
      .Left(static_cast<float>(bar.X - frame.X))
      .Top(static_cast<float>(bar.Y - frame.Y))
      .Width(static_cast<float>(kInlineBarW))
      .Height(static_cast<float>(kInlineBarH))
      .PaddingX(10)
      .Gap(4)
      .AlignItems(ui::AlignCenter)
      .Radius(8)
      .Background(pal.card)
      .Border(1, pal.separator)
      .Children([&] { toolbar(ctx, pal); });
}

void inlineView::status(ui::Context& ctx, const palette& pal) {
  auto line = [&](std::string_view text, float size, ui::Color c) {
    return ui::Text(ctx, text).FontSize(size).TextColor(c).SingleLine();
  };
  auto badge = [&](std::string_view name, ui::Color c) {
    ui::Icon(ctx, icon(name)).FontSize(12).TextColor(c);
  };
  // The order of the cases counts: a failure shows even if some text had arrived, and the last
  // case also covers a translation that is still streaming.
  if (phase == inlinePhase::failed) {
    badge("triangle-alert", pal.danger);
    line(errText, 11.5f, pal.danger).Grow(1).MinWidth(0);
  } else if (phase == inlinePhase::recognising || (phase == inlinePhase::translating && trText.empty())) {
    ui::Spinner(ctx).Size(12, 12);
    line(phase == inlinePhase::recognising ? "正在识别…" : "正在翻译…", 11.5f, pal.secondary);
  } else if (ocrOnly) {
    badge("circle-check", pal.success);
    line(fmt::format("已识别 {} 个字", base::utf8::RuneCount(source)), 11.5f, pal.secondary);
  } else {
    line(provider, 11, pal.tertiary).Grow(1).MinWidth(0);
  }
}

void inlineView::button(ui::Context& ctx, const palette& pal, const char* key, const std::string& label,
                        const std::function<void()>& action) {
  // The key stays the same while the label changes, for example when the copy button turns to
  // "已复制".
  ctx.Key(key);
  ui::Element b = ui::ButtonBase(ctx).Height(22).PaddingX(7).Radius(5).Label(label);
  buttonFX(b, ui::Color{}, pal.fill);
  b.Children([&] { ui::Text(ctx, label).FontSize(11.5f).TextColor(pal.secondary).SingleLine(); });
  // The action runs in the middle of building the view, so one that closes the overlay has to go
  // through `post`.
  if (b.Clicked()) {
    action();
    changed();
  }
}

void inlineView::toolbar(ui::Context& ctx, const palette& pal) {
  ui::Row(ctx).Gap(6).AlignItems(ui::AlignCenter).Grow(1).MinWidth(0).Children([&] { status(ctx, pal); });
  if (!trText.empty() && !ocrOnly) {
    button(ctx, pal, "original", original ? "看译文" : "看原文", [this] {
      original = !original;
      // The clipboard may hold the other text, so the button offers to copy again.
      copied = false;
    });
  }
  if (phase == inlinePhase::done) {
    button(ctx, pal, "copy", copied ? "已复制" : original ? "复制原文" : "复制", [this] {
      // Joins the trimmed paragraphs, so the copy has exactly one blank line between them however
      // the translator spaced them.
      const std::string text = original ? source : base::Join(paragraphs(trText), "\n\n");
      auto st = ruvi::Clipboard.WriteText(text);
      if (!st) base::Logf("[框选] 复制失败：{}", st.error().Message());
      copied = st.has_value();
    });
  }
  if (!ocrOnly && phase == inlinePhase::done && onLive) {
    button(ctx, pal, "live", "持续翻译", [this] {
      // Copied now, because `sel` may have changed by the time the queued step runs. The overlay
      // closes before live translation starts.
      const core::Rect region = sel;
      post([this, region] {
        close();
        if (onLive) onLive(region);
      });
    });
  }
  button(ctx, pal, "close", "关闭", [this] { post([this] { close(); }); });
}

// ---- translating the blocks ----

void startInlineTranslation(const std::shared_ptr<inlineView>& v, int g, std::vector<platform::Block> blocks,
                            std::string text, const std::string& targetLang, inlineTranslator tr) {
  if (v->gen != g) return;  // closed or reopened meanwhile
  v->blocks = std::move(blocks);
  v->source = text;
  v->phase = inlinePhase::translating;
  v->changed();
  auto [src, tgt] = core::TranslateLangs(text, targetLang);
  core::TranslateRequest req{.Text = text, .Context = {}, .SourceLang = src, .TargetLang = tgt};
  if (tr.cached) {
    if (auto hit = tr.cached(req)) {
      v->phase = inlinePhase::done;
      v->trText = hit->text;
      v->provider = hit->provider;
      return;
    }
  }
  v->provider = tr.pending;
  // Taken only after a cache miss: a hit returns above without ending the previous request.
  base::Context ctx = tr.requestContext ? tr.requestContext() : workers().context();
  // Every change reaches the overlay on the main thread, and only while it still
  // shows the opening it was started for.
  auto update = [weak = std::weak_ptr<inlineView>(v), later = v->later, g](std::function<void(inlineView&)> change) {
    auto step = [weak, g, change = std::move(change)] {
      auto s = weak.lock();
      if (!s || s->gen != g) return;
      change(*s);
      s->changed();
    };
    if (later) later(std::move(step));
    else ruvi::postMain(std::move(step));  // no window: still only on the main thread
  };
  auto work = [update, ctx, req, run = tr.run, pending = tr.pending] {
    // The view's `trText` belongs to the main thread, so the worker cannot read it back if the
    // stream is cut.
    std::string streamed;  // this worker's own copy of what arrived
    auto result = run(ctx, req, [&](const std::string& piece) {
      streamed += piece;
      update([piece](inlineView& s) { s.trText += piece; });
    });
    if (result) {
      // The finished text replaces the streamed pieces instead of adding to them.
      update([r = *result](inlineView& s) {
        s.phase = inlinePhase::done;
        s.trText = r.text;
        s.provider = r.provider;
      });
      return;
    }
    const base::Error& err = result.error();
    if (err.Is(base::ErrCanceled)) return;  // a newer request took over
    // With nothing streamed, an incomplete answer is reported as a failure like other errors.
    if (err.Is(core::ErrIncomplete) && !streamed.empty()) {
      // A stream cut short: what arrived is the translation (the translator
      // caches none of it).
      update([streamed, pending](inlineView& s) {
        s.phase = inlinePhase::done;
        s.trText = streamed;
        s.provider = pending;
      });
      return;
    }
    base::Logf("框选翻译失败：{}", err.Message());
    update([msg = err.Message()](inlineView& s) {
      s.phase = inlinePhase::failed;
      s.errText = "翻译失败：" + msg;
    });
  };
  if (tr.spawn) tr.spawn(std::move(work));
  else goWorker("inline translation", std::move(work));
}

}  // namespace zindrel

namespace zindrel {

void zindrel::startInlineTranslation(int gen, std::vector<platform::Block> blocks, std::string text) {
  if (!inline_) return;
  // The type needs its full name because the member function `translator` hides it here. Each
  // callback below keeps its own copy, so the worker does not depend on this call's locals.
  const ::zindrel::translator t = translator();
  // `spawn` stays empty, so the work goes to `goWorker`.
  inlineTranslator tr;
  tr.cached = [t](const core::TranslateRequest& req) -> std::optional<inlineTranslation> {
    auto hit = t.cached(req);
    if (!hit) return std::nullopt;
    return inlineTranslation{hit->text, hit->provider};
  };
  tr.pending = t.provider();
  tr.requestContext = [] { return app().requestContext(); };
  tr.run = [t](base::Context ctx, const core::TranslateRequest& req,
               std::function<void(const std::string&)> piece) -> base::Result<inlineTranslation> {
    // Each piece becomes an owned string, since it is passed on to a step that runs later on
    // another thread.
    auto [out, st] = t.run(ctx, [&](std::string_view d) { piece(std::string(d)); }, req);
    // A cut stream's error goes through: the overlay keeps what streamed.
    if (!st) return base::Fail(st.error());
    return inlineTranslation{std::move(out.text), std::move(out.provider)};
  };
  ::zindrel::startInlineTranslation(inline_, gen, std::move(blocks), std::move(text), snapshot().first.TargetLang,
                                    std::move(tr));
}

}  // namespace zindrel
