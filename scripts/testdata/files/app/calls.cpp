#include <fcntl.h>
#include <mntent.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "app/marker.hpp"
#include "base/files/folder.hpp"
#include "ruvi/recent.hpp"
#include "ruvi/shelf.hpp"
#include "base/files/folder.extra.hpp"

namespace zindrel {
int (*renamer)(const char*, const char*);
// Function pointers, taken in code.
void takePointer() {
  renamer = &::rename;  // PLANT: &::rename
}
// An unoptimised build takes rename's address on the first line of the body; g++ -O2
// jumps to rename from the function's first instruction, on the function's line; the
// reason goes where the build reports it.
int callPointer(const char* a, const char* b) {  // PLANT: = std::rename
  int (*r)(const char*, const char*) = std::rename;  // PLANT: = std::rename
  return r(a, b);  // PLANT: = std::rename
}
// The at-, 64-bit and spawn spellings.
int atCalls(int dir, const char* p, const timespec* t, posix_spawn_file_actions_t* fa) {
  int r = utimensat(dir, p, t, 0);  // PLANT: utimensat
  r += fchownat(dir, p, 0, 0, 0);  // PLANT: fchownat
  r += mkfifoat(dir, p, 0600);  // PLANT: mkfifoat
  r += mknodat(dir, p, 0600, 0);  // PLANT: mknodat
  r += openat64(dir, p, O_RDONLY);  // PLANT: openat64
  r += creat64(p, 0600);  // PLANT: creat64
  r += truncate64(p, 0);  // PLANT: truncate64
  r += posix_spawn_file_actions_addopen(fa, 0, p, O_RDONLY, 0);  // PLANT: posix_spawn_file_actions_addopen
  return r;
}
// A mount table opened by path with a mode, as fopen would ("w" truncates).
int mountTable(const char* p) {
  FILE* f = setmntent(p, "w");  // PLANT: setmntent
  return f ? endmntent(f) : 0;
}
// A reason covers its own line only, not the next.
// files: a reason on the line above is none for the call below it
int dropBelowReason(const char* path) { return ::unlink(path); }  // PLANT: a call on the line below a reason
// A header named like the door's, and one whose lines a line marker gives to the door.
// Each a call from another file of a header's function that reaches a file.
int dropBoth(const char* path) { return base::DropExtra(path) + zindrel::dropMarked(path); }  // PLANT: a caller of a header named like the door's
// A socket's file by path: bind creates it, connect reaches it.
int listenAt(const char* path) {
  sockaddr_un at{};
  at.sun_family = AF_UNIX;
  std::strncpy(at.sun_path, path, sizeof at.sun_path - 1);
  int s = socket(AF_UNIX, SOCK_STREAM, 0);
  int r = bind(s, reinterpret_cast<const sockaddr*>(&at), sizeof at);  // PLANT: bind to a socket's path
  return r + connect(s, reinterpret_cast<const sockaddr*>(&at), sizeof at);  // PLANT: connect to a socket's path
}
// The C library's name bound to one of its versions (.symver): the object names the
// symbol rename@GLIBC_2.2.5, which calls rename all the same. g++ -O2 jumps to it
// from the function's first instruction, on the function's line.
extern "C" int renameOfVersion(const char*, const char*);
__asm__(".symver renameOfVersion, rename@GLIBC_2.2.5");
int renameBound(const char* a, const char* b) {  // PLANT: rename bound to a version (.symver)
  return renameOfVersion(a, b);  // PLANT: rename bound to a version (.symver)
}
// A folder opened by path outside the door: no reason excuses it.
int openFolder(const std::string& dir) {
  int r = 0;
  r += base::Folder::Open(dir);  // PLANT: opener: base::Folder::Open from a path in app/
  return r;
}
// A new caller, in another file, of a function whose own call says why.
int rotateAgain(const std::string& p) {
  return ruvi::replaceRecent(p, p + ".old") + ruvi::rotate(p);  // PLANT: a caller in another file of a function whose call says why
}
// A caller of a member kept in a table: it calls through the table, by the member's name;
// shelf.Remove(p) in a comment or a literal calls nothing.
int shelve(ruvi::Shelf& shelf, const std::string& p) {
  std::puts("shelf->Remove(p) is the tests' call");
  return shelf.Replace(p, p + ".old");  // PLANT: a call of a member kept in a table
}
}  // namespace zindrel
