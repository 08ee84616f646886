#pragma once
// Forms: the label column of a form, the texts under a field and the border of a
// text input by its state; and alignment of a container's children on their first
// text baselines. No builder declares a form, field or baseline container yet:
// code that does sets node::form, node::field and node::baselines.
#include <vector>

#include "ruvi/ui/core/rgba.hpp"
#include "ruvi/ui/core/node.hpp"
#include "ruvi/ui/core/theme.hpp"

namespace ruvi::text {
struct Line;
}

namespace ruvi::ui {

// The form record of one build pass, held by the form container.
struct formBuild {
  std::vector<node*> labels;  // the fields' labels, in field order
  bool aligned = false;       // the label column was computed in this pass

  // Gives every label the width of the widest (max-content), once per pass.
  void alignLabels();
};

// The parts of one field, held by the field element.
struct fieldParts {
  node* label = nullptr;
  node* content = nullptr;  // holds the control and the field's texts
  node* control = nullptr;  // may be none
};

// Sets box's border colour from field's state: danger when invalid, accent when
// focused in a focused window, else a hover tint; otherwise leaves it.
void inputBorder(const Theme& t, node* box, node* field);

// The first text line of n (none for invisible elements and elements without text).
const text::Line* firstLine(const node* n);
// The first baseline as a distance from n's top edge.
bool firstBaseline(const node* n, float& baseline);
// The first control box (top from n's top edge, height).
bool firstControl(const node* n, float& top, float& height);

}  // namespace ruvi::ui
