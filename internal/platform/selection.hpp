#pragma once
// The focused field of another application: its selection and the selection's box,
// replacing the selection, synthetic Command+C and Command+V; and the tweaks the
// application's own windows need (no animation, key focus, the overlay style).
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "internal/core/settings.hpp"
#include "internal/platform/binding.hpp"

namespace zindrel::platform {

constinit inline const base::Sentinel ErrNoFocus("没有输入焦点");

// The focused accessibility element of the system (the caller releases it), or null.
CFTypeRef focusedElement();

struct Selection {
  std::string Text;
  core::Rect Rect;  // global points; all zero when the field reports no box
};
// The focused field's selected text and its box. An empty selection is no error.
base::Result<Selection> FocusedSelection();

// Writes text over the focused field's selection. True when the field changed: its
// value differs, or it took the write and its selection range moved (a field whose value
// cannot be read, or a replacement equal to the selection). False sends the caller to
// the clipboard.
bool ReplaceSelection(std::string_view text);

// Returns once no Shift, Control, Option or Command is held, or after about 500 ms.
void waitModifiersUp();
// Posts the key down and up with Command alone, once the user's modifiers are up.
void sendCommand(std::uint16_t keycode);
void SendCopy();
void SendPaste();

// A native window reference (null allowed); main thread only.
using WindowHandle = std::uintptr_t;
// No open or close animation.
void PreparePopup(WindowHandle w);
// Key focus for a panel whose text field takes typing.
void FocusPanel(WindowHandle w);
// Borderless, non-activating, full-size content at the screen-saver level, unanimated.
void PrepareOverlay(WindowHandle w);

}  // namespace zindrel::platform
