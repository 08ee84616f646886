#include "standin/CoreText/fontset.hpp"

#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>

#include <nlohmann/json.hpp>

#include "base/files/open.hpp"

namespace ct {

namespace {

struct State {
  std::recursive_mutex mu;
  FT_Library ft = nullptr;
  std::shared_ptr<const std::vector<FaceP>> installed;
};
State& S() {
  static auto* s = new State;  // lives for the process: faces may be released at exit
  return *s;
}

FT_Library Library() {
  State& s = S();
  if (!s.ft && FT_Init_FreeType(&s.ft) != 0) s.ft = nullptr;
  return s.ft;
}

struct Entry {
  std::string file;
  std::string family;  // replaces the file's own families when not empty
};

// The files of the font packages the stand-in draws with by default.
std::vector<Entry> DefaultEntries() {
  std::vector<Entry> out;
  const std::pair<const char*, const char*> dirs[] = {
      {"/usr/share/fonts/truetype/dejavu", ".ttf"},
      {"/usr/share/fonts/opentype/noto", ".ttc"},
  };
  for (auto [dir, ext] : dirs) {
    std::error_code ec;
    std::vector<std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir, ec)) {
      const std::string name = e.path().filename().string();
      if (name.ends_with(ext) && name.find("CJK") != std::string::npos) files.push_back(e.path().string());
      else if (name.ends_with(ext) && name.starts_with("DejaVu") && name.find("Math") == std::string::npos)
        files.push_back(e.path().string());
    }
    std::sort(files.begin(), files.end());
    for (auto& f : files) out.push_back({std::move(f), ""});
  }
  out.push_back({"/usr/share/fonts/truetype/noto/NotoColorEmoji.ttf", ""});
  return out;
}

bool ParseScript(std::string_view json, std::vector<Entry>& out) {
  auto doc = nlohmann::json::parse(json, nullptr, false);
  if (doc.is_discarded() || !doc.is_object() || !doc.contains("fonts") || !doc["fonts"].is_array()) return false;
  for (const auto& f : doc["fonts"]) {
    if (f.is_string()) {
      out.push_back({f.get<std::string>(), ""});
    } else if (f.is_object() && f.contains("file") && f["file"].is_string()) {
      out.push_back({f["file"].get<std::string>(), f.value("family", std::string())});
    } else {
      return false;
    }
  }
  return true;
}

// A face's record from its own tables (name, OS/2 weight and width, style flags).
FaceP FromFace(FT_Face face, int index) {
  auto f = std::make_shared<Face>();
  if (face->family_name) f->families.emplace_back(face->family_name);
  if (const char* ps = FT_Get_Postscript_Name(face)) f->postscript = ps;
  if (face->style_name) f->style = face->style_name;
  auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
  const double weight =
      os2 && os2->usWeightClass ? os2->usWeightClass : (face->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400;
  f->opentype = std::clamp(weight, 1.0, 1000.0);
  f->weight = PlatformWeight(weight);
  f->italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
  f->mono = FT_IS_FIXED_WIDTH(face);
  f->color = FT_HAS_COLOR(face);
  // OS/2 width classes 1..9, 5 normal, as percentages (100 normal).
  static constexpr int widths[] = {50, 63, 75, 88, 100, 113, 125, 150, 200};
  if (os2 && os2->usWidthClass >= 1 && os2->usWidthClass <= 9) f->width = widths[os2->usWidthClass - 1];
  f->index = index;
  return f;
}

// The faces of the entries' files, every face of a collection in order. Only the
// files named are read; the machine's font configuration never is.
std::vector<FaceP> Scan(const std::vector<Entry>& entries) {
  std::vector<FaceP> out;
  std::lock_guard lk(S().mu);
  FT_Library lib = Library();
  if (!lib) return out;
  for (const Entry& e : entries) {
    long count = 1;
    for (long i = 0; i < count; ++i) {
      FT_Face face = nullptr;
      if (FT_New_Face(lib, e.file.c_str(), i, &face) != 0) break;  // files: a font file fontconfig's index lists, as the system's text engine opens it
      if (i == 0) count = std::min<long>(face->num_faces, 256);
      FaceP f = FromFace(face, static_cast<int>(i));
      FT_Done_Face(face);  // opened again on first use
      f->file = e.file;
      if (!e.family.empty()) f->families = {e.family};
      out.push_back(std::move(f));
    }
  }
  for (std::size_t i = 0; i < out.size(); ++i) out[i]->order = static_cast<int>(i);
  return out;
}

}  // namespace

Face::~Face() {
  if (ft) {
    std::lock_guard lk(Lock());
    FT_Done_Face(ft);
  }
}

std::recursive_mutex& Lock() { return S().mu; }

