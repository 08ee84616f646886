// CoreText stand-in: typesetters, lines and runs. A typesetter resolves the
// paragraph's levels with ICU's bidi, splits the text by level, script, attributes and
// the font that has every character of each grapheme cluster (the run's font, its
// cascade list, then fontconfig's choice within the stand-in's own font set; U+FE0F asks
// for a colour font, U+FE0E for a text font), shapes each piece once with HarfBuzz over
// the FreeType face, and answers line breaks at ICU's line-break opportunities. A line
// lists the pieces of its range in visual order.
#include <fontconfig/fontconfig.h>
// after fontconfig.h
#include <fontconfig/fcfreetype.h>
#include <hb-ft.h>
#include <hb.h>
#include <unicode/ubidi.h>
#include <unicode/ubrk.h>
#include <unicode/uchar.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "standin/CoreFoundation/cf.hpp"
#include "standin/CoreText/internal.hpp"

#define EXPORT extern "C" __attribute__((visibility("default")))

extern "C" {
extern CFStringRef kCTFontAttributeName;
extern CFStringRef kCTParagraphStyleAttributeName;
extern CFStringRef kCTTrackingAttributeName;
extern CFStringRef kCTKernAttributeName;
extern CFStringRef kCTLanguageAttributeName;
extern CFStringRef kCTRunDelegateAttributeName;
}

struct CTTypesetterOpaque {};
struct CTLineOpaque {};
struct CTRunOpaque {};

