#include <fcntl.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>

#include "base/files/folder.hpp"

namespace core {
namespace {
// A pointer kept for the helpers' tests: data the helpers alone read.
int (*renameFn)(const char*, const char*) = &::rename;
}  // namespace
int Commit(const std::string& tmp, const std::string& to) { return renameFn(tmp.c_str(), to.c_str()); }
void SetRenameForTest(int (*fn)(const char*, const char*)) { renameFn = fn ? fn : &::rename; }
int MakeFolder(int dir, const char* name) { return ::mkdirat(dir, name, 0700); }
// The door opens a folder by path for its callers.
int OpenTop(const std::string& dir) { return base::Folder::Open(dir); }
}  // namespace core
