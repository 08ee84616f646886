#pragma once
// ui::Services, what a view may keep beyond a frame and use from any thread: the
// window's redraw request, clipboard and URL opening. It refers to the window's
// engine weakly, so holding it never keeps a closed window alive; once the
// window is gone every operation does nothing and answers an empty value.
#include <memory>
#include <string>
#include <vector>

#include "ruvi/transfer/transfer.hpp"

namespace ruvi::ui {

struct engine;

class Services {
 public:
  Services() = default;
  explicit Services(std::weak_ptr<engine> o) : owner(std::move(o)) {}

  std::vector<transfer::Format> ClipboardFormats() const;
  // The window builds and draws a new frame soon; requests coalesce.
  void Invalidate() const;
  // Opens url; the outcome is not reported.
  void OpenURL(const std::string& url) const;
  std::string ReadClipboard() const;
  // The clipboard's data in the first of formats (in order of preference) it has.
  transfer::Data ReadClipboardData(const std::vector<transfer::Format>& formats) const;
  void WriteClipboard(const std::string& text) const;
  void WriteClipboardData(const transfer::Data& data) const;

  std::weak_ptr<engine> owner;
};

}  // namespace ruvi::ui
