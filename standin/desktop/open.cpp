// The system `open` command of stand-in builds: records what it was asked to open
// with the desktop of the process that started it (through the desktop's open log).
#include <string>

#include "standin/desktop/desktop.h"

int main(int argc, char** argv) {
  std::string target;
  for (int i = 1; i < argc; ++i) {
    if (i > 1) target += ' ';
    target += argv[i];
  }
  zrd_record_open(target.c_str());
  return 0;
}