namespace {

using Attrs = std::vector<std::pair<CFStringRef, CFTypeRef>>;

// Trivial (no member initializers), so a piece's list grows by plain zeroing before
// HarfBuzz's results are written over it.
struct Glyph {
  uint16_t id;
  double advance, dx, dy;
  CFIndex index;  // the string index of the glyph's cluster
};

// A stretch of the string with one level, one font and one set of attributes.
struct Piece {
  CFIndex start = 0, end = 0;
  int level = 0;
  CTFontRef font = nullptr;  // owned unless borrowed
  Attrs attrs;               // borrowed from the string
  std::vector<Glyph> glyphs;  // left to right
  CFDictionaryRef dict = nullptr;  // owned unless borrowed: attrs as a dictionary, made for the first run
  // The font and the dictionary are the string's own (the string outlives the pieces of
  // its typesetter), held without a count of the piece's.
  bool borrowed = false;
};

// The storage of a typesetter's tables, handed from a finished typesetter to the next one
// made on the same thread (typesetters are made for every paragraph and label).
// A typesetter released while the thread ends, after its storage went, keeps nothing.
thread_local bool storageGone = false;
struct Storage {
  std::vector<uint16_t> units;
  std::vector<Piece> list;    // a typesetter's list of pieces
  std::vector<Piece> pieces;  // emptied pieces whose vectors keep their room
  std::vector<double> pre;
  std::vector<uint8_t> cluster, breaks;
  Attrs attrs;
  std::vector<CTRunRef> runs;  // a line's runs before they go into its array
  std::vector<std::pair<CFIndex, UScriptCode>> cuts;  // a plain line's pieces: their ends and scripts
  ~Storage() { storageGone = true; }
};
thread_local Storage spare;

// This thread's storage, or null once it went (a thread-local's address is looked up on
// each use: callers take it once).
Storage* Spare() { return storageGone ? nullptr : &spare; }

// Moves v's storage into keep when it has more room (up to a bound, so one huge text does
// not stay held) and leaves v empty.
template <typename T>
void Keep(std::vector<T>& keep, std::vector<T>& v) {
  constexpr std::size_t kMaxBytes = 256 * 1024;
  v.clear();
  if (v.capacity() > keep.capacity() && v.capacity() * sizeof(T) <= kMaxBytes) keep.swap(v);
}

struct TypesetterState {
  CFAttributedStringRef string = nullptr;
  std::vector<uint16_t> units;
  UBiDi* bidi = nullptr;
  std::vector<Piece> pieces;
  std::vector<double> pre;       // advance of units [0, i)
  std::vector<uint8_t> cluster;  // unit i starts a cluster
  std::vector<uint8_t> breaks;   // a line may begin at unit i (filled on first use)
  bool recycled = false;
  TypesetterState() = default;
  // Takes this thread's spare tables (sp: Spare(), looked up once by the caller).
  void Take(Storage* sp) {
    if (!sp) return;
    units.swap(sp->units);
    pieces.swap(sp->list);
    pre.swap(sp->pre);
    cluster.swap(sp->cluster);
    breaks.swap(sp->breaks);
  }
  ~TypesetterState() {
    if (!recycled) Recycle(Spare());
  }
  // Lets go of the pieces' fonts and dictionaries and the string, and hands the tables to
  // sp, the storage of the thread that ends the state (Spare() there).
  void Recycle(Storage* sp) {
    recycled = true;
    for (Piece& p : pieces) {
      if (p.font && !p.borrowed) CFRelease(p.font);
      if (p.dict && !p.borrowed) CFRelease(p.dict);
      if (sp && sp->pieces.size() < 64) {
        p.font = nullptr;
        p.dict = nullptr;
        p.borrowed = false;
        p.attrs.clear();
        p.glyphs.clear();
        sp->pieces.push_back(std::move(p));
      }
    }
    pieces.clear();
    if (bidi) ubidi_close(bidi);
    bidi = nullptr;
    if (string) CFRelease(string);
    string = nullptr;
    if (!sp) return;
    Keep(sp->units, units);
    Keep(sp->list, pieces);
    Keep(sp->pre, pre);
    Keep(sp->cluster, cluster);
    Keep(sp->breaks, breaks);
  }
  TypesetterState(const TypesetterState&) = delete;
  TypesetterState& operator=(const TypesetterState&) = delete;
  // A new piece, in the storage of an earlier one when there is one (sp: Spare()).
  Piece& NewPiece(Storage* sp) {
    if (!sp || sp->pieces.empty()) return pieces.emplace_back();
    pieces.push_back(std::move(sp->pieces.back()));
    sp->pieces.pop_back();
    return pieces.back();
  }
};

struct LineState {
  CFRange range{};
  CFArrayRef runs = nullptr;
  ~LineState() {
    if (runs) CFRelease(runs);
  }
};

struct RunState {
  CFRange range{};
  uint32_t status = 0;
  CFIndex count = 0;  // glyphs
  // The glyphs' arrays in the run's extra bytes: positions, advances, string indices, glyph ids.
  CGPoint* positions = nullptr;
  CGSize* advances = nullptr;
  CFIndex* indices = nullptr;
  CGGlyph* glyphs = nullptr;
  CFDictionaryRef attrs = nullptr;
  ~RunState() {
    if (attrs) CFRelease(attrs);
  }
};

objc::Slot<TypesetterState> typesetterState;
objc::Slot<LineState> lineState;
objc::Slot<RunState> runState;

struct LayoutClasses {
  Class typesetter, line, run;
};

const LayoutClasses& LayoutTypes() {
  static const LayoutClasses c = [] {
    LayoutClasses k{};
    k.typesetter = objc::ClassDef("CTTypesetter").State(typesetterState).Register();
    k.line = objc::ClassDef("CTLine").State(lineState).Register();
    k.run = objc::ClassDef("CTRun").State(runState).Register();
    for (Class cls : {k.typesetter, k.line, k.run}) cf::RegisterType(cls);
    return k;
  }();
  return c;
}

bool Is(const void* p, Class cls) { return p && objc::ClassOf(p) == cls; }

// The library's attribute names differ from each other: when two names are both among
// them, names that are not the same object are not equal either.
bool OwnName(CFStringRef s) {
  return s == kCTFontAttributeName || s == kCTParagraphStyleAttributeName || s == kCTLanguageAttributeName ||
         s == kCTKernAttributeName || s == kCTTrackingAttributeName || s == kCTRunDelegateAttributeName;
}

using ct::Number;

// --- HarfBuzz faces and fonts (under ct::Lock) ---------------------------------------

// Whether weak refers to face (alive: face holds it). Comparing control blocks instead of
// locking the weak reference changes no count.
bool SameFace(const std::weak_ptr<ct::Face>& weak, const ct::FaceP& face) {
  return !weak.owner_before(face) && !face.owner_before(weak);
}

struct HBFace {
  std::weak_ptr<ct::Face> face;
  hb_face_t* hb = nullptr;
};

hb_face_t* HBFaceOf(const ct::FaceP& face) {
  // Kept for the life of the process (never destroyed at exit, so what they hold stays reachable).
  static auto& faces = *new std::map<const ct::Face*, HBFace>;
  auto& e = faces[face.get()];
  if (e.hb && SameFace(e.face, face)) return e.hb;
  if (e.hb) hb_face_destroy(e.hb);
  e = HBFace{};
  FT_Face ft = ct::Open(*face);
  if (!ft) return nullptr;
  e.face = face;
  e.hb = hb_ft_face_create_referenced(ft);
  return e.hb;
}

constexpr double kUnits = 1024;  // HarfBuzz scale units per point

hb_font_t* HBFontOf(const ct::FaceP& face, double size) {
  static auto& fonts = *new std::map<std::pair<const ct::Face*, double>, std::pair<std::weak_ptr<ct::Face>, hb_font_t*>>;
  // The font found last, before the table; forgotten whenever the table drops a font.
  static auto& last = *new std::pair<std::weak_ptr<ct::Face>, hb_font_t*>();
  static double lastSize = 0;
  if (last.second && lastSize == size && SameFace(last.first, face)) return last.second;
  const auto key = std::make_pair(face.get(), size);
  if (auto it = fonts.find(key); it != fonts.end()) {
    if (SameFace(it->second.first, face)) {
      last = it->second;
      lastSize = size;
      return it->second.second;
    }
    last = {};
    hb_font_destroy(it->second.second);
    fonts.erase(it);
  }
  if (fonts.size() >= 256) {
    last = {};
    for (auto& [k, v] : fonts) hb_font_destroy(v.second);
    fonts.clear();
  }
  hb_face_t* hf = HBFaceOf(face);
  if (!hf) return nullptr;
  hb_font_t* f = hb_font_create(hf);
  const int scale = static_cast<int>(std::lround(size * kUnits));
  hb_font_set_scale(f, scale, scale);
  fonts.emplace(key, std::make_pair(std::weak_ptr<ct::Face>(face), f));
  return f;
}

// --- fallback fonts -------------------------------------------------------------------

// Which characters below U+10000 a face has, learnt as they are asked about (0 unknown,
// 1 present, 2 absent).
struct Coverage {
  std::weak_ptr<ct::Face> face;
  std::vector<uint8_t> known;
};
constexpr UChar32 kCoverageLimit = 0x10000;

Coverage& CoverageOf(const ct::FaceP& face) {
  static auto& all = *new std::map<const ct::Face*, Coverage>;
  // The face asked about last, before the table (entries are never erased, so the
  // pointer stays good; the face check below still runs).
  static Coverage* last = nullptr;
  Coverage& c = last && SameFace(last->face, face) ? *last : all[face.get()];
  if (c.known.empty() || !SameFace(c.face, face)) {
    c.face = face;
    c.known.assign(kCoverageLimit, 0);
  }
  last = &c;
  return c;
}

bool HasChar(const ct::FaceP& face, UChar32 c, Coverage* cov = nullptr) {
  if (cov && c >= 0 && c < kCoverageLimit && cov->known[static_cast<std::size_t>(c)])
    return cov->known[static_cast<std::size_t>(c)] == 1;
  FT_Face ft = ct::Open(*face);
  const bool has = ft && FT_Get_Char_Index(ft, static_cast<FT_ULong>(c)) != 0;
  if (cov && c >= 0 && c < kCoverageLimit) cov->known[static_cast<std::size_t>(c)] = has ? 1 : 2;
  return has;
}

// Which faces a fallback may pick: any, only colour faces (emoji presentation) or only
// faces without colour glyphs (text presentation).
enum class Look { any, colour, text };

bool Fits(const ct::Face& f, Look look) {
  return look == Look::any || (look == Look::colour) == f.color;
}

// Whether a face has every character of chars (the characters of a cluster that need a
// glyph of their own).
bool HasAll(const ct::FaceP& face, std::u32string_view chars, Coverage* cov = nullptr) {
  for (char32_t c : chars) {
    if (!HasChar(face, static_cast<UChar32>(c), cov)) return false;
  }
  return true;
}

// The face of the installed set that fontconfig picks for a cluster: among the faces
// that have all its characters and the look asked for (of each family the one nearest
// in weight and slant), by the language and slant. Null when no face has them all.
ct::FaceP FallbackFace(std::u32string_view chars, const std::string& lang, const ct::Face& like, Look look) {
  static auto& memo = *new std::map<std::tuple<std::u32string, std::string, double, bool, Look>,
                                    std::pair<std::weak_ptr<ct::Face>, bool>>;
  // What fontconfig reads of a face (patterns are not kept: they hold their parts by
  // offsets that the leak checker cannot follow).
  struct Facts {
    std::weak_ptr<ct::Face> face;
    FcLangSet* langs = nullptr;
    double weight = FC_WEIGHT_REGULAR;
    int slant = FC_SLANT_ROMAN;
  };
  static auto& facts = *new std::map<const ct::Face*, Facts>;
  // The answers hold for the font set they were found in, the faces it lacks as well as
  // those it has: another set starts them afresh, so that what was shaped before under
  // another set never decides the face.
  static auto& memoSet = *new std::weak_ptr<const std::vector<ct::FaceP>>;
  auto set = ct::Installed();
  if (memoSet.owner_before(set) || set.owner_before(memoSet)) {
    memo.clear();
    memoSet = set;
  }
  auto key = std::make_tuple(std::u32string(chars), lang, like.weight, like.italic, look);
  if (auto it = memo.find(key); it != memo.end()) {
    if (!it->second.second) return nullptr;
    if (auto f = it->second.first.lock()) return f;  // the set holds its faces
  }
  std::vector<ct::FaceP> candidates;
  std::vector<std::string> families;
  for (const ct::FaceP& f : *set) {
    const std::string family = f->families.empty() ? std::string() : f->families.front();
    if (std::find(families.begin(), families.end(), family) != families.end()) continue;
    ct::FaceP best = family.empty() ? f : ct::Match(*set, family, like.weight, like.italic);
    if (!best) best = f;
    families.push_back(family);
    if (Fits(*best, look) && HasAll(best, chars)) candidates.push_back(best);
  }
  ct::FaceP chosen;
  if (candidates.size() == 1) chosen = candidates.front();
  if (candidates.size() > 1) {
    FcFontSet* fs = FcFontSetCreate();
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      Facts& f = facts[candidates[i].get()];
      if (f.face.lock() != candidates[i]) {
        if (f.langs) FcLangSetDestroy(f.langs);
        f = Facts{candidates[i]};
        FT_Face ft = ct::Open(*candidates[i]);
        if (FcPattern* q = ft ? FcFreeTypeQueryFace(ft, reinterpret_cast<const FcChar8*>(""),
                                                    static_cast<unsigned>(candidates[i]->index), nullptr)
                              : nullptr) {
          FcLangSet* ls = nullptr;
          if (FcPatternGetLangSet(q, FC_LANG, 0, &ls) == FcResultMatch) f.langs = FcLangSetCopy(ls);
          FcPatternGetDouble(q, FC_WEIGHT, 0, &f.weight);
          FcPatternGetInteger(q, FC_SLANT, 0, &f.slant);
          FcPatternDestroy(q);
        }
      }
      FcPattern* p = FcPatternCreate();
      if (f.langs) FcPatternAddLangSet(p, FC_LANG, f.langs);
      FcPatternAddDouble(p, FC_WEIGHT, f.weight);
      FcPatternAddInteger(p, FC_SLANT, f.slant);
      FcPatternAddString(p, FC_FILE, reinterpret_cast<const FcChar8*>(std::to_string(i).c_str()));
      FcFontSetAdd(fs, p);
    }
    FcConfig* cfg = FcConfigCreate();
    FcPattern* want = FcPatternCreate();
    if (!lang.empty()) FcPatternAddString(want, FC_LANG, reinterpret_cast<const FcChar8*>(lang.c_str()));
    FcPatternAddInteger(want, FC_SLANT, like.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcFontSet* sets[] = {fs};
    FcResult result = FcResultNoMatch;
    if (FcPattern* m = FcFontSetMatch(cfg, sets, 1, want, &result)) {
      FcChar8* file = nullptr;
      if (FcPatternGetString(m, FC_FILE, 0, &file) == FcResultMatch) {
        const std::size_t i = std::strtoul(reinterpret_cast<const char*>(file), nullptr, 10);
        if (i < candidates.size()) chosen = candidates[i];
      }
      FcPatternDestroy(m);
    }
    if (!chosen) chosen = candidates.front();
    FcPatternDestroy(want);
    FcConfigDestroy(cfg);
    FcFontSetDestroy(fs);
  }
  memo[std::move(key)] = {chosen, chosen != nullptr};
  return chosen;
}

// --- clusters ---------------------------------------------------------------------------

// Whether next continues the cluster that ends with prev (the extending rules of
// extended grapheme clusters that matter for the choice of a font: combining marks and
// other extenders, spacing marks, zero-width joiner sequences of pictographs, pairs of
// regional indicators, Hangul jamo). ri counts the regional indicators of the cluster.
bool Continues(UChar32 prev, UChar32 next, int ri) {
  const auto gb = [](UChar32 c) { return u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK); };
  const int n = gb(next);
  if (n == U_GCB_EXTEND || n == U_GCB_SPACING_MARK || n == U_GCB_ZWJ) return true;
  const int p = gb(prev);
  if (p == U_GCB_ZWJ) return u_hasBinaryProperty(next, UCHAR_EXTENDED_PICTOGRAPHIC);
  if (p == U_GCB_REGIONAL_INDICATOR && n == U_GCB_REGIONAL_INDICATOR) return ri % 2 == 1;
  if (p == U_GCB_L) return n == U_GCB_L || n == U_GCB_V || n == U_GCB_LV || n == U_GCB_LVT;
  if (p == U_GCB_LV || p == U_GCB_V) return n == U_GCB_V || n == U_GCB_T;
  if (p == U_GCB_LVT || p == U_GCB_T) return n == U_GCB_T;
  return false;
}

