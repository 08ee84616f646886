#pragma once
// The one reader of JSON text that comes from outside the program: a server's reply
// (a model's events and error bodies, the web translator, a local model server's
// list, the dictionary catalogue, the update feed and its deltas), a page's call, a
// file a user can write.
//
//   auto doc = base::ParseJSON(body, kMaxModelList);  // the bound named by what the text is for
//   if (!doc) return base::Fail(doc.error());         // ErrJSONTooLong, ErrJSONTooDeep, or the fault
//
// Every text is read within two bounds. Its length, which the caller names by what
// the text is for and states beside its own code: a document tree costs some thirty
// times its text, so a bounded length bounds the tree. Its nesting, kMaxJSONDepth
// unless the caller says otherwise, counted by the parser as it goes: the first
// container too many ends the read, so a deep text costs what its first levels cost
// and never more memory than the bound's containers, whatever its length.
#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "base/error.hpp"

namespace base {

// The deepest nesting (containers open at once) of a text from outside: every
// reply the program reads is a few levels deep (a model's event four, a feed three).
inline constexpr int kMaxJSONDepth = 64;

// "JSON text too long": longer than the caller's bound (the message says which).
extern const Sentinel ErrJSONTooLong;
// "JSON nested too deeply": more containers open at once than the bound.
extern const Sentinel ErrJSONTooDeep;
// "JSON holds too many values": more values (containers and scalars) than the bound.
extern const Sentinel ErrJSONTooMany;

// Whether err is a refusal for the bounds (too long or too deep) rather than a fault
// of the text's form.
inline bool PastJSONBounds(const Error& err) {
  return err.Is(ErrJSONTooLong) || err.Is(ErrJSONTooDeep) || err.Is(ErrJSONTooMany);
}

struct JSONBounds {
  std::size_t maxBytes = 0;
  int maxDepth = kMaxJSONDepth;
  // The most values the text may hold, 0 for no bound but its length: where a long
  // text is allowed, a tree of tiny values ("[{},{},...]") costs far more than its
  // length suggests (about sixty bytes a value), so a long bound comes with this.
  std::size_t maxValues = 0;
  // False reads the first value as the document and ignores what follows it.
  bool strict = true;
};

namespace jsonparse {

// The parser's account of a fault without nlohmann's "[json.exception...] " prefix
// and without the token it quotes last, which can be most of the text.
std::string ParserMessage(std::string_view what);
Error TooLong(std::size_t maxBytes);

// Passes every event on to the reader, counting the containers open, and ends the
// parse at the first container past the bound.
template <class Sax>
class Capped {
 public:
  using json = nlohmann::json;
  Capped(Sax& inner, int maxDepth, std::size_t maxValues = 0)
      : inner_(inner), maxDepth_(maxDepth), maxValues_(maxValues) {}

  bool null() { return value() && inner_.null(); }
  bool boolean(bool v) { return value() && inner_.boolean(v); }
  bool number_integer(json::number_integer_t v) { return value() && inner_.number_integer(v); }
  bool number_unsigned(json::number_unsigned_t v) { return value() && inner_.number_unsigned(v); }
  bool number_float(json::number_float_t v, const json::string_t& s) { return value() && inner_.number_float(v, s); }
  bool string(json::string_t& v) { return value() && inner_.string(v); }
  bool binary(json::binary_t& v) { return value() && inner_.binary(v); }
  bool key(json::string_t& k) { return inner_.key(k); }
  bool start_object(std::size_t n) { return value() && open() && inner_.start_object(n); }
  bool start_array(std::size_t n) { return value() && open() && inner_.start_array(n); }
  bool end_object() {
    --depth_;
    return inner_.end_object();
  }
  bool end_array() {
    --depth_;
    return inner_.end_array();
  }
  bool parse_error(std::size_t at, const std::string& token, const nlohmann::detail::exception& e) {
    fault_ = ParserMessage(e.what());
    return inner_.parse_error(at, token, e);
  }

  bool tooDeep() const { return tooDeep_; }
  bool tooMany() const { return tooMany_; }
  const std::string& fault() const { return fault_; }

 private:
  bool value() {
    if (maxValues_ != 0 && ++values_ > maxValues_) {
      tooMany_ = true;
      return false;
    }
    return true;
  }
  bool open() {
    if (depth_ >= maxDepth_) {
      tooDeep_ = true;
      return false;
    }
    ++depth_;
    return true;
  }
  Sax& inner_;
  int maxDepth_;
  int depth_ = 0;
  std::size_t maxValues_, values_ = 0;
  bool tooDeep_ = false, tooMany_ = false;
  std::string fault_;
};

}  // namespace jsonparse

// Reads text into a streaming reader (an nlohmann SAX handler) within the bounds:
// ErrJSONTooLong before any event, ErrJSONTooDeep at the first container too many,
// ErrJSONTooMany at the first value past maxValues,
// otherwise the parser's account of a fault, or "JSON refused by its reader" when the
// reader itself stopped the parse (it holds why). Exceptions the reader throws pass.
template <class Sax>
Status ReadJSON(std::string_view text, const JSONBounds& bounds, Sax& reader) {
  if (text.size() > bounds.maxBytes) return Fail(jsonparse::TooLong(bounds.maxBytes));
  jsonparse::Capped<Sax> capped(reader, bounds.maxDepth, bounds.maxValues);
  if (nlohmann::json::sax_parse(text.begin(), text.end(), &capped, nlohmann::json::input_format_t::json,
                                bounds.strict))
    return {};
  if (capped.tooDeep()) return Fail(ErrJSONTooDeep);
  if (capped.tooMany()) return Fail(Wrapf(ErrJSONTooMany, "JSON holds more than {} values", bounds.maxValues));
  if (!capped.fault().empty()) return Fail(capped.fault());
  return Fail("JSON refused by its reader");
}

// The document in text, within the bounds. A failure is ErrJSONTooLong,
// ErrJSONTooDeep, the parser's account of the fault, or "JSON too large for the
// memory left" when an allocation failed on the way.
Result<nlohmann::json> ParseJSON(std::string_view text, const JSONBounds& bounds);
inline Result<nlohmann::json> ParseJSON(std::string_view text, std::size_t maxBytes) {
  return ParseJSON(text, JSONBounds{.maxBytes = maxBytes});
}
// The same, with nlohmann's callback told every event as the tree is built (its
// exceptions pass).
Result<nlohmann::json> ParseJSON(std::string_view text, const JSONBounds& bounds,
                                 const nlohmann::json::parser_callback_t& callback);

}  // namespace base
