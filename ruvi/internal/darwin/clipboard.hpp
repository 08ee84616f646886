#pragma once
// The clipboard on the general pasteboard. A write offers each transfer::Item as one
// pasteboard item whose bytes a RuviClipboardProvider produces only when an
// application asks for a type; the process keeps the data (a source) until the
// pasteboard gives it up, answers its own reads from memory while it still owns the
// contents, and runs the write's release callback exactly once (never for a refused
// write). Reads map pasteboard types back to formats item by item.
//
// Main thread only: the sources and the owner are unlocked state, and AppKit calls the
// provider there too.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ruvi/internal/darwin/objc.hpp"
#include "ruvi/internal/platform/services.hpp"
#include "ruvi/transfer/transfer.hpp"

namespace ruvi::darwin {

extern const base::Error& ErrCannotWritePasteboard;    // "ruvi: cannot write pasteboard items"
extern const base::Error& ErrCannotPersistPasteboard;  // "ruvi: cannot persist pasteboard items"
extern const base::Error& ErrRepresentationTooLarge;   // "ruvi: clipboard representation exceeds 64 MiB"
extern const base::Error& ErrCannotConvertImage;       // "ruvi: cannot convert clipboard image"

// The largest representation a read accepts (64 MiB).
inline constexpr std::size_t kMaxClipboardRepresentation = std::size_t{64} << 20;

// One write's lazily provided contents.
struct macClipboardSource {
  objc::ID obj;              // the provider (owned); 0 once released
  std::int64_t change = 0;   // the pasteboard's change count right after the write
  transfer::Data data;
  std::unordered_map<objc::ID, transfer::Item> items;  // pasteboard item → framework item
  std::function<void()> released;                       // run once, at the release
};

// Ends a source's life (a second call does nothing): it leaves the sources and the
// owner, gives up the provider, drops the data and runs the callback once.
void releaseClipboardSource(const std::shared_ptr<macClipboardSource>& src);
// The owner when the pasteboard still holds its write; else releases it and answers none.
std::shared_ptr<macClipboardSource> currentMacClipboard();

// The general pasteboard, fetched afresh.
objc::ID pasteboard();
// Registers RuviClipboardProvider once per process (later calls return at once).
void registerClipboardClass();

// A pasteboard type as the clipboard reads it.
transfer::Format macClipboardFormat(std::string_view type);
// The types an item is offered under, in the order of its formats.
std::vector<std::string> macClipboardTypes(const transfer::Item& item);
// The requested formats of one pasteboard item, each once, in the request's order;
// formats it lacks are left out.
base::Result<transfer::Item> macClipboardReadItem(objc::ID item, const std::vector<transfer::Format>& formats);

// The backend's platform::Clipboard (stateless: the state above is the pasteboard's).
class Clipboard final : public platform::Clipboard {
 public:
  std::vector<std::string> AvailableFormats() override;
  void Clear() override;
  void Close() override;
  base::Status Flush() override;
  std::vector<transfer::Format> Formats() override;
  base::Result<transfer::Data> ReadData(const std::vector<transfer::Format>& formats) override;
  std::string ReadHTML() override;
  platform::Bytes ReadImage() override;
  std::string ReadText() override;
  base::Status WriteData(const transfer::Data& data, std::function<void()> onRelease) override;
  void WriteHTML(const std::string& html) override;
  base::Status WriteImage(const platform::Bytes& png) override;
  void WriteText(const std::string& text) override;
};

}  // namespace ruvi::darwin