// One cluster of a segment: its end, the characters that need a glyph (default
// ignorables such as joiners and variation selectors are left out: shaping hides them
// when a font lacks them) and the presentation it asks for.
struct Cluster {
  CFIndex end = 0;
  std::u32string chars;
  Look look = Look::any;
};

void ReadCluster(const std::vector<uint16_t>& units, CFIndex i, CFIndex limit, Cluster& out) {
  out.chars.clear();
  out.look = Look::any;
  UChar32 first = 0, prev = 0;
  int ri = 0;
  bool emojiSelector = false, textSelector = false, modifier = false;
  CFIndex at = i;
  while (at < limit) {
    CFIndex next = at;
    UChar32 c;
    U16_NEXT(units.data(), next, limit, c);
    if (at > i && !Continues(prev, c, ri)) break;
    if (at == i) first = c;
    if (u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK) == U_GCB_REGIONAL_INDICATOR) ++ri;
    if (c == 0xFE0F) emojiSelector = true;
    if (c == 0xFE0E) textSelector = true;
    if (u_hasBinaryProperty(c, UCHAR_EMOJI_MODIFIER)) modifier = true;
    if (!u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT)) out.chars.push_back(static_cast<char32_t>(c));
    prev = c;
    at = next;
  }
  out.end = at;
  // U+FE0F asks for the emoji (colour) form, U+FE0E for the text form; without either a
  // character shown as emoji by default, or one with a skin-tone modifier, takes colour.
  if (textSelector) out.look = Look::text;
  else if (emojiSelector || modifier || (first >= 0x80 && u_hasBinaryProperty(first, UCHAR_EMOJI_PRESENTATION)))
    out.look = Look::colour;
}

// --- building a typesetter -------------------------------------------------------------

CTFontRef DefaultFont() {
  auto set = ct::Installed();
  ct::FaceP face = ct::Match(*set, "DejaVu Sans", 0, false);
  if (!face && !set->empty()) face = set->front();
  return face ? ct::CreateFont(face, 12, CGAffineTransform{1, 0, 0, 1, 0, 0}, nullptr, nullptr) : nullptr;
}

// The attributes the typesetter reads, found in one pass over a stretch's attributes.
struct Known {
  CFTypeRef font = nullptr, language = nullptr, kern = nullptr, tracking = nullptr, delegate = nullptr;
};

Known Scan(const Attrs& attrs) {
  static const CFStringRef names[] = {kCTFontAttributeName, kCTLanguageAttributeName, kCTKernAttributeName,
                                      kCTTrackingAttributeName, kCTRunDelegateAttributeName};
  Known k;
  CFTypeRef* slots[] = {&k.font, &k.language, &k.kern, &k.tracking, &k.delegate};
  for (const auto& [key, value] : attrs) {
    // Names are nearly always the library's own constants (by identity); another string
    // counts when equal to one of them. Each name is in attrs once.
    std::size_t i = 0;
    while (i < std::size(names) && names[i] != key) ++i;
    if (i == std::size(names) && key && !OwnName(key)) {
      i = 0;
      while (i < std::size(names) && !(names[i] && CFEqual(key, names[i]))) ++i;
    }
    if (i < std::size(names)) *slots[i] = value;
  }
  return k;
}

std::vector<hb_feature_t> Features(const ct::FontInfo& info, CFTypeRef kerning) {
  std::vector<hb_feature_t> out;
  if (!info.features && !kerning) return out;  // most text: no call for either
  if (info.features) {
    for (CFIndex i = 0, n = CFArrayGetCount(info.features); i < n; ++i) {
      auto d = static_cast<CFDictionaryRef>(CFArrayGetValueAtIndex(info.features, i));
      const std::string tag = cf::Text(CFDictionaryGetValue(d, ct::FeatureTagName()));
      std::int64_t value = 1;
      Number(CFDictionaryGetValue(d, ct::FeatureValueName()), kCFNumberSInt64Type, value);
      if (tag.size() != 4) continue;
      out.push_back({hb_tag_from_string(tag.data(), 4), static_cast<uint32_t>(value), HB_FEATURE_GLOBAL_START,
                     HB_FEATURE_GLOBAL_END});
    }
  }
  double kern = 1;
  if (Number(kerning, kCFNumberFloat64Type, kern) && kern == 0)
    out.push_back({HB_TAG('k', 'e', 'r', 'n'), 0, HB_FEATURE_GLOBAL_START, HB_FEATURE_GLOBAL_END});
  return out;
}

