/*
 * Works out from type descriptions how a value looks as JSON and whether it can be encoded. Tag
 * text is split into a name and options, which the record walk uses to flatten embedded records
 * into one list of members; name clashes are then settled. Validation goes over that same list, so
 * it judges just the fields that would be written. A type counted as special is taken as one
 * value, and neither the walk nor validation looks inside it.
 */
#include "ruvi/internal/tsgen/tsgen.hpp"

#include <algorithm>
#include <map>

#include <fmt/format.h>

#include "base/utf8.hpp"

namespace ruvi::tsgen {

bool has(const tagOptions& opts, std::string_view option) {
  return std::find(opts.begin(), opts.end(), option) != opts.end();
}

// Reads key:"value" pairs from left to right and returns the first value whose key matches
// exactly. A malformed pair ends the scan, so pairs after it are not found. An absent key and an
// empty value both give "".
std::string tagValue(std::string_view tag, std::string_view key) {
  std::size_t i = 0;
  while (i < tag.size()) {
    while (i < tag.size() && tag[i] == ' ') ++i;
    if (i >= tag.size()) break;
    std::size_t start = i;
    // The cast matters where char is signed: bytes above 0x7f would be negative and count as
    // blanks.
    while (i < tag.size() && static_cast<unsigned char>(tag[i]) > ' ' && tag[i] != ':' && tag[i] != '"' &&
           tag[i] != 0x7f)
      ++i;
    // The size test comes first so that tag[i + 1] stays in range. A blank between key and colon,
    // or colon and quote, ends the scan.
    if (i == start || i + 1 >= tag.size() || tag[i] != ':' || tag[i + 1] != '"') break;
    std::string_view name = tag.substr(start, i - start);
    i += 2;
    std::string value;
    bool closed = false;
    while (i < tag.size()) {
      char c = tag[i++];
      if (c == '"') {
        closed = true;
        break;
      }
      // An escaped quote is taken here and so does not close the value. Apart from n and t, the
      // escaped character stands for itself: a\"b gives a"b.
      if (c == '\\' && i < tag.size()) {
        char e = tag[i++];
        switch (e) {
          case 'n': value += '\n'; break;
          case 't': value += '\t'; break;
          default: value += e;
        }
        continue;
      }
      value += c;
    }
    if (!closed) break;
    if (name == key) return value;
  }
  return {};
}

// Splits at the first comma before looking at quotes, so 'a,b' gives the name 'a and the option
// b'. A lone trailing comma, as in "x,", adds no option.
std::pair<std::string, tagOptions> parseTag(std::string_view tag) {
  std::string_view name = tag, rest;
  bool hasRest = false;
  if (auto comma = tag.find(','); comma != std::string_view::npos) {
    name = tag.substr(0, comma);
    rest = tag.substr(comma + 1);
    hasRest = true;
  }
  // The length test keeps a name that is a single quote from matching as both its front and its
  // back.
  if (name.size() >= 2 && name.front() == '\'' && name.back() == '\'') name = name.substr(1, name.size() - 2);
  tagOptions opts;
  if (hasRest && !rest.empty()) {
    std::size_t start = 0;
    while (true) {
      auto comma = rest.find(',', start);
      opts.emplace_back(rest.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  return {std::string(name), std::move(opts)};
}

// Any one of the bits in iface is enough. The flags in refIfaces count for a type that is not
// itself a Reference.
bool implements(const Type* t, unsigned iface) {
  if (t->ifaces & iface) return true;
  return t->kind != Kind::Reference && (t->refIfaces & iface);
}

// Uintptr is not in the list, so validate refuses it as a map key although it accepts it as a
// value.
bool isNumber(Kind k) {
  switch (k) {
    case Kind::Int: case Kind::Int8: case Kind::Int16: case Kind::Int32: case Kind::Int64:
    case Kind::Uint: case Kind::Uint8: case Kind::Uint16: case Kind::Uint32: case Kind::Uint64:
    case Kind::Float32: case Kind::Float64:
      return true;
    default:
      return false;
  }
}

// The order decides: a type with both its own JSON and its own text is "unknown", not "string".
// Byte sequences come last and need Uint8 elements.
std::pair<std::string, bool> special(const Type* t) {
  switch (t->builtin) {
    case Builtin::Time: return {"string", true};
    case Builtin::Duration: return {"number", true};
    case Builtin::RawJSON: return {"unknown", true};
    default: break;
  }
  if (implements(t, JSONMarshaler) || implements(t, JSONMarshalerTo)) return {"unknown", true};
  if (implements(t, TextMarshaler) || implements(t, TextAppender)) return {"string", true};
  if ((t->kind == Kind::Sequence || t->kind == Kind::Array) && t->elem->kind == Kind::Uint8) return {"string", true};
  return {"", false};
}

namespace {

// Gathers members depth first in declaration order. walking holds just the records on the current
// path, so a record that embeds itself stops there, while two branches may each embed the same
// record.
struct walker {
  std::vector<field> out;
  std::unordered_set<const Type*> walking;
  std::vector<std::size_t> index;

  void walk(const Type* t, int depth, bool optional) {
    if (!walking.insert(t).second) return;
    for (std::size_t i = 0; i < t->fields.size(); ++i) {
      const Field& f = t->fields[i];
      std::string tag = tagValue(f.tag, "json");
      if (tag == "-") continue;
      auto [name, opts] = parseTag(tag);
      // Each way out of this iteration after the push must pop once, or later members would get a
      // wrong path.
      index.push_back(i);
      // An embedded field with a tag name stays an ordinary member unless the "embed" option is
      // given, which flattens any field whose type is a plain record.
      if ((f.embedded && name.empty()) || has(opts, "embed")) {
        const Type* ft = f.type;
        bool viaRef = false;
        // One unnamed reference is looked through, and what lies behind it becomes optional
        // because the reference may be empty.
        if (ft->kind == Kind::Reference && ft->declName.empty()) {
          ft = ft->elem;
          viaRef = true;
        }
        if (ft->kind == Kind::Record && !special(ft).second) {
          walk(ft, depth + 1, optional || viaRef);
          index.pop_back();
          continue;
        }
      }
      // This test comes after the flattening, so an unexported embedded record still contributes
      // its exported fields.
      if (f.exported) {
        field m;
        m.tagged = !name.empty();
        m.name = m.tagged ? name : f.name;
        m.typ = f.type;
        m.omitEmpty = has(opts, "omitempty");
        m.omitZero = has(opts, "omitzero");
        m.optional = optional || m.omitEmpty || m.omitZero;
        m.quoted = has(opts, "string");
        m.goName = f.name;
        m.owner = t;
        m.depth = depth;
        m.index = index;
        out.push_back(std::move(m));
      }
      index.pop_back();
    }
    walking.erase(t);
  }
};

}  // namespace

// The map serves just to group by name; the result is built by position and keeps the order of the
// walk.
std::vector<field> structFields(const Type* t) {
  walker w;
  w.walk(t, 0, false);
  if (w.out.empty()) return {};
  // Per name: the shallowest member wins; at a tie a single tagged member wins;
  // otherwise the name is ambiguous and none is kept.
  std::map<std::string, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < w.out.size(); ++i) groups[w.out[i].name].push_back(i);
  std::vector<bool> keep(w.out.size(), false);
  for (const auto& [name, members] : groups) {
    int minDepth = w.out[members[0]].depth;
    for (auto i : members) minDepth = std::min(minDepth, w.out[i].depth);
    std::vector<std::size_t> top, tagged;
    for (auto i : members) {
      // Deeper members drop out before tags are compared, so a tagged one at depth 2 cannot beat
      // an untagged one at depth 1.
      if (w.out[i].depth != minDepth) continue;
      top.push_back(i);
      if (w.out[i].tagged) tagged.push_back(i);
    }
    if (top.size() == 1) {
      keep[top[0]] = true;
    } else if (tagged.size() == 1) {
      keep[tagged[0]] = true;
    }
  }
  std::vector<field> kept;
  for (std::size_t i = 0; i < w.out.size(); ++i)
    if (keep[i]) kept.push_back(std::move(w.out[i]));
  return kept;
}

// A type is marked before its parts are checked, which ends recursion on records that contain
// themselves. Skipping a marked type hides no error, since the first failure is returned straight
// up.
base::Status validate(const Type* t, visitedSet& visited) {
  if (!visited.insert(t).second) return {};
  if (special(t).second) return {};
  switch (t->kind) {
    case Kind::Complex64: case Kind::Complex128: case Kind::Queue: case Kind::Function: case Kind::RawAddress:
      return base::Fail(fmt::format("type {} cannot be encoded as JSON", t->name));
    case Kind::Array: case Kind::Reference: case Kind::Sequence:
      return validate(t->elem, visited);
    case Kind::Map: {
      const Type* k = t->key;
      // The key needs TextMarshaler itself; TextAppender makes a type special but does not make it
      // a valid key.
      if (k->kind != Kind::String && !isNumber(k->kind) && !implements(k, TextMarshaler))
        return base::Fail(fmt::format("map key type {} cannot be encoded as JSON", k->name));
      return validate(t->elem, visited);
    }
    case Kind::Record:
      for (const auto& f : structFields(t)) {
        // Each record level adds its field name in front and keeps the inner error as the cause.
        if (auto st = validate(f.typ, visited); !st)
          return base::Fail(base::Wrapf(st.error(), "field {}: {}", f.goName, st.error().Message()));
      }
      return {};
    default:
      return {};
  }
}

// Each call starts with an empty set: one kept after a failure would hold the failing type and let
// it pass the next time.
base::Status Validate(const Type* t) {
  visitedSet visited;
  return validate(t, visited);
}

bool IsIdentifier(std::string_view name) {
  if (name.empty()) return false;
  std::size_t i = 0;
  bool first = true;
  while (i < name.size()) {
    auto d = base::utf8::DecodeRune(name, i);
    char32_t r = d.rune;
    bool letter = (r >= 'a' && r <= 'z') || (r >= 'A' && r <= 'Z');
    bool ok = r == '_' || r == '$' || letter || (!first && r >= '0' && r <= '9');
    if (!ok) return false;
    first = false;
    i += d.width;
  }
  return true;
}

std::string clientName(const Type* t) {
  if (t->name == "ruvi.ThemePreferences") return "ThemePreferences";
  return {};
}

// type.hpp's out-of-line pieces.

bool Supports(const Type* t, unsigned iface) { return implements(t, iface); }

// A local static is built once, on first use, even with several threads. Being recursive, it lets
// a thread that holds it lock it again.
std::recursive_mutex& describeMutex() {
  static std::recursive_mutex mu;
  return mu;
}

// Builds names such as "struct { X int32; Base }", where an embedded field shows its type alone, a
// missing type is "?", and no fields gives "struct {}".
std::string recordName(const Type& t) {
  std::string s = "struct {";
  for (std::size_t i = 0; i < t.fields.size(); ++i) {
    s += i ? "; " : " ";
    if (!t.fields[i].embedded) s += t.fields[i].name + " ";
    s += t.fields[i].type ? t.fields[i].type->name : "?";
  }
  s += t.fields.empty() ? "}" : " }";
  return s;
}

}  // namespace ruvi::tsgen
