#pragma once
// Streaming readers of dictionaries' descriptions: a file's header and the catalogue.
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "internal/core/dict.hpp"

namespace zindrel::core {

// The kind of a JSON value a streaming reader met.
enum class JSONKind { kNull, kInteger, kString, kOther };
// A streaming JSON reader told each value by its kind (an integer beyond 64 bits
// signed is kOther), each container opened and closed, and each key. The readers of
// dictionaries' descriptions (a file's header, the catalogue) read as the parser
// goes rather than into a document tree: a tree given up half built (an allocation
// that fails while it is parsed) takes memory to tear down, in a destructor that may
// not throw, and running out there ends the process.
class KindReader : public nlohmann::json_sax<nlohmann::json> {
 public:
  bool null() override { return Value(JSONKind::kNull, 0, nullptr); }
  bool boolean(bool) override { return Value(JSONKind::kOther, 0, nullptr); }
  bool number_integer(number_integer_t v) override { return Value(JSONKind::kInteger, v, nullptr); }
  bool number_unsigned(number_unsigned_t v) override {
    return v > std::uint64_t(std::numeric_limits<std::int64_t>::max())
               ? Value(JSONKind::kOther, 0, nullptr)
               : Value(JSONKind::kInteger, std::int64_t(v), nullptr);
  }
  bool number_float(number_float_t, const string_t&) override { return Value(JSONKind::kOther, 0, nullptr); }
  bool string(string_t& v) override { return Value(JSONKind::kString, 0, &v); }
  bool binary(binary_t&) override { return Value(JSONKind::kOther, 0, nullptr); }
  bool start_object(std::size_t) override { return Open(true); }
  bool start_array(std::size_t) override { return Open(false); }
  bool end_object() override { return Close(); }
  bool end_array() override { return Close(); }
  bool key(string_t& k) override { return Key(k); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    error_ = e.what();
    fromParser_ = true;
    return false;
  }

 protected:
  virtual bool Value(JSONKind kind, std::int64_t number, string_t* text) = 0;
  virtual bool Open(bool object) = 0;
  virtual bool Close() = 0;
  virtual bool Key(string_t& k) = 0;
  bool Fail(std::string why) {
    error_ = std::move(why);
    return false;
  }

  std::string error_;
  bool fromParser_ = false;  // error_ is the parser's own
};
// Reads the member key of a DictInfo from a value a streaming reader met (number for
// an integer, text for a string): unknown keys and null leave d as it was; a value
// of another type than the member's fails with why.
bool ReadInfoMember(DictInfo& d, std::string_view key, JSONKind kind, std::int64_t number, std::string* text,
                    std::string& why);

}  // namespace zindrel::core
