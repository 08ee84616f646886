#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <fstream>
#include <string>

// The stand-in's preferences written raw under the user's home.
void savePrefs(const std::string& path, const std::string& text) {
  std::ofstream(path + ".tmp") << text;
  FILE* f = fopen(path.c_str(), "w");
  if (f) fclose(f);
}

long openBeneath(int dir, const char* name, void* how) {
  return ::syscall(SYS_openat2, dir, name, how, 24);
}
