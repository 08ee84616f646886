#include "base/dynlib.hpp"

#include <dlfcn.h>

#include <cstdlib>

// Builds for the real platform leave stand-ins out, so no environment variable can
// make a shipped program load code from elsewhere when a platform library is missing.
#ifndef ZR_STANDINS
#define ZR_STANDINS 0
#endif
#ifndef ZR_DEFAULT_STANDIN_DIR
#define ZR_DEFAULT_STANDIN_DIR ""
#endif

namespace base {

Library& Library::operator=(Library&& o) noexcept {
  if (this != &o) {
    if (handle_) dlclose(handle_);
    handle_ = o.handle_;
    path_ = std::move(o.path_);
    o.handle_ = nullptr;
  }
  return *this;
}

Library::~Library() {
  if (handle_) dlclose(handle_);
}

namespace {
std::string StandinFolder() {
  const char* dir = std::getenv("ZR_STANDIN_DIR");
  std::string folder = dir && *dir ? dir : ZR_DEFAULT_STANDIN_DIR;
  if (folder.empty()) folder = ".";
  return folder;
}
}  // namespace

std::string StandinProgram(std::string_view name) {
#if ZR_STANDINS
  return StandinFolder() + "/" + std::string(name);
#else
  (void)name;
  return {};
#endif
}

std::string StandinPath(std::string_view path) {
  std::string_view name = path;
  if (auto slash = name.rfind('/'); slash != std::string_view::npos) name = name.substr(slash + 1);
  // "libfoo.dylib" and "libfoo.so" keep their stem; a framework binary gets "lib" in front.
  std::string stem(name);
  for (std::string_view ext : {".dylib", ".so"}) {
    if (stem.size() > ext.size() && stem.ends_with(ext)) stem.resize(stem.size() - ext.size());
  }
  if (!stem.starts_with("lib")) stem.insert(0, "lib");
  std::string folder = StandinFolder();
  folder.append(1, '/').append(stem).append(".so");
  return folder;
}

Result<Library> Library::Open(std::string_view path, OpenOptions opts) {
  // The platform's own libraries may live only in the loader's shared cache, not on
  // disk, so the platform path is always tried first; the stand-in only when it fails.
  const int flags = RTLD_NOW | (opts.global ? RTLD_GLOBAL : RTLD_LOCAL);
  std::string p(path);
  dlerror();
  void* h = dlopen(p.c_str(), flags);
#if ZR_STANDINS
  if (!h && !opts.exactPath) {
    dlerror();
    p = StandinPath(path);
    h = dlopen(p.c_str(), flags);
  }
#endif
  if (!h) {
    const char* why = dlerror();
    return Fail(Errorf("cannot open {}: {}", p, why ? why : "unknown error"));
  }
  Library lib;
  lib.handle_ = h;
  lib.path_ = std::move(p);
  return lib;
}

Result<void*> Library::Symbol(std::string_view name) const {
  if (!handle_) return Fail(Errorf("symbol {}: library not open", name));
  dlerror();
  void* sym = dlsym(handle_, std::string(name).c_str());
  if (!sym) {
    const char* why = dlerror();
    return Fail(Errorf("symbol {}: {}", name, why ? why : "not found"));
  }
  return sym;
}

}  // namespace base
