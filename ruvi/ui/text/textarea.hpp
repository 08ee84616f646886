#pragma once
// The text area of a multi-line editor. It lays the text out paragraph by
// paragraph and only where needed: each paragraph record caches its layout, the
// height index counts paragraphs never laid out with an estimated height, and the
// scroll position is anchored to a paragraph so that the view stays still while
// estimates turn into measured heights.
//
// Content coordinates measure y from the top of paragraph 0; a paragraph layout's
// offsets are characters of the paragraph without its line feed, with the
// composition inserted at the caret while it lies in that paragraph.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

#include "ruvi/internal/text/layout.hpp"
#include "ruvi/internal/text/system.hpp"
#include "ruvi/ui/text/editor.hpp"
#include "ruvi/ui/text/editor_index.hpp"

namespace ruvi::ui {

struct node;
struct Painter;

struct area {
  textEditor* ed = nullptr;  // the editor that owns this area
  text::System* sys = nullptr;  // shapes the paragraphs; taken from the engine at layout

  heights hs;
  text::Params params;  // what the cached layouts were made with
  uint64_t version = 0;  // the buffer version hs describes; 0: not synchronised
  text::Line line;       // one empty line in the current style
  double scroll = 0;
  int anchor = 0;
  double anchorOff = 0;
  double lastScroll = 0;
  bool reveal = true;
  int first = 0, last = 0;
  int laid = 0;  // paragraph records holding a layout
  float wrapped = 0;
  text::Params wrappedParams;
  uint64_t wrappedVersion = 0;
  std::string wrappedCompose;
  int wrappedLimit = 0;  // the line limit of that result (rope form)

  // Layouts are dropped beyond the visible range plus this many, keeping this many
  // paragraphs on each side.
  static constexpr int kSpare = 512, kKeep = 128;

  explicit area(textEditor* e) : ed(e) {}

  int count() const { return static_cast<int>(ed->buf.paras.size()); }

  // Brings the height index and est up to date with the text and the parameters.
  void sync(const text::Params& p);
  // Follows an edit of the buffer.
  void edited(const buffer::replaced& r);
  // p's layout, made or taken from the cache; none without a text system.
  std::shared_ptr<const text::Layout> paraLayout(int p);
  // Document offset i in p's layout, and back.
  int local(int p, int i) const;
  int global(int p, int k) const;
  struct caretBox {
    float x = 0;
    double y = 0;  // content coordinates
    float h = 0;
  };
  // The caret at document offset i, extra layout characters on (the caret inside
  // the composition).
  caretBox caretAt(int i, int extra);
  // The visual line holding document offset i.
  std::pair<int, int> lineEdges(int i);
  // The offset at content point (x, y): a document offset, or with virt one in the
  // text with the composition inserted.
  text::CaretPosition hitPosition(float x, double y, bool virt);
  // The same at a point of the editor's element.
  text::CaretPosition positionAt(float x, float y);
  text::CaretPosition documentPositionAt(float x, float y);
  void setScroll(double s);
  // The frame's placement in the content box w × h of element n.
  void layout(node* n, float w, float h);
  void place(double h, double mt, double mb);
  void forget();
  // Paints at the content origin (x, y).
  void paint(node* n, Painter& p, float x, float y);
  // The height of the whole text wrapped at width w; the rope form measures only
  // up to maxLines empty lines (no limit when maxLines ≤ 0).
  float wrappedHeight(node* n, float w, int maxLines);
  // The first line of paragraph 0, or the empty line.
  text::Line firstLine() const;

 private:
  bool synced = false;  // params and line hold a synchronisation's parameters
  // The composition's characters when it lies in paragraph p, else 0.
  int composeIn(int p) const;
  float heightOf(int p) const { return ed->buf.paras[static_cast<size_t>(p)].h; }
};

// Gives the editor a text area that will scroll the caret into view at its first
// layout; keeps an existing one.
area* makeArea(textEditor& ed);

}  // namespace ruvi::ui
