#pragma once
// The benchmarks' settings window: about 440 elements, 120 of them texts, in
// sections of rows inside a column inside a vertical scroll view. With looks, the
// sections and controls also get backgrounds, rounded borders and shadows.
#include <string>
#include <vector>

#include "ruvi/ui/core/engine.hpp"

namespace ruvi::ui {

inline const std::vector<std::string>& settingsLabels() {
  static const std::vector<std::string> l = [] {
    std::vector<std::string> v;
    for (int i = 0; i < 120; i++) v.push_back("Setting number " + std::to_string(i) + " of the window");
    return v;
  }();
  return l;
}

// Builds the window under the current parent and returns its scroll view.
inline node* settingsTree(context& c, bool looks) {
  const Color card = RGB(255, 255, 255), line = RGB(210, 212, 218), accent = RGB(40, 110, 240);
  node* scroll = c.newElement(kindBox)->Grow(1)->Padding(16);
  scroll->flags |= flagScrollY;
  scroll->Children([&] {
    node* col = c.newElement(kindBox)->Gap(12);
    col->Children([&] {
      int t = 0;
      for (int s = 0; s < 20; s++) {
        node* section = c.newElement(kindBox)->Gap(6)->Padding(8);
        if (looks) section->Background(card)->Border(1, line)->Radius(8)->Shadow(0, 1, 3, 0, RGBA(0, 0, 0, 40));
        section->Children([&] {
          c.newElement(kindText)->text = settingsLabels()[t++];
          for (int r = 0; r < 5; r++) {
            node* row = c.newElement(kindBox)->Row()->Gap(8);
            row->Children([&] {
              node* label = c.newElement(kindText)->Grow(1);
              label->text = settingsLabels()[t++];
              node* control = c.newElement(kindBox)->Row()->Padding(2)->Width(120);
              if (looks) control->Background(card)->Border(1, line)->Radius(6);
              control->Children([&] {
                node* knob = c.newElement(kindBox)->Size(20, 20)->MarginStart(4);
                if (looks) knob->Background(accent)->Radius(10)->Shadow(0, 1, 2, 0, RGBA(0, 0, 0, 60));
              });
            });
          }
        });
      }
    });
  });
  return scroll;
}

}  // namespace ruvi::ui
