// The text half of the fluent element interface: the inherited text style (each
// setter stores its value and its bit in ts.set, Lang("") clears its bit; layout
// resolves the chain) and
// the line settings of a text element.
#include "ruvi/ui/core/engine.hpp"

namespace ruvi::ui {

// The name is copied into tsNames, apart from the values in ts, so the caller's view may end after
// the call. Unlike Lang, an empty name still sets the bit.
node* node::Font(std::string_view family) {
  tsNames.family.assign(family);
  ts.set |= tsFamily;
  return this;
}

node* node::FontSize(float size) {
  ts.size = size;
  ts.set |= tsSize;
  return this;
}

node* node::FontWeight(int w) {
  ts.weight = w;
  ts.set |= tsWeight;
  return this;
}

// Shares its field and bit with FontWeight, so the later call wins: Bold().FontWeight(300) ends at
// 300.
node* node::Bold() { return FontWeight(700); }

node* node::Italic() {
  ts.italic = true;
  ts.set |= tsItalic;
  return this;
}

node* node::TextColor(Color c) {
  ts.color = c;
  ts.set |= tsColor;
  return this;
}

node* node::LineHeight(float h) {
  ts.lineHeight = h;
  ts.fixedLine = false;
  ts.set |= tsLineHeight;
  return this;
}

// h is a height, not a factor; the text request divides it by the resolved font size, so 20 at
// size 16 becomes 1.25.
node* node::FixedLineHeight(float h) {
  ts.lineHeight = h;
  ts.fixedLine = true;
  ts.set |= tsLineHeight;
  return this;
}

node* node::TextAlign(Align a) {
  ts.align = a;
  ts.set |= tsAlign;
  return this;
}

// Resetting wavy makes a straight line win over an earlier WavyUnderline on the same node.
node* node::Underline() {
  ts.underline = true;
  ts.wavy = false;
  ts.set |= tsUnderline;
  return this;
}

node* node::WavyUnderline() {
  ts.underline = true;
  ts.wavy = true;
  ts.set |= tsUnderline;
  return this;
}

node* node::Strikethrough() {
  ts.strike = true;
  ts.set |= tsStrike;
  return this;
}

node* node::LetterSpacing(float s) {
  ts.spacing = s;
  ts.set |= tsSpacing;
  return this;
}

// Joins the list into one string, {"ss01", "kern=x"} becoming "ss01,kern=x", without checking the
// entries. An empty list stores "" and still sets the bit, which shuts out the features of the
// elements around it.
node* node::FontFeatures(std::span<const std::string_view> features) {
  std::string& f = tsNames.features;
  f.clear();
  for (size_t i = 0; i < features.size(); i++) {
    if (i) f += ',';
    f += features[i];
  }
  ts.set |= tsFeatures;
  return this;
}

node* node::DecorationColor(Color c) {
  ts.decoColor = c;
  ts.set |= tsDecoColor;
  return this;
}

node* node::DecorationThickness(float t) {
  ts.decoThick = t;
  ts.set |= tsDecoThick;
  return this;
}

node* node::TextBackground(Color c) {
  ts.background = c;
  ts.set |= tsBackground;
  return this;
}

node* node::SelectionColor(Color c) {
  ts.selection = c;
  ts.set |= tsSelection;
  return this;
}

node* node::Lang(std::string_view tag) {
  tsNames.lang.assign(tag);
  if (tag.empty())
    ts.set &= ~uint32_t{tsLang};
  else
    ts.set |= tsLang;
  return this;
}

node* node::MaxLines(int n) {
  maxLines = n;
  return this;
}

// Order matters with MaxLines: a later MaxLines(3) raises the limit to 3 while single stays true,
// whereas an earlier one is overwritten by 1.
node* node::SingleLine() {
  single = true;
  maxLines = 1;
  return this;
}

node* node::NoWrap() {
  noWrap = true;
  return this;
}

node* node::Ellipsis(std::string_view mark) {
  ellipsis.assign(mark);
  return this;
}

// ---- the Element forms ----

#define RUVI_UI_TEXT_SETTER(Name, Params, Args)  \
  Element Element::Name Params const {           \
    return apply([&](ui::node* rec) { rec->Name Args; }); \
  }
// Each use defines an Element method that passes its arguments to the node setter of the same name
// through apply and returns apply's Element for chaining.
RUVI_UI_TEXT_SETTER(Font, (std::string_view family), (family))
RUVI_UI_TEXT_SETTER(FontSize, (float size), (size))
RUVI_UI_TEXT_SETTER(FontWeight, (int w), (w))
RUVI_UI_TEXT_SETTER(Bold, (), ())
RUVI_UI_TEXT_SETTER(Italic, (), ())
RUVI_UI_TEXT_SETTER(TextColor, (Color c), (c))
RUVI_UI_TEXT_SETTER(LineHeight, (float h), (h))
RUVI_UI_TEXT_SETTER(FixedLineHeight, (float h), (h))
RUVI_UI_TEXT_SETTER(TextAlign, (Align a), (a))
RUVI_UI_TEXT_SETTER(Underline, (), ())
RUVI_UI_TEXT_SETTER(WavyUnderline, (), ())
RUVI_UI_TEXT_SETTER(Strikethrough, (), ())
RUVI_UI_TEXT_SETTER(LetterSpacing, (float s), (s))
RUVI_UI_TEXT_SETTER(DecorationColor, (Color c), (c))
RUVI_UI_TEXT_SETTER(DecorationThickness, (float t), (t))
RUVI_UI_TEXT_SETTER(TextBackground, (Color c), (c))
RUVI_UI_TEXT_SETTER(SelectionColor, (Color c), (c))
RUVI_UI_TEXT_SETTER(Lang, (std::string_view tag), (tag))
RUVI_UI_TEXT_SETTER(MaxLines, (int n), (n))
RUVI_UI_TEXT_SETTER(SingleLine, (), ())
RUVI_UI_TEXT_SETTER(NoWrap, (), ())
RUVI_UI_TEXT_SETTER(Ellipsis, (std::string_view mark), (mark))
#undef RUVI_UI_TEXT_SETTER

Element Element::FontFeatures(std::initializer_list<std::string_view> features) const {
  // The span only borrows the list's array, which lasts for the caller's full expression; the node
  // setter joins the entries into its own string.
  return apply([&](ui::node* n) { n->FontFeatures(std::span<const std::string_view>(features.begin(), features.size())); });
}

}  // namespace ruvi::ui
