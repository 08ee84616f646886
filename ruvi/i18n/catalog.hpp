#pragma once
// Message catalogues: the messages of one component in several languages,
// one JSON file per language named after its canonical BCP 47 tag, loaded
// lazily and looked up along the locale's fallback chain.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "ruvi/i18n/msgparse.hpp"
#include "ruvi/i18n/value.hpp"

namespace ruvi::i18n {

// A read-only file system: the top directory's names and whole files.
class FS {
 public:
  virtual ~FS() = default;
  // The names in the top directory that match a glob pattern, ascending.
  // An unreadable directory lists nothing.
  virtual base::Result<std::vector<std::string>> Glob(std::string_view pattern) const = 0;
  virtual base::Result<std::string> ReadFile(std::string_view name) const = 0;
};

// Files held in memory (embedded catalogues), by name.
class MapFS : public FS {
 public:
  MapFS() = default;
  explicit MapFS(std::map<std::string, std::string> files) : files_(std::move(files)) {}
  base::Result<std::vector<std::string>> Glob(std::string_view pattern) const override;
  base::Result<std::string> ReadFile(std::string_view name) const override;

 private:
  std::map<std::string, std::string> files_;
};

// One language file; loaded at most once, on first use.
struct langMsgs {
  std::shared_ptr<const FS> fsys;
  std::string file;
  std::once_flag once;
  std::unordered_map<std::string, i18n::Message> msgs;

  void load();
};

// The languages of a catalogue; immutable once published.
struct langSet {
  std::vector<std::string> langs;  // source first, then the others ascending
  std::map<std::string, std::shared_ptr<langMsgs>> data;
};

// What Catalog::Message finds.
struct Found {
  std::shared_ptr<const i18n::Message> message;  // null when not found
  std::string tag;                               // the language it was found in
  bool found = false;
};

class Catalog;

// A catalogue searched with a prefix before the key.
struct lookupSource {
  std::shared_ptr<const Catalog> catalog;
  std::string prefix;
};

class Catalog : public std::enable_shared_from_this<Catalog> {
 public:
  // Adds the language files of another file system.
  base::Status Add(std::shared_ptr<const FS> fsys);
  // The message for a locale, formatted; the key itself when no language has it.
  std::string Format(std::string_view locale, std::string_view key, const Args& args = {});
  Found Message(std::string_view locale, std::string_view key) const;
  std::vector<std::string> Languages() const;
  const std::string& Source() const { return source_; }
  const std::string& Namespace() const { return namespace_; }

  Catalog(std::string source, std::string ns, std::shared_ptr<const langSet> set);

 private:
  friend struct catalogInspector;  // tests look at the caches

  struct candidates {
    std::uint64_t version = 0;
    std::vector<std::string> tags;
  };
  struct textKey {
    std::string locale, key;
    bool operator==(const textKey&) const = default;
  };
  struct textKeyHash {
    std::size_t operator()(const textKey& k) const {
      return std::hash<std::string>()(k.locale) * 31 + std::hash<std::string>()(k.key);
    }
  };

  std::string format(std::string_view locale, std::string_view key, const Args& args) const;
  Found lookup(std::string_view locale, std::string_view key) const;
  std::vector<lookupSource> sources() const;
  std::vector<std::string> candidatesFor(std::string_view locale,
                                         const std::vector<lookupSource>& srcs) const;
  // The message under key in one language of this catalogue, or null.
  std::shared_ptr<const i18n::Message> message(const std::string& tag, const std::string& key) const;

  const std::string source_;
  const std::string namespace_;
  std::atomic<std::shared_ptr<const langSet>> set_;
  std::mutex addMu_;
  mutable std::mutex candMu_;
  mutable std::unordered_map<std::string, candidates> cands_;
  std::shared_mutex textMu_;
  std::unordered_map<textKey, std::string, textKeyHash> texts_;
  std::uint64_t textsVersion_ = 0;
};

// Lists the language files of a file system by canonical tag.
base::Result<std::map<std::string, std::shared_ptr<langMsgs>>> catalogFiles(
    std::shared_ptr<const FS> fsys);
// An application catalogue whose source language file must exist.
base::Result<std::shared_ptr<Catalog>> newCatalog(std::shared_ptr<const FS> fsys,
                                                  std::string_view source);
// A library catalogue: keys are looked up in the registered application
// catalogues first, as namespace + "." + key.
base::Result<std::shared_ptr<Catalog>> newLibraryCatalog(std::shared_ptr<const FS> fsys,
                                                         std::string_view source,
                                                         std::string_view ns);

// How the framework's message-catalogue package makes its library catalogue.
using LibraryCatalogHook = base::Result<std::shared_ptr<Catalog>> (*)(
    std::shared_ptr<const FS> fsys, std::string_view source, std::string_view ns);
extern const LibraryCatalogHook libraryCatalogHook;

// The registered application catalogues (a copy).
std::vector<std::shared_ptr<Catalog>> registered();

// The process-wide catalogue version; every successful Add increments it.
std::uint64_t catalogVersion();

// Stores the function that gives the current locale; null clears it.
void SetLocaleFunc(std::function<std::string()> f);
// The stored locale function, or null.
std::shared_ptr<const std::function<std::string()>> localeFunc();

}  // namespace ruvi::i18n
