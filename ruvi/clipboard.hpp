#pragma once
// The system clipboard from any thread. Written data is offered lazily: each format
// is produced only when someone asks for it (or Flush runs), and OnRelease tells
// when the data has left the clipboard. The work runs on the main thread.
//
//   ruvi::Clipboard.Write(data, ruvi::ClipboardOptions{.OnRelease = [] { ... }});
//   auto text = ruvi::Clipboard.ReadText();
#include <functional>
#include <span>
#include <type_traits>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "ruvi/internal/platform/errors.hpp"
#include "ruvi/transfer/transfer.hpp"

namespace ruvi {

struct ClipboardOptions {
  // Runs once, on the main thread, after the written data left the clipboard.
  std::function<void()> OnRelease;
};

// The backend contract's very values, so errors passed on compare equal.
using platform::ErrClipboardChanged;        // "ruvi: clipboard contents changed while reading"
using platform::ErrClipboardNotPersistent;  // "ruvi: desktop cannot persist clipboard contents"

class ClipboardModule {
 public:
  // Replaces the contents. At most one options value (more stops the program).
  template <typename... O>
  base::Status Write(const transfer::Data& data, const O&... opts) const {
    static_assert((std::is_same_v<O, ClipboardOptions> && ...), "Clipboard.Write takes ClipboardOptions");
    const ClipboardOptions list[sizeof...(O) + 1] = {opts..., ClipboardOptions{}};
    return write(data, std::span<const ClipboardOptions>(list, sizeof...(O)));
  }
  // The requested formats (none: every format on the clipboard).
  base::Result<transfer::Data> Read(const std::vector<transfer::Format>& formats = {}) const;
  // Produces every lazy representation now, so the contents outlive the process.
  base::Status Flush() const;
  // "" inside a clipboard provider, after the clipboard closed or the loop stopped.
  std::string ReadText() const;
  base::Status WriteText(const std::string& text) const;

 private:
  base::Status write(const transfer::Data& data, std::span<const ClipboardOptions> opts) const;
};

inline constexpr ClipboardModule Clipboard{};

}  // namespace ruvi
