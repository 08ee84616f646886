#pragma once
// The CoreText stand-in's font faces: the installed set its script names and faces
// read from memory, both read from their own tables with FreeType (no font
// configuration of the machine is consulted); FreeType faces opened on demand for
// metrics and tables.
#include <ft2build.h>
#include FT_FREETYPE_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace ct {

struct Face {
  std::string file;                                   // empty for a face read from memory
  std::shared_ptr<const std::vector<std::uint8_t>> data;  // the bytes of a memory face
  int index = 0;
  std::vector<std::string> families;  // the first is the name the face reports
  std::string postscript, style;      // its PostScript and style names ("" when it has none)
  double weight = 0;                  // normalised platform weight (-1 .. 1)
  double opentype = 400;              // the OpenType weight class it was read with (100 .. 900)
  bool italic = false, mono = false, color = false;
  int width = 100;  // percent of normal: less is condensed
  int order = 0;    // position in the set
  FT_Face ft = nullptr;  // opened on first use, under Lock()
  ~Face();
};
using FaceP = std::shared_ptr<Face>;

// One lock around FreeType and the installed set (FreeType faces are not thread-safe).
std::recursive_mutex& Lock();

// The installed faces, read on first use from the script.
std::shared_ptr<const std::vector<FaceP>> Installed();
// Replaces the installed set from a script (JSON text; empty: the default set). False
// when the script cannot be read.
bool SetScript(std::string_view json);

// Faces of data in memory (one per face of a collection); empty when it is no font.
std::vector<FaceP> FacesOfData(std::shared_ptr<const std::vector<std::uint8_t>> data);

// The FreeType face of f (opened under the lock), or null when it cannot be opened.
FT_Face Open(Face& f);

// The platform's normalised weight of an OpenType weight (100..900), and back.
double PlatformWeight(double opentype);
double OpenTypeWeight(double platform);

// The installed face of a family (exact name) for a weight in the platform's scale:
// the slant asked for first; then the weight as CSS and fontconfig choose it (for 400
// to 500 the weights from the one asked up to 500, then lighter, then heavier; above
// 500 heavier first, then lighter; below 400 lighter first, then heavier; the nearest
// first within each); then the width nearest normal. Null when no face has that family.
FaceP Match(const std::vector<FaceP>& set, std::string_view family, double weight, bool italic);

}  // namespace ct
