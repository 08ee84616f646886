// The dictionary file reader and lookups on arbitrary file bytes.
#include "fuzz/input.hpp"
#include "internal/core/dict.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  zrfuzz::Input in(data, size);
  const std::string words[] = {in.String(24), in.String(24)};
  static const std::string path = zrfuzz::TempPath("dict.zrd");
  zrfuzz::WriteBytes(path, in.Rest());
  auto d = zindrel::core::OpenDict(path);
  if (!d) return 0;
  for (const std::string& w : words) {
    (void)(*d)->Lookup(w);
    (void)(*d)->Get(w);
  }
  (void)(*d)->Lookup("the");
  for (size_t i = 0; i < (*d)->Len() && i < 4; ++i) (void)(*d)->key(i);
  return 0;
}
