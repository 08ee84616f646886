#pragma once
// Release notes (the Markdown subset's blocks) as UI toolkit elements, rebuilt every
// frame inside the update window's notes panel.
#include <string>
#include <vector>

#include "ruvi/plugins/updater/internal/markdown/markdown.hpp"
#include "ruvi/ui/core/builders.hpp"
#include "ruvi/ui/core/theme.hpp"

namespace ruvi::updater::native {

// What every block of one notes view shares.
struct notesStyle {
  const ui::Theme* theme = nullptr;
  bool rtl = false;

  // Appends blocks one below the other; tight lists put no space between them.
  void blocks(ui::Context& ctx, const std::vector<markdown::Block>& bs, bool tight, int depth) const;
  // Appends one block's elements and returns the outer one.
  ui::Element block(ui::Context& ctx, const markdown::Block& b, int depth) const;
};

// Appends a column holding the notes, mirrored when they read right to left.
void notes(ui::Context& ctx, const ui::Theme& theme, const std::vector<markdown::Block>& bs);
// Whether the notes read right to left: their first letter decides.
bool rightToLeft(const std::vector<markdown::Block>& bs);
// A selectable rich text holding the inlines.
ui::Element paragraph(ui::Context& ctx, const ui::Theme& theme, const std::vector<markdown::Inline>& in);
// Appends the inlines' spans to the rich text being built.
void buildInlines(ui::Context& ctx, const ui::Theme& theme, const std::vector<markdown::Inline>& in);
// The bullet of an unordered list item at depth.
std::string bullet(int depth);
// The background of code: spans and blocks.
ui::Color codeBackground(const ui::Theme& theme);

}  // namespace ruvi::updater::native
