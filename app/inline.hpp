#pragma once
// The in-place translation overlay: one long-lived borderless window laid over a
// region the user dragged. It shows the screenshot taken just before and paints,
// over each recognised text block, an opaque cover in the block's own background
// colour with the translation in the block's own text colour, sized to fit; a small
// toolbar beside the region shows progress, the translator or the error, and
// buttons to see the original, copy, switch to live translation and close. The
// recognise-and-copy mode uses the same overlay without covers.
//
// Everything here runs on the main thread. Work started for one opening carries
// the generation `open` returned and is dropped once `gen` has moved on.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.hpp"
#include "base/error.hpp"
#include "internal/core/prompts.hpp"
#include "internal/core/settings.hpp"
#include "internal/platform/layout.hpp"
#include "internal/platform/region.hpp"
#include "internal/platform/selection.hpp"
#include "ruvi/ui/paint/bitmap.hpp"
#include "ruvi/ui/core/builders.hpp"
#include "ruvi/window.hpp"

namespace zindrel {

struct palette;

enum class inlinePhase : int {
  recognising = 0,
  translating = 1,
  done = 2,
  failed = 3,
};

// The toolbar's size in points.
inline constexpr double kInlineBarW = 350, kInlineBarH = 32;

class inlineView : public std::enable_shared_from_this<inlineView> {
 public:
  std::shared_ptr<ruvi::Window> win;
  // Runs a function on the main thread after the current pass, then redraws: the
  // window's Update.
  std::function<void(std::function<void()>)> later;
  bool visible = false;
  int gen = 0;
  core::Rect frame;  // the window, screen points
  core::Rect sel;    // the selected region, screen points
  core::Rect bar;    // the toolbar, screen points (always 350 × 32)
  std::shared_ptr<ruvi::ui::Bitmap> bg;  // the screenshot under frame; none while closed
  std::vector<platform::Block> blocks;
  std::string source;  // the block texts joined by blank lines
  bool ocrOnly = false;
  inlinePhase phase = inlinePhase::recognising;
  std::string errText;
  std::string trText;  // grows while the translation streams
  std::string provider;
  bool original = false;  // the untranslated screen is shown: no covers
  bool copied = false;    // the copy button reads "已复制"
  std::function<void(core::Rect)> onLive;

  // Starts a new overlay on sel over shot (a screenshot of the display holding
  // sel); returns the new generation.
  int open(const platform::Shot& shot, core::Rect sel, bool ocrOnly);
  // Hides the overlay; nothing when it is not visible.
  void close();
  // The end of recognise-and-copy: the text goes to the clipboard.
  void showText(int gen, std::vector<platform::Block> blocks, std::string text);
  // The covers to paint now, recomputed from the fields on every call.
  std::vector<platform::Block> covers() const;
  void view(ruvi::ui::Context& ctx);
  void toolbar(ruvi::ui::Context& ctx, const palette& pal);

  // Redraws the window when there is one.
  void changed();
  // A screen rectangle in the window's coordinates.
  ruvi::ui::Rect local(const core::Rect& r) const;
  // f through later, or at once without a window.
  void post(std::function<void()> f);

 private:
  void status(ruvi::ui::Context& ctx, const palette& pal);
  void button(ruvi::ui::Context& ctx, const palette& pal, const char* key, const std::string& label,
              const std::function<void()>& action);
};

// Makes a native window a screen overlay (platform::PrepareOverlay in the program).
using overlayPrep = std::function<void(platform::WindowHandle)>;

// The overlay with its window: made hidden, frameless, without shadow, as a panel;
// a close request hides the overlay unless the application is quitting, and then
// the window really closes.
std::shared_ptr<inlineView> newInlineView(overlayPrep prepare = platform::PrepareOverlay);

// The toolbar's rectangle and the window frame for a selection on a display.
std::pair<core::Rect, core::Rect> inlineLayout(const core::Rect& sel, const core::Rect& screen);

// A translation split at blank lines, each paragraph trimmed, empty ones dropped.
std::vector<std::string> paragraphs(const std::string& text);

// The font size a cover's text is drawn at: the largest half-point step from
// min(max(0.78 × lineH, 10), 40) down whose text is at most limit high (height
// measures it at a size); when none is, the step below the last one (at most 9), unmeasured.
struct coverFit {
  float size = 0;
  int measured = 0;  // measurements the search made
};
coverFit fitCover(float lineH, float limit, const std::function<float(float size)>& height);

// Paints one cover: block b at r (window points) inside the drawing area.
void paintCover(ruvi::ui::Painter& p, ruvi::ui::Rect r, const platform::Block& b, ruvi::ui::Rect area);

// What the in-place translation takes from the controller's translator and its
// request slot.
struct inlineTranslation {
  std::string text, provider;
};
struct inlineTranslator {
  // The cached translation of a request, if any.
  std::function<std::optional<inlineTranslation>(const core::TranslateRequest&)> cached;
  // The translator's name while it runs (the model's name when a model
  // translates, else empty).
  std::string pending;
  // A fresh request context that ends the previous request.
  std::function<base::Context()> requestContext;
  // Translates, calling piece with every streamed piece; a cancelled context ends
  // it with the context's error.
  std::function<base::Result<inlineTranslation>(base::Context, const core::TranslateRequest&,
                                                std::function<void(const std::string&)> piece)>
      run;
  // Starts a worker (a detached thread in the program).
  std::function<void(std::function<void()>)> spawn;
};

// Translates the recognised blocks into the overlay opened as generation gen,
// streaming into its covers; targetLang is the settings' target language.
void startInlineTranslation(const std::shared_ptr<inlineView>& v, int gen, std::vector<platform::Block> blocks,
                            std::string text, const std::string& targetLang, inlineTranslator tr);

}  // namespace zindrel
