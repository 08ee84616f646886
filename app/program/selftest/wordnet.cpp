// zindrel_wordnet WORDNET_DIR OUT: writes the self-test's English dictionary
// "wordnet-en" (English to English) from the WordNet 3.0 database files in
// WORDNET_DIR (Debian's wordnet-base: index.*, data.*, *.exc) to the file OUT.
//
// The build runs it so that the program's self-test has an offline dictionary
// without any network; the application itself never writes dictionaries, so this
// uses the dictionary writer of the core's tests. Every lemma becomes one record
// whose senses are its synsets' glosses, nouns first, then verbs, adjectives and
// adverbs, each in WordNet's sense order and led by its part of speech ("n.",
// "v.", "adj.", "adv."), which the card shows as the sense's label. The irregular
// forms of the exception lists ("geese" -> "goose") are indexed as forms of
// their base words; regular inflections are undone by the lookup itself.
//
// WordNet 3.0 Copyright 2006 by Princeton University. All rights reserved. Used
// under the WordNet 3.0 licence; the written file carries this notice in its
// header.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "internal/core/dict.hpp"
#include "internal/core/zrd_testing.hpp"

namespace {

namespace fs = std::filesystem;
namespace zrd = zindrel::core::zrdtest;

struct posFiles {
  const char* name;   // file suffix: index.<name>, data.<name>, <name>.exc
  const char* label;  // the sense label of this part of speech
};
// The order in which a word's senses are listed.
constexpr posFiles kParts[] = {{"noun", "n."}, {"verb", "v."}, {"adj", "adj."}, {"adv", "adv."}};

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);  // files: build tool
  if (!in) throw std::runtime_error("cannot read " + p.string());
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

std::vector<std::string_view> splitSpaces(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && line[i] == ' ') ++i;
    const std::size_t start = i;
    while (i < line.size() && line[i] != ' ') ++i;
    if (i > start) out.push_back(line.substr(start, i - start));
  }
  return out;
}

// WordNet joins the words of a collocation with underscores.
std::string spaced(std::string_view w) {
  std::string s(w);
  for (auto& c : s)
    if (c == '_') c = ' ';
  return s;
}

// The gloss of the synset whose line starts at offset in a data file: the text
// after " | ", without trailing blanks.
std::string glossAt(const std::string& data, std::size_t offset) {
  if (offset >= data.size()) throw std::runtime_error("synset offset past the end of a data file");
  const std::size_t end = data.find('\n', offset);
  std::string_view line(data.data() + offset, (end == std::string::npos ? data.size() : end) - offset);
  const std::size_t bar = line.find(" | ");
  if (bar == std::string_view::npos) return {};
  std::string_view gloss = line.substr(bar + 3);
  while (!gloss.empty() && (gloss.back() == ' ' || gloss.back() == '\r')) gloss.remove_suffix(1);
  return std::string(gloss);
}

struct word {
  std::vector<std::string> senses;
  std::vector<std::string> forms;
};

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s WORDNET_DIR OUT\n", argv[0]);
    return 2;
  }
  const fs::path dir(argv[1]);
  try {
    std::map<std::string, word> words;  // by lemma as written in the index
    for (const auto& part : kParts) {
      const std::string data = readFile(dir / (std::string("data.") + part.name));
      const std::string index = readFile(dir / (std::string("index.") + part.name));
      std::istringstream lines(index);
      std::string line;
      while (std::getline(lines, line)) {
        if (line.empty() || line[0] == ' ') continue;  // the licence header's lines start with blanks
        // lemma pos synset_cnt p_cnt [ptr_symbol...] sense_cnt tagsense_cnt synset_offset...
        const auto f = splitSpaces(line);
        if (f.size() < 4) continue;
        const std::size_t pointers = std::stoul(std::string(f[3]));
        const std::size_t firstOffset = 4 + pointers + 2;
        auto& w = words[spaced(f[0])];
        for (std::size_t i = firstOffset; i < f.size(); ++i) {
          const std::string gloss = glossAt(data, std::stoul(std::string(f[i])));
          if (!gloss.empty()) w.senses.push_back(std::string(part.label) + " " + gloss);
        }
      }
      // inflected base [base...]
      std::istringstream exc(readFile(dir / (std::string(part.name) + ".exc")));
      while (std::getline(exc, line)) {
        const auto f = splitSpaces(line);
        for (std::size_t i = 1; i < f.size(); ++i) {
          auto it = words.find(spaced(f[i]));
          if (it != words.end()) it->second.forms.push_back(spaced(f[0]));
        }
      }
    }

    std::vector<zrd::Record> records;
    records.reserve(words.size());
    for (auto& [lemma, w] : words) {
      if (w.senses.empty()) continue;
      zrd::Record r;
      r.word = lemma;
      for (std::size_t i = 0; i < w.senses.size(); ++i) r.senses += (i ? "\\n" : "") + w.senses[i];
      r.forms = std::move(w.forms);
      records.push_back(std::move(r));
    }
    zindrel::core::DictInfo info{
        .ID = "wordnet-en",
        .Name = "WordNet 3.0",
        .Source = "en",
        .Target = "en",
        .Version = "3.0",
        .Entries = static_cast<std::int64_t>(records.size()),
        .License = "WordNet 3.0 license",
        .Attribution = "WordNet 3.0 Copyright 2006 by Princeton University. All rights reserved.",
        .Homepage = "https://wordnet.princeton.edu/",
    };
    const fs::path out(argv[2]);
    if (out.has_parent_path()) fs::create_directories(out.parent_path());  // files: build tool
    // Written beside and renamed, so an interrupted build leaves no partial file.
    const fs::path tmp = out.string() + ".tmp";
    const std::string bytes = zrd::Build(info, records);
    {
      std::ofstream f(tmp, std::ios::binary | std::ios::trunc);  // files: build tool
      f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      if (!f.flush()) throw std::runtime_error("cannot write " + tmp.string());
    }
    fs::rename(tmp, out);  // files: build tool
  } catch (const std::exception& e) {
    std::fprintf(stderr, "%s: %s\n", argv[0], e.what());
    return 1;
  }
  return 0;
}
