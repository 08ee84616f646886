#pragma once
// A small JSON writer for the files whose bytes are fixed: strings escaped the way
// the files have always been written (with <, >, & and U+2028/U+2029 escaped and
// invalid UTF-8 written as U+FFFD), numbers in their shortest round-trip form
// without a trailing ".0", and the indentation of one member per line with empty
// containers kept on the key's line. nlohmann-json reads these files; its writer
// differs in float form and escaping, hence this one.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace base {

// escapeHTML false keeps "<", ">" and "&" as they are (U+2028 and U+2029 are
// always escaped, so the text stays a valid script literal).
void AppendJSONString(std::string& out, std::string_view s, bool escapeHTML = true);
// False (and nothing appended) for NaN and infinities, which JSON cannot hold.
bool AppendJSONFloat(std::string& out, double v);
// Appends JSON text (already valid) with U+2028 and U+2029 written as escapes: in
// valid JSON they stand only inside strings, where the escape means the same, and
// unescaped they end a line of script text.
void AppendJSONEscapingLineSeparators(std::string& out, std::string_view json);

class JSONWriter {
 public:
  // indent: the text added per nesting level ("  ", " "); empty writes compactly.
  explicit JSONWriter(std::string indent = {}) : indent_(std::move(indent)) {}
  // Writes into buffer's memory (its contents are dropped), so a caller that
  // writes often can keep one allocation.
  JSONWriter(std::string indent, std::string buffer) : indent_(std::move(indent)), out_(std::move(buffer)) {
    out_.clear();
  }

  void BeginObject() { Open('{'); }
  void EndObject() { Close('}'); }
  void BeginArray() { Open('['); }
  void EndArray() { Close(']'); }
  // The next value is the member named key of the open object.
  void Key(std::string_view key);

  void String(std::string_view s);
  void Int(std::int64_t v);
  void Uint(std::uint64_t v);
  void Float(double v);  // NaN or infinity marks the writer failed
  void Bool(bool v);
  void Null();

  // Whether strings escape "<", ">" and "&" (on by default).
  void EscapeHTML(bool on) { escapeHTML_ = on; }

  bool Ok() const { return ok_; }
  void Fail() { ok_ = false; }
  std::string Take() { return std::move(out_); }

 private:
  struct Level {
    bool empty = true;
  };
  void BeforeValue();
  void Open(char c);
  void Close(char c);
  void Newline(std::size_t depth);

  std::string indent_;
  std::string out_;
  std::vector<Level> stack_;
  bool afterKey_ = false;
  bool ok_ = true;
  bool escapeHTML_ = true;
};

}  // namespace base
