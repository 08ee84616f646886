#include <sys/syscall.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <string>

// A stand-in's preferences written raw under the user's home.
void savePrefs(const std::string& path, const std::string& text) {
  std::ofstream(path + ".tmp") << text;  // PLANT: a stream temporary
}
long openBeneath(int dir, const char* name, void* how) {
  return ::syscall(SYS_openat2, dir, name, how, 24);  // PLANT: openat2 through syscall
}
// A table of pointers in data: no line can carry a reason for it, so it fails even
// with one (files_test takes it out to see the tree pass).
extern int (*const kDrop[])(const char*);
int (*const kDrop[])(const char*) = {&::unlink};  // DATA: files: a table of pointers
// A table of messages in data, as a table of pointers fails.
extern const char* const kDropMessages[];
const char* const kDropMessages[] = {"moveItemAtPath:toPath:error:"};  // DATA: files: a table of messages
