#include "ruvi/ui/core/services.hpp"

#include "ruvi/ui/core/engine.hpp"

namespace ruvi::ui {

namespace {

// The engine for the duration of one call, while its window is open; the
// caller's reference keeps it alive even if the window closes meanwhile. The
// acquire pairs with the UI thread's release when it closes the window.
std::shared_ptr<engine> live(const std::weak_ptr<engine>& owner) {
  std::shared_ptr<engine> e = owner.lock();
  if (!e || e->closed.load(std::memory_order_acquire)) return nullptr;
  return e;
}

}  // namespace

std::vector<transfer::Format> Services::ClipboardFormats() const {
  auto e = live(owner);
  return e ? e->host->clipboardFormats() : std::vector<transfer::Format>{};
}

void Services::Invalidate() const {
  if (auto e = live(owner)) e->host->invalidate();
}

void Services::OpenURL(const std::string& url) const {
  if (auto e = live(owner)) e->host->openURL(url, nullptr);
}

std::string Services::ReadClipboard() const {
  auto e = live(owner);
  return e ? e->host->readClipboard() : std::string{};
}

transfer::Data Services::ReadClipboardData(const std::vector<transfer::Format>& formats) const {
  auto e = live(owner);
  return e ? e->host->readClipboardData(formats) : transfer::Data{};
}

void Services::WriteClipboard(const std::string& text) const {
  if (auto e = live(owner)) e->host->writeClipboard(text);
}

void Services::WriteClipboardData(const transfer::Data& data) const {
  if (auto e = live(owner)) e->host->writeClipboardData(data);
}

}  // namespace ruvi::ui