// HarfBuzz's script of an ICU script code (by its ISO 15924 name), looked up once per code.
hb_script_t HBScript(UScriptCode script) {
  static const std::vector<hb_script_t> table = [] {
    std::vector<hb_script_t> t(static_cast<std::size_t>(u_getIntPropertyMaxValue(UCHAR_SCRIPT)) + 1);
    for (std::size_t c = 0; c < t.size(); ++c)
      t[c] = hb_script_from_string(uscript_getShortName(static_cast<UScriptCode>(c)), -1);
    return t;
  }();
  const auto c = static_cast<std::size_t>(script);
  return script >= 0 && c < table.size() ? table[c] : hb_script_from_string(uscript_getShortName(script), -1);
}

constexpr double kPoint = 1 / kUnits;  // a power of two: the same as dividing

// Shapes units [start, end) at level in info's font into buf (the rest of units is their
// context); known and lang are the stretch's attributes and language. False when the
// font has no HarfBuzz font (nothing shaped).
bool ShapeUnits(const std::vector<uint16_t>& units, CFIndex start, CFIndex end, int level, UScriptCode script,
                hb_buffer_t* buf, const ct::FontInfo& info, const Known& known, const std::string& lang) {
  hb_font_t* font = HBFontOf(info.face, info.size);
  if (!font) return false;
  hb_buffer_clear_contents(buf);
  hb_buffer_add_utf16(buf, units.data(), static_cast<int>(units.size()), static_cast<unsigned>(start),
                      static_cast<int>(end - start));
  hb_buffer_set_direction(buf, (level & 1) ? HB_DIRECTION_RTL : HB_DIRECTION_LTR);
  if (script != USCRIPT_COMMON && script != USCRIPT_INHERITED && script != USCRIPT_INVALID_CODE)
    hb_buffer_set_script(buf, HBScript(script));
  if (!lang.empty()) hb_buffer_set_language(buf, hb_language_from_string(lang.c_str(), -1));
  hb_buffer_guess_segment_properties(buf);
  const std::vector<hb_feature_t> features = Features(info, known.kern);
  hb_shape(font, buf, features.data(), static_cast<unsigned>(features.size()));
  return true;
}

// One buffer for every typesetter, reused under ct::Lock (kept for the process).
hb_buffer_t* SharedBuffer() {
  static hb_buffer_t* const buf = hb_buffer_create();
  return buf;
}

// Shapes piece p; known and lang are its stretch's attributes and language, and stretch
// the state of its stretch's font (the piece's own when the piece keeps that font).
void Shape(TypesetterState& ts, Piece& p, UScriptCode script, hb_buffer_t* buf, const Known& known,
           const std::string& lang, CTFontRef stretchFont, const ct::FontInfo& stretch) {
  double tracking = 0;
  Number(known.tracking, kCFNumberFloat64Type, tracking);
  if (CFTypeRef d = known.delegate) {
    double width = 0;
    if (ct::DelegateWidth(d, width)) {
      for (CFIndex i = p.start; i < p.end; ++i) {
        if (i > p.start && U16_IS_TRAIL(ts.units[i]) && U16_IS_LEAD(ts.units[i - 1])) continue;
        p.glyphs.push_back({0, width + tracking, 0, 0, i});
      }
      return;
    }
  }
  const ct::FontInfo* const pieceInfo = p.font == stretchFont ? &stretch : ct::InfoRef(p.font);
  if (!pieceInfo) return;
  if (!ShapeUnits(ts.units, p.start, p.end, p.level, script, buf, *pieceInfo, known, lang)) return;
  unsigned n = 0;
  const hb_glyph_info_t* gi = hb_buffer_get_glyph_infos(buf, &n);
  const hb_glyph_position_t* gp = hb_buffer_get_glyph_positions(buf, nullptr);
  p.glyphs.resize(n);
  for (unsigned i = 0; i < n; ++i) {
    p.glyphs[i] = {static_cast<uint16_t>(gi[i].codepoint), gp[i].x_advance * kPoint + tracking,
                   gp[i].x_offset * kPoint, gp[i].y_offset * kPoint, static_cast<CFIndex>(gi[i].cluster)};
  }
}

// The face that draws a cluster, one face for all of its characters: for the emoji form
// a colour face, else the font's own face, the first face of its cascade list, then the
// fallback's, each only when it has every character of the cluster (and, for the text
// form, no colour glyphs where another face has them). When no face has them all, the
// face of the cluster's first character alone.
ct::FaceP FaceFor(const Cluster& cl, const ct::FontInfo& info, const std::string& lang, Coverage& cov) {
  if (cl.look == Look::colour && !info.face->color) {
    if (ct::FaceP f = FallbackFace(cl.chars, lang, *info.face, Look::colour)) return f;
  }
  const Look pass[] = {cl.look == Look::text ? Look::text : Look::any, Look::any};
  for (int k = 0; k < (cl.look == Look::text ? 2 : 1); ++k) {
    const Look look = pass[k];
    if (Fits(*info.face, look) && HasAll(info.face, cl.chars, &cov)) return info.face;
    if (info.cascade) {
      for (CFIndex i = 0, n = CFArrayGetCount(info.cascade); i < n; ++i) {
        ct::FaceP f = ct::FaceOfDescriptor(CFArrayGetValueAtIndex(info.cascade, i));
        if (f && Fits(*f, look) && HasAll(f, cl.chars)) return f;
      }
    }
    if (ct::FaceP f = FallbackFace(cl.chars, lang, *info.face, look)) return f;
  }
  if (cl.chars.size() > 1) {
    Cluster first;
    first.chars = cl.chars.substr(0, 1);
    first.look = cl.look == Look::text ? Look::text : Look::any;
    return FaceFor(first, info, lang, cov);
  }
  return info.face;
}

