#pragma once
#include <string_view>

// A message runtime of the shape the macOS backend binds at run time: a selector
// registered by its name, and a send of it; the sending helpers are inline, as the
// backend's are.
namespace ruvi::platform {
const void* selector(std::string_view name);
long sendWords(void* receiver, const void* sel, const void* a, const void* b);
inline long sendSel(void* receiver, const void* sel, const void* a = nullptr, const void* b = nullptr) {
  return sendWords(receiver, sel, a, b);
}
inline bool sendBool(void* receiver, std::string_view name, const void* a = nullptr, const void* b = nullptr) {
  return sendSel(receiver, selector(name), a, b) != 0;
}
}  // namespace ruvi::platform