std::shared_ptr<const std::vector<FaceP>> Installed() {
  State& s = S();
  std::lock_guard lk(s.mu);
  if (!s.installed) {
    std::vector<Entry> entries;
    const char* path = std::getenv("ZR_TEXT_SCRIPT");
    bool ok = false;
    if (path && *path) {
      // A list of font files: a few kilobytes, so a megabyte is far past any. A FIFO,
      // a device or a folder at the path is no script: never waited on, never read.
      auto text = base::ReadRegular(path, {.max = std::size_t{1} << 20});
      ok = text && ParseScript(*text, entries);
    }
    if (!ok) entries = DefaultEntries();
    s.installed = std::make_shared<const std::vector<FaceP>>(Scan(entries));
  }
  return s.installed;
}

bool SetScript(std::string_view json) {
  std::vector<Entry> entries;
  if (json.empty()) entries = DefaultEntries();
  else if (!ParseScript(json, entries)) return false;
  auto set = std::make_shared<const std::vector<FaceP>>(Scan(entries));
  std::lock_guard lk(Lock());
  S().installed = std::move(set);
  return true;
}

std::vector<FaceP> FacesOfData(std::shared_ptr<const std::vector<std::uint8_t>> data) {
  std::vector<FaceP> out;
  if (!data || data->empty()) return out;
  std::lock_guard lk(Lock());
  FT_Library lib = Library();
  if (!lib) return out;
  long count = 1;
  for (long i = 0; i < count; ++i) {
    FT_Face face = nullptr;
    if (FT_New_Memory_Face(lib, data->data(), static_cast<FT_Long>(data->size()), i, &face) != 0) {
      if (i == 0) return out;
      continue;
    }
    if (i == 0) count = std::min<long>(face->num_faces, 256);
    FaceP f = FromFace(face, static_cast<int>(i));
    f->data = data;
    f->ft = face;
    face = nullptr;
    out.push_back(std::move(f));
    if (face) FT_Done_Face(face);
  }
  return out;
}

FT_Face Open(Face& f) {
  std::lock_guard lk(Lock());
  if (f.ft) return f.ft;
  FT_Library lib = Library();
  if (!lib) return nullptr;
  FT_Face face = nullptr;
  FT_Error err = f.data ? FT_New_Memory_Face(lib, f.data->data(), static_cast<FT_Long>(f.data->size()), f.index, &face)
                        : FT_New_Face(lib, f.file.c_str(), f.index, &face);  // files: a font file fontconfig's index lists
  if (err != 0) return nullptr;
  f.ft = face;
  return face;
}

namespace {
// The platform's named weights at OpenType 100, 200 .. 900; linear between them.
constexpr double kPlatformWeights[] = {-0.8, -0.6, -0.4, 0.0, 0.23, 0.3, 0.4, 0.56, 0.62};

// Where a face's weight stands for a wanted one, both OpenType weights: lower is better.
std::pair<int, double> WeightRank(double want, double have) {
  if (want >= 400 && want <= 500) {
    if (have >= want && have <= 500) return {0, have - want};
    return have < want ? std::pair{1, want - have} : std::pair{2, have - want};
  }
  if (want > 500) return have >= want ? std::pair{0, have - want} : std::pair{1, want - have};
  return have <= want ? std::pair{0, want - have} : std::pair{1, have - want};
}
}  // namespace

double PlatformWeight(double w) {
  const auto& row = kPlatformWeights;
  w = std::clamp(w, 100.0, 900.0);
  const double p = (w - 100) / 100;
  const int i = std::min(static_cast<int>(p), 7);
  return row[i] + (row[i + 1] - row[i]) * (p - i);
}

double OpenTypeWeight(double p) {
  const auto& row = kPlatformWeights;
  p = std::clamp(p, row[0], row[8]);
  int i = 0;
  while (i < 7 && p > row[i + 1]) ++i;
  return 100 + 100 * (i + (p - row[i]) / (row[i + 1] - row[i]));
}

FaceP Match(const std::vector<FaceP>& set, std::string_view family, double weight, bool italic) {
  // Whole OpenType weights: the trip through the platform's scale must not move 500
  // (medium) past the edge where heavier faces start to come first.
  const double want = std::round(OpenTypeWeight(weight));
  FaceP best;
  auto worse = [&](const Face& a, const Face& b) {  // is a worse than b?
    if ((a.italic != italic) != (b.italic != italic)) return a.italic != italic;
    const auto ra = WeightRank(want, a.opentype), rb = WeightRank(want, b.opentype);
    if (ra != rb) return ra > rb;
    return std::abs(a.width - 100) > std::abs(b.width - 100);
  };
  for (const FaceP& f : set) {
    if (std::find(f->families.begin(), f->families.end(), family) == f->families.end()) continue;
    if (!best || worse(*best, *f)) best = f;
  }
  return best;
}

}  // namespace ct
