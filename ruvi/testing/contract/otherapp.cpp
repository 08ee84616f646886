/*
 * Plays the other application by calling C functions looked up by name in the AppKit library. The
 * first call to any function here loads the library and fills one table of pointers, which later
 * calls share. Nothing else is kept here: contents and change count are asked for afresh each
 * time, and read walks the lists that types builds.
 */
#include "ruvi/testing/contract/otherapp.hpp"

#include "ruvi/internal/darwin/objc.hpp"

namespace ruvi::contract::otherapp {
namespace {

// The desktop's pasteboard controls, reached through AppKit (which links the desktop).
struct Controls {
  std::int64_t (*changeCount)();
  std::int64_t (*clear)();
  std::size_t (*addItem)();
  int (*setData)(std::size_t, const char*, const void*, std::size_t);
  std::size_t (*itemCount)();
  const char* (*type)(std::size_t, std::size_t);
  int (*data)(std::size_t, const char*, const std::uint8_t**, std::size_t*);
  void (*refuseWrites)(int);
  void (*changeDuringNextRead)();
};

template <typename F>
void bind(F& slot, const char* name) {
  // The cast is unchecked, so each field's declared signature must match the function exported
  // under that name.
  slot = reinterpret_cast<F>(darwin::mustDlsym(darwin::libAppKit(), name));
}

const Controls& C() {
  static const Controls c = [] {
    darwin::load();
    Controls c{};
    bind(c.changeCount, "zrd_pasteboard_change_count");
    bind(c.clear, "zrd_pasteboard_clear");
    bind(c.addItem, "zrd_pasteboard_add_item");
    bind(c.setData, "zrd_pasteboard_set_data");
    bind(c.itemCount, "zrd_pasteboard_item_count");
    bind(c.type, "zrd_pasteboard_type");
    bind(c.data, "zrd_pasteboard_data");
    bind(c.refuseWrites, "zrd_pasteboard_refuse_writes");
    bind(c.changeDuringNextRead, "zrd_pasteboard_change_during_next_read");
    return c;
  }();
  return c;
}

}  // namespace

void copy(const std::vector<PasteboardItem>& items) {
  C().clear();
  for (const auto& item : items) {
    // The index returned here ties the item's types to it in the setData calls.
    const std::size_t n = C().addItem();
    for (const auto& [type, bytes] : item) C().setData(n, type.c_str(), bytes.data(), bytes.size());
  }
}

std::optional<std::string> read(std::string_view type) {
  const auto all = types();
  for (std::size_t i = 0; i < all.size(); ++i) {
    for (const auto& t : all[i]) {
      if (t != type) continue;
      const std::uint8_t* bytes = nullptr;
      std::size_t length = 0;
      // A refusal ends the search; later items offering the same type are not tried.
      if (!C().data(i, t.c_str(), &bytes, &length)) return std::nullopt;
      return std::string(reinterpret_cast<const char*>(bytes), length);
    }
  }
  return std::nullopt;
}

std::vector<std::vector<std::string>> types() {
  std::vector<std::vector<std::string>> out(C().itemCount());
  for (std::size_t i = 0; i < out.size(); ++i) {
    // A null name ends an item's list: with two types, n = 2 stops it. An item without types keeps
    // an empty entry, so positions still match item indexes.
    for (std::size_t n = 0; const char* t = C().type(i, n); ++n) out[i].emplace_back(t);
  }
  return out;
}

std::int64_t changeCount() { return C().changeCount(); }
void refuseWrites(int n) { C().refuseWrites(n); }
void changeDuringNextRead() { C().changeDuringNextRead(); }

}  // namespace ruvi::contract::otherapp
