/*
 * Turns text styles into Core Text fonts and shares them as Font records, and also registers an
 * app's own fonts and lists families. A style goes to ctFont, which walks its family list and
 * keeps one platform font per style; fontOf then finds or makes the record for that handle, and
 * runFont swaps in a slanted one where italic is wanted. Handles from Create and Copy calls are
 * owned and must be released, mostly by a releaser, while those from Get calls are borrowed. The
 * tables hold references of their own: forgetPrimary drops the fonts per style and forgetFonts the
 * records, which live on while a layout holds them.
 */
#include "ruvi/internal/text/coretext.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

#include "base/log.hpp"

namespace ruvi::text {

namespace {

constexpr std::uint32_t kTraitItalic = 1u << 0, kTraitMonoSpace = 1u << 10, kTraitColorGlyphs = 1u << 13;
// When this many styles are held the whole table is dropped, which bounds the fonts kept alive
// when sizes change all the time.
constexpr std::size_t kMaxPrimary = 256;

// Releases the handles it holds when it goes, on every way out.
class releaser {
 public:
  explicit releaser(const ctAPI& api) : api_(api) {}
  ~releaser() {
    for (handle h : held_) {
      // Zero handles are skipped, so the result of a create call can be handed over before it is
      // checked.
      if (h) api_.CFRelease(h);
    }
  }
  // Takes over the caller's reference and returns the same handle, so create calls can be nested.
  // A borrowed handle must be retained first, or it would be released once too often.
  handle operator()(handle h) {
    held_.push_back(h);
    return h;
  }

 private:
  const ctAPI& api_;
  std::vector<handle> held_;
};

// The callbacks make the dictionary retain its keys and values, so the caller may release its own
// at once. The caller owns the result.
handle dictionary(const ctAPI& api, std::initializer_list<std::pair<handle, handle>> entries) {
  std::vector<handle> keys, values;
  for (auto [k, v] : entries) {
    keys.push_back(k);
    values.push_back(v);
  }
  return api.CFDictionaryCreate(0, keys.data(), values.data(), static_cast<std::int64_t>(keys.size()),
                                api.kCFTypeDictionaryKeyCallBacks, api.kCFTypeDictionaryValueCallBacks);
}

handle number(const ctAPI& api, std::int64_t type, const void* value) { return api.CFNumberCreate(0, type, value); }

// Effective style values, as the style cache keys them.
Style normalised(const Style& st) {
  // Fields that do not choose a font, such as the line height, stay at their defaults, so styles
  // that differ just there share an entry. A new field that affects the font has to be copied here
  // and compared in ctFont's quick check too.
  Style key;
  key.Family = st.Family;
  key.Features = st.Features;
  key.Size = st.FontSize();
  key.Weight = st.weight();
  key.Italic = st.Italic;
  return key;
}

// An autorelease pool open for one scope.
class pool {
 public:
  // Objects that Objective-C calls hand back autoreleased may die when the scope ends; one that
  // has to outlive it needs a retain, as in systemFont.
  explicit pool(const ctAPI& api) : api_(api), token_(api.objc_autoreleasePoolPush()) {}
  ~pool() { api_.objc_autoreleasePoolPop(token_); }

