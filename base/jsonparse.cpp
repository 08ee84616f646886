#include "base/jsonparse.hpp"

#include <new>

namespace base {

constinit const Sentinel ErrJSONTooLong("JSON text too long");
constinit const Sentinel ErrJSONTooDeep("JSON nested too deeply");
constinit const Sentinel ErrJSONTooMany("JSON holds too many values");

namespace jsonparse {

std::string ParserMessage(std::string_view what) {
  if (what.starts_with('[')) {
    if (auto close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return std::string(what.substr(0, what.find("; last read: ")));
}

Error TooLong(std::size_t maxBytes) {
  return Wrapf(ErrJSONTooLong, "JSON text longer than {} bytes", maxBytes);
}

}  // namespace jsonparse

namespace {

using json = nlohmann::json;

// The tree builders are nlohmann's own, the ones its parse uses; the parse's last
// steps are repeated as it takes them: an error leaves a discarded value, and a top
// value the callback dropped reads as null.
template <class Builder>
Result<json> build(std::string_view text, const JSONBounds& bounds, json& out, Builder& builder) {
  try {
    auto st = ReadJSON(text, bounds, builder);
    if (!st) {
      out = json(json::value_t::discarded);
      return Fail(st.error());
    }
  } catch (const std::bad_alloc&) {
    out = json(json::value_t::discarded);
    return Fail("JSON too large for the memory left");
  }
  if (out.is_discarded()) out = nullptr;
  return std::move(out);
}

}  // namespace

Result<json> ParseJSON(std::string_view text, const JSONBounds& bounds) {
  json out;
  nlohmann::detail::json_sax_dom_parser<json> builder(out, /*allow_exceptions=*/false);
  return build(text, bounds, out, builder);
}

Result<json> ParseJSON(std::string_view text, const JSONBounds& bounds, const json::parser_callback_t& callback) {
  json out;
  nlohmann::detail::json_sax_dom_callback_parser<json> builder(out, callback, /*allow_exceptions=*/false);
  return build(text, bounds, out, builder);
}

}  // namespace base
