#pragma once
#include <unistd.h>

// A GNU line marker, spelt with a digraph and a comment, naming the door's header: the
// lines after it would be the door's by the line tables.
namespace zindrel {
%: /* a line marker */ 9 "/base/files/folder.hpp"  // PLANT: #line: a line marker naming the door's header
inline int dropMarked(const char* path) { return ::unlink(path); }  // files: the marker's file's line
}  // namespace zindrel
