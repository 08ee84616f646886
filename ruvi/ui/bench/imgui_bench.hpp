#pragma once
// The Dear ImGui reference of the benchmarks (when it is installed): a context for
// a headless 480 × 640 display at 60 frames a second, its font atlas built.
#ifdef ZR_HAVE_IMGUI
#include <imgui.h>

namespace ruvi::ui::testing {

inline ImGuiIO& imguiStart() {
  ImGui::CreateContext();
  ImGuiIO& io = ImGui::GetIO();
  io.IniFilename = nullptr;
  io.DisplaySize = ImVec2(480, 640);
  io.DeltaTime = 1.0f / 60;
  unsigned char* pixels = nullptr;
  int w = 0, h = 0;
  io.Fonts->GetTexDataAsRGBA32(&pixels, &w, &h);
  return io;
}

}  // namespace ruvi::ui::testing
#endif
