#pragma once
// Typed evaluation in a page:
//
//   auto title = ruvi::EvalAs<std::string>(w->Page(), "document.title");
//   if (!title) log(title.error().Message());
#include <memory>
#include <string>

#include <nlohmann/json.hpp>

#include "base/context.hpp"
#include "base/error.hpp"
#include "ruvi/window.hpp"

namespace ruvi {

// A page operation on a window that shows native content.
extern const base::Sentinel errNotWebPage;  // "ruvi: the window shows Content, not a web page"

void from_json(const nlohmann::json& j, FindResult& r);

// Evaluates script in page (none, as Window::Page gives for native content, fails)
// and decodes its value into T; undefined gives the zero T. Waits for the page.
template <typename T>
base::Result<T> EvalAs(const std::shared_ptr<Page>& page, const std::string& script) {
  if (!page) return base::Fail(errNotWebPage);
  auto raw = page->evalJSON(base::Context::Background(), script);
  if (!raw) return base::Fail(raw.error());
  if (raw->empty()) return T{};
  try {
    return nlohmann::json::parse(*raw).get<T>();
  } catch (const nlohmann::json::exception& e) {
    return base::Fail(base::Errorf("ruvi: decoding the eval result: {}", e.what()));
  }
}

}  // namespace ruvi
