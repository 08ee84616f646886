#pragma once
// The rules a type must satisfy to cross the page bridge as JSON and to be
// described to a typed page client: which kinds can be encoded, which types are
// special (with the client type they map to), which map keys are allowed, and how
// the members of a record are named and found, embedded records included.
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "ruvi/internal/tsgen/type.hpp"

namespace ruvi::tsgen {

// One member of a record as its JSON object has it.
struct field {
  std::string name;      // the JSON member name
  const Type* typ = nullptr;
  bool optional = false;  // "omitempty"/"omitzero", or reached through an embedded reference
  bool quoted = false;    // "string": the value travels as a JSON string
  std::string goName;     // the declared name, for messages
  const Type* owner = nullptr;  // the record that declares it
  int depth = 0;          // embedding depth; 0 for the record's own fields
  bool tagged = false;    // the name came from the tag
  std::vector<std::size_t> index;  // field positions from the outer record down to it
  bool omitEmpty = false, omitZero = false;  // the tag's options themselves
};

using tagOptions = std::vector<std::string>;
bool has(const tagOptions& opts, std::string_view option);

// The value of key in a field's tag text (`json:"x,omitempty" xml:"y"`); "" when absent.
std::string tagValue(std::string_view tag, std::string_view key);
std::pair<std::string, tagOptions> parseTag(std::string_view tag);

bool implements(const Type* t, unsigned iface);
bool isNumber(Kind k);
// The client type of a special type, and whether t is one.
std::pair<std::string, bool> special(const Type* t);
std::vector<field> structFields(const Type* t);

using visitedSet = std::unordered_set<const Type*>;
base::Status validate(const Type* t, visitedSet& visited);
base::Status Validate(const Type* t);

// Every character is "_", "$", an ASCII letter, or (not first) an ASCII digit.
bool IsIdentifier(std::string_view name);

// The client type name of a type that has one ("" for none).
std::string clientName(const Type* t);

}  // namespace ruvi::tsgen
