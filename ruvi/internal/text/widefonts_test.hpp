#pragma once
// Tests that draw CJK and emoji text: the CoreText stand-in's font set widened to the
// CJK and emoji fonts for the life of the object; the set the program started with
// (ZR_TEXT_SCRIPT) comes back afterwards.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "standin/CoreText/CoreText.h"

namespace ruvi::text::fonttest {

struct wideFontSet {
  std::string previous;
  wideFontSet() {
    if (const char* path = std::getenv("ZR_TEXT_SCRIPT")) {
      std::ifstream in(path);
      std::stringstream s;
      s << in.rdbuf();
      previous = s.str();
    }
    zrct_set_script(
        "{\"fonts\": [\"/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf\", "
        "\"/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc\", "
        "\"/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf\"]}");
  }
  ~wideFontSet() { zrct_set_script(previous.empty() ? nullptr : previous.c_str()); }
  wideFontSet(const wideFontSet&) = delete;
  wideFontSet& operator=(const wideFontSet&) = delete;
};

}  // namespace ruvi::text::fonttest
