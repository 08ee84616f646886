#pragma once
// The writing aid: the hotkey reads the selection of the focused field of any
// application (through accessibility, else by a synthetic copy with the user's
// clipboard put back afterwards), the card shows it translated or polished by the
// model, and its replace button puts a finished result back in place of the
// selection (through accessibility, else by pasting). The steps are the
// controller's (main.hpp: startWrite, showWrite, switchWriteKind, replaceWrite).
#include <chrono>
#include <string>
#include <string_view>

namespace zindrel {

// Write kinds as the card's writeKind holds them; showWrite takes writeAuto to choose.
inline constexpr int writeTranslate = 0;
inline constexpr int writePolish = 1;
inline constexpr int writeAuto = -1;

// What the writing aid's steps wait for: the copy is polled copyPolls times copyPoll
// apart; a replacement starts replaceDelay after the card hid; a paste keeps the
// text on the clipboard for pasteHold before the user's contents come back.
inline constexpr int copyPolls = 20;
inline constexpr std::chrono::milliseconds copyPoll{25};
inline constexpr std::chrono::milliseconds replaceDelay{50};
inline constexpr std::chrono::milliseconds pasteHold{400};

// The failure shown when polishing is chosen without a usable model.
inline constexpr std::string_view polishNeedsModel =
    "润色要用大模型：在 设置 → 模型 里选择 Apple 本机模型或填写 API key";
// The message card's text when no selection was found, before the hotkey's label.
inline constexpr std::string_view noSelectionText =
    "没有选中的文字：先在输入框里选中要翻译或润色的文字，再按 ";

// Reads the frontmost application's selection by a synthetic Command+C, with the
// clipboard's contents held and put back in all formats afterwards; empty when no
// text came within the polls (or the clipboard could not be read, so nothing was
// touched). Any thread but the main thread.
std::string copySelection();

}  // namespace zindrel
