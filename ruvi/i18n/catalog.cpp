/*
 * Builds message catalogues from JSON files, one per language, and finds and formats messages with
 * language fallback. File names are checked when a catalogue is made or extended, while a file's
 * content is parsed on the first lookup that reaches it. Format goes through lookup, which tries
 * the tags from candidatesFor in order against the catalogues from sources. Add replaces the
 * language set whole, so readers work on the set they loaded without a lock, and then raises the
 * version, which makes earlier entries in both caches stale.
 */
#include "ruvi/i18n/catalog.hpp"

#include <algorithm>

#include <fnmatch.h>

#include <nlohmann/json.hpp>

#include "base/log.hpp"
#include "base/text.hpp"
#include "ruvi/i18n/pseudo.hpp"
#include "ruvi/i18n/tags.hpp"

namespace ruvi::i18n {
namespace {

constexpr std::size_t kCandidateCacheLimit = 64;
constexpr std::size_t kTextCacheLimit = 4096;

std::atomic<std::uint64_t> version{0};

std::mutex registryMu;
std::vector<std::shared_ptr<Catalog>> registry;  // nothing in this system adds to it

std::atomic<std::shared_ptr<const std::function<std::string()>>> localeFn;

// Adds a tag's chain to a fallback list, keeping first occurrences.
void AddChain(std::vector<std::string>& list, std::string_view tag) {
  for (std::string& t : chain(tag))
    if (std::find(list.begin(), list.end(), t) == list.end()) list.push_back(std::move(t));
}

}  // namespace

// ---- file systems ----

base::Result<std::vector<std::string>> MapFS::Glob(std::string_view pattern) const {
  std::string pat(pattern);
  std::vector<std::string> out;
  for (const auto& [name, _] : files_) {
    if (name.find('/') != std::string::npos) continue;
    if (fnmatch(pat.c_str(), name.c_str(), FNM_PATHNAME) == 0) out.push_back(name);
  }
  return out;
}

base::Result<std::string> MapFS::ReadFile(std::string_view name) const {
  auto it = files_.find(std::string(name));
  if (it == files_.end()) return base::Fail(fmt::format("open {}: file does not exist", name));
  return it->second;
}

// ---- language files ----

void langMsgs::load() {
  // Runs once per file, through call_once in message. A file that can't be read or parsed leaves
  // msgs empty and isn't tried again, so lookups go on to the next candidate.
  auto content = fsys->ReadFile(file);
  if (!content) return;
  nlohmann::json doc = nlohmann::json::parse(*content, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded() || !doc.is_object()) return;
  for (const auto& [key, value] : doc.items()) {
    if (key.starts_with('@')) continue;
    std::string pattern;
    if (value.is_string()) {
      pattern = value.get<std::string>();
    } else if (!value.is_null()) {
      continue;
    }
    // A null value arrives here as the empty pattern; numbers, arrays and other types were skipped
    // above. A pattern that doesn't parse is left out, so that key falls back to another language.
    if (auto m = parseMessage(pattern)) msgs.insert_or_assign(key, std::move(*m));
  }
}

base::Result<std::map<std::string, std::shared_ptr<langMsgs>>> catalogFiles(
    std::shared_ptr<const FS> fsys) {
  auto names = fsys->Glob("*.json");
  if (!names) return base::Fail(names.error());
  std::map<std::string, std::shared_ptr<langMsgs>> out;
  for (const std::string& name : *names) {
    // Glob matched *.json, so the last five characters are the extension: zh-Hant.json gives
    // zh-Hant. The stem must already be in normalized form, because lookups find the file by that
    // tag.
    std::string stem = name.substr(0, name.size() - 5);
    std::string tag = Normalize(stem);
    if (tag.empty() || tag != stem) {
      return base::Fail(base::Errorf(
          "i18n: {} is not named after a BCP 47 tag, as en.json or zh-Hant.json", name));
    }
    if (IsPseudo(tag)) {
      return base::Fail(base::Errorf(
          "i18n: {}: the pseudo locales come from the source language and have no files", name));
    }
    auto lm = std::make_shared<langMsgs>();
    lm->fsys = fsys;
    lm->file = name;
    out.emplace(tag, std::move(lm));
  }
  return out;
}

// ---- creating catalogues ----

Catalog::Catalog(std::string source, std::string ns, std::shared_ptr<const langSet> set)
    : source_(std::move(source)), namespace_(std::move(ns)), set_(std::move(set)) {}

namespace {

base::Result<std::shared_ptr<Catalog>> MakeCatalog(std::shared_ptr<const FS> fsys,
                                                   std::string_view source, std::string_view ns) {
  if (!fsys) base::Fatal("i18n: newCatalog needs a file system; pass the catalogue's files");
  std::string src = Normalize(source);
  if (src.empty() || IsPseudo(src))
    return base::Fail(base::Errorf("i18n: the source language {} is not a language", base::Quote(source)));
  auto files = catalogFiles(fsys);
  if (!files) return base::Fail(files.error());
  if (!files->contains(src)) {
    return base::Fail(
        base::Errorf("i18n: the catalog has no {}.json, the messages of its source language", src));
  }
  auto set = std::make_shared<langSet>();
  // The source language goes first and the rest follow in ascending order: source en with files
  // de, en and fr gives en, de, fr. Add relies on that first place.
  set->langs.push_back(src);
  for (const auto& [tag, _] : *files)
    if (tag != src) set->langs.push_back(tag);  // the map is in ascending byte order
  set->data = std::move(*files);
  return std::make_shared<Catalog>(src, std::string(ns), std::move(set));
}

}  // namespace

base::Result<std::shared_ptr<Catalog>> newCatalog(std::shared_ptr<const FS> fsys,
                                                  std::string_view source) {
  return MakeCatalog(std::move(fsys), source, "");
}

base::Result<std::shared_ptr<Catalog>> newLibraryCatalog(std::shared_ptr<const FS> fsys,
                                                         std::string_view source,
                                                         std::string_view ns) {
  if (ns.empty() || ns.find_first_of(".@ ") != std::string_view::npos)
    return base::Fail(base::Errorf("i18n: {} is not a namespace", base::Quote(ns)));
  return MakeCatalog(std::move(fsys), source, ns);
}

const LibraryCatalogHook libraryCatalogHook = &newLibraryCatalog;

std::vector<std::shared_ptr<Catalog>> registered() {
  std::lock_guard lock(registryMu);
  return registry;
}

std::uint64_t catalogVersion() { return version.load(); }

void SetLocaleFunc(std::function<std::string()> f) {
  if (!f) {
    localeFn.store(nullptr);
    return;
  }
  localeFn.store(std::make_shared<const std::function<std::string()>>(std::move(f)));
}

std::shared_ptr<const std::function<std::string()>> localeFunc() { return localeFn.load(); }

// ---- adding languages ----

base::Status Catalog::Add(std::shared_ptr<const FS> fsys) {
  if (!fsys) base::Fatal("i18n: Catalog.Add needs a file system; pass the files to add");
  auto files = catalogFiles(std::move(fsys));
  if (!files) return base::Fail(files.error());
  std::vector<std::string> added;
  {
    // Held from reading the set to storing the new one; otherwise two concurrent calls could copy
    // the same set and one would lose its languages. A tag that exists already returns before the
    // store, so a failed Add changes nothing.
    std::lock_guard lock(addMu_);
    std::shared_ptr<const langSet> cur = set_.load();
    auto next = std::make_shared<langSet>();
    next->data = cur->data;
    for (auto& [tag, lm] : *files) {
      if (cur->data.contains(tag)) return base::Fail(base::Errorf("i18n: the catalog has {} already", tag));
      next->data.emplace(tag, lm);
      added.push_back(tag);  // ascending, as the map is
    }
    // Skips the source language in first place so that only the rest is sorted: adding da to en,
    // de, fr gives en, da, de, fr.
    std::vector<std::string> langs(cur->langs.begin() + 1, cur->langs.end());
    langs.insert(langs.end(), added.begin(), added.end());
    std::sort(langs.begin(), langs.end());
    next->langs.push_back(source_);
    next->langs.insert(next->langs.end(), langs.begin(), langs.end());
    set_.store(std::move(next));
  }
  bool found;
  {
    std::lock_guard lock(registryMu);
    found = std::any_of(registry.begin(), registry.end(),
                        [this](const auto& c) { return c.get() == this; });
    // Raised after the new set is stored. The other way round, a reader could cache candidates
    // from the old set under the new version and keep using them.
    version.fetch_add(1);
  }
  if (found) declare(source_, added);
  return {};
}

std::vector<std::string> Catalog::Languages() const { return set_.load()->langs; }

// ---- lookup ----

std::vector<lookupSource> Catalog::sources() const {
  std::vector<lookupSource> out;
  // Registered catalogues come before the library's own, so they can replace a library text: key
  // ok in namespace widgets is first sought there as widgets.ok.
  if (!namespace_.empty()) {
    for (auto& app : registered()) out.push_back({app, namespace_ + "."});
  }
  out.push_back({shared_from_this(), ""});
  return out;
}

std::vector<std::string> Catalog::candidatesFor(std::string_view locale,
                                                 const std::vector<lookupSource>& srcs) const {
  // Read before the languages are, so a list computed while Add runs is filed under the older
  // version and is computed again on a later call.
  const std::uint64_t v = version.load();
  {
    std::lock_guard lock(candMu_);
    if (auto it = cands_.find(std::string(locale)); it != cands_.end() && it->second.version == v)
      return it->second.tags;
  }
  std::vector<std::string> tags;
  std::string t = stripExtensions(Normalize(locale));
  if (!t.empty() && !IsPseudo(t)) {
    AddChain(tags, t);
    for (const lookupSource& s : srcs) {
      std::vector<std::string> langs = s.catalog->Languages();
      if (std::find(langs.begin(), langs.end(), t) != langs.end()) continue;
      std::string m = Match({t}, langs);
      if (!m.empty()) AddChain(tags, m);
    }
  }
  // With more than one source, the first is a registered catalogue, and its source language is
  // tried before this catalogue's own. AddChain drops repeats, so a tag already listed keeps its
  // earlier place.
  if (srcs.size() > 1) AddChain(tags, srcs.front().catalog->Source());
  AddChain(tags, source_);
  {
    std::lock_guard lock(candMu_);
    if (cands_.size() > kCandidateCacheLimit) cands_.clear();
    cands_.insert_or_assign(std::string(locale), candidates{v, tags});
  }
  return tags;
}

std::shared_ptr<const i18n::Message> Catalog::message(const std::string& tag,
                                                      const std::string& key) const {
  std::shared_ptr<const langSet> set = set_.load();
  auto it = set->data.find(tag);
  if (it == set->data.end()) return nullptr;
  std::shared_ptr<langMsgs> lm = it->second;
  // Concurrent first lookups wait here for a single parse. msgs isn't changed after that, so it is
  // read without a lock.
  std::call_once(lm->once, [&] { lm->load(); });
  auto m = lm->msgs.find(key);
  if (m == lm->msgs.end()) return nullptr;
  // Shares ownership with the language file, which outlives any language set.
  return std::shared_ptr<const i18n::Message>(lm, &m->second);
}

Found Catalog::lookup(std::string_view locale, std::string_view key) const {
  std::vector<lookupSource> srcs = sources();
  // The language counts for more than the catalogue: with tags fr, en and a registered catalogue
  // before the library's, the order is registered fr, library fr, registered en, library en. A
  // library's French text thus wins over a registered English one.
  for (const std::string& tag : candidatesFor(locale, srcs)) {
    for (const lookupSource& s : srcs) {
      if (auto m = s.catalog->message(tag, s.prefix + std::string(key))) return {m, tag, true};
    }
  }
  return {};
}

Found Catalog::Message(std::string_view locale, std::string_view key) const { return lookup(locale, key); }

std::string Catalog::format(std::string_view locale, std::string_view key, const Args& args) const {
  Found f = lookup(locale, key);
  if (!f.found) return std::string(key);
  return f.message->format(locale.empty() ? std::string_view(f.tag) : locale, f.tag, args);
}

std::string Catalog::Format(std::string_view locale, std::string_view key, const Args& args) {
  // With arguments the text depends on their values, so only calls without any are cached. A key
  // that isn't found is cached too, as the key itself, until the version changes.
  if (!args.empty()) return format(locale, key, args);
  const std::uint64_t v = version.load();
  textKey k{std::string(locale), std::string(key)};
  {
    std::shared_lock lock(textMu_);
    if (textsVersion_ == v) {
      if (auto it = texts_.find(k); it != texts_.end()) return it->second;
    }
  }
  std::string text = format(locale, key, args);
  {
    std::unique_lock lock(textMu_);
    // The cache holds texts of one version only; another version, or 4096 entries, empties it
    // whole before the new text goes in.
    if (textsVersion_ != v || texts_.size() >= kTextCacheLimit) {
      texts_.clear();
      textsVersion_ = v;
    }
    texts_.insert_or_assign(std::move(k), text);
  }
  return text;
}

}  // namespace ruvi::i18n
