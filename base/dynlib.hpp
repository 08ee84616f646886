#pragma once
// Platform libraries are opened at run time by path and their functions bound by
// name. Where a platform path cannot be opened (any machine but the real platform),
// the same call opens the project's stand-in for that library instead: the file
// "lib<Name>.so" in the stand-in folder, where <Name> is the platform library's file
// name ("/System/Library/Frameworks/AppKit.framework/AppKit" -> "libAppKit.so").
// The stand-in folder is $ZR_STANDIN_DIR, else the folder the build put them in.
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace base {

// How Library::Open loads a library.
struct OpenOptions {
  // Symbols become visible to libraries opened later (RTLD_GLOBAL); otherwise they
  // stay private to this handle.
  bool global = false;
  // Only the given path: no stand-in replaces it, so its missing-file error reaches
  // the caller (libraries shipped in the application's own folder).
  bool exactPath = false;
};

class Library {
 public:
  Library() = default;
  Library(Library&& o) noexcept : handle_(o.handle_), path_(std::move(o.path_)) { o.handle_ = nullptr; }
  Library& operator=(Library&& o) noexcept;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  ~Library();

  // Opens path, or its stand-in when path is absent. The error names the path.
  static Result<Library> Open(std::string_view path, OpenOptions opts = {});

  // The address of the named symbol, or an error naming it.
  Result<void*> Symbol(std::string_view name) const;

  // Binds a function pointer: lib.Bind(fn, "zr_poll").
  template <typename Fn>
  Status Bind(Fn*& out, std::string_view name) const {
    auto sym = Symbol(name);
    if (!sym) return Fail(sym.error());
    out = reinterpret_cast<Fn*>(*sym);
    return {};
  }

  bool IsOpen() const { return handle_ != nullptr; }
  // The file actually opened.
  const std::string& Path() const { return path_; }
  // Keeps the library loaded for the life of the process (platform libraries are never unloaded).
  void Leak() { handle_ = nullptr; }

 private:
  void* handle_ = nullptr;
  std::string path_;
};

// The stand-in file that would replace path.
std::string StandinPath(std::string_view path);

// The stand-in program name in the stand-in folder (in place of a system command);
// empty in builds without stand-ins.
std::string StandinProgram(std::string_view name);

}  // namespace base
