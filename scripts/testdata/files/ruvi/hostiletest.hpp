#include <fcntl.h>
// Exempt: the door itself, a test, a build tree or a hidden folder.
int raw(const char* p) { return ::open(p, O_RDONLY); }
