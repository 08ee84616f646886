// Forms: the label column, the description and error texts of a field, and the
// border colour of a text input by its state.
#include "ruvi/ui/layout/forms.hpp"

#include <algorithm>

#include "ruvi/ui/core/engine.hpp"
#include "ruvi/ui/layout/layout.hpp"

namespace ruvi::ui {

void formBuild::alignLabels() {
  if (aligned) return;
  aligned = true;
  float w = 0;
  for (node* l : labels) w = std::max(w, intrinsic(l, true));
  for (node* l : labels) l->width = {w, unitPoints};
}

void alignLabels(node* n) { n->form->alignLabels(); }

node* node::fieldText(std::string_view t, Color color) {
  if (!field) return this;
  if (node* content = field->content) {
    content->Children([&] {
      node* e = c->newElement(kindText);
      e->text.assign(t);
      e->ts.color = color;
      e->ts.size = c->theme->Rem(1) - 1;  // an unset font size counts as its default
      e->ts.set |= tsColor | tsSize;
    });
  }
  return field->control ? field->control : this;
}

namespace {

// Adds a line to the receiver's description.
void describe(node* r, std::string_view t) {
  if (!r->description.empty()) r->description += '\n';
  r->description.append(t);
}

}  // namespace

node* node::Description(std::string_view t) {
  if (!t.empty()) describe(fieldText(t, c->theme->TextMuted), t);
  return this;
}

node* node::Error(std::string_view t) {
  if (t.empty()) return this;
  node* r = fieldText(t, c->theme->Danger);
  describe(r, t);
  r->invalid = true;
  return this;
}

void inputBorder(const Theme& t, node* box, node* field) {
  engine& e = *box->c->rt;
  if (field->invalid) {
    box->borderC = t.Danger;
  } else if (field->id == e.focused && e.windowFocus()) {
    box->borderC = t.Accent;
  } else if (std::find(e.hover.begin(), e.hover.end(), box->id) != e.hover.end()) {
    box->borderC = t.Border.Mix(t.Text, 0.25f);
  }
}

}  // namespace ruvi::ui