 private:
  const ctAPI& api_;
  void* token_;
};

}  // namespace

// Maps CSS weights of 100 to 900 onto the platform's scale, straight between the steps: 450 lies
// halfway between 0.0 and 0.23, so it gives 0.115. Values outside the range are clamped.
double nsWeight(std::int64_t weight) {
  static constexpr double row[] = {-0.8, -0.6, -0.4, 0.0, 0.23, 0.3, 0.4, 0.56, 0.62};
  const double w = std::clamp(static_cast<double>(weight), 100.0, 900.0);
  const double p = (w - 100) / 100;
  // Stops at 7 so that row[i + 1] stays inside the table: 900 gives p = 8, i = 7 and a full step
  // up to 0.62.
  const int i = std::min(static_cast<int>(p), 7);
  return row[i] + (row[i + 1] - row[i]) * (p - i);
}

// --- set-up ------------------------------------------------------------------------------

bool fontSmoothing(const ctAPI& api) {
  pool p(api);
  void* cls = api.objc_getClass ? api.objc_getClass("NSUserDefaults") : nullptr;
  if (!cls) return true;
  const handle defaults = api.send<handle>(cls, "standardUserDefaults");
  releaser owned(api);
  const handle key = owned(cfString(api, "AppleFontSmoothing"));
  // A missing setting has to be told apart first, because integerForKey: answers 0 for it, which
  // would read as smoothing turned off.
  if (!api.send<handle>(reinterpret_cast<void*>(defaults), "objectForKey:", key)) return true;
  return api.send<long>(reinterpret_cast<void*>(defaults), "integerForKey:", key) != 0;
}

coreText::coreText(const ctAPI& api) : api_(api) {
  italic_ = cfString(api_, "RuviItalic");
  // The index is also the direction value stored in the style.
  for (int i = 0; i < 2; ++i) {
    const std::int8_t direction = static_cast<std::int8_t>(i);
    const ctParagraphStyleSetting setting{13, 1, &direction};
    styles_[i] = api_.CTParagraphStyleCreate(&setting, 1);
  }
  // Either symbol may be missing, and the call may fail; the device's RGB space then takes its
  // place.
  if (api_.CGColorSpaceCreateWithName && api_.kCGColorSpaceSRGB)
    srgb_ = api_.CGColorSpaceCreateWithName(api_.kCGColorSpaceSRGB);
  if (!srgb_) srgb_ = api_.CGColorSpaceCreateDeviceRGB();
  smooth_ = fontSmoothing(api_);
  runDelegates.init(api_.CTRunDelegateCreate, api_.kCTRunDelegateAttributeName);
}

coreText::~coreText() {
  // The process's engine is never destroyed; engines made by tests give back every
  // platform object they hold.
  forgetFonts();
  forgetPrimary();
  // Each stored copy of a face owns one reference, so a face kept under two names is released
  // twice.
  for (auto& [name, faces] : registered_) {
    for (auto& f : faces) api_.CFRelease(f.desc);
  }
  for (handle h : {styles_[0], styles_[1], srgb_, italic_}) {
    if (h) api_.CFRelease(h);
  }
}

base::Result<std::unique_ptr<coreText>> newCoreText() {
  auto api = sharedCoreText();
  if (!api) return base::Fail(api.error());
  return std::make_unique<coreText>(**api);
}

// Gives the caller an engine in either case: on failure the error goes to the log and the stub
// takes over, so nothing further up needs to check for null.
std::unique_ptr<engine> engineOr(base::Result<std::unique_ptr<coreText>> made) {
  if (made) return std::move(*made);
  base::Logf("ruvi: {}: text will not show", made.error().Message());
  return std::make_unique<stubEngine>();
}

std::unique_ptr<engine> newEngine() { return engineOr(newCoreText()); }

// --- resolution --------------------------------------------------------------------------

handle namedDesc(const ctAPI& api, const std::string& family, std::int64_t weight, bool italic) {
  releaser owned(api);
  const handle name = owned(cfString(api, family));
  const double w = nsWeight(weight);
  const std::int32_t trait = italic ? 1 : 0;
  const handle weightNumber = owned(number(api, kNumberFloat64, &w));
  const handle traitNumber = owned(number(api, kNumberSInt32, &trait));
  const handle traits =
      owned(dictionary(api, {{api.kCTFontWeightTrait, weightNumber}, {api.kCTFontSymbolicTrait, traitNumber}}));
  const handle attributes =
      owned(dictionary(api, {{api.kCTFontFamilyNameAttribute, name}, {api.kCTFontTraitsAttribute, traits}}));
  const handle desc = owned(api.CTFontDescriptorCreateWithAttributes(attributes));
  if (!desc) return 0;
  // The family is the one attribute that must match. Without this the platform could answer with
  // some other family, and ctFont would never get to the next name in the list. Weight and slant
  // remain wishes, met as nearly as the family allows.
  const handle mandatoryKey = api.kCTFontFamilyNameAttribute;
  const handle mandatory = owned(api.CFSetCreate(0, &mandatoryKey, 1, api.kCFTypeSetCallBacks));
  return api.CTFontDescriptorCreateMatchingFontDescriptor(desc, mandatory);
}

// Where a face of weight have stands for a wanted weight, both on the platform's
// scale: lower is better. Faces come in the order CSS and fontconfig take them: for
// regular to medium, the weights from the wanted one up to medium, then lighter,
// then heavier; above medium heavier first; below regular lighter first. (Nearest
// alone would draw medium in a family's bold, which sits nearer on this scale.)
std::pair<int, double> weightRank(double want, double have) {
  constexpr double regular = 0.0, medium = 0.23, slack = 1e-6;  // slack: weights read back as floats
  // For a wanted 0.23, regular at 0.0 ranks {1, 0.23} and bold at 0.4 ranks {2, 0.17}. The group
  // is compared before the distance, so regular wins although bold is nearer.
  if (want >= regular - slack && want <= medium + slack) {
    if (have >= want - slack && have <= medium + slack) return {0, have - want};
    return have < want ? std::pair{1, want - have} : std::pair{2, have - want};
  }
  // A wanted 0.3 takes 0.4, ranked {0, 0.1}, over 0.23, ranked {1, 0.07}.
  if (want > medium) return have >= want - slack ? std::pair{0, have - want} : std::pair{1, want - have};
  return have <= want + slack ? std::pair{0, want - have} : std::pair{1, have - want};
}

// The registered face for a style: its slant first, then its weight.
handle registeredDesc(const std::vector<registeredFace>& faces, const Style& st) {
  const double w = nsWeight(st.weight());
  const registeredFace* best = nullptr;
  // false sorts before true, so a face with the right slant beats any weight with the wrong one.
  // Equal ranks keep the face registered first.
  auto rank = [&](const registeredFace& f) { return std::pair{f.italic != st.Italic, weightRank(w, f.weight)}; };
  for (const auto& f : faces)
    if (!best || rank(f) < rank(*best)) best = &f;
  return best ? best->desc : 0;
}

// The descriptor is borrowed from the registered face; the font returned belongs to the caller.
handle registeredFont(const ctAPI& api, const std::vector<registeredFace>& faces, const Style& st) {
  return api.CTFontCreateWithFontDescriptor(registeredDesc(faces, st), st.FontSize(), nullptr);
}

// Returns 0 when there is nothing to set or the platform lacks the names for it, and the caller
// then stays with the plain font. Otherwise the result is a new font that the caller owns.
handle withFeatures(const ctAPI& api, handle font, const std::vector<feature>& fs) {
  if (fs.empty() || !api.kCTFontFeatureSettingsAttribute || !api.kCTFontOpenTypeFeatureTag ||
      !api.kCTFontOpenTypeFeatureValue)
    return 0;
  releaser owned(api);
  std::vector<handle> settings;
  for (const feature& f : fs) {
    const handle tag = owned(cfString(api, std::string_view(f.tag, 4)));
    const std::int64_t v = f.value;
    const handle value = owned(number(api, kNumberSInt64, &v));
    settings.push_back(owned(
        dictionary(api, {{api.kCTFontOpenTypeFeatureTag, tag}, {api.kCTFontOpenTypeFeatureValue, value}})));
  }
  const handle array = owned(
      api.CFArrayCreate(0, settings.data(), static_cast<std::int64_t>(settings.size()), api.kCFTypeArrayCallBacks));
  const handle attributes = owned(dictionary(api, {{api.kCTFontFeatureSettingsAttribute, array}}));
  const handle desc = owned(api.CTFontDescriptorCreateWithAttributes(attributes));
  // Size 0 keeps the size the font already has.
  return api.CTFontCreateCopyWithAttributes(font, 0, nullptr, desc);
}

bool noKerning(std::string_view s) {
  for (const feature& f : features(s)) {
    if (std::string_view(f.tag, 4) == "kern" && f.value == 0) return true;
  }
  return false;
}

// Returns a slanted copy that the caller owns, or 0 if the font should stay as it is: already
// italic, made of colour glyphs, or with a skew in its matrix.
handle syntheticItalic(const ctAPI& api, handle h) {
  if (!h || (api.CTFontGetSymbolicTraits(h) & (kTraitItalic | kTraitColorGlyphs)) != 0) return 0;
  cgAffineTransform m = api.CTFontGetMatrix(h);
  // A font this function has slanted carries the skew in its matrix but not the italic trait, so
  // without this test it could be slanted twice.
  if (m.c != 0) return 0;
  m.c = syntheticItalicSkew;
  return api.CTFontCreateCopyWithAttributes(h, 0, &m, 0);
}

handle coreText::systemFont(float size, std::int64_t weight, bool italic, bool mono) {
  pool p(api_);
  const char* selector = mono ? "monospacedSystemFontOfSize:weight:" : "systemFontOfSize:weight:";
  handle f = 0;
  void* cls = api_.objc_getClass ? api_.objc_getClass("NSFont") : nullptr;
  // Asked first because the class may not know the selector on an older system, and sending it
  // anyway would raise an exception.
  if (cls && api_.sel_registerName && api_.send<bool>(cls, "respondsToSelector:", api_.sel_registerName(selector))) {
    f = api_.send<handle>(cls, selector, static_cast<double>(size), nsWeight(weight));
    // The font comes back autoreleased. The retain keeps it alive past the pool and gives the
    // caller a reference to release, as the fallbacks below do.
    if (f) api_.CFRetain(f);
  }
  if (!f) {
    f = mono ? named("Menlo", size, weight, false) : api_.CTFontCreateUIFontForLanguage(2, size, 0);
  }
  if (f && italic) {
    // A family without an italic gives no copy, and the upright font is kept; runFont can still
    // slant it.
    if (handle copy = api_.CTFontCreateCopyWithSymbolicTraits(f, 0, nullptr, kTraitItalic, kTraitItalic)) {
      api_.CFRelease(f);
      f = copy;
    }
  }
  return f;
}

handle coreText::named(const std::string& family, float size, std::int64_t weight, bool italic) {
  const handle d = namedDesc(api_, family, weight, italic);
  if (!d) return 0;
  const handle f = api_.CTFontCreateWithFontDescriptor(d, size, nullptr);
  api_.CFRelease(d);
  return f;
}

// The handle returned is borrowed from the table and may be released by a later call that finds
// the table full, so whoever keeps it must retain it, as makeRecord does. Zero means that no font
// was found.
handle coreText::ctFont(const Style& st) {
  // Shaping mostly asks for the style asked for last: compared before the table is hashed,
  // field by field, so a hit copies none of the style's strings into a key.
  if (primaryHit_) {
    const Style& k = primaryHit_->first;
    if (k.Size == st.FontSize() && k.Weight == st.weight() && k.Italic == st.Italic && k.Family == st.Family &&
        k.Features == st.Features)
      return primaryHit_->second;
  }
  Style key = normalised(st);
  if (auto it = primary_.find(key); it != primary_.end()) {
    primaryHit_ = &*it;
    return it->second;
  }
  // Done before anything is looked up, so that no handle found below is released by it.
  if (primary_.size() >= kMaxPrimary) forgetPrimary();

  // The style without features is resolved first, through the same table, and the features are
  // laid over its font. This way the family search and the fallback list are handled in one place.
  if (!key.Features.empty()) {
    Style plain = key;
    plain.Features.clear();
    const handle base = ctFont(plain);
    handle f = 0;
    if (base) {
      f = withFeatures(api_, base, features(key.Features));
      // Both entries then hold the same font, and the extra reference lets forgetPrimary release
      // it once for each.
      if (!f) f = api_.CFRetain(base);
    }
    primary_.emplace(std::move(key), f);
    return f;
  }

  const float size = key.Size;
  const std::int64_t weight = key.Weight;
  const bool italic = key.Italic;
  const std::vector<std::string> families = familyList(key.Family);
  handle found = 0;
  std::size_t at = 0;
  // The step also runs after a hit, so at ends up one past the name found. If the second of three
  // families is there, at is 2 and the third goes into the fallback list.
  for (; at < families.size() && !found; ++at) {
    const std::string& name = families[at];
    const std::string g = generic(name);
    if (g == "serif") {
      for (const char* serif : {"Times New Roman", "Times", "Georgia"}) {
        if ((found = named(serif, size, weight, italic))) break;
      }
    } else if (g == "monospace") {
      found = systemFont(size, weight, italic, true);
    } else if (g == "system-ui" || g == "sans-serif") {
      found = systemFont(size, weight, italic, false);
    } else if (auto r = registered_.find(lowerRunes(name)); r != registered_.end()) {
      // An app's own font comes before an installed one of the same name. Names are looked up in
      // lower case, as registerFont stores them.
      found = registeredFont(api_, r->second, key);
    } else {
      found = named(name, size, weight, italic);
    }
  }
  // No name in the list led to a font, so the system font stands in. The answer is stored even
  // when it is 0, which saves repeating the search.
  if (!found) {
    const handle f = systemFont(size, weight, italic, false);
    primary_.emplace(std::move(key), f);
    return f;
  }

  // The names after the one found become the font's fallback list, in order.
  if (api_.kCTFontCascadeListAttribute) {
    releaser owned(api_);
    std::vector<handle> descs;
    for (std::size_t i = at; i < families.size(); ++i) {
      const std::string& name = families[i];
      // Generic names are not real families, so they cannot be looked up by a descriptor.
      if (!generic(name).empty()) continue;
      if (auto r = registered_.find(lowerRunes(name)); r != registered_.end()) {
        // The descriptor belongs to the registered face, so it is retained before the releaser
        // takes it.
        descs.push_back(owned(api_.CFRetain(registeredDesc(r->second, key))));
      } else if (handle d = namedDesc(api_, name, weight, italic)) {
        descs.push_back(owned(d));
      }
    }
    if (!descs.empty()) {
      const handle array = owned(
          api_.CFArrayCreate(0, descs.data(), static_cast<std::int64_t>(descs.size()), api_.kCFTypeArrayCallBacks));
      const handle attributes = owned(dictionary(api_, {{api_.kCTFontCascadeListAttribute, array}}));
      const handle desc = owned(api_.CTFontDescriptorCreateWithAttributes(attributes));
      // If the copy cannot be made, the font found stays in use without the fallback list.
      if (handle copy = api_.CTFontCreateCopyWithAttributes(found, 0, nullptr, desc)) {
        api_.CFRelease(found);
        found = copy;
      }
    }
  }
  primary_.emplace(std::move(key), found);
  return found;
}

// Remembers the answer by handle. A freed handle's address can come back for another font, so the
// table is cleared together with the records.
bool coreText::isColor(handle font) {
  if (auto it = color_.find(font); it != color_.end()) return it->second;
  const bool c = (api_.CTFontGetSymbolicTraits(font) & kTraitColorGlyphs) != 0;
  color_.emplace(font, c);
  return c;
}

// Takes a reference of its own, so the caller still has to release h if it owned it. The API table
// has to outlive the last record, since the deleter calls through it.
FontRef coreText::makeRecord(handle h) {
  api_.CFRetain(h);
  auto* f = new Font;
  f->Size = static_cast<float>(api_.CTFontGetSize(h));
  f->Ascent = static_cast<float>(api_.CTFontGetAscent(h));
  f->Descent = static_cast<float>(api_.CTFontGetDescent(h));
  f->LineGap = static_cast<float>(api_.CTFontGetLeading(h));
  f->native = h;
  const bool colored = isColor(h);
  // Colour glyphs get neither flag, whatever the smoothing setting.
  f->shaded = smooth_ && !colored;
  f->thickens = !colored;
  // The record owns its platform font: it goes when the last holder lets go.
  const ctAPI* api = &api_;
  return FontRef(f, [api](const Font* p) {
    api->CFRelease(p->native);
    delete p;
  });
}

FontRef coreText::fontOf(handle h) {
  // Runs mostly come in the font found last: compared before the table is hashed.
  if (nativeHit_ && nativeHit_->first == h) return nativeHit_->second;
  if (auto it = native_.find(h); it != native_.end()) {
    nativeHit_ = &*it;
    return it->second;
  }
  // Core Text can hand out different handles for equal fonts. The hash narrows the search and
  // CFEqual decides, so such handles share one record.
  const std::uint64_t hash = api_.CFHash(h);
  auto& list = fonts_[hash];
  for (const FontRef& r : list) {
    // A handle that is merely equal is not added to native_: the record retains its own handle and
    // not this one, whose address could later stand for another font. CFEqual answers in one byte,
    // hence the mask.
    if (r->native == h || (api_.CFEqual(r->native, h) & 0xFF) != 0) return r;
  }
  FontRef r = makeRecord(h);
  list.push_back(r);
  native_.emplace(h, r);
  return r;
}

FontRef coreText::runFont(handle h, bool italic) {
  FontRef r = fontOf(h);
  if (!italic) return r;
  if (auto it = oblique_.find(r.get()); it != oblique_.end()) return it->second;
  // Starts as the upright record, so a font that cannot be slanted is stored as its own answer and
  // not tried again.
  FontRef o = r;
  if (const handle s = syntheticItalic(api_, h)) {
    o = fontOf(s);
    // The record found or made by fontOf has its own reference, so the new font can be let go at
    // once.
    api_.CFRelease(s);
  }
  oblique_.emplace(r.get(), o);
  return o;
}

FontRef coreText::font(const Style& key) {
  const handle f = ctFont(key);
  return f ? fontOf(f) : nullptr;
}

void coreText::forgetPrimary() {
  // The base attribute dictionaries hold the fonts released here.
  for (auto& [key, d] : attrs_) api_.CFRelease(d);
  // The quick pointers point into the tables, so they are reset before the entries go.
  attrsHit_ = nullptr;
  attrs_.clear();
  for (auto& [key, f] : primary_) {
    if (f) api_.CFRelease(f);
  }
  primaryHit_ = nullptr;
  primary_.clear();
}

int coreText::fontCount() {
  std::size_t n = 0;
  // Equal hashes can belong to different fonts, so the lists are added up and not the buckets.
  for (const auto& [hash, list] : fonts_) n += list.size();
  return static_cast<int>(std::min<std::size_t>(n, INT32_MAX));
}

void coreText::forgetFonts() {
  // Records still held by layouts keep their fonts; the engine only lets go of its own.
  oblique_.clear();
  // Cleared before native_, whose entry it points at.
  nativeHit_ = nullptr;
  native_.clear();
  fonts_.clear();
  color_.clear();
  // Ink answers are keyed by platform font handles, which may come back for new fonts.
  ink_.clear();
}

// --- registered fonts and families ---------------------------------------------------------

base::Status coreText::registerFont(std::span<const std::uint8_t> data, std::string_view family) {
  if (!api_.CTFontManagerCreateFontDescriptorsFromData)
    return base::Fail(base::Errorf("ruvi: adding fonts needs macOS 10.13 or later"));
  if (data.empty()) return base::Fail(base::Errorf("ruvi: no font data"));
  releaser owned(api_);
  // CFDataCreate copies the bytes, so the caller's buffer need not outlive this call.
  const handle d = owned(api_.CFDataCreate(0, data.data(), static_cast<std::int64_t>(data.size())));
  // One file can hold several faces, as a font collection does; each becomes an entry of its own
  // below.
  const handle arr = d ? owned(api_.CTFontManagerCreateFontDescriptorsFromData(d)) : 0;
  const std::int64_t n = arr ? api_.CFArrayGetCount(arr) : 0;
  if (n <= 0) return base::Fail(base::Errorf("ruvi: cannot add font: not a font Core Text reads"));
  const std::string given(family);
  for (std::int64_t i = 0; i < n; ++i) {
    // Borrowed from the array, which goes at the end of this call; the copies stored below retain
    // it.
    const handle desc = api_.CFArrayGetValueAtIndex(arr, i);
    registeredFace face{.desc = desc};
    std::string own;
    if (const handle s = api_.CTFontDescriptorCopyAttribute(desc, api_.kCTFontFamilyNameAttribute)) {
      own = fromCFString(api_, s);
      api_.CFRelease(s);
    }
    if (const handle traits = api_.CTFontDescriptorCopyAttribute(desc, api_.kCTFontTraitsAttribute)) {
      if (const handle w = api_.CFDictionaryGetValue(traits, api_.kCTFontWeightTrait)) {
        double v = 0;
        if (api_.CFNumberGetValue(w, kNumberFloat64, &v)) face.weight = v;
      }
      if (const handle s = api_.CFDictionaryGetValue(traits, api_.kCTFontSymbolicTrait)) {
        std::int64_t v = 0;
        if (api_.CFNumberGetValue(s, kNumberSInt64, &v)) face.italic = (v & kTraitItalic) != 0;
      }
      api_.CFRelease(traits);
    }
    // The monospace trait is read from a font and not from the descriptor. The size does not
    // matter for that.
    if (const handle f = api_.CTFontCreateWithFontDescriptor(desc, 12, nullptr)) {
      face.mono = (api_.CTFontGetSymbolicTraits(f) & kTraitMonoSpace) != 0;
      api_.CFRelease(f);
    }
    // The face can be found under the name in the font as well as the one the app gave it; an
    // empty name is skipped.
    for (const std::string* name : std::initializer_list<const std::string*>{&own, &given}) {
      if (name->empty()) continue;
      api_.CFRetain(desc);  // each copy of the face owns one reference
      registered_[lowerRunes(*name)].push_back(face);
    }
    names_.push_back(given.empty() ? own : given);
  }
  // Styles resolved earlier may name this family and have fallen through to another font, so they
  // have to be resolved again.
  forgetPrimary();
  return {};
}

std::vector<FontFamily> coreText::appFamilies() {
  std::vector<FontFamily> out;
  for (const std::string& name : names_) {
    bool mono = false;
    if (auto it = registered_.find(lowerRunes(name)); it != registered_.end()) {
      // One monospaced face is enough to mark the family so.
      mono = std::any_of(it->second.begin(), it->second.end(), [](const registeredFace& f) { return f.mono; });
    }
    out.push_back({name, mono, false});
  }
  return out;
}

// Judges the family by its regular upright face. The values read from the traits dictionary are
// borrowed, so just the descriptor and the dictionary are released.
bool monospacedFamily(const ctAPI& api, const std::string& name) {
  const handle desc = namedDesc(api, name, 400, false);
  if (!desc) return false;
  releaser owned(api);
  owned(desc);
  const handle traits = owned(api.CTFontDescriptorCopyAttribute(desc, api.kCTFontTraitsAttribute));
  if (!traits) return false;
  const handle v = api.CFDictionaryGetValue(traits, api.kCTFontSymbolicTrait);
  std::int64_t bits = 0;
  return v && api.CFNumberGetValue(v, kNumberSInt64, &bits) && (bits & kTraitMonoSpace) != 0;
}

// Hands back a function that does the listing when it is called. It captures the API table's
// address and uses none of the engine's font tables, but that table must still be there when it
// runs.
std::function<std::vector<FontFamily>()> coreText::systemFamilies() {
  const ctAPI* api = &api_;
  return [api] {
    std::vector<FontFamily> out;
    const handle arr = api->CTFontManagerCopyAvailableFontFamilyNames();
    if (!arr) return out;
    const std::int64_t n = api->CFArrayGetCount(arr);
    for (std::int64_t i = 0; i < n; ++i) {
      std::string s = fromCFString(*api, api->CFArrayGetValueAtIndex(arr, i));
      // A leading dot marks the platform's hidden system families, which are not meant to be
      // chosen by name.
      if (s.empty() || s.front() == '.') continue;
      // Worked out before the name is moved into the list.
      const bool mono = monospacedFamily(*api, s);
      out.push_back({std::move(s), mono, false});
    }
    api->CFRelease(arr);
    return out;
  };
}

}  // namespace ruvi::text
