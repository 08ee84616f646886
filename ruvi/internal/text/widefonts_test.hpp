#pragma once
// Tests that draw text the way the program does (the goldens among them): the CoreText
// stand-in's font set narrowed to a fixed list for the life of the object, so images do
// not move when the machine gains fonts; the set the program started with
// (ZR_TEXT_SCRIPT) comes back afterwards. The list holds every face the program
// resolves for the styles its views ask for: DejaVu Sans (the system font) and DejaVu
// Sans Mono ("monospace") at regular and bold weights, upright and oblique, DejaVu Sans
// ExtraLight for light weights, Noto Sans CJK at regular and bold weights, and the
// colour emoji font.
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "standin/CoreText/CoreText.h"

namespace ruvi::text::fonttest {

inline constexpr const char* kGoldenFontSet =
    R"({"fonts": [)"
    R"("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", )"
    R"("/usr/share/fonts/truetype/dejavu/DejaVuSans-ExtraLight.ttf", )"
    R"("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf", )"
    R"("/usr/share/fonts/truetype/dejavu/DejaVuSans-Oblique.ttf", )"
    R"("/usr/share/fonts/truetype/dejavu/DejaVuSans-BoldOblique.ttf", )"
    R"("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", )"
    R"("/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf", )"
    R"("/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Oblique.ttf", )"
    R"("/usr/share/fonts/truetype/dejavu/DejaVuSansMono-BoldOblique.ttf", )"
    R"("/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", )"
    R"("/usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc", )"
    R"("/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf")"
    R"(]})";

struct wideFontSet {
  std::string previous;
  wideFontSet() {
    if (const char* path = std::getenv("ZR_TEXT_SCRIPT")) {
      std::ifstream in(path);
      std::stringstream s;
      s << in.rdbuf();
      previous = s.str();
    }
    zrct_set_script(kGoldenFontSet);
  }
  ~wideFontSet() { zrct_set_script(previous.empty() ? nullptr : previous.c_str()); }
  wideFontSet(const wideFontSet&) = delete;
  wideFontSet& operator=(const wideFontSet&) = delete;
};

}  // namespace ruvi::text::fonttest
