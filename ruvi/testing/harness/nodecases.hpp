#pragma once
// Page scripts tested in Node.js: a test program runs one node process that prints a
// line per case, "ok <name>" or "FAIL <name>: <reason>", and checks every case it
// expects. Header-only, so that packages below the framework can use it.
#include <gtest/gtest.h>

#include <cstdio>
#include <initializer_list>
#include <map>
#include <sstream>
#include <string>

namespace ruvi::testing {

// The results of the cases the command printed, by name: empty for a pass, else the
// reason; whatever else it printed under "(node output)".
inline std::map<std::string, std::string> nodeCaseResults(const std::string& cmd) {
  std::map<std::string, std::string> out;
  std::string text;
  if (FILE* p = popen((cmd + " 2>&1").c_str(), "r")) {
    char buf[4096];
    std::size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) text.append(buf, n);
    pclose(p);
  }
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("ok ")) {
      out[line.substr(3)] = "";
    } else if (line.starts_with("FAIL ")) {
      auto colon = line.find(": ");
      out[line.substr(5, colon - 5)] = line.substr(colon + 2);
    } else {
      out["(node output)"] += line + "\n";
    }
  }
  return out;
}

// Every expected case passed; a missing one means node stopped early (or is not
// installed).
inline void expectNodeCases(const std::map<std::string, std::string>& results, std::initializer_list<const char*> cases) {
  auto extra = results.find("(node output)");
  for (const char* name : cases) {
    auto it = results.find(name);
    if (it == results.end()) {
      ADD_FAILURE() << "no result for \"" << name << "\" (is nodejs installed?)"
                    << (extra != results.end() ? "\n" + extra->second : "");
      continue;
    }
    EXPECT_EQ(it->second, "") << name;
  }
}

}  // namespace ruvi::testing