void Build(TypesetterState& ts, Storage* const sp) {
  const CFIndex n = static_cast<CFIndex>(ts.units.size());
  // The attributes of the first stretch: they give the paragraph style, and the loop below
  // starts with them.
  Attrs local;
  Attrs& attrs = sp ? sp->attrs : local;
  CFRange eff{};
  cf::AttributesAt(ts.string, 0, &eff, attrs);
  // Levels: the paragraph style's base direction (natural: from the first strong character).
  int direction = -1;
  for (const auto& [key, value] : attrs) {
    const CFStringRef name = kCTParagraphStyleAttributeName;
    if (key == name || (key && !OwnName(key) && CFEqual(key, name)))
      direction = zrct_paragraph_direction(static_cast<CTParagraphStyleRef>(value));
  }
  UErrorCode err = U_ZERO_ERROR;
  const UBiDiLevel* levels = nullptr;
  // Text below U+0590 holds no right-to-left character and no directional control: in a
  // paragraph that is not right to left, every level is 0, and no bidi is needed.
  if (direction == 1 || !std::all_of(ts.units.begin(), ts.units.end(), [](uint16_t u) { return u < 0x0590; })) {
    ts.bidi = ubidi_openSized(static_cast<int32_t>(n), 0, &err);
    const UBiDiLevel base = direction == 1 ? 1 : direction == 0 ? 0 : UBIDI_DEFAULT_LTR;
    ubidi_setPara(ts.bidi, reinterpret_cast<const UChar*>(ts.units.data()), static_cast<int32_t>(n), base, nullptr,
                  &err);
    levels = U_SUCCESS(err) ? ubidi_getLevels(ts.bidi, &err) : nullptr;
    if (U_FAILURE(err)) levels = nullptr;
  }

  std::lock_guard lk(ct::Lock());
  hb_buffer_t* const buf = SharedBuffer();
  CFIndex pos = 0;
  while (pos < n) {
    if (pos > 0) cf::AttributesAt(ts.string, pos, &eff, attrs);
    const CFIndex segEnd = std::max(pos + 1, std::min(n, eff.location + eff.length));
    const Known known = Scan(attrs);
    CTFontRef font = static_cast<CTFontRef>(known.font);
    // Borrowed from the font (the string's, or own until the segment ends).
    const ct::FontInfo* fontInfo = ct::InfoRef(font);
    CTFontRef own = nullptr;
    if (!fontInfo) {
      own = DefaultFont();
      fontInfo = own ? ct::InfoRef(own) : nullptr;
      if (!fontInfo) {
        if (own) CFRelease(own);
        break;
      }
      font = own;
    }
    const ct::FontInfo& info = *fontInfo;
    const std::string lang = known.language ? cf::Text(known.language) : std::string();
    const bool object = known.delegate != nullptr;
    // Runs in the string's own font have the string's attributes: its dictionary, when one
    // alone gives them, serves as theirs.
    const CFDictionaryRef whole = own ? nullptr : cf::DictionaryAt(ts.string, pos);
    Coverage& cov = CoverageOf(info.face);
    // Split the segment by level, script and drawing face.
    CFIndex start = pos;
    int level = levels ? levels[pos] : 0;
    // The drawing faces are referred to, not copied (no count up and down per cluster):
    // the font's own, or one of held, the faces found for other clusters.
    std::list<ct::FaceP> held;
    auto faceOf = [](const ct::FaceP* p) { return p ? p->get() : nullptr; };
    const ct::FaceP* face = nullptr;
    UScriptCode script = USCRIPT_COMMON;
    auto flush = [&](CFIndex end, UScriptCode sc) {
      if (end <= start) return;
      Piece& p = ts.NewPiece(sp);
      p.start = start;
      p.end = end;
      p.level = level;
      p.attrs = attrs;
      // The string's own font, with its dictionary when that alone gives the attributes,
      // is borrowed from the string (a default font made here is not the string's).
      const ct::Face* const drawing = faceOf(face);
      const bool stringFont = !drawing || drawing == info.face.get();
      p.borrowed = stringFont && !own && whole;
      p.font = !stringFont     ? ct::CreateFont(*face, info.size, info.matrix, nullptr, info.features)
               : p.borrowed ? font
                            : static_cast<CTFontRef>(CFRetain(font));
      // The font actually used stands in the run's attributes.
      bool named = false;
      for (auto& [k, v] : p.attrs) {
        if (k == kCTFontAttributeName || (!OwnName(k) && CFEqual(k, kCTFontAttributeName))) {
          v = p.font;
          named = true;
        }
      }
      if (!named) p.attrs.emplace_back(kCTFontAttributeName, p.font);
      if (p.borrowed) p.dict = whole;
      Shape(ts, p, sc, buf, known, lang, font, info);
      start = end;
    };
    Cluster cl;
    const ct::FaceP* f = nullptr;
    CFIndex clusterEnd = pos;
    for (CFIndex i = pos; i < segEnd;) {
      // A stretch of ASCII characters the font is known to have, in a piece of the font's
      // face and Latin (or no) script without bidi levels, joins the piece as it is: each
      // is a cluster of its own in that face, and letters only make the script Latin.
      if (!levels && !object && i >= clusterEnd && faceOf(face) == info.face.get() &&
          (script == USCRIPT_LATIN || script == USCRIPT_COMMON)) {
        CFIndex j = i;
        for (; j < segEnd; ++j) {
          const uint16_t u = ts.units[static_cast<std::size_t>(j)];
          if (u >= 0x80 || cov.known[u] != 1) break;
          if (j + 1 < segEnd && ts.units[static_cast<std::size_t>(j + 1)] >= 0x80) break;
          if ((u | 0x20) >= 'a' && (u | 0x20) <= 'z') script = USCRIPT_LATIN;
        }
        if (j > i) {
          clusterEnd = j;
          i = j;
          continue;
        }
      }
      UChar32 c;
      CFIndex next = i;
      U16_NEXT(ts.units.data(), next, segEnd, c);
      if (i >= clusterEnd) {
        // A new cluster: one face draws all of it. An ASCII character followed by
        // another (or by nothing) is a cluster of its own.
        if (object) {
          f = &info.face;
          clusterEnd = next;
        } else if (c < 0x80 && (next >= segEnd || ts.units[next] < 0x80) && HasChar(info.face, c, &cov)) {
          f = &info.face;
          clusterEnd = next;
        } else {
          ReadCluster(ts.units, i, segEnd, cl);
          ct::FaceP picked = FaceFor(cl, info, lang, cov);
          if (picked == info.face) {
            f = &info.face;
          } else {
            if (held.empty() || held.back() != picked) held.push_back(std::move(picked));
            f = &held.back();
          }
          clusterEnd = cl.end;
        }
      }
      const int lv = levels ? levels[i] : 0;
      UErrorCode se = U_ZERO_ERROR;
      const UScriptCode sc = c < 0x80 ? ((c | 0x20) >= 'a' && (c | 0x20) <= 'z' ? USCRIPT_LATIN : USCRIPT_COMMON)
                                      : uscript_getScript(c, &se);
      const bool neutral = sc == USCRIPT_COMMON || sc == USCRIPT_INHERITED;
      if (i > start && (lv != level || faceOf(f) != faceOf(face) || (!neutral && script != USCRIPT_COMMON && sc != script))) {
        flush(i, script);
        script = USCRIPT_COMMON;
      }
      level = lv;
      face = f;
      if (!neutral) script = sc;
      i = next;
    }
    flush(segEnd, script);
    if (own) CFRelease(own);
    pos = segEnd;
  }

}

// The advance before each unit and the cluster starts, which only line breaking reads
// (made on its first use).
void FindAdvances(TypesetterState& ts) {
  const CFIndex n = static_cast<CFIndex>(ts.units.size());
  ts.pre.assign(n + 1, 0);
  ts.cluster.assign(n + 1, 0);
  // Through plain pointers: the byte stores could otherwise alias the vectors' own fields.
  double* const pre = ts.pre.data();
  uint8_t* const cluster = ts.cluster.data();
  // Glyphs in string order (left-to-right pieces, the usual case): each unit's sum and
  // the running total in one pass, added in the same order as below.
  bool ordered = true;
  CFIndex last = 0;
  for (const Piece& p : ts.pieces) {
    if (p.level & 1) ordered = false;
    for (const Glyph& g : p.glyphs) {
      if (g.index < last || g.index >= n) ordered = false;
      last = g.index;
    }
    if (!ordered) break;
  }
  if (ordered) {
    double total = 0;  // pre[u]
    CFIndex u = 0;     // the unit being summed
    double sum = 0;    // its glyphs' advances so far
    for (const Piece& p : ts.pieces) {
      for (const Glyph& g : p.glyphs) {
        for (; u < g.index; ++u) {
          pre[u + 1] = total = sum + total;
          sum = 0;
        }
        sum += g.advance;
        cluster[g.index] = 1;
      }
    }
    for (; u < n; ++u) {
      pre[u + 1] = total = sum + total;
      sum = 0;
    }
    cluster[n] = 1;
    return;
  }
  for (const Piece& p : ts.pieces) {
    for (const Glyph& g : p.glyphs) {
      if (g.index >= 0 && g.index < n) {
        pre[g.index + 1] += g.advance;
        cluster[g.index] = 1;
      }
    }
  }
  for (CFIndex i = 0; i < n; ++i) pre[i + 1] += pre[i];
  cluster[n] = 1;
}

