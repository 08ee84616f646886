#pragma once
#include <string>

namespace ruvi {
// A class whose members reach a file by a path their callers hand them, kept in its
// table of virtual functions: their callers call through the table, so the check finds
// them by the members' names in the text.
struct Shelf {
  virtual ~Shelf();
  // Called by production code in another file, which must say why.
  virtual int Replace(const std::string& from, const std::string& to);
  // Called by tests only: nothing in production code has to say why.
  virtual int Remove(const std::string& path);
  // Calls one of them in its own file, which need not say why again.
  int Move(const std::string& from, const std::string& to);
};
}  // namespace ruvi
