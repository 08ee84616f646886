#pragma once
// The status-bar icon: a 32 × 32 black picture whose alpha channel carries the mark,
// always handed to the tray as a template image so the system tints it for the menu
// bar. While lookups are paused the tray shows a dimmed copy of it.
#include <cstdint>
#include <span>
#include <vector>

namespace zindrel {

// The built-in icon's PNG bytes, or its dimmed form when paused.
std::vector<std::uint8_t> trayIcon(bool paused);

// The dimming of trayIcon on any PNG: every pixel black with 0.4 of its alpha
// (truncated). Bytes that do not decode come back unchanged.
std::vector<std::uint8_t> dimIcon(std::span<const std::uint8_t> png);

}  // namespace zindrel
