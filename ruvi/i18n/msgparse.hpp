#pragma once
// ICU MessageFormat messages: the parsed tree, its syntax errors, and the
// arguments and cases it uses. Formatting is in msgformat.cpp.
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "ruvi/i18n/plural.hpp"
#include "ruvi/i18n/value.hpp"

namespace ruvi::i18n {

enum class nodeKind : std::uint8_t {
  literal = 0,
  simple = 1,
  numberSign = 2,
  number = 3,
  date = 4,
  time = 5,
  plural = 6,
  selectordinal = 7,
  select = 8,
};

struct msgCase;

// One element of a message sequence.
struct node {
  node();  // not value-initialised: the parser makes many
  nodeKind kind = nodeKind::literal;
  std::string text;        // literal text, or the argument's name
  std::string style;       // number, date and time arguments
  std::int64_t offset = 0;  // plural and selectordinal
  std::vector<msgCase> cases;
};

// One case of a plural, selectordinal or select argument.
struct msgCase {
  msgCase() {}  // not value-initialised: the parser makes many
  std::string key;  // a keyword, or "=" and the number as written
  Operands exact;   // the number of an "=" case
  std::vector<node> nodes;
};

// Defined once msgCase is complete, which the vector of cases needs.
inline node::node() {}

// An argument a message uses; Kind is empty for one only used as {name}.
struct Arg {
  std::string Name;
  std::string Kind;
  bool operator==(const Arg&) const = default;
};

// A parsed message; read-only after parsing.
class Message {
 public:
  const std::string& String() const { return source; }
  std::vector<Arg> Args() const;
  // The case keys of the complex arguments named name, each once.
  std::vector<std::string> Cases(std::string_view name) const;

  // The message formatted for a locale (a pseudo-locale formats with English
  // rules). Never fails: a missing argument is written as {name}.
  std::string Format(std::string_view locale, const i18n::Args& args = {}) const;
  // Formatting with a display locale (numbers, pseudo-localisation) and the
  // language whose plural rules choose cases.
  std::string format(std::string_view display, std::string_view rules,
                     const i18n::Args& args) const;

  std::string source;
  std::vector<node> nodes;
};

// Why and where a message failed to parse.
struct SyntaxError {
  std::string Message;  // the whole source
  int Offset = 0;       // byte offset at which parsing stopped
  std::string Err;      // what is wrong
  // "i18n: <Err> at offset <Offset> of <quoted Message>".
  std::string Error() const;
};

std::expected<Message, SyntaxError> parseMessage(std::string_view source);

// Character classes of the syntax (Unicode Pattern_White_Space, Pattern_Syntax).
bool isPatternSpace(char32_t r);
bool isPatternSyntax(char32_t r);
bool validArgName(std::string_view name);

}  // namespace ruvi::i18n
