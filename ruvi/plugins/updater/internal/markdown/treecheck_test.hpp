#pragma once
// Checks of what every parsed tree and its HTML promise, shared by the tests and
// the fuzz target: each returns an empty string when all holds, else what broke.
#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "ruvi/plugins/updater/internal/markdown/markdown.hpp"

namespace ruvi::updater::markdown::check {

struct Depths {
  int blocks = 0;   // nested quotes and list items
  int inlines = 0;  // nested emphasis and links
};

inline std::string inlines(const std::vector<Inline>& list, int depth, Depths& d) {
  if (!list.empty()) d.inlines = std::max(d.inlines, depth);
  for (std::size_t k = 0; k < list.size(); k++) {
    const Inline& in = list[k];
    if (k > 0 && in.Kind == markdown::Text && list[k - 1].Kind == markdown::Text) return "adjacent texts";
    if (in.Kind == Link && !SafeURL(in.URL)) return "unsafe link " + in.URL;
    if ((in.Kind == Emphasis || in.Kind == Strong) && in.Children.empty()) return "empty emphasis";
    if (in.Kind == Emphasis || in.Kind == Strong || in.Kind == Link) {
      if (auto p = inlines(in.Children, depth + 1, d); !p.empty()) return p;
    }
  }
  return "";
}

inline std::string blocks(const std::vector<Block>& list, int depth, Depths& d) {
  if (!list.empty()) d.blocks = std::max(d.blocks, depth);
  for (const Block& b : list) {
    if (b.Kind == Heading && (b.Level < 1 || b.Level > 6)) return "heading level";
    if (auto p = inlines(b.Inlines, 0, d); !p.empty()) return p;
    if (auto p = blocks(b.Blocks, depth + 1, d); !p.empty()) return p;
    for (const auto& item : b.Items) {
      if (auto p = blocks(item, depth + 1, d); !p.empty()) return p;
    }
  }
  return "";
}

// Every "<" of html opens one of the writer's fixed tags; a link's address is
// quoted and holds no quote.
inline std::string html(std::string_view h) {
  static const std::string_view tags[] = {
      "p", "/p", "br", "ul", "/ul", "ol", "/ol", "li", "/li", "blockquote", "/blockquote",
      "pre", "/pre", "code", "/code", "hr", "em", "/em", "strong", "/strong", "/a",
      "h1", "h2", "h3", "h4", "h5", "h6", "/h1", "/h2", "/h3", "/h4", "/h5", "/h6"};
  for (std::size_t p = h.find('<'); p != std::string_view::npos; p = h.find('<', p + 1)) {
    const std::size_t end = h.find('>', p);
    if (end == std::string_view::npos) return "unclosed tag";
    const std::string_view tag = h.substr(p + 1, end - p - 1);
    if (tag.starts_with("a href=\"")) {
      if (tag.size() < 9 || tag.back() != '"' || tag.substr(8, tag.size() - 9).find('"') != std::string_view::npos) {
        return "bad link tag";
      }
      continue;
    }
    if (std::find(std::begin(tags), std::end(tags), tag) == std::end(tags)) return "tag <" + std::string(tag) + ">";
  }
  return "";
}

}  // namespace ruvi::updater::markdown::check
