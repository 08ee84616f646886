#pragma once
// Test support for the fluent setters of Element: every setter called on the zero
// Element and on an Element of an earlier pass must change nothing and answer the
// zero Element.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "ruvi/ui/testing/hosttest.hpp"

namespace ruvi::ui::testing {

using setter = std::function<Element(const Element&)>;

// Runs view on a fresh box of a one-pass frame.
inline void onBox(const std::function<void(node*)>& view) {
  testWindow w;
  w.frame([&](Context&) { view(w.c().newElement(kindBox)); });
}

// Calls each setter on the zero Element and on a stale one, whose slot holds a
// fresh box of the current pass; then runs then_ on that box (which must be
// untouched) inside the pass.
inline void expectDeadHandlesIgnored(const std::vector<setter>& setters,
                                     const std::function<void(testWindow&, node*)>& then_) {
  testWindow w;
  Element stale;
  w.frame([&](Context&) { stale = w.e->wrapElement(w.c().newElement(kindBox)); });
  w.frame([&](Context&) {
    node* n = w.c().newElement(kindBox);
    for (const setter& s : setters) {
      EXPECT_EQ(s(Element()).owner, nullptr);
      EXPECT_EQ(s(stale).owner, nullptr);
    }
    then_(w, n);
  });
}

}  // namespace ruvi::ui::testing
