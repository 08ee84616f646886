#pragma once
// A test page behind a framework window: it answers CallAsyncFunction the way a
// browser page would for the scripts it knows.
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include "ruvi/testing/platformtest/window.hpp"
#include "ruvi/mainloop.hpp"
#include "ruvi/windowfixture_test.hpp"

namespace ruvi::testing {

// What the page's engine gives for a script: the JSON the wrapper returns
// ({"ok":...}), or an exception message when it does not compile.
struct PageScripts {
  std::map<std::string, std::string> expressions;  // script → answer when run as an expression
  std::map<std::string, std::string> bodies;       // script → answer when run as a function body
};

// The evaluated script inside one of the framework's wrappers, and whether the
// wrapper runs it as a function body; none for other text.
inline std::optional<std::pair<std::string, bool>> unwrapEval(std::string_view call) {
  constexpr std::string_view expr = "try{return JSON.stringify({ok:true,v:await(\n", exprEnd = "\n)})}";
  constexpr std::string_view body = "try{return JSON.stringify({ok:true,v:await(async()=>{\n", bodyEnd = "\n})()})}";
  for (auto [head, tail, isBody] : {std::tuple{body, bodyEnd, true}, std::tuple{expr, exprEnd, false}}) {
    if (!call.starts_with(head)) continue;
    auto end = call.rfind(tail);
    if (end == std::string_view::npos || end < head.size()) return std::nullopt;
    return std::pair{std::string(call.substr(head.size(), end - head.size())), isBody};
  }
  return std::nullopt;
}

// Installs the page on w's test window (main thread inside).
inline void ActAsPage(const std::shared_ptr<Window>& w, PageScripts scripts) {
  auto n = NativeOf(w);
  onMain([&] {
    n->page.asyncAnswer = [scripts](const std::string& call) -> platformtest::Answer<std::string> {
      auto inner = unwrapEval(call);
      if (!inner) return {"", base::Error("ReferenceError: not a framework call")};
      const auto& table = inner->second ? scripts.bodies : scripts.expressions;
      auto it = table.find(inner->first);
      if (it != table.end()) return {it->second, std::nullopt};
      if (!inner->second) return {"", base::Error("SyntaxError: Unexpected token")};
      return {R"({"ok":false,"e":"unknown script"})", std::nullopt};
    };
  });
}

// Native content that draws nothing: a window without a page.
class BlankContent : public Content {
 public:
  void AttachContent(const std::shared_ptr<surface::Conn>&) override {}
};

// Windows of the page tests are hidden, so that show events stay out of them.
class PageFixture : public WindowsFixture {
 protected:
  static std::shared_ptr<Window> open(WindowOptions o = {}) {
    o.Hidden = true;
    return NewWindow(std::move(o));
  }
};

}  // namespace ruvi::testing
