#pragma once
// The placeholders of the updater's texts, printf style over text arguments: "%s"
// inserts the next argument, "%[2]s" the second (counting from 1) and makes a
// following plain "%s" continue with the third, "%%" a percent sign. "%v" is "%s",
// "%q" quotes the argument, "%x" and "%X" write its bytes in hexadecimal; a "-"
// flag, a width and a precision (in characters) apply as in printf.
#include <span>
#include <string>
#include <string_view>

namespace ruvi::updater {

struct formatted {
  std::string text;
  // False when a placeholder names no argument, has a verb that cannot print text or
  // is cut off at the end, or when a text without explicit indexes leaves arguments
  // unused. A faulty placeholder is copied into the text as it stands; no argument
  // that is not there is ever read.
  bool ok = true;
};

formatted formatStrings(std::string_view format, std::span<const std::string> args);

}  // namespace ruvi::updater
