/*
 * Decodes the update feed and, for a feed address holding "{version}", looks up the newest
 * matching release to put in its place. ParseManifest and decodeReleases share one set of helpers:
 * parseJSON builds the tree, then readList and the read overloads copy members out of it. A
 * mismatch travels as a decodeFailure, which both entry points turn into an error result.
 * ResolveFeed goes through parseTaggedFeed, latestTagged, getReleases and decodeReleases, and the
 * first failure ends it. webOrigin and apiBase are read at each call, so they must be set
 * beforehand.
 */
#include "ruvi/internal/update/feed.hpp"

#include <fmt/format.h>

#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "base/jsonparse.hpp"
#include "base/text.hpp"

namespace ruvi::update {

// constinit has the sentinel ready before any dynamic initialisation runs, so static initialisers
// elsewhere can already refer to it.
constinit const base::Sentinel ErrNoRelease("no release is published");

namespace {

using json = nlohmann::json;

// Thrown inside the decoders only, caught at their entry points.
struct decodeFailure {
  std::string message;
};

const char* kindOf(const json& v) {
  switch (v.type()) {
    case json::value_t::object: return "object";
    case json::value_t::array: return "array";
    case json::value_t::string: return "string";
    case json::value_t::boolean: return "boolean";
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float: return "number";
    default: return "null";
  }
}

// Feeds and release lists are shallow: a deeper document is refused before it is
// built (base::kMaxJSONDepth). maxBytes is what the text is for: a page of releases
// is read up to kReleasesPageLimit, a manifest up to the updater's own bound.
json parseJSON(std::string_view text, std::size_t maxBytes, std::size_t maxValues = 0) {
  auto doc = base::ParseJSON(text, base::JSONBounds{.maxBytes = maxBytes, .maxValues = maxValues});
  if (!doc) throw decodeFailure{doc.error().Message()};
  // The move hands the tree over; returning *doc itself would copy the whole document.
  return std::move(*doc);
}

[[noreturn]] void wrongType(std::string_view where, std::string_view name, const json& v, std::string_view want) {
  throw decodeFailure{fmt::format("{}member {} is a {}, not {}", where, base::Quote(name), kindOf(v), want)};
}

// The member's value, or null when it is absent or null.
const json* presentMember(const json& obj, const char* name) {
  auto it = obj.find(name);
  return it == obj.end() || it->is_null() ? nullptr : &*it;
}

// The read overloads leave out untouched when the member is absent or null, so the field's initial
// value is its default. where is the position put before an error message: empty at the top level,
// "deltas[0]: " inside a list.
void read(const json& obj, std::string_view where, const char* name, std::string& out) {
  if (const json* v = presentMember(obj, name)) {
    if (!v->is_string()) wrongType(where, name, *v, "a string");
    out = v->get_ref<const std::string&>();
  }
}

void read(const json& obj, std::string_view where, const char* name, bool& out) {
  if (const json* v = presentMember(obj, name)) {
    if (!v->is_boolean()) wrongType(where, name, *v, "a boolean");
    out = v->get<bool>();
  }
}

void read(const json& obj, std::string_view where, const char* name, std::int64_t& out) {
  if (const json* v = presentMember(obj, name)) {
    // is_number_integer also holds for unsigned values, and the parser stores every non-negative
    // integer as unsigned, so 1234 takes the second branch and -5 the first. 9223372036854775807
    // still fits; one more is refused, as is 1.5, which is a float.
    if (v->is_number_integer() && !v->is_number_unsigned()) {
      out = v->get<std::int64_t>();
    } else if (v->is_number_unsigned() &&
               v->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
      out = static_cast<std::int64_t>(v->get<std::uint64_t>());
    } else {
      wrongType(where, name, *v, "a signed 64-bit integer");
    }
  }
}

template <typename T, typename Fn>
void readList(const json& obj, const char* name, std::vector<T>& out, Fn each) {
  const json* v = presentMember(obj, name);
  if (!v) return;
  if (!v->is_array()) wrongType("", name, *v, "an array");
  out.clear();
  for (std::size_t i = 0; i < v->size(); ++i) {
    const json& item = (*v)[i];
    std::string where = fmt::format("{}[{}]: ", name, i);
    // A null item is an error here, although a null member counts as absent.
    if (!item.is_object()) throw decodeFailure{fmt::format("{}a {}, not an object", where, kindOf(item))};
    // A fresh T for each item keeps members that one item omits from showing the values of the
    // item before it.
    T t;
    each(item, where, t);
    out.push_back(std::move(t));
  }
}

}  // namespace

const update::Delta* Manifest::Delta(std::string_view version) const {
  // With duplicate "from" values the earliest entry wins. The pointer refers into Deltas, so it
  // lasts only while the manifest lives and that vector is unchanged.
  for (const auto& d : Deltas)
    if (d.From == version) return &d;
  return nullptr;
}

base::Result<Manifest> ParseManifest(std::string_view text) {
  try {
    // The byte bound is the text's own length and so refuses nothing by itself; limiting the size
    // is up to whoever read the text.
    json doc = parseJSON(text, text.size());
    if (!doc.is_object()) throw decodeFailure{fmt::format("the feed is a {}, not an object", kindOf(doc))};
    // Missing members are no error: "{}" gives empty strings, zero sizes and no deltas, so callers
    // must check the members they depend on.
    Manifest m;
    read(doc, "", "version", m.Version);
    read(doc, "", "notes", m.Notes);
    read(doc, "", "date", m.Date);
    read(doc, "", "url", m.URL);
    read(doc, "", "size", m.Size);
    read(doc, "", "signature", m.Signature);
    readList(doc, "deltas", m.Deltas, [](const json& o, std::string_view w, update::Delta& d) {
      read(o, w, "from", d.From);
      read(o, w, "url", d.URL);
      read(o, w, "size", d.Size);
      read(o, w, "signature", d.Signature);
    });
    readList(doc, "previous", m.Previous, [](const json& o, std::string_view w, Archive& a) {
      read(o, w, "version", a.Version);
      read(o, w, "url", a.URL);
      read(o, w, "size", a.Size);
      read(o, w, "signature", a.Signature);
    });
    return m;
  } catch (const decodeFailure& f) {
    return base::Fail(f.message);
  }
}

base::Result<std::vector<release>> decodeReleases(std::string_view text) {
  try {
    json doc = parseJSON(text, kReleasesPageLimit, kReleasesPageValues);
    if (!doc.is_array()) throw decodeFailure{fmt::format("the releases are a {}, not an array", kindOf(doc))};
    // readList looks its array up by member name, so the bare array is wrapped in an object. The
    // chosen name also gives messages their "releases[0]: " prefix.
    json holder = json::object();
    holder["releases"] = std::move(doc);
    std::vector<release> out;
    readList(holder, "releases", out, [](const json& o, std::string_view w, release& r) {
      read(o, w, "tag_name", r.TagName);
      read(o, w, "draft", r.Draft);
      read(o, w, "prerelease", r.Prerelease);
    });
    return out;
  } catch (const decodeFailure& f) {
    return base::Fail(f.message);
  }
}

base::Result<std::vector<release>> getReleases(const base::Context& ctx, const Fetch& fetch,
                                               const std::string& address) {
  auto body = fetch(ctx, address);
  // The fetch function's own error goes back as it is; only reading and decoding failures get the
  // address added below.
  if (!body) return base::Fail(body.error());
  // One byte beyond the limit tells a longer page, which cannot decode within it.
  auto text = *body ? ReadAtMost(**body, kReleasesPageLimit + 1) : std::string();
  // Closes the body before decoding, so that it is not held open while the text is parsed.
  body->reset();
  // A page of 67108864 bytes passes and one of 67108865 does not. Storing the error in text lets a
  // long page and a failed read share the path below.
  if (text && text->size() > kReleasesPageLimit) text = base::Fail("the page is longer than 64 MiB");
  base::Result<std::vector<release>> items = text ? decodeReleases(*text) : base::Fail(text.error());
  if (!items)
    return base::Fail(base::Wrapf(items.error(), "reading the releases of {}: {}", address, items.error().Message()));
  return items;
}

base::Result<std::string> latestTagged(const base::Context& ctx, const Fetch& fetch, const std::string& repo,
                                       const std::string& prefix) {
  for (int page = 1; page <= kReleasesPages; ++page) {
    std::string address =
        fmt::format("{}/repos/{}/releases?per_page={}&page={}", apiBase, repo, kReleasesPerPage, page);
    auto items = getReleases(ctx, fetch, address);
    if (!items) return base::Fail(items.error());
    // The first match in the service's order is returned, with no comparison of version numbers.
    // An empty prefix matches every tag.
    for (const auto& r : *items)
      if (!r.Draft && !r.Prerelease && r.TagName.starts_with(prefix)) return r.TagName;
    // A page with fewer than 100 items is the last one. A last page of exactly 100 costs one more
    // request, whose short answer then ends the loop.
    if (items->size() < kReleasesPerPage) break;
  }
  return base::Fail(base::Wrapf(ErrNoRelease, "{} in {} tagged {}", base::Error(ErrNoRelease).Message(), repo, prefix));
}

base::Result<taggedFeed> parseTaggedFeed(std::string_view feed) {
  auto notFeed = [&] { return base::Fail(base::Errorf("{} is not a feed of GitHub releases", feed)); };
  // The character after the origin must be "/", or a longer host name that merely begins with the
  // origin would pass. When the feed ends with the origin, substr gives an empty view and the feed
  // is refused.
  if (!feed.starts_with(webOrigin) || feed.substr(webOrigin.size(), 1) != "/") return notFeed();
  // owner / name / "releases" / "download" / tag pattern / file name (which may hold further slashes)
  std::string_view parts[6];
  std::size_t at[6];
  std::size_t pos = webOrigin.size() + 1;
  for (int i = 0; i < 6; ++i) {
    if (pos > feed.size()) return notFeed();
    // The first five parts end at a slash and the sixth takes the rest. With the default origin of
    // 18 characters, "/o/n/releases/download/v{version}/feed.json" puts the tag pattern at 41 with
    // length 10.
    std::size_t slash = i < 5 ? feed.find('/', pos) : std::string_view::npos;
    if (slash == std::string_view::npos) slash = feed.size();
    if (i < 5 && slash == feed.size()) return notFeed();
    parts[i] = feed.substr(pos, slash - pos);
    at[i] = pos;
    pos = slash + 1;
  }
  constexpr std::string_view kVersion = "{version}";
  if (parts[2] != "releases" || parts[3] != "download" || !parts[4].ends_with(kVersion)) return notFeed();
  // Tags in the API's answer are plain text, so the prefix is decoded before it is compared:
  // "%76{version}" looks for tags beginning with "v".
  auto prefix = base::PercentDecode(parts[4].substr(0, parts[4].size() - kVersion.size()));
  if (!prefix)
    return base::Fail(base::Wrapf(prefix.error(), "{} is not a feed of GitHub releases: {}", feed,
                                  prefix.error().Message()));
  taggedFeed t;
  t.repo = fmt::format("{}/{}", parts[0], parts[1]);
  t.prefix = std::move(*prefix);
  t.patternAt = at[4];
  t.patternLen = parts[4].size();
  return t;
}

base::Result<std::string> ResolveFeed(const base::Context& ctx, std::string_view feed, const Fetch& fetch) {
  if (feed.find("{version}") == std::string_view::npos) return std::string(feed);
  auto t = parseTaggedFeed(feed);
  if (!t) return base::Fail(t.error());
  auto tag = latestTagged(ctx, fetch, t->repo, t->prefix);
  if (!tag) return base::Fail(tag.error());
  // The tag pattern's own segment is replaced, wherever else the same text appears
  // and however its prefix was escaped.
  std::string out(feed);
  // Escaping keeps the tag within one path segment: a "/" in it becomes "%2F" instead of starting
  // a new segment.
  out.replace(t->patternAt, t->patternLen, base::PathSegmentEscape(*tag));
  return out;
}

}  // namespace ruvi::update