// Line-break opportunities of text made only of ASCII letters, digits, spaces, the infix
// separators , . : ; and the quotes ' and " (most interface text and prose), where the
// line-break rules come down to one: a line may begin after spaces, except at a separator
// (no break before one). A separator followed by a digit starts a number, which the rules
// treat otherwise: such text, and any other character, is left to the break iterator
// (false).
bool SimpleBreaks(const std::vector<uint16_t>& units, std::vector<uint8_t>& breaks) {
  enum : uint8_t { kOther, kWord, kDigit, kSpace, kInfix };
  static constexpr auto kClass = [] {
    std::array<uint8_t, 128> c{};
    for (int ch = 'a'; ch <= 'z'; ++ch) c[ch] = kWord;
    for (int ch = 'A'; ch <= 'Z'; ++ch) c[ch] = kWord;
    for (int ch = '0'; ch <= '9'; ++ch) c[ch] = kDigit;
    c['\''] = c['"'] = kWord;
    c[' '] = kSpace;
    c[','] = c['.'] = c[':'] = c[';'] = kInfix;
    return c;
  }();
  const std::size_t n = units.size();
  uint8_t prev = kOther;
  for (std::size_t i = 0; i < n; ++i) {
    const uint8_t c = units[i] < 0x80 ? kClass[units[i]] : uint8_t{kOther};
    if (c == kOther || (c == kDigit && prev == kInfix)) return false;
    prev = c;
  }
  for (std::size_t i = 1; i < n; ++i) {
    const uint8_t c = kClass[units[i]];
    if (units[i - 1] == ' ' && c != kSpace && c != kInfix) breaks[i] = 1;
  }
  breaks[0] = 1;
  return true;
}

// Line-break opportunities: a line may begin at unit i.
void FindBreaks(TypesetterState& ts) {
  const CFIndex n = static_cast<CFIndex>(ts.units.size());
  ts.breaks.assign(n + 1, 0);
  ts.breaks[n] = 1;
  if (SimpleBreaks(ts.units, ts.breaks)) return;
  // One iterator, made once and given each text in turn (typesetters are used under the
  // font set's lock).
  std::lock_guard lk(ct::Lock());
  static UBreakIterator* it = [] {
    UErrorCode err = U_ZERO_ERROR;
    UBreakIterator* made = ubrk_open(UBRK_LINE, "", nullptr, 0, &err);
    return U_SUCCESS(err) ? made : nullptr;
  }();
  if (!it) return;
  UErrorCode err = U_ZERO_ERROR;
  ubrk_setText(it, reinterpret_cast<const UChar*>(ts.units.data()), static_cast<int32_t>(n), &err);
  if (U_FAILURE(err)) return;
  for (int32_t b = ubrk_first(it); b != UBRK_DONE; b = ubrk_next(it)) {
    if (b >= 0 && b <= n) ts.breaks[b] = 1;
  }
  ubrk_setText(it, nullptr, 0, &err);
}

bool IsSpace(uint16_t u) { return u < 0x80 ? u == 0x20 || (u >= 0x09 && u <= 0x0D) : u_isWhitespace(u); }

// --- lines and runs --------------------------------------------------------------------

CFDictionaryRef Dictionary(const Attrs& attrs) {
  std::vector<const void*> keys, values;
  for (const auto& [k, v] : attrs) {
    keys.push_back(k);
    values.push_back(v);
  }
  return CFDictionaryCreate(nullptr, keys.data(), values.data(), static_cast<CFIndex>(keys.size()),
                            &kCFTypeDictionaryKeyCallBacks, &kCFTypeDictionaryValueCallBacks);
}

// A new run of count glyphs, their arrays laid out in the bytes that follow the run's
// own record, in RunState's order (each array's elements are no wider than the ones
// before it, so each stays aligned). The room is rounded up to eight glyphs, so that runs
// of similar lengths (labels, words) take blocks of one size, which the allocator hands
// out again at once.
CTRunRef NewRunObject(std::size_t count) {
  const std::size_t room = (count + 7) / 8 * 8;
  auto r = reinterpret_cast<CTRunRef>(class_createInstance(
      LayoutTypes().run, room * (sizeof(CGPoint) + sizeof(CGSize) + sizeof(CFIndex) + sizeof(CGGlyph))));
  if (count == 0) return r;
  RunState& st = runState(r);
  st.count = static_cast<CFIndex>(count);
  st.positions = static_cast<CGPoint*>(object_getIndexedIvars(objc::AsId(r)));
  st.advances = reinterpret_cast<CGSize*>(st.positions + count);
  st.indices = reinterpret_cast<CFIndex*>(st.advances + count);
  st.glyphs = reinterpret_cast<CGGlyph*>(st.indices + count);
  return r;
}

CTRunRef NewRun(Piece& p, CFIndex lo, CFIndex hi, double& pen) {
  // HarfBuzz keeps clusters monotonic: rising left to right, falling in right-to-left text.
  // A run of the whole piece (the usual case) has all its glyphs: no search.
  auto first = p.glyphs.begin(), last = p.glyphs.end();
  if (lo > p.start || hi < p.end) {
    if (p.level & 1) {
      first = std::partition_point(first, last, [hi](const Glyph& g) { return g.index >= hi; });
      last = std::partition_point(first, last, [lo](const Glyph& g) { return g.index >= lo; });
    } else {
      first = std::partition_point(first, last, [lo](const Glyph& g) { return g.index < lo; });
      last = std::partition_point(first, last, [hi](const Glyph& g) { return g.index < hi; });
    }
  }
  const auto count = static_cast<std::size_t>(last - first);
  auto r = NewRunObject(count);
  RunState& st = runState(r);
  st.range = {lo, hi - lo};
  st.status = (p.level & 1) ? 1u : 0u;
  // Every run of a piece shares its attributes (dictionaries are immutable).
  if (!p.dict) p.dict = Dictionary(p.attrs);
  st.attrs = p.dict ? static_cast<CFDictionaryRef>(CFRetain(p.dict)) : nullptr;
  for (std::size_t k = 0; k < count; ++k) {
    const Glyph& g = first[static_cast<std::ptrdiff_t>(k)];
    st.glyphs[k] = g.id;
    st.positions[k] = {pen + g.dx, g.dy};
    st.advances[k] = {g.advance, 0};
    st.indices[k] = g.index;
    pen += g.advance;
  }
  return r;
}

template <typename T>
void CopyOut(const T* from, CFIndex n, CFRange range, T* out) {
  if (!out) return;
  CFIndex lo = range.location, len = range.length;
  if (range.length == 0) lo = 0, len = n;
  if (lo < 0 || len < 0 || lo > n || len > n - lo) return;
  std::copy(from + lo, from + lo + len, out);
}

}  // namespace

