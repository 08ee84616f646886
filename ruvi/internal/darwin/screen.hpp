#pragma once
// The display list and the pointer (platform::Screen), and the appearance, accent colour
// and accessibility display flags (platform::Theme), read from AppKit in the framework's
// top-left points. Main thread.
#include <string>
#include <vector>

#include "ruvi/internal/darwin/app.hpp"

namespace ruvi::darwin {

class screen final : public platform::Screen {
 public:
  platform::Point CursorPoint() override;
  std::vector<platform::Display> Displays() override;
};

class theme final : public platform::Theme {
 public:
  explicit theme(Backend& backend) : b(backend) {}
  platform::FontRendering FontRendering() override { return {}; }
  bool IsDark() override;
  platform::Preferences Preferences() override;
  void SetSource(const std::string& source) override;
  std::string UIFont() override { return {}; }

  Backend& b;
};

}  // namespace ruvi::darwin
