// The logical lines of a text area as the application sees them: from the area's
// height index once it has measured its lines, else every line one line high.
#include <algorithm>
#include <cmath>

#include "ruvi/ui/text/editor.hpp"
#include "ruvi/ui/text/textarea.hpp"
#include "ruvi/ui/text/textranges.hpp"

namespace ruvi::ui {

namespace {

// The editor's text area when it has measured its lines, brought up to date with
// the text first (with the parameters of its last layout).
area* usableArea(textEditor* ed) {
  if (!ed || !ed->area || !(ed->area->line.Height > 0)) return nullptr;
  area* a = ed->area;
  if (a->version != ed->buf.version || a->hs.measured.size() != static_cast<size_t>(a->count()) + 1)
    a->sync(a->params);
  return a;
}

}  // namespace

float TextLines::lineHeight() const {
  if (editor && editor->area && editor->area->line.Height > 0) return editor->area->line.Height;
  if (editor && editor->layout && !editor->layout->Lines.empty()) return editor->layout->Lines[0].Height;
  return 18;
}

int TextLines::Count() const { return editor ? editor->buf.para(editor->buf.n) + 1 : 0; }

float TextLines::Top(int i) const {
  if (area* a = usableArea(editor)) {
    const int last = static_cast<int>(a->hs.measured.size()) - 1;
    i = std::clamp(i, 0, std::max(0, std::min(Count(), last)));
    return static_cast<float>(a->hs.top(i));
  }
  return lineHeight() * static_cast<float>(i);
}

int TextLines::At(float y) const {
  if (area* a = usableArea(editor)) return a->hs.at(std::max(0.0, static_cast<double>(y)));
  const int n = Count();
  if (n == 0) return 0;
  const float q = std::trunc(y / lineHeight());
  if (!(q > 0)) return 0;
  return q >= static_cast<float>(n - 1) ? n - 1 : static_cast<int>(q);
}

std::vector<int>& TextLines::AppendRows(std::vector<int>& dst, int i) const {
  area* a = usableArea(editor);
  std::shared_ptr<const text::Layout> l = a && i >= 0 && i < Count() ? a->paraLayout(i) : nullptr;
  if (!l || l->Lines.empty()) {
    dst.push_back(0);
    return dst;
  }
  // Rows start at layout offsets; the area maps them to text offsets, so that a
  // composition shown inside the line is not counted.
  const int start = editor->buf.start(i);
  for (const text::Line& row : l->Lines) dst.push_back(a->global(i, row.Start) - start);
  return dst;
}

}  // namespace ruvi::ui
