/*
 * Builds the table of platform calls that the text engine works through, and moves strings across
 * that boundary. loadCoreText opens the libraries first, then resolves the required symbols and
 * last the optional ones, so a failure in either of the first two stages ends the load early.
 * sharedCoreText wraps it in a single cached load. The string helpers take an already filled
 * table, because they call CoreFoundation through its pointers.
 */
#include "ruvi/internal/text/ctbinding.hpp"

#include <mutex>
#include <optional>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "base/dynlib.hpp"
#include "base/utf8.hpp"

namespace ruvi::text {

const char* const ctLibraryPaths[5] = {
    "/System/Library/Frameworks/CoreFoundation.framework/CoreFoundation",
    "/System/Library/Frameworks/CoreText.framework/CoreText",
    "/System/Library/Frameworks/CoreGraphics.framework/CoreGraphics",
    "/usr/lib/libobjc.A.dylib",
    "/System/Library/Frameworks/AppKit.framework/AppKit",
};

namespace {

struct libs {
  base::Library cf, ct, cg, objc;
};

// The address of a symbol, or null when the library lacks it (or a test hides it).
void* lookup(const base::Library& lib, std::string_view name, const std::function<bool(std::string_view)>& hidden) {
  // An empty std::function throws when called, so it is tested first.
  if (hidden && hidden(name)) return nullptr;
  auto sym = lib.Symbol(name);
  return sym ? *sym : nullptr;
}

}  // namespace

base::Status loadCoreText(ctAPI& api, const std::function<bool(std::string_view)>& hidden) {
  std::vector<std::string> failed;
  libs l;
  // Slots pair with ctLibraryPaths by index, so the two arrays must change together; the null slot
  // marks the library whose handle is not kept.
  base::Library* keep[5] = {&l.cf, &l.ct, &l.cg, &l.objc, nullptr};
  for (int i = 0; i < 5; ++i) {
    auto lib = base::Library::Open(ctLibraryPaths[i], {.global = true});
    if (!lib) {
      failed.emplace_back(ctLibraryPaths[i]);
      continue;
    }
    if (keep[i]) *keep[i] = std::move(*lib);
    else lib->Leak();  // AppKit: loaded for its classes, no symbol of its own is used
  }
  if (!failed.empty()) return base::Fail(base::Errorf("cannot load {}", fmt::join(failed, ", ")));

  std::vector<std::string_view> missing;
  // Records the absent name and carries on, so one error can list them all. By then api is partly
  // written and must not be used.
  auto required = [&](const base::Library& lib, std::string_view name) -> void* {
    void* p = lookup(lib, name, hidden);
    if (!p) missing.push_back(name);
    return p;
  };
  auto optional = [&](const base::Library& lib, std::string_view name) -> handle {
    void* p = lookup(lib, name, hidden);
    // The symbol is the address of a variable holding the handle, hence the extra read.
    return p ? *static_cast<const handle*>(p) : 0;
  };
// A signature contains commas, so it arrives as several macro arguments and is rejoined by
// __VA_ARGS__.
#define ZR_CT_BIND(name, lib, ...) api.name = reinterpret_cast<fnptr<__VA_ARGS__>>(required(l.lib, #name));
#define ZR_CT_BIND_ADDRESS(name, lib) api.name = reinterpret_cast<handle>(required(l.lib, #name));
#define ZR_CT_BIND_VALUE(name, lib)                    \
  if (void* p = required(l.lib, #name)) api.name = *static_cast<const handle*>(p);
  ZR_CT_DIRECT(ZR_CT_BIND)
  ZR_CT_TYPED_A(ZR_CT_BIND)
  ZR_CT_CONSTANTS(ZR_CT_BIND_ADDRESS, ZR_CT_BIND_VALUE)
  ZR_CT_TYPED_B(ZR_CT_BIND)
#undef ZR_CT_BIND
#undef ZR_CT_BIND_ADDRESS
#undef ZR_CT_BIND_VALUE
  if (!missing.empty()) return base::Fail(base::Errorf("missing {}", fmt::join(missing, ", ")));

#define ZR_CT_BIND_OPTIONAL(name, lib) api.name = optional(l.lib, #name);
  ZR_CT_OPTIONAL(ZR_CT_BIND_OPTIONAL)
#undef ZR_CT_BIND_OPTIONAL
  api.CTRunDelegateCreate = lookup(l.ct, "CTRunDelegateCreate", hidden);
  api.kCTRunDelegateAttributeName = optional(l.ct, "kCTRunDelegateAttributeName");
  api.CTFontManagerCreateFontDescriptorsFromData = reinterpret_cast<handle (*)(handle)>(
      lookup(l.ct, "CTFontManagerCreateFontDescriptorsFromData", hidden));
  api.CGColorSpaceCreateWithName =
      reinterpret_cast<handle (*)(handle)>(lookup(l.cg, "CGColorSpaceCreateWithName", hidden));
  // Looked up only when the function that takes it was found.
  if (api.CGColorSpaceCreateWithName) api.kCGColorSpaceSRGB = optional(l.cg, "kCGColorSpaceSRGB");
  api.objc_getClass = reinterpret_cast<void* (*)(const char*)>(lookup(l.objc, "objc_getClass", hidden));
  api.sel_registerName = reinterpret_cast<void* (*)(const char*)>(lookup(l.objc, "sel_registerName", hidden));
  api.objc_msgSend = reinterpret_cast<void (*)()>(lookup(l.objc, "objc_msgSend", hidden));

  // The libraries stay open for the life of the process.
  l.cf.Leak();
  l.ct.Leak();
  l.cg.Leak();
  l.objc.Leak();
  return {};
}

// The lock is held during the load, so concurrent first callers wait for a complete table. A
// failure is cached too: later calls return the same error without trying again.
base::Result<const ctAPI*> sharedCoreText() {
  static ctAPI api;
  static std::optional<base::Status> loaded;
  static std::mutex mu;
  std::lock_guard lk(mu);
  if (!loaded) loaded = loadCoreText(api);
  if (!*loaded) return base::Fail(loaded->error());
  return &api;
}

handle cfString(const ctAPI& api, std::string_view s) {
  // The length is passed explicitly, so s needs no terminating zero.
  return api.CFStringCreateWithBytes(0, reinterpret_cast<const std::uint8_t*>(s.data()),
                                     static_cast<std::int64_t>(s.size()), 0x08000100, false);
}

std::string fromCFString(const ctAPI& api, handle s) {
  const std::int64_t n = api.CFStringGetLength(s);
  if (n <= 0) return {};
  // Sized in UTF-16 units, which is what CFStringGetLength counts, not in bytes or runes.
  std::vector<std::uint16_t> units(static_cast<std::size_t>(n));
  api.CFStringGetCharacters(s, cfRange{0, n}, units.data());
  std::string out;
  out.reserve(units.size());
  // Joined pairs are at least 0x10000, so a value still in the surrogate range was unpaired.
  for (char32_t r : utf16Decode(units)) base::utf8::Append(out, r >= 0xD800 && r <= 0xDFFF ? U'\uFFFD' : r);
  return out;
}

std::u32string utf16Decode(std::span<const std::uint16_t> units) {
  std::u32string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char32_t u = units[i];
    // The bounds test must precede the read of units[i + 1]; a high surrogate at the very end
    // falls through to the else branch.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      // For example 0xD83D, 0xDE00: 0x3D << 10 is 0xF400, plus 0x200 is 0xF600, plus 0x10000 gives
      // 0x1F600.
      out.push_back(((u - 0xD800) << 10) + (units[i + 1] - 0xDC00) + 0x10000);
      ++i;
    } else {
      out.push_back(u);
    }
  }
  return out;
}

}  // namespace ruvi::text
