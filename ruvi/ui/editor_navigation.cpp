// The editor's key bindings: which key presses a focused field claims from the
// key router.
#include "ruvi/ui/editor.hpp"
#include "ruvi/ui/engine.hpp"

namespace ruvi::ui {

namespace {

// Control + these letters act as navigation keys (Emacs style), besides A, E and K
// which the editor handles itself.
bool emacsLetter(platform::Key k) {
  switch (k) {
    case platform::KeyA + 1:   // B
    case platform::KeyA + 5:   // F
    case platform::KeyA + 15:  // P
    case platform::KeyA + 13:  // N
    case platform::KeyA + 7:   // H
    case platform::KeyA + 3:   // D
      return true;
    default:
      return false;
  }
}

constexpr platform::Key editorKeyC = platform::KeyA + 2, editorKeyE = platform::KeyA + 4,
                        editorKeyK = platform::KeyA + 10, editorKeyV = platform::KeyA + 21,
                        editorKeyX = platform::KeyA + 23, editorKeyY = platform::KeyA + 24;

}  // namespace

bool textEditor::wants(platform::Modifiers mods, platform::Key key) const {
  using namespace platform;
  const Modifiers m = mods & ~ModShift;
  if (readOnly) {
    switch (key) {
      case KeyHome: case KeyEnd: case KeyLeft: case KeyRight: case KeyUp: case KeyDown:
        return (mods & ModShift) != 0;
      case KeyA: case editorKeyC:
        return mods == commandMod;
      default:
        return false;
    }
  }
  switch (key) {
    case KeyEnter:
      return m == 0;
    case KeyEscape: case KeyTab:
      return false;
    case KeyBackspace:
      return !(leaveEmptyBackspace && buf.n == 0) || m != 0;
    case KeyDelete: case KeyHome: case KeyEnd: case KeyLeft: case KeyRight:
      return true;
    case KeyPageUp: case KeyPageDown: case KeyUp: case KeyDown:
      return multiline || m != 0;
    case KeyBack: case KeyForward:
      return false;
    default:
      break;
  }
  if (key >= KeyF1 && key <= KeyF12) return false;
  switch (key) {
    case KeyA: case editorKeyC: case editorKeyV: case editorKeyX: case editorKeyY: case KeyZ:
      if (m == commandMod) return true;
      break;
    default:
      break;
  }
  if (m == ModControl && (emacsLetter(key) || key == KeyA || key == editorKeyE || key == editorKeyK)) return true;
  return m == 0 || m == ModOption;
}

}  // namespace ruvi::ui
