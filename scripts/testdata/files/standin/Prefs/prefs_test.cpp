/*
 * Passes a path and a text to savePrefs when both are given.
 */
#include <string>

void savePrefs(const std::string& path, const std::string& text);
int main(int argc, char** argv) {
  if (argc > 2) savePrefs(argv[1], argv[2]);
  return 0;
}
