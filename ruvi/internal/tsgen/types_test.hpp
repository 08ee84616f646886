/*
 * Gives the tsgen tests small records covering tags, recursion, private and embedded fields, and
 * types with their own encodings. The first TypeOf call for a record runs its static Describe,
 * which fills the one Type through the Record builder; later calls answer that same object.
 * Encoding members such as MarshalJSON are not registered there but detected by their signatures
 * after Describe returns.
 */
#pragma once
// Described types shared by the tsgen tests.
#include <compare>
#include <complex>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ruvi/internal/tsgen/type.hpp"

namespace ruvi::tsgen::testtypes {


struct Point {
  int X = 0, Y = 0;
  // Orders by X, then Y; std::map needs this ordering before a Point can be a key.
  auto operator<=>(const Point&) const = default;
  static void Describe(Record<Point>& r) {
    r.Name("geo.Point");
    r.Field<&Point::X>("X", R"(json:"x")");
    r.Field<&Point::Y>("Y", R"(json:"y,omitempty")");
  }
};

struct WithComplex {
  std::string Name;
  std::complex<double> Z;
  static void Describe(Record<WithComplex>& r) {
    r.Name("t.WithComplex");
    r.Field<&WithComplex::Name>("Name");
    r.Field<&WithComplex::Z>("Z");
  }
};

// A complex field the program keeps to itself is never looked at.
struct PrivateComplex {
  std::complex<double> z;
  int N = 0;
  static void Describe(Record<PrivateComplex>& r) {
    r.Name("t.PrivateComplex");
    // Still added to the record's fields with its Complex128 type, but with exported false.
    r.Private<&PrivateComplex::z>("z");
    r.Field<&PrivateComplex::N>("N");
  }
};

struct Node {
  std::string Label;
  std::vector<Node> Kids;
  static void Describe(Record<Node>& r) {
    // Must come before Kids: describing the vector asks for Node again while it is still being
    // filled and copies the name it has so far, giving "[]t.Node". Named later, it would be just
    // "[]".
    r.Name("t.Node");
    r.Field<&Node::Label>("Label");
    r.Field<&Node::Kids>("Kids", R"(json:"kids,omitempty")");
  }
};

// Encodes itself, so its function field is never encoded.
struct SelfEncoded {
  std::function<void()> Callback;
  base::Result<std::string> MarshalJSON() const { return std::string(R"({"self":true})"); }
  static void Describe(Record<SelfEncoded>& r) {
    r.Name("t.SelfEncoded");
    r.Field<&SelfEncoded::Callback>("Callback");
  }
};

// A key with a text form.
struct TextKey {
  std::string id;
  auto operator<=>(const TextKey&) const = default;
  base::Result<std::string> MarshalText() const { return "k-" + id; }
  base::Status UnmarshalText(std::string_view s) {
    // Checked before id is assigned, so a refused key leaves the old id in place. "k-7" gives "7",
    // and "k-" alone gives an empty id.
    if (!s.starts_with("k-")) return base::Fail("bad key");
    id = std::string(s.substr(2));
    return {};
  }
  static void Describe(Record<TextKey>& r) { r.Name("t.TextKey"); }
};

// Only appends its text: not enough for a map key.
struct AppendKey {
  int n = 0;
  auto operator<=>(const AppendKey&) const = default;
  // Sets only TextAppender; without MarshalText the marshalText operation stays null.
  base::Status AppendText(std::string& out) const {
    out += std::to_string(n);
    return {};
  }
  static void Describe(Record<AppendKey>& r) { r.Name("t.AppendKey"); }
};

// Embedding: A and B both provide Name and Size; B tags its Size.
struct A {
  std::string Name;
  int Size = 0;
  static void Describe(Record<A>& r) {
    r.Name("t.A");
    r.Field<&A::Name>("Name");
    r.Field<&A::Size>("Size");
  }
};
struct B {
  std::string Name;
  int Size = 0;
  static void Describe(Record<B>& r) {
    r.Name("t.B");
    r.Field<&B::Name>("Name");
    r.Field<&B::Size>("Size", R"(json:"Size")");
  }
};
struct Both {
  A a;
  B b;
  static void Describe(Record<Both>& r) {
    r.Name("t.Both");
    // The field is called "A", from the declared name of "t.A", not "a" after the member; the
    // upper-case letter makes it public.
    r.Embed<&Both::a>();
    r.Embed<&Both::b>();
  }
};
struct BothAndOwn {
  A a;
  B b;
  std::string Name;
  static void Describe(Record<BothAndOwn>& r) {
    r.Name("t.BothAndOwn");
    r.Embed<&BothAndOwn::a>();
    r.Embed<&BothAndOwn::b>();
    r.Field<&BothAndOwn::Name>("Name", R"(json:"Name")");
  }
};
struct ThroughRef {
  int ID = 0;
  std::shared_ptr<A> a;
  static void Describe(Record<ThroughRef>& r) {
    r.Name("t.ThroughRef");
    r.Field<&ThroughRef::ID>("ID");
    // The reference has no declared name, so the field takes "A" from the type referred to, while
    // its own type stays "*t.A".
    r.Embed<&ThroughRef::a>();
  }
};

struct Tags {
  int Dash = 0, Dropped = 0, Quoted = 0, Cut = 0, Str = 0;
  static void Describe(Record<Tags>& r) {
    r.Name("t.Tags");
    r.Field<&Tags::Dash>("Dash", R"(json:"-,")");
    r.Field<&Tags::Dropped>("Dropped", R"(json:"-")");
    // Tags are stored whole and unparsed, so here the json part does not start the text.
    r.Field<&Tags::Quoted>("Quoted", R"(xml:"q" json:"'q'")");
    r.Field<&Tags::Cut>("Cut", R"(json:"'a,b'")");
    r.Field<&Tags::Str>("Str", R"(json:"str,string")");
  }
};

}  // namespace ruvi::tsgen::testtypes
