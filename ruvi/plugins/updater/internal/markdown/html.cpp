// The HTML writer. The page inserts the fragment unchanged, so this is what keeps
// release notes from injecting markup: only fixed tags are written and every text
// and address is escaped.
#include <algorithm>

#include "ruvi/plugins/updater/internal/markdown/markdown.hpp"

namespace ruvi::updater::markdown {

void escape(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: out += c;
    }
  }
}

namespace {

void writeInlines(std::string& out, const std::vector<Inline>& inlines) {
  for (const Inline& in : inlines) {
    switch (in.Kind) {
      case markdown::Text:
        escape(out, in.Text);
        break;
      case Code:
        out += "<code>";
        escape(out, in.Text);
        out += "</code>";
        break;
      case Emphasis:
        out += "<em>";
        writeInlines(out, in.Children);
        out += "</em>";
        break;
      case Strong:
        out += "<strong>";
        writeInlines(out, in.Children);
        out += "</strong>";
        break;
      case Link:
        out += "<a href=\"";
        escape(out, in.URL);
        out += "\">";
        writeInlines(out, in.Children);
        out += "</a>";
        break;
    }
  }
}

// Tight mode writes the paragraphs directly in a list item without <p>, with
// "<br>" before every one after the first of the same block list.
void writeBlocks(std::string& out, const std::vector<Block>& blocks, bool tight) {
  int paragraphs = 0;
  for (const Block& b : blocks) {
    switch (b.Kind) {
      case Paragraph:
        if (tight) {
          if (paragraphs > 0) out += "<br>";
          writeInlines(out, b.Inlines);
        } else {
          out += "<p>";
          writeInlines(out, b.Inlines);
          out += "</p>";
        }
        paragraphs++;
        break;
      case Heading: {
        // A tree built by hand may hold any level; the tag stays one of h1 to h6.
        const char level = static_cast<char>('0' + std::clamp(b.Level, 1, 6));
        out += "<h";
        out += level;
        out += '>';
        writeInlines(out, b.Inlines);
        out += "</h";
        out += level;
        out += '>';
        break;
      }
      case List:
        out += b.Ordered ? "<ol>" : "<ul>";
        for (const auto& item : b.Items) {
          out += "<li>";
          writeBlocks(out, item, true);
          out += "</li>";
        }
        out += b.Ordered ? "</ol>" : "</ul>";
        break;
      case Quote:
        out += "<blockquote>";
        writeBlocks(out, b.Blocks, false);
        out += "</blockquote>";
        break;
      case CodeBlock:
        out += "<pre><code>";
        escape(out, b.Text);
        out += "</code></pre>";
        break;
      case Rule:
        out += "<hr>";
        break;
    }
  }
}

}  // namespace

std::string HTML(const std::vector<Block>& blocks) {
  std::string out;
  writeBlocks(out, blocks, false);
  return out;
}

}  // namespace ruvi::updater::markdown
