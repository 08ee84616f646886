// Redaction, Chinese conversion and tokenising on any bytes, valid UTF-8 or not.
#include "fuzz/input.hpp"
#include "internal/core/chinese.hpp"
#include "internal/core/redact.hpp"
#include "internal/core/tokens.hpp"

using namespace zindrel::core;

// Feeds one text to each function and discards the results, so a run fails by crashing, not by a
// wrong value.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfuzz::Input in(data, size);
  // The range includes negative positions and ones past a short text's end.
  const int pos = static_cast<int>(in.Range(-2, 300));
  const std::string_view text = in.Rest();
  (void)Redact(text);
  (void)LooksSecret(text);
  (void)ToTraditional(text);
  (void)Tokens(text);
  (void)TokenAt(text, pos);
  (void)LineContext(text, pos);
  (void)SplitParts(text);
  const int units = RuneToUTF16(text, pos);
  (void)UTF16ToRune(text, units);
  return 0;
}
