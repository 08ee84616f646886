#pragma once
// The status-bar tray: one NSStatusItem per platform::Tray, its button's image (18
// points high), title and tool tip, an attached or one-time menu (owners of the native
// menus), and left and right clicks reported to the tray's handler.
#include <cstdint>
#include <memory>

#include "ruvi/internal/darwin/objc.hpp"
#include "ruvi/internal/platform/services.hpp"

namespace ruvi::darwin {

class Backend;

// "ruvi: invalid image data": bytes no image can be made of.
extern const base::Error& errInvalidImage;

class tray final : public platform::Tray {
 public:
  tray(Backend* b, std::shared_ptr<platform::TrayHandler> h, std::int64_t owner);
  platform::Rect Bounds() override;
  void Destroy() override;
  void PopUpMenu(std::shared_ptr<platform::Menu> menu) override;
  base::Status SetImage(const platform::Bytes& png, bool templateImage) override;
  void SetMenu(std::shared_ptr<platform::Menu> menu) override;
  void SetTitle(const std::string& title) override;
  void SetToolTip(const std::string& tip) override;
  // Whether the event being handled now is a press on this tray's own button (inside a
  // pool; flyout.cpp).
  bool pressed();

  Backend* b;
  std::shared_ptr<platform::TrayHandler> h;
  objc::ID item;    // retained; nil once destroyed
  objc::ID button;  // kept after destruction
  std::int64_t owner;
};

// Registers RuviTrayTarget, whose "ruviTrayClicked:" reports the click to the tray.
void registerTrayTarget();

}  // namespace ruvi::darwin
