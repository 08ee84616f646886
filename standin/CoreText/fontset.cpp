#include "standin/CoreText/fontset.hpp"

#include <fontconfig/fontconfig.h>
#include FT_TRUETYPE_TABLES_H

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <nlohmann/json.hpp>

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

void FromPattern(FcPattern* p, Face& f) {
  FcChar8* s = nullptr;
  if (FcPatternGetString(p, FC_FILE, 0, &s) == FcResultMatch) f.file = reinterpret_cast<const char*>(s);
  FcPatternGetInteger(p, FC_INDEX, 0, &f.index);
  for (int n = 0; FcPatternGetString(p, FC_FAMILY, n, &s) == FcResultMatch; ++n)
    f.families.emplace_back(reinterpret_cast<const char*>(s));
  int i = 0;
  double d = 0;
  if (FcPatternGetInteger(p, FC_WEIGHT, 0, &i) == FcResultMatch) d = i;
  else if (FcPatternGetDouble(p, FC_WEIGHT, 0, &d) != FcResultMatch) d = FC_WEIGHT_REGULAR;
  f.weight = PlatformWeight(FcWeightToOpenTypeDouble(d));
  if (FcPatternGetInteger(p, FC_SLANT, 0, &i) == FcResultMatch) f.italic = i > 0;
  if (FcPatternGetInteger(p, FC_SPACING, 0, &i) == FcResultMatch) f.mono = i >= FC_MONO;
  FcBool b = FcFalse;
  if (FcPatternGetBool(p, FC_COLOR, 0, &b) == FcResultMatch) f.color = b;
  if (FcPatternGetInteger(p, FC_WIDTH, 0, &i) == FcResultMatch) f.width = i;
  else if (FcPatternGetDouble(p, FC_WIDTH, 0, &d) == FcResultMatch) f.width = static_cast<int>(d);
}

// The faces of the entries, through a fontconfig configuration of these files alone.
std::vector<FaceP> Scan(const std::vector<Entry>& entries) {
  std::vector<FaceP> out;
  for (const Entry& e : entries) {
    FcConfig* config = FcConfigCreate();
    if (!config) break;
    if (FcConfigAppFontAddFile(config, reinterpret_cast<const FcChar8*>(e.file.c_str()))) {
      FcPattern* all = FcPatternCreate();
      FcObjectSet* os = FcObjectSetBuild(FC_FILE, FC_INDEX, FC_FAMILY, FC_WEIGHT, FC_SLANT, FC_SPACING, FC_COLOR,
                                         FC_WIDTH, FC_VARIABLE, nullptr);
      FcFontSet* set = FcFontList(config, all, os);
      std::vector<FaceP> faces;
      for (int n = 0; set && n < set->nfont; ++n) {
        FcBool variable = FcFalse;
        FcPatternGetBool(set->fonts[n], FC_VARIABLE, 0, &variable);
        auto f = std::make_shared<Face>();
        FromPattern(set->fonts[n], *f);
        if (variable || f->index >= 0x10000) continue;  // named instances of variable fonts
        if (!e.family.empty()) f->families = {e.family};
        faces.push_back(std::move(f));
      }
      // FcFontList's order is not the file's: keep faces in collection order.
      std::stable_sort(faces.begin(), faces.end(), [](const FaceP& a, const FaceP& b) { return a->index < b->index; });
      for (auto& f : faces) out.push_back(std::move(f));
      if (set) FcFontSetDestroy(set);
      FcObjectSetDestroy(os);
      FcPatternDestroy(all);
    }
    FcConfigDestroy(config);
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
      std::ifstream in(path);
      std::stringstream text;
      text << in.rdbuf();
      ok = in && ParseScript(text.str(), entries);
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
    // Read from the face's own tables: fontconfig's query would also compute the
    // character coverage, which is slow for large collections.
    auto f = std::make_shared<Face>();
    if (face->family_name) f->families.emplace_back(face->family_name);
    auto* os2 = static_cast<TT_OS2*>(FT_Get_Sfnt_Table(face, FT_SFNT_OS2));
    f->weight = PlatformWeight(os2 && os2->usWeightClass ? os2->usWeightClass
                                                         : (face->style_flags & FT_STYLE_FLAG_BOLD) ? 700 : 400);
    f->italic = (face->style_flags & FT_STYLE_FLAG_ITALIC) != 0;
    f->mono = FT_IS_FIXED_WIDTH(face);
    f->color = FT_HAS_COLOR(face);
    f->index = static_cast<int>(i);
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
                        : FT_New_Face(lib, f.file.c_str(), f.index, &face);
  if (err != 0) return nullptr;
  f.ft = face;
  return face;
}

double PlatformWeight(double w) {
  static constexpr double row[] = {-0.8, -0.6, -0.4, 0.0, 0.23, 0.3, 0.4, 0.56, 0.62};
  w = std::clamp(w, 100.0, 900.0);
  const double p = (w - 100) / 100;
  const int i = std::min(static_cast<int>(p), 7);
  return row[i] + (row[i + 1] - row[i]) * (p - i);
}

FaceP Match(const std::vector<FaceP>& set, std::string_view family, double weight, bool italic) {
  FaceP best;
  auto worse = [&](const Face& a, const Face& b) {  // is a worse than b?
    if ((a.italic != italic) != (b.italic != italic)) return a.italic != italic;
    const double da = std::abs(a.weight - weight), db = std::abs(b.weight - weight);
    if (da != db) return da > db;
    return std::abs(a.width - 100) > std::abs(b.width - 100);
  };
  for (const FaceP& f : set) {
    if (std::find(f->families.begin(), f->families.end(), family) == f->families.end()) continue;
    if (!best || worse(*best, *f)) best = f;
  }
  return best;
}

}  // namespace ct