namespace {

// Reads the string's text and builds its pieces; the state keeps a reference to the
// string, or (own false: a state that ends before the caller lets go) borrows it.
// sp: Spare() of the calling thread.
void Start(TypesetterState& st, CFAttributedStringRef string, Storage* sp, bool own = true) {
  st.Take(sp);
  st.string = own ? static_cast<CFAttributedStringRef>(CFRetain(string)) : string;
  CFStringRef s = CFAttributedStringGetString(string);
  st.units.resize(static_cast<std::size_t>(CFStringGetLength(s)));
  if (!st.units.empty()) CFStringGetCharacters(s, CFRange{0, CFIndex(st.units.size())}, st.units.data());
  Build(st, sp);
}

// A line of the units in range (checked by the caller), its runs in visual order; sp:
// Spare() of the calling thread.
CTLineRef MakeLine(TypesetterState& st, CFRange range, Storage* sp) {
  const CFIndex lo = range.location, hi = range.location + range.length;
  // The line's runs before they go into its array (in the thread's storage: lines are
  // made often).
  std::vector<CTRunRef> local;
  std::vector<CTRunRef>& runs = sp ? sp->runs : local;
  runs.clear();
  double pen = 0;
  auto add = [&](CFIndex a, CFIndex b, bool rtl) {
    // The pieces of [a, b) in visual order.
    auto take = [&](Piece& p) {
      if (p.end > a && p.start < b) runs.push_back(NewRun(p, std::max(a, p.start), std::min(b, p.end), pen));
    };
    if (rtl) {
      std::for_each(st.pieces.rbegin(), st.pieces.rend(), take);
    } else {
      std::for_each(st.pieces.begin(), st.pieces.end(), take);
    }
  };
  UErrorCode err = U_ZERO_ERROR;
  UBiDi* line = st.bidi && range.length > 0 ? ubidi_openSized(static_cast<int32_t>(range.length), 0, &err) : nullptr;
  if (line) ubidi_setLine(st.bidi, static_cast<int32_t>(lo), static_cast<int32_t>(hi), line, &err);
  const int32_t count = line && U_SUCCESS(err) ? ubidi_countRuns(line, &err) : -1;
  if (count >= 0 && U_SUCCESS(err)) {
    for (int32_t i = 0; i < count; ++i) {
      int32_t start = 0, length = 0;
      const UBiDiDirection dir = ubidi_getVisualRun(line, i, &start, &length);
      add(lo + start, lo + start + length, dir == UBIDI_RTL);
    }
  } else if (range.length > 0) {
    add(lo, hi, false);
  }
  if (line) ubidi_close(line);
  auto l = reinterpret_cast<CTLineRef>(class_createInstance(LayoutTypes().line, 0));
  lineState(l).range = range;
  // The array takes over the runs' references.
  lineState(l).runs =
      cf::ArrayTaking(reinterpret_cast<const void* const*>(runs.data()), static_cast<CFIndex>(runs.size()));
  return l;
}

// What the plain line needs to know of a character below U+10000, found once per
// character (under ct::Lock): whether it is plain, a cluster of its own whatever comes
// before or after it (no mark, joiner, regional indicator or jamo), with no emoji form, not
// ignorable, and of no right-to-left or embedding direction (text of such characters has
// level 0 everywhere in a paragraph that is not right to left); and the script the
// typesetter gives it (letters of ASCII Latin, the rest of ASCII none).
constexpr uint16_t kFactsKnown = 0x8000, kPlainChar = 0x4000, kScriptBits = 0x3FFF;

uint16_t LookUpFacts(UChar32 c) {
  uint16_t v = kFactsKnown;
  if (c < 0x80) {
    v |= kPlainChar | static_cast<uint16_t>((c | 0x20) >= 'a' && (c | 0x20) <= 'z' ? USCRIPT_LATIN : USCRIPT_COMMON);
    return v;
  }
  UErrorCode err = U_ZERO_ERROR;
  const int script = uscript_getScript(c, &err);  // an int: the bound is above every code the enum names
  if (U_SUCCESS(err) && script >= 0 && script <= kScriptBits) v |= static_cast<uint16_t>(script);
  else return v;
  switch (u_charDirection(c)) {
    case U_RIGHT_TO_LEFT:
    case U_RIGHT_TO_LEFT_ARABIC:
    case U_ARABIC_NUMBER:
    case U_LEFT_TO_RIGHT_EMBEDDING:
    case U_LEFT_TO_RIGHT_OVERRIDE:
    case U_RIGHT_TO_LEFT_EMBEDDING:
    case U_RIGHT_TO_LEFT_OVERRIDE:
    case U_POP_DIRECTIONAL_FORMAT:
    case U_LEFT_TO_RIGHT_ISOLATE:
    case U_RIGHT_TO_LEFT_ISOLATE:
    case U_FIRST_STRONG_ISOLATE:
    case U_POP_DIRECTIONAL_ISOLATE:
      return v;
    default:
      break;
  }
  if (U16_IS_SURROGATE(c) || u_getIntPropertyValue(c, UCHAR_GRAPHEME_CLUSTER_BREAK) != U_GCB_OTHER ||
      u_hasBinaryProperty(c, UCHAR_DEFAULT_IGNORABLE_CODE_POINT) || u_hasBinaryProperty(c, UCHAR_EMOJI_PRESENTATION) ||
      u_hasBinaryProperty(c, UCHAR_EMOJI_MODIFIER))
    return v;
  return v | kPlainChar;
}

uint16_t CharFacts(uint16_t u) {
  // Kept for the process (never destroyed at exit).
  static auto& table = *new std::array<uint16_t, 0x10000>{};
  uint16_t& v = table[u];
  if (!v) v = LookUpFacts(u);
  return v;
}

// Lines made by PlainLine, for the tests.
std::atomic<long> plainLines{0};

// The line of a plain label made straight from HarfBuzz's output: text of plain
// characters (CharFacts) that one set of attributes (one dictionary, no run delegate)
// covers, in a font that has every character of it, in a paragraph that is not right to
// left. The typesetter makes one piece of such text for each stretch of one script (a
// character of no script joins the stretch it is in), and of each piece one run, in
// order; here the runs are made without the typesetter's tables and pieces. Null when
// the text is not such a label (or nothing could be shaped): the typesetter's way then
// makes the line.
// (Kept apart from its caller: where sp is known to be the thread's own storage, its
// address was looked up again at every use; clang has no noipa, and keeps it apart
// when told not to inline it.)
#if defined(__clang__)
[[gnu::noinline]]
#else
[[gnu::noipa]]
#endif
CTLineRef PlainLine(CFAttributedStringRef string, Storage& sp) {
  CFStringRef s = CFAttributedStringGetString(string);
  const CFIndex n = s ? CFStringGetLength(s) : 0;
  if (n <= 0) return nullptr;
  // The run's attributes are the string's own dictionary, as for a borrowed piece.
  const CFDictionaryRef whole = cf::DictionaryAt(string, 0);
  if (!whole) return nullptr;
  CFRange eff{};
  cf::AttributesAt(string, 0, &eff, sp.attrs);
  if (eff.location > 0 || eff.location + eff.length < n) return nullptr;
  const Known known = Scan(sp.attrs);
  if (known.delegate) return nullptr;
  for (const auto& [key, value] : sp.attrs) {
    const CFStringRef name = kCTParagraphStyleAttributeName;
    if ((key == name || (key && !OwnName(key) && CFEqual(key, name))) &&
        zrct_paragraph_direction(static_cast<CTParagraphStyleRef>(value)) == 1)
      return nullptr;
  }
  const ct::FontInfo* const info = ct::InfoRef(static_cast<CTFontRef>(known.font));
  if (!info) return nullptr;
  std::vector<uint16_t>& units = sp.units;
  units.resize(static_cast<std::size_t>(n));
  CFStringGetCharacters(s, CFRange{0, n}, units.data());

  std::lock_guard lk(ct::Lock());
  Coverage& cov = CoverageOf(info->face);
  // The pieces: where each ends and its script, split as the typesetter splits them.
  std::vector<std::pair<CFIndex, UScriptCode>>& pieces = sp.cuts;
  pieces.clear();
  UScriptCode script = USCRIPT_COMMON;
  for (CFIndex i = 0; i < n; ++i) {
    const uint16_t u = units[static_cast<std::size_t>(i)];
    const uint16_t facts = CharFacts(u);
    if (!(facts & kPlainChar) || (cov.known[u] != 1 && !HasChar(info->face, u, &cov))) return nullptr;
    const auto sc = static_cast<UScriptCode>(facts & kScriptBits);
    if (sc == USCRIPT_COMMON || sc == USCRIPT_INHERITED) continue;
    if (script != USCRIPT_COMMON && sc != script) pieces.emplace_back(i, script);
    script = sc;
  }
  pieces.emplace_back(n, script);
  const std::string lang = known.language ? cf::Text(known.language) : std::string();
  double tracking = 0;
  Number(known.tracking, kCFNumberFloat64Type, tracking);
  hb_buffer_t* const buf = SharedBuffer();
  std::vector<CTRunRef>& runs = sp.runs;
  runs.clear();
  double pen = 0;
  CFIndex start = 0;
  for (const auto& [end, sc] : pieces) {
    if (!ShapeUnits(units, start, end, 0, sc, buf, *info, known, lang)) {
      for (CTRunRef r : runs) CFRelease(r);
      runs.clear();
      return nullptr;
    }
    unsigned count = 0;
    const hb_glyph_info_t* gi = hb_buffer_get_glyph_infos(buf, &count);
    const hb_glyph_position_t* gp = hb_buffer_get_glyph_positions(buf, nullptr);
    // The run as NewRun makes it of a whole piece.
    auto r = NewRunObject(count);
    RunState& st = runState(r);
    st.range = {start, end - start};
    st.attrs = static_cast<CFDictionaryRef>(CFRetain(whole));
    for (unsigned k = 0; k < count; ++k) {
      const double advance = gp[k].x_advance * kPoint + tracking;
      st.glyphs[k] = static_cast<uint16_t>(gi[k].codepoint);
      st.positions[k] = {pen + gp[k].x_offset * kPoint, gp[k].y_offset * kPoint};
      st.advances[k] = {advance, 0};
      st.indices[k] = static_cast<CFIndex>(gi[k].cluster);
      pen += advance;
    }
    runs.push_back(r);
    start = end;
  }
  auto l = reinterpret_cast<CTLineRef>(class_createInstance(LayoutTypes().line, 0));
  lineState(l).range = {0, n};
  // The array takes over the runs' references.
  lineState(l).runs =
      cf::ArrayTaking(reinterpret_cast<const void* const*>(runs.data()), static_cast<CFIndex>(runs.size()));
  plainLines.fetch_add(1, std::memory_order_relaxed);
  return l;
}

}  // namespace

