// The logical lines of a text area as the application sees them. Until the area
// measures its lines, every line counts as one line of the editor's height.
#include <algorithm>
#include <cmath>

#include "ruvi/ui/editor.hpp"
#include "ruvi/ui/textranges.hpp"

namespace ruvi::ui {

float TextLines::lineHeight() const {
  if (editor && editor->layout && !editor->layout->Lines.empty()) return editor->layout->Lines[0].Height;
  return 18;
}

int TextLines::Count() const { return editor ? editor->buf.para(editor->buf.n) + 1 : 0; }

float TextLines::Top(int i) const { return lineHeight() * static_cast<float>(i); }

int TextLines::At(float y) const {
  const int n = Count();
  if (n == 0) return 0;
  const float q = std::trunc(y / lineHeight());
  if (!(q > 0)) return 0;
  return q >= static_cast<float>(n - 1) ? n - 1 : static_cast<int>(q);
}

std::vector<int>& TextLines::AppendRows(std::vector<int>& dst, int) const {
  dst.push_back(0);
  return dst;
}

}  // namespace ruvi::ui
