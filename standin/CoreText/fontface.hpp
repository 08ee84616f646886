#pragma once
// The face behind a stand-in font, for the entries kept in source files of their own.
#include "standin/CoreText/CoreText.h"
#include "standin/CoreText/fontset.hpp"

namespace ct {
// False when font is not a font of this library.
bool FontFace(CTFontRef font, FaceP& face, double& size, CGAffineTransform& matrix);
}  // namespace ct