// Lines made whole without the typesetter's pieces since the library was loaded (a test
// control: which texts take that way).
EXPORT long zrct_plain_lines(void) { return plainLines.load(std::memory_order_relaxed); }

EXPORT CTTypesetterRef CTTypesetterCreateWithAttributedString(CFAttributedStringRef string) {
  if (!string) return nullptr;
  auto t = reinterpret_cast<CTTypesetterRef>(class_createInstance(LayoutTypes().typesetter, 0));
  Start(typesetterState(t), string, Spare());
  return t;
}

// The whole string as one line: the typesetter's work without a typesetter object (the
// runs keep what they use: their attributes and copies of their glyphs).
EXPORT CTLineRef CTLineCreateWithAttributedString(CFAttributedStringRef string) {
  if (!string) return nullptr;
  Storage* const sp = Spare();  // one thread-local look-up for the whole call
  if (sp) {
    if (CTLineRef line = PlainLine(string, *sp)) return line;
  }
  TypesetterState st;
  Start(st, string, sp, false);
  CTLineRef line = MakeLine(st, CFRange{0, static_cast<CFIndex>(st.units.size())}, sp);
  st.string = nullptr;  // borrowed
  st.Recycle(sp);
  return line;
}

// The count of units from start whose advances fit the width, ending at a line-break
// opportunity (white space at the end not counted); without one that fits, as many
// whole clusters as fit, at least one.
EXPORT CFIndex CTTypesetterSuggestLineBreak(CTTypesetterRef t, CFIndex start, double width) {
  if (!Is(t, LayoutTypes().typesetter)) return 0;
  TypesetterState& st = typesetterState(t);
  const CFIndex n = static_cast<CFIndex>(st.units.size());
  if (start < 0 || start >= n) return 0;
  if (st.breaks.empty()) FindBreaks(st);
  if (st.pre.empty()) FindAdvances(st);
  CFIndex lastBreak = 0, lastCluster = 0;
  CFIndex trimmed = start;  // end of the line without its trailing white space
  for (CFIndex b = start + 1; b <= n; ++b) {
    if (!IsSpace(st.units[b - 1])) trimmed = b;
    const bool fits = st.pre[trimmed] - st.pre[start] <= width + 1e-9;
    if (!fits) break;
    if (st.breaks[b]) lastBreak = b;
    if (st.cluster[b] && st.pre[b] - st.pre[start] <= width + 1e-9) lastCluster = b;
  }
  if (lastBreak > start) return lastBreak - start;
  if (lastCluster > start) return lastCluster - start;
  CFIndex b = start + 1;
  while (b < n && !st.cluster[b]) ++b;
  return b - start;
}

EXPORT CTLineRef CTTypesetterCreateLine(CTTypesetterRef t, CFRange range) {
  if (!Is(t, LayoutTypes().typesetter)) return nullptr;
  TypesetterState& st = typesetterState(t);
  const CFIndex n = static_cast<CFIndex>(st.units.size());
  if (range.length == 0) range = {range.location, n - range.location};
  if (range.location < 0 || range.length < 0 || range.location > n || range.length > n - range.location)
    return nullptr;
  return MakeLine(st, range, Spare());
}

EXPORT CFArrayRef CTLineGetGlyphRuns(CTLineRef l) {
  return Is(l, LayoutTypes().line) ? lineState(l).runs : nullptr;
}
EXPORT CFRange CTLineGetStringRange(CTLineRef l) { return Is(l, LayoutTypes().line) ? lineState(l).range : CFRange{0, 0}; }
EXPORT CFIndex CTRunGetGlyphCount(CTRunRef r) {
  return Is(r, LayoutTypes().run) ? runState(r).count : 0;
}
EXPORT CFRange CTRunGetStringRange(CTRunRef r) { return Is(r, LayoutTypes().run) ? runState(r).range : CFRange{0, 0}; }
EXPORT uint32_t CTRunGetStatus(CTRunRef r) { return Is(r, LayoutTypes().run) ? runState(r).status : 0; }
EXPORT CFDictionaryRef CTRunGetAttributes(CTRunRef r) { return Is(r, LayoutTypes().run) ? runState(r).attrs : nullptr; }
EXPORT void CTRunGetGlyphs(CTRunRef r, CFRange range, CGGlyph* out) {
  if (Is(r, LayoutTypes().run)) CopyOut(runState(r).glyphs, runState(r).count, range, out);
}
EXPORT void CTRunGetPositions(CTRunRef r, CFRange range, CGPoint* out) {
  if (Is(r, LayoutTypes().run)) CopyOut(runState(r).positions, runState(r).count, range, out);
}
EXPORT void CTRunGetAdvances(CTRunRef r, CFRange range, CGSize* out) {
  if (Is(r, LayoutTypes().run)) CopyOut(runState(r).advances, runState(r).count, range, out);
}
EXPORT void CTRunGetStringIndices(CTRunRef r, CFRange range, CFIndex* out) {
  if (Is(r, LayoutTypes().run)) CopyOut(runState(r).indices, runState(r).count, range, out);
}
// The run's own arrays, valid while the run lives (NULL for an empty run).
EXPORT const CGGlyph* CTRunGetGlyphsPtr(CTRunRef r) {
  return Is(r, LayoutTypes().run) ? runState(r).glyphs : nullptr;
}
EXPORT const CGPoint* CTRunGetPositionsPtr(CTRunRef r) {
  return Is(r, LayoutTypes().run) ? runState(r).positions : nullptr;
}
EXPORT const CGSize* CTRunGetAdvancesPtr(CTRunRef r) {
  return Is(r, LayoutTypes().run) ? runState(r).advances : nullptr;
}
EXPORT const CFIndex* CTRunGetStringIndicesPtr(CTRunRef r) {
  return Is(r, LayoutTypes().run) ? runState(r).indices : nullptr;
}
