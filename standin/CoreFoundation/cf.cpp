// CF types on the runtime stand-in: type ids, strings, numbers, booleans, arrays,
// dictionaries, and the Foundation value classes that are the same objects.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/utf8.hpp"
#include "standin/CoreFoundation/internal.hpp"

namespace cf {

namespace {

// CFGetTypeID reads the map under a shared lock, while RegisterType takes the lock exclusively
// because it may add an entry and move next on. Both fields are only touched with mu held.
struct TypeTable {
  std::shared_mutex mu;
  std::unordered_map<Class, CFTypeID> ids;
  CFTypeID next = 2;  // 1: objects of no registered type
};
// The table is built on first use and deliberately not destroyed. InitCoreFoundation can therefore
// fill it before ordinary static initialisers run, and lookups made during process exit still find
// it alive.
TypeTable& Types() {
  static auto* t = new TypeTable;
  return *t;
}

}  // namespace

// Registering a class twice is harmless: emplace leaves an existing entry alone, and next moves
// only when something was added. With an empty table the first class gets 2 and the second gets 3;
// asking again for the first returns 2. The CF...GetTypeID functions use this as a plain lookup.
CFTypeID RegisterType(Class cls) {
  TypeTable& t = Types();
  std::unique_lock lk(t.mu);
  auto [it, added] = t.ids.emplace(cls, t.next);
  if (added) ++t.next;
  return it->second;
}

// Walks from the object's class up through its superclasses, so an instance of a subclass counts
// too. This is how kCFBooleanTrue passes wherever a number is expected. A null object is of no
// kind.
bool IsKind(CFTypeRef obj, Class cls) {
  if (!obj) return false;
  for (Class c = objc::ClassOf(obj); c; c = class_getSuperclass(c)) {
    if (c == cls) return true;
  }
  return false;
}

// Precondition test for the C functions below. They read the object's state directly afterwards,
// so they rely on Die not returning. IsKind already fails for null; the second look at obj only
// picks the message.
void Check(CFTypeRef obj, Class cls, const char* fn) {
  if (!IsKind(obj, cls)) objc::detail::Die(fn, obj ? "argument of another type" : "NULL argument");
}

// --- strings -------------------------------------------------------------------------

objc::Slot<StringState> stringState;
// Filled in by InitCoreFoundation. Until that has run the members are unset, and no object of
// these types can be created or type-checked.
Classes classes;

// Returns an object the caller owns. The text is not validated here, so callers pass either text
// that MakeString has checked or text they assembled themselves.
id NewString(std::string_view utf8) {
  id s = class_createInstance(classes.string, 0);
  StringState& st = stringState(s);
  st.SetUTF8(utf8);
  st.SetUTF16(base::utf8::ToUTF16(utf8));
  return s;
}

// Malformed UTF-8 gives null instead of a string with replaced characters. CFStringCreateWithBytes
// and stringWithUTF8String: hand that null on to their callers.
CFStringRef MakeString(std::string_view utf8) {
  if (!base::utf8::Valid(utf8)) return nullptr;
  return reinterpret_cast<CFStringRef>(NewString(utf8));
}

// The text must be valid UTF-8, as the result of MakeString goes straight to MakeImmortal.
CFStringRef ImmortalString(std::string_view utf8) {
  CFStringRef s = MakeString(utf8);
  objc::MakeImmortal(objc::AsId(s));
  return s;
}

// Null and objects of other types give an empty string, so a caller cannot tell them from a string
// without characters. LocalizedDescription relies on this for an error without a domain.
std::string Text(CFTypeRef str) { return IsKind(str, classes.string) ? stringState(str).UTF8() : std::string(); }

objc::Slot<NumberState> numberState;
objc::Slot<ArrayState> arrayState;
objc::Slot<DictState> dictState;
objc::Slot<SetState> setState;
objc::Slot<DataState> dataState;
objc::Slot<AttributedState> attributedState;

// Calls use(layer) for every layer over unit loc, oldest first, and sets effective to the
// run of units around loc over which the same layers apply.
template <typename F>
void LayersAt(const AttributedState& st, CFIndex loc, CFRange* effective, F use) {
  const CFIndex n = CFStringGetLength(st.string);
  // The run starts as the whole string and each layer can only narrow it. Take 10 units with
  // layers [0,10) and [2,5): loc 3 lies in both and gives {2,3}, loc 7 gives {5,5}, and loc 1
  // gives {0,2}.
  CFIndex lo = 0, hi = n;
  for (const auto& l : st.layers) {
    const CFIndex a = l.range.location, b = l.range.location + l.range.length;
    // Layer ranges are half open: a layer over [2,5) applies at unit 4 but not at unit 5.
    if (loc >= a && loc < b) {
      lo = std::max(lo, a);
      hi = std::min(hi, b);
      use(l);
    } else if (b <= loc) {
      // A layer that ended before loc still bounds the run, because stepping back across its end
      // would bring in another set of layers.
      lo = std::max(lo, b);
    } else {
      // What remains is a layer that starts after loc, so the run has to stop where it begins.
      hi = std::min(hi, a);
    }
  }
  if (effective) *effective = {lo, hi - lo};
}

// Each layer holds one reference to its value and, if it has a name, one to that. The null tests
// are needed because CFRelease dies on null: a layer made from a whole dictionary has no name, and
// an object that was allocated but not given initWithString: has no string.
AttributedState::~AttributedState() {
  for (const Layer& l : layers) {
    if (l.name) CFRelease(l.name);
    if (l.value) CFRelease(l.value);
  }
  if (string) CFRelease(string);
}

namespace {

// Constants: instances in static storage, so the exported pointers are fixed at load.
template <typename Obj>
struct alignas(16) Static {
  // Room directly in front of the object. The exported constants point at obj, not at the start of
  // this struct, and since the header is as large as the alignment, obj stays on a 16-byte
  // boundary.
  unsigned char header[16];
  Obj obj;
};
}  // namespace
}  // namespace cf

// Gives the opaque type a body so that it can be placed in static storage. The size must be enough
// for a complete instance with its NumberState, because InitConstant builds the object in place
// and hands on exactly this size.
struct CFBooleanOpaque {
  alignas(16) unsigned char bytes[64];
};
// As for the boolean, but this body has to hold a StringState.
struct CFStringOpaque {
  alignas(16) unsigned char bytes[128];
};

namespace {
// Raw storage until InitCoreFoundation turns each one into an object. The addresses are valid from
// load on, but messaging them or passing them to CF calls has to wait for that.
cf::Static<CFBooleanOpaque> g_true, g_false;
cf::Static<CFStringOpaque> g_commonModes, g_defaultMode, g_localizedDescriptionKey;
cf::Static<CFStringOpaque> g_prefsAnyApp, g_prefsCurrentApp, g_prefsCurrentUser, g_prefsAnyHost;
}  // namespace

extern "C" {
// Null is enough, because none of the create functions here acts on its allocator argument.
const CFAllocatorRef kCFAllocatorDefault = nullptr;
const CFBooleanRef kCFBooleanTrue = &g_true.obj;
const CFBooleanRef kCFBooleanFalse = &g_false.obj;
const CFStringRef kCFRunLoopCommonModes = &g_commonModes.obj;
const CFStringRef kCFRunLoopDefaultMode = &g_defaultMode.obj;
const CFStringRef NSLocalizedDescriptionKey = &g_localizedDescriptionKey.obj;
const CFStringRef kCFPreferencesAnyApplication = &g_prefsAnyApp.obj;
const CFStringRef kCFPreferencesCurrentApplication = &g_prefsCurrentApp.obj;
const CFStringRef kCFPreferencesCurrentUser = &g_prefsCurrentUser.obj;
const CFStringRef kCFPreferencesAnyHost = &g_prefsAnyHost.obj;
}

namespace cf {
namespace {

// Hands an owned reference to the autorelease pool. It turns the result of a New... or Create call
// into what a Foundation method returns, so the argument must be a reference the caller owns.
template <typename T>
id Autoreleased(T obj) {
  return objc_autorelease(objc::AsId(obj));
}

// --- numbers -------------------------------------------------------------------------

// The storage of a CF number type.
enum class Storage { kNone, kI8, kI16, kI32, kI64, kF32, kF64 };
// Several CF types share one storage. Long, CFIndex and NSInteger count as 64 bits wide and
// CGFloat as a double, which fits 64-bit platforms only.
Storage StorageOf(CFNumberType type) {
  switch (type) {
    case kCFNumberSInt8Type:
    case kCFNumberCharType: return Storage::kI8;
    case kCFNumberSInt16Type:
    case kCFNumberShortType: return Storage::kI16;
    case kCFNumberSInt32Type:
    case kCFNumberIntType: return Storage::kI32;
    case kCFNumberSInt64Type:
    case kCFNumberLongType:
    case kCFNumberLongLongType:
    case kCFNumberCFIndexType:
    case kCFNumberNSIntegerType: return Storage::kI64;
    case kCFNumberFloat32Type:
    case kCFNumberFloatType: return Storage::kF32;
    case kCFNumberFloat64Type:
    case kCFNumberDoubleType:
    case kCFNumberCGFloatType: return Storage::kF64;
    default: return Storage::kNone;
  }
}

// Copying the bytes avoids any demand on the alignment of the caller's pointer.
template <typename T>
T Load(const void* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Reads a value of a CF number type; false for an unknown type.
bool ReadNumber(CFNumberType type, const void* p, NumberState& out) {
  // An integer also gets its double value, which may be rounded: 2^53 + 1 is kept exactly in i but
  // as 2^53 in d. Code that needs exactness must read i when isFloat is false.
  auto asInt = [&](long long v) {
    out = {false, v, static_cast<double>(v)};
    return true;
  };
  // For a floating value i is only a zero filler, so readers have to test isFloat before using it.
  auto asFloat = [&](double v) {
    out = {true, 0, v};
    return true;
  };
  switch (StorageOf(type)) {
    case Storage::kI8: return asInt(Load<int8_t>(p));
    case Storage::kI16: return asInt(Load<int16_t>(p));
    case Storage::kI32: return asInt(Load<int32_t>(p));
    case Storage::kI64: return asInt(Load<int64_t>(p));
    case Storage::kF32: return asFloat(Load<float>(p));
    case Storage::kF64: return asFloat(Load<double>(p));
    case Storage::kNone: break;
  }
  return false;
}

template <typename I>
bool StoreInt(const NumberState& n, void* p) {
  constexpr double lo = static_cast<double>(std::numeric_limits<I>::min());
  // For int64_t this is not the exact maximum: 2^63 - 1 has no double and rounds up to 2^63.
  constexpr double hi = static_cast<double>(std::numeric_limits<I>::max());
  if (n.isFloat) {
    double v = std::isnan(n.d) ? 0 : std::fmin(std::fmax(n.d, lo), hi);
    // The test keeps an out-of-range double away from the cast, which would be undefined behaviour
    // for 2^63 as int64_t. With int8_t, 300.5 is clamped to 127 and stored as 127, while -3.7 is
    // stored as -3.
    I out = v >= hi ? std::numeric_limits<I>::max() : static_cast<I>(v);
    std::memcpy(p, &out, sizeof out);
    return !std::isnan(n.d) && n.d == std::trunc(n.d) && n.d >= lo && n.d < hi;
  }
  bool fits = n.i >= static_cast<long long>(std::numeric_limits<I>::min()) &&
              n.i <= static_cast<long long>(std::numeric_limits<I>::max());
  // Keeps the low bits when the value is too large: 300 as int8_t is stored as 44, and fits,
  // worked out from the full value above, is false.
  I out = static_cast<I>(n.i);
  std::memcpy(p, &out, sizeof out);
  return fits;
}

// Writes the nearest value F can hold and then tells whether anything was lost. NaN counts as
// kept, although it would not compare equal to itself.
template <typename F>
bool StoreFloat(const NumberState& n, void* p) {
  F out = static_cast<F>(n.isFloat ? n.d : static_cast<double>(n.i));
  std::memcpy(p, &out, sizeof out);
  if (n.isFloat) return std::isnan(n.d) || static_cast<double>(out) == n.d;
  // The comparison is not made in double, as converting n.i to double could round it the same way
  // and hide the loss. Storing 16777217 as a float gives 16777216, so the result is false.
  return static_cast<long double>(out) == static_cast<long double>(n.i);
}

// Stores n as a CF number type; false when that loses something or the type is unknown.
bool WriteNumber(const NumberState& n, CFNumberType type, void* p) {
  switch (StorageOf(type)) {
    case Storage::kI8: return StoreInt<int8_t>(n, p);
    case Storage::kI16: return StoreInt<int16_t>(n, p);
    case Storage::kI32: return StoreInt<int32_t>(n, p);
    case Storage::kI64: return StoreInt<int64_t>(n, p);
    case Storage::kF32: return StoreFloat<float>(n, p);
    case Storage::kF64: return StoreFloat<double>(n, p);
    case Storage::kNone: break;
  }
  return false;
}

// The caller owns the result. NumberWith passes it to the pool and CFNumberCreate returns it as it
// is.
id NewNumber(const NumberState& v) {
  id n = class_createInstance(classes.number, 0);
  numberState(n) = v;
  return n;
}

// --- arrays and dictionaries ---------------------------------------------------------

const void* RetainValue(CFAllocatorRef, const void* v) { return CFRetain(v); }
void ReleaseValue(CFAllocatorRef, const void* v) { CFRelease(v); }
Boolean EqualValues(const void* a, const void* b) { return CFEqual(a, b); }
CFHashCode HashValue(const void* v) { return CFHash(v); }

id NewArray(const void* const* values, CFIndex n, const CFArrayCallBacks* cb) {
  id a = class_createInstance(classes.array, 0);
  ArrayState& st = arrayState(a);
  // Without callbacks the defaults of ArrayState stay in place.
  if (cb) st.cb = *cb;
  st.values.reserve(static_cast<std::size_t>(n));
  // What the retain callback returns is stored, not the pointer passed in, since a callback may
  // hand back another object. The callback gets a null allocator.
  for (CFIndex i = 0; i < n; ++i) st.values.push_back(st.cb.retain ? st.cb.retain(nullptr, values[i]) : values[i]);
  return a;
}

// Identity comes first, so a null key matches a null key and the equal callback only sees non-null
// pointers. Without an equal callback, keys match by address alone.
bool KeysEqual(const DictState& st, const void* a, const void* b) {
  if (a == b) return true;
  if (!a || !b) return false;
  return st.keys.equal && st.keys.equal(a, b);
}

// --- Foundation methods --------------------------------------------------------------

const char* UTF8String(id self, SEL) { return stringState(self).UTF8().c_str(); }
// Counts UTF-16 units, not characters: one emoji outside the basic plane counts as two.
// characterAtIndex: and all CFRange values over strings use the same units.
unsigned long StringLength(id self, SEL) { return stringState(self).utf16.size(); }
uint16_t CharacterAtIndex(id self, SEL, unsigned long i) {
  const auto& s = stringState(self).utf16;
  if (i >= s.size()) objc::detail::Die("-[NSString characterAtIndex:]", "index out of range");
  return s[i];
}
// Gives nil both for a null pointer and for malformed UTF-8.
id StringWithUTF8String(id, SEL, const char* s) {
  if (!s) return nullptr;
  CFStringRef str = MakeString(s);
  return str ? Autoreleased(str) : nullptr;
}
// Compares UTF-16 units without any normalisation, so a precomposed letter and the same letter
// with a combining accent differ. CFEqual repeats this comparison for two plain strings; the two
// have to stay in step.
BOOL StringIsEqual(id self, SEL, id other) {
  return self == other || (IsKind(other, classes.string) && stringState(other).utf16.view() == stringState(self).utf16.view());
}
// Hashes the UTF-8 form although isEqual: compares UTF-16. That is sound as long as equal units
// convert to equal UTF-8, which a change to the conversion must preserve.
unsigned long StringHash(id self, SEL) { return std::hash<std::string>{}(stringState(self).UTF8()); }
id Description(id self, SEL) { return self; }

id NumberWith(const NumberState& v) { return Autoreleased(NewNumber(v)); }
id NumberWithLongLong(id, SEL, long long v) { return NumberWith({false, v, static_cast<double>(v)}); }
id NumberWithDouble(id, SEL, double v) { return NumberWith({true, 0, v}); }
// Returns the shared constants, so the result is an NSCFBoolean with its own type id. It still
// equals numberWithLongLong:1 or 0, because NumberIsEqual accepts subclasses of NSNumber and
// compares values.
id NumberWithBool(id, SEL, BOOL v) { return objc::AsId(v ? kCFBooleanTrue : kCFBooleanFalse); }
// Ignores whether WriteNumber lost something and returns what it stored: 2.9 gives 2, 1e300 gives
// the largest long long and NaN gives 0.
long long LongLongValue(id self, SEL) {
  long long v = 0;
  WriteNumber(numberState(self), kCFNumberLongLongType, &v);
  return v;
}
// No case for integers is needed, because the creating code fills d for them too, rounded where a
// double cannot hold the value.
double DoubleValue(id self, SEL) { return numberState(self).d; }
// Tests the value itself instead of going through LongLongValue, which would turn 0.5 into 0 and
// so into false.
BOOL BoolValue(id self, SEL) {
  const NumberState& n = numberState(self);
  return n.isFloat ? n.d != 0 : n.i != 0;
}
// The integer a double holds exactly, if any (whole and inside long long).
std::optional<long long> ExactInteger(double d) {
  // NaN fails the first test, being unequal to itself, and the infinities fail the range test. The
  // lower bound is included and the upper one is not: -2^63 is a long long, 2^63 is one too many.
  if (d != std::trunc(d) || !(d >= -0x1p63 && d < 0x1p63)) return std::nullopt;
  return static_cast<long long>(d);
}
// Numbers are equal when their values are, compared exactly: the integer 2^53 + 1
// is not the double 2^53 it would round to.
BOOL NumberIsEqual(id self, SEL, id other) {
  // Apart from saving work, this makes a number holding NaN equal to itself, which the comparison
  // of doubles below would deny.
  if (self == other) return true;
  if (!IsKind(other, classes.number)) return false;
  const NumberState &a = numberState(self), &b = numberState(other);
  if (!a.isFloat && !b.isFloat) return a.i == b.i;
  if (a.isFloat && b.isFloat) return a.d == b.d;
  const NumberState &f = a.isFloat ? a : b, &n = a.isFloat ? b : a;
  // One side is floating, the other an integer. 3.0 against 3 yields the integer 3 and matches;
  // 3.5 yields nothing and cannot equal any integer.
  auto i = ExactInteger(f.d);
  return i && *i == n.i;
}
// Equal numbers hash equal: a double that holds an integer hashes as that integer.
unsigned long NumberHash(id self, SEL) {
  const NumberState& n = numberState(self);
  if (!n.isFloat) return static_cast<unsigned long>(n.i);
  // This also brings 0.0 and -0.0 together: they compare equal, and both hash as the integer 0.
  if (auto i = ExactInteger(n.d)) return static_cast<unsigned long>(*i);
  return std::hash<double>{}(n.d);
}

id EmptyArray(id, SEL) { return Autoreleased(NewArray(nullptr, 0, &kCFTypeArrayCallBacks)); }
id ArrayWithObjects(id, SEL, const id* objects, unsigned long count) {
  // Looks through all the objects before creating the array, so a nil is reported under this
  // method's name and not from CFRetain halfway through the copy.
  for (unsigned long i = 0; i < count; ++i) {
    if (!objects[i]) objc::detail::Die("+[NSArray arrayWithObjects:count:]", "nil object");
  }
  return Autoreleased(NewArray(reinterpret_cast<const void* const*>(objects), static_cast<CFIndex>(count),
                               &kCFTypeArrayCallBacks));
}
// Serves as the hash of arrays too. Equal arrays have equal counts, so the hash rule holds, though
// different arrays of one length collide.
unsigned long ArrayCount(id self, SEL) { return arrayState(self).values.size(); }
id ObjectAtIndex(id self, SEL, unsigned long i) {
  const auto& v = arrayState(self).values;
  if (i >= v.size()) objc::detail::Die("-[NSArray objectAtIndex:]", "index out of range");
  // The reference is borrowed: the caller must retain it to keep it beyond the array.
  return objc::AsId(v[i]);
}

// Arrays and dictionaries are equal when their elements are (CFEqual), as on the platform.
BOOL ArrayIsEqual(id self, SEL, id other) {
  if (!IsKind(other, classes.array)) return false;
  const auto& a = arrayState(self).values;
  const auto& b = arrayState(other).values;
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Identity is tested first, so two null slots match, and a null against an object ends the
    // comparison before CFEqual, which dies on null. CFEqual is used whatever callbacks the two
    // arrays carry.
    if (a[i] != b[i] && (!a[i] || !b[i] || !CFEqual(a[i], b[i]))) return false;
  }
  return true;
}

id DictionaryWith(id, SEL, const id* objects, const id* keys, unsigned long count) {
  for (unsigned long i = 0; i < count; ++i) {
    if (!objects[i] || !keys[i]) objc::detail::Die("+[NSDictionary dictionaryWithObjects:forKeys:count:]", "nil entry");
  }
  // CFDictionaryCreate wants arrays of const void pointers, so the ids are copied into that form.
  // When a key occurs twice, its later value wins there.
  std::vector<const void*> k(keys, keys + count), v(objects, objects + count);
  return Autoreleased(CFDictionaryCreate(nullptr, k.data(), v.data(), static_cast<CFIndex>(count), &kCFTypeDictionaryKeyCallBacks,
                                         &kCFTypeDictionaryValueCallBacks));
}
// A nil key gives nil without a lookup. The value returned is borrowed from the dictionary.
id ObjectForKey(id self, SEL, id key) {
  return key ? objc::AsId(CFDictionaryGetValue(reinterpret_cast<CFDictionaryRef>(self), key)) : nullptr;
}
unsigned long DictionaryCount(id self, SEL) { return dictState(self).entries.size(); }
// The keys in the order they were first set (autoreleased).
id AllKeys(id self, SEL) {
  std::vector<id> keys;
  for (const auto& e : dictState(self).entries) keys.push_back(static_cast<id>(const_cast<void*>(e.first)));
  // The class and selector arguments are not used by ArrayWithObjects, so null will do. The new
  // array retains the keys, which lets them outlive the dictionary.
  return ArrayWithObjects(nullptr, nullptr, keys.data(), keys.size());
}
// With equal counts it is enough to find each key of one dictionary in the other, so the order of
// the entries does not matter. The lookup compares keys with the callbacks of other.
BOOL DictionaryIsEqual(id self, SEL, id other) {
  if (!IsKind(other, classes.dictionary)) return false;
  const DictState& a = dictState(self);
  const DictState& b = dictState(other);
  if (a.entries.size() != b.entries.size()) return false;
  for (const auto& [k, v] : a.entries) {
    const void* w = CFDictionaryGetValue(reinterpret_cast<CFDictionaryRef>(other), k);
    if (w != v && (!w || !v || !CFEqual(v, w))) return false;
  }
  return true;
}

// NSError: domain, code, user info.
struct ErrorState {
  // The domain and the user info are owned references, taken in ErrorWith and given back in the
  // destructor.
  id domain = nullptr;
  long code = 0;
  id userInfo = nullptr;
  ~ErrorState() {
    // objc_release accepts nil, so unlike the CFRelease calls in AttributedState's destructor
    // these need no test.
    objc_release(domain);
    objc_release(userInfo);
  }
};
objc::Slot<ErrorState> errorState;

id ErrorWith(id cls, SEL, id domain, long code, id userInfo) {
  // Sends alloc to cls instead of creating an NSError outright, so a subclass gets an instance of
  // its own. No init follows; the state is filled in directly.
  id e = objc::Send(cls, "alloc");
  ErrorState& st = errorState(e);
  st.domain = objc_retain(domain);
  st.code = code;
  st.userInfo = objc_retain(userInfo);
  return objc_autorelease(e);
}
id ErrorDomain(id self, SEL) { return errorState(self).domain; }
long ErrorCode(id self, SEL) { return errorState(self).code; }
id ErrorUserInfo(id self, SEL) { return errorState(self).userInfo; }
id LocalizedDescription(id self, SEL) {
  const ErrorState& st = errorState(self);
  if (st.userInfo) {
    id text = ObjectForKey(st.userInfo, nullptr, objc::AsId(NSLocalizedDescriptionKey));
    // Covers a missing entry as well as one of another type: both fall through to the composed
    // text below.
    if (IsKind(text, classes.string)) return text;
  }
  std::string domain = Text(st.domain);
  char buf[64];
  std::snprintf(buf, sizeof buf, " error %ld.)", st.code);
  // Domain App and code 5 read: The operation couldn’t be completed. (App error 5.) The buffer
  // only takes the number and the fixed words around it, so the domain may have any length.
  return Autoreleased(NewString("The operation couldn’t be completed. (" + domain + buf));
}

// NSValue: a range or a rectangle.
struct ValueState {
  // Starts as kRange, which is why ValueWithRange sets only the range and ValueWithRect has to set
  // kind as well.
  enum Kind { kRange, kRect } kind = kRange;
  NSRange range{};
  CGRect rect{};
};
objc::Slot<ValueState> valueState;

id ValueWithRange(id cls, SEL, NSRange r) {
  id v = objc::Send(cls, "alloc");
  valueState(v).range = r;
  return objc_autorelease(v);
}
id ValueWithRect(id cls, SEL, CGRect r) {
  id v = objc::Send(cls, "alloc");
  valueState(v).kind = ValueState::kRect;
  valueState(v).rect = r;
  return objc_autorelease(v);
}
// Does not look at kind: asked of a value made from a rectangle, it returns the zeroed range.
// RectValue behaves likewise for a value made from a range.
NSRange RangeValue(id self, SEL) { return valueState(self).range; }
CGRect RectValue(id self, SEL) { return valueState(self).rect; }

// NSObject's description, which the root class leaves to Foundation.
id ObjectDescription(id self, SEL) {
  char buf[64];
  // Only the address goes through the fixed buffer; the class name, which can be of any length, is
  // joined as a std::string.
  std::snprintf(buf, sizeof buf, ": %p>", static_cast<void*>(self));
  return Autoreleased(NewString(std::string("<") + class_getName(object_getClass(self)) + buf));
}
// Installed as a class method, so self is the class itself and the text is its bare name.
id ClassDescription(id self, SEL) { return Autoreleased(NewString(class_getName(reinterpret_cast<Class>(self)))); }

// Storage here is the template parameter, one of the Static types, and hides the enum of the same
// name used for numbers.
template <typename Storage>
void InitConstant(Storage& s, Class cls) {
  objc::InitStaticInstance(&s.obj, sizeof s.obj, cls);
}

// Needs classes.string to be registered. The instance has to be set up first, because stringState
// finds the state through the object.
void InitStringConstant(cf::Static<CFStringOpaque>& s, std::string_view text) {
  InitConstant(s, classes.string);
  StringState& st = stringState(objc::AsId(&s.obj));
  st.SetUTF8(text);
  st.SetUTF16(base::utf8::ToUTF16(text));
}

// Constructors with a lower number run first and those without a number run later, so ordinary
// static initialisers can already use the classes and constants. Inside, the order matters too:
// classes, then type ids, then the constants built from those classes, and the run loops last.
__attribute__((constructor(102))) void InitCoreFoundation() {
  Class root = objc_getClass("NSObject");
  class_addMethod(root, objc::Sel("description"), reinterpret_cast<IMP>(ObjectDescription), "");
  // The class of a class is its metaclass; a method added there answers messages sent to the class
  // itself.
  class_addMethod(object_getClass(objc::AsId(root)), objc::Sel("description"), reinterpret_cast<IMP>(ClassDescription), "");

  classes.string = objc::ClassDef("NSString")
                       .State(stringState)
                       .Method("UTF8String", UTF8String)
                       .Method("length", StringLength)
                       .Method("characterAtIndex:", CharacterAtIndex)
                       .Method("isEqual:", StringIsEqual)
                       .Method("hash", StringHash)
                       .Method("description", Description)
                       .ClassMethod("stringWithUTF8String:", StringWithUTF8String)
                       .Register();
  // The narrower getters convert the result of LongLongValue, so they inherit its clamping of
  // doubles, and unsignedIntValue then keeps the low 32 bits: -1 comes out as 4294967295.
  classes.number = objc::ClassDef("NSNumber")
                       .State(numberState)
                       .Method("longLongValue", LongLongValue)
                       .Method("integerValue", +[](id self, SEL) { return static_cast<long>(LongLongValue(self, nullptr)); })
                       .Method("unsignedIntValue",
                               +[](id self, SEL) { return static_cast<unsigned>(LongLongValue(self, nullptr)); })
                       .Method("doubleValue", DoubleValue)
                       .Method("boolValue", BoolValue)
                       .Method("isEqual:", NumberIsEqual)
                       .Method("hash", NumberHash)
                       .ClassMethod("numberWithLongLong:", NumberWithLongLong)
                       .ClassMethod("numberWithDouble:", NumberWithDouble)
                       .ClassMethod("numberWithBool:", NumberWithBool)
                       .Register();
  // Has to come after NSNumber, whose class it takes as its superclass. It adds no state or
  // methods: the constants keep a NumberState and answer everything as numbers do.
  classes.boolean = objc::ClassDef("NSCFBoolean", classes.number).Register();
  classes.array = objc::ClassDef("NSArray")
                      .State(arrayState)
                      .Method("count", ArrayCount)
                      .Method("isEqual:", ArrayIsEqual)
                      .Method("hash", ArrayCount)
                      .Method("objectAtIndex:", ObjectAtIndex)
                      .ClassMethod("array", EmptyArray)
                      .ClassMethod("arrayWithObjects:count:", ArrayWithObjects)
                      .Register();
  // As with arrays, the count doubles as the hash, which suits isEqual: because dictionaries of
  // different size are unequal.
  classes.dictionary = objc::ClassDef("NSDictionary")
                           .State(dictState)
                           .Method("objectForKey:", ObjectForKey)
                           .Method("count", DictionaryCount)
                           .Method("allKeys", AllKeys)
                           .Method("isEqual:", DictionaryIsEqual)
                           .Method("hash", DictionaryCount)
                           .ClassMethod("dictionaryWithObjects:forKeys:count:", DictionaryWith)
                           .Register();
  classes.error = objc::ClassDef("NSError")
                      .State(errorState)
                      .Method("domain", ErrorDomain)
                      .Method("code", ErrorCode)
                      .Method("userInfo", ErrorUserInfo)
                      .Method("localizedDescription", LocalizedDescription)
                      .ClassMethod("errorWithDomain:code:userInfo:", ErrorWith)
                      .Register();
  classes.value = objc::ClassDef("NSValue")
                      .State(valueState)
                      .Method("rangeValue", RangeValue)
                      .Method("rectValue", RectValue)
                      .ClassMethod("valueWithRange:", ValueWithRange)
                      .ClassMethod("valueWithRect:", ValueWithRect)
                      .Register();
  // Has no methods of its own; sets are created and read through the CFSet functions.
  classes.set = objc::ClassDef("NSSet").State(setState).Register();
  // Equality and hash both go by the bytes, so two separately created objects with the same
  // contents serve as the same key.
  classes.data = objc::ClassDef("NSData")
                     .State(dataState)
                     .Method("length", +[](id self, SEL) -> unsigned long { return dataState(self).bytes.size(); })
                     .Method("isEqual:", +[](id self, SEL, id other) -> BOOL {
                       return IsKind(other, classes.data) && dataState(self).bytes == dataState(other).bytes;
                     })
                     .Method("hash", +[](id self, SEL) -> unsigned long {
                       const auto& b = dataState(self).bytes;
                       return std::hash<std::string_view>{}(
                           std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
                     })
                     .Register();
  classes.attributed =
      objc::ClassDef("NSAttributedString")
          .State(attributedState)
          .Method("initWithString:",
                  +[](id self, SEL, id str) {
                    // The new string is retained before the old one is released, so passing the
                    // string already held cannot free it in between. A nil string ends in
                    // CFRetain.
                    CFRetain(str);
                    if (attributedState(self).string) CFRelease(attributedState(self).string);
                    attributedState(self).string = reinterpret_cast<CFStringRef>(str);
                    return self;
                  })
          .Method("string", +[](id self, SEL) { return objc::AsId(attributedState(self).string); })
          .Register();
  // Ids are handed out in this order. NSCFBoolean needs an entry of its own: CFGetTypeID takes the
  // nearest registered class, so without one booleans would report the id of NSNumber.
  for (Class c : {classes.string, classes.number, classes.boolean, classes.array, classes.dictionary, classes.error,
                  classes.value, classes.set, classes.data, classes.attributed}) {
    RegisterType(c);
  }

  InitConstant(g_true, classes.boolean);
  // The booleans are stored as integers, so they hash and compare like the numbers 1 and 0.
  numberState(objc::AsId(&g_true.obj)) = {false, 1, 1.0};
  InitConstant(g_false, classes.boolean);
  numberState(objc::AsId(&g_false.obj)) = {false, 0, 0.0};
  InitStringConstant(g_commonModes, "kCFRunLoopCommonModes");
  InitStringConstant(g_defaultMode, "kCFRunLoopDefaultMode");
  // The text is not the name of the symbol. As keys are compared by text, a separately made string
  // with these characters finds the same user info entry.
  InitStringConstant(g_localizedDescriptionKey, "NSLocalizedDescription");
  InitStringConstant(g_prefsAnyApp, "kCFPreferencesAnyApplication");
  InitStringConstant(g_prefsCurrentApp, "kCFPreferencesCurrentApplication");
  InitStringConstant(g_prefsCurrentUser, "kCFPreferencesCurrentUser");
  InitStringConstant(g_prefsAnyHost, "kCFPreferencesAnyHost");

  InitRunLoops();
}

}  // namespace
}  // namespace cf

// --- C interface ---------------------------------------------------------------------

using cf::classes;

extern "C" {

// These go through CFRetain, CFRelease and CFEqual, which die on null, so a collection created
// with them cannot take null elements.
const CFArrayCallBacks kCFTypeArrayCallBacks = {0, cf::RetainValue, cf::ReleaseValue, nullptr, cf::EqualValues};
const CFDictionaryKeyCallBacks kCFTypeDictionaryKeyCallBacks = {0,       cf::RetainValue, cf::ReleaseValue,
                                                                nullptr, cf::EqualValues, cf::HashValue};
const CFDictionaryValueCallBacks kCFTypeDictionaryValueCallBacks = {0, cf::RetainValue, cf::ReleaseValue, nullptr,
                                                                    cf::EqualValues};
const CFSetCallBacks kCFTypeSetCallBacks = {0,       cf::RetainValue, cf::ReleaseValue,
                                            nullptr, cf::EqualValues, cf::HashValue};

// Stricter than objc_retain, which lets nil pass. Callers whose reference may be null have to test
// it first.
CFTypeRef CFRetain(CFTypeRef obj) {
  if (!obj) objc::detail::Die("CFRetain", "NULL argument");
  return objc_retain(objc::AsId(obj));
}

void CFRelease(CFTypeRef obj) {
  if (!obj) objc::detail::Die("CFRelease", "NULL argument");
  objc_release(objc::AsId(obj));
}

// The selectors are registered once: registering takes the runtime's table lock, and
// dictionaries and attribute lookups hash and compare all the time.
CFHashCode CFHash(CFTypeRef obj) {
  if (!obj) objc::detail::Die("CFHash", "NULL argument");
  static const SEL hash = sel_registerName("hash");
  // Dispatches to the hash method of the object's class, which must agree with that class's
  // isEqual:, since HashValue and EqualValues hand the pair out as callbacks.
  return objc::Send<CFHashCode>(obj, hash);
}

Boolean CFEqual(CFTypeRef a, CFTypeRef b) {
  if (!a || !b) objc::detail::Die("CFEqual", "NULL argument");
  if (a == b) return true;
  // Two plain strings (attribute names, dictionary keys) compare their text without a
  // message: NSString's isEqual: does just that.
  const Class sc = cf::classes.string;
  // Only exact NSString instances take the shortcut. A subclass may override isEqual: and so goes
  // through the message.
  if (objc::ClassOf(a) == sc && objc::ClassOf(b) == sc)
    return cf::stringState(a).utf16.view() == cf::stringState(b).utf16.view();
  static const SEL isEqual = sel_registerName("isEqual:");
  // Only a is asked, so the answer for objects of different classes depends on the isEqual: of the
  // first.
  return objc::Send<BOOL>(a, isEqual, objc::AsId(b));
}

CFTypeID CFGetTypeID(CFTypeRef obj) {
  if (!obj) objc::detail::Die("CFGetTypeID", "NULL argument");
  cf::TypeTable& t = cf::Types();
  std::shared_lock lk(t.mu);
  // Starts at the object's own class and stops at the first one registered, so an unregistered
  // subclass reports the id of its nearest registered ancestor. Without any the result is 1, which
  // RegisterType does not hand out.
  for (Class c = object_getClass(objc::AsId(obj)); c; c = class_getSuperclass(c)) {
    if (auto it = t.ids.find(c); it != t.ids.end()) return it->second;
  }
  return 1;
}

CFTypeID CFStringGetTypeID(void) { return cf::RegisterType(classes.string); }
CFTypeID CFNumberGetTypeID(void) { return cf::RegisterType(classes.number); }

CFStringRef CFStringCreateWithBytes(CFAllocatorRef, const uint8_t* bytes, CFIndex numBytes, CFStringEncoding encoding,
                                    Boolean isExternalRepresentation) {
  if (numBytes < 0 || (!bytes && numBytes > 0)) return nullptr;
  // A null pointer with a length of zero is allowed and gives the empty string.
  std::string_view text(reinterpret_cast<const char*>(bytes), bytes ? static_cast<std::size_t>(numBytes) : 0);
  switch (encoding) {
    case kCFStringEncodingUTF8:
      // The byte order mark is dropped only when the caller says the bytes are an external
      // representation; otherwise it stays in the string as a character.
      if (isExternalRepresentation && text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
      return cf::MakeString(text);
    case kCFStringEncodingASCII:
      // Reading the bytes as unsigned matters: where char is signed, a byte of 0x80 or more would
      // be negative and slip past the test.
      for (unsigned char c : text) {
        if (c >= 0x80) return nullptr;
      }
      return cf::MakeString(text);
    default: return nullptr;
  }
}

CFStringRef CFStringCreateWithCString(CFAllocatorRef alloc, const char* cStr, CFStringEncoding encoding) {
  if (!cStr) return nullptr;
  return CFStringCreateWithBytes(alloc, reinterpret_cast<const uint8_t*>(cStr), static_cast<CFIndex>(std::strlen(cStr)),
                                 encoding, false);
}

CFIndex CFStringGetLength(CFStringRef str) {
  cf::Check(str, classes.string, "CFStringGetLength");
  return static_cast<CFIndex>(cf::stringState(str).utf16.size());
}

CFStringRef CFStringCreateWithCharacters(CFAllocatorRef, const uint16_t* chars, CFIndex numChars) {
  if (numChars < 0 || (!chars && numChars > 0)) return nullptr;
  id s = class_createInstance(classes.string, 0);
  cf::StringState& st = cf::stringState(s);
  const auto* units = reinterpret_cast<const char16_t*>(chars);
  // Only the UTF-16 units are stored, without a check for unpaired surrogates. Code that wants the
  // UTF-8 text must ask through UTF8().
  st.utf16.assign(units, units + numChars);
  return reinterpret_cast<CFStringRef>(s);
}

void CFStringGetCharacters(CFStringRef str, CFRange range, uint16_t* buffer) {
  cf::Check(str, classes.string, "CFStringGetCharacters");
  const auto& u = cf::stringState(str).utf16;
  // The length is compared with what is left after location, not added to it, so huge values
  // cannot overflow. With 5 units, {5,0} is accepted and {4,2} is not.
  if (range.location < 0 || range.length < 0 || static_cast<std::size_t>(range.location) > u.size() ||
      static_cast<std::size_t>(range.length) > u.size() - static_cast<std::size_t>(range.location))
    objc::detail::Die("CFStringGetCharacters", "range out of bounds");
  // The length is in units of two bytes each. An empty range copies nothing, so buffer is not
  // touched then.
  if (range.length > 0) std::memcpy(buffer, u.data() + range.location, static_cast<std::size_t>(range.length) * 2);
}

CFIndex CFStringGetMaximumSizeForEncoding(CFIndex length, CFStringEncoding encoding) {
  if (length < 0) return CFIndex{kCFNotFound};
  switch (encoding) {
    // A single UTF-16 unit needs at most 3 bytes, and a surrogate pair takes 4 for its two units,
    // so 3 per unit suffices. The terminator is not included. Dividing the maximum first keeps the
    // multiplication from overflowing.
    case kCFStringEncodingUTF8: return length > std::numeric_limits<CFIndex>::max() / 3 ? CFIndex{kCFNotFound} : length * 3;
    case kCFStringEncodingASCII: return length;
    default: return CFIndex{kCFNotFound};
  }
}

Boolean CFStringGetCString(CFStringRef str, char* buffer, CFIndex bufferSize, CFStringEncoding encoding) {
  cf::Check(str, classes.string, "CFStringGetCString");
  const std::string& s = cf::stringState(str).UTF8();
  // The extra byte is the terminator: a text of 5 bytes needs a buffer of 6. All the tests come
  // before the copy, so on failure the buffer is left as it was.
  if (!buffer || bufferSize <= 0 || s.size() + 1 > static_cast<std::size_t>(bufferSize)) return false;
  if (encoding == kCFStringEncodingASCII) {
    for (unsigned char c : s) {
      if (c >= 0x80) return false;
    }
  } else if (encoding != kCFStringEncodingUTF8) {
    return false;
  }
  std::memcpy(buffer, s.c_str(), s.size() + 1);
  return true;
}

CFNumberRef CFNumberCreate(CFAllocatorRef, CFNumberType type, const void* valuePtr) {
  cf::NumberState v;
  // A null pointer or an unknown type gives null before any object is created.
  if (!valuePtr || !cf::ReadNumber(type, valuePtr, v)) return nullptr;
  return reinterpret_cast<CFNumberRef>(cf::NewNumber(v));
}

Boolean CFNumberGetValue(CFNumberRef number, CFNumberType type, void* valuePtr) {
  cf::Check(number, classes.number, "CFNumberGetValue");
  // False can still mean that something was written: a value that does not fit is stored clamped,
  // wrapped or rounded. Only a null pointer or an unknown type leaves the target alone.
  return valuePtr && cf::WriteNumber(cf::numberState(number), type, valuePtr);
}

CFArrayRef CFArrayCreate(CFAllocatorRef, const void** values, CFIndex numValues, const CFArrayCallBacks* callBacks) {
  if (numValues < 0 || (!values && numValues > 0)) return nullptr;
  return reinterpret_cast<CFArrayRef>(cf::NewArray(values, numValues, callBacks));
}

CFIndex CFArrayGetCount(CFArrayRef array) {
  cf::Check(array, classes.array, "CFArrayGetCount");
  return static_cast<CFIndex>(cf::arrayState(array).values.size());
}

// The element is returned without a retain and stays valid only while something else, usually the
// array, holds it.
const void* CFArrayGetValueAtIndex(CFArrayRef array, CFIndex idx) {
  cf::Check(array, classes.array, "CFArrayGetValueAtIndex");
  const auto& v = cf::arrayState(array).values;
  if (idx < 0 || static_cast<std::size_t>(idx) >= v.size()) objc::detail::Die("CFArrayGetValueAtIndex", "index out of range");
  return v[static_cast<std::size_t>(idx)];
}

CFDictionaryRef CFDictionaryCreate(CFAllocatorRef, const void** keys, const void** values, CFIndex numValues,
                                   const CFDictionaryKeyCallBacks* keyCallBacks,
                                   const CFDictionaryValueCallBacks* valueCallBacks) {
  if (numValues < 0 || ((!keys || !values) && numValues > 0)) return nullptr;
  id d = class_createInstance(classes.dictionary, 0);
  cf::DictState& st = cf::dictState(d);
  if (keyCallBacks) st.keys = *keyCallBacks;
  if (valueCallBacks) st.values = *valueCallBacks;
  for (CFIndex i = 0; i < numValues; ++i) {
    // The new key and value are retained before an old entry is dropped, so an object that appears
    // in both cannot be freed in between.
    const void* k = st.keys.retain ? st.keys.retain(nullptr, keys[i]) : keys[i];
    const void* v = st.values.retain ? st.values.retain(nullptr, values[i]) : values[i];
    bool replaced = false;
    for (auto& e : st.entries) {
      if (cf::KeysEqual(st, e.first, k)) {
        // A repeated key replaces the earlier entry in its place. Keys a, b, a with values 1, 2, 3
        // give (a,3), (b,2), which is the order allKeys reports.
        st.Drop(e);
        e = {k, v};
        replaced = true;
        break;
      }
    }
    if (!replaced) st.entries.emplace_back(k, v);
  }
  return reinterpret_cast<CFDictionaryRef>(d);
}

// Searches the entries from the front, so the cost grows with their number. Null means either that
// the key is absent or that its value is null.
const void* CFDictionaryGetValue(CFDictionaryRef dict, const void* key) {
  cf::Check(dict, classes.dictionary, "CFDictionaryGetValue");
  const cf::DictState& st = cf::dictState(dict);
  for (const auto& e : st.entries) {
    if (cf::KeysEqual(st, e.first, key)) return e.second;
  }
  return nullptr;
}

CFSetRef CFSetCreate(CFAllocatorRef, const void** values, CFIndex numValues, const CFSetCallBacks* callBacks) {
  if (numValues < 0 || (!values && numValues > 0)) return nullptr;
  id set = class_createInstance(classes.set, 0);
  cf::SetState& st = cf::setState(set);
  if (callBacks) st.cb = *callBacks;
  for (CFIndex i = 0; i < numValues; ++i) {
    // Asks the half-built set itself, so duplicates are judged by the set's own callbacks. The
    // first of equal values stays and later ones are neither stored nor retained: x, y, x gives
    // two. A dictionary, in contrast, lets the last value win.
    if (CFSetContainsValue(reinterpret_cast<CFSetRef>(set), values[i])) continue;
    st.values.push_back(st.cb.retain ? st.cb.retain(nullptr, values[i]) : values[i]);
  }
  return reinterpret_cast<CFSetRef>(set);
}

CFIndex CFSetGetCount(CFSetRef set) {
  cf::Check(set, classes.set, "CFSetGetCount");
  return static_cast<CFIndex>(cf::setState(set).values.size());
}

Boolean CFSetContainsValue(CFSetRef set, const void* value) {
  cf::Check(set, classes.set, "CFSetContainsValue");
  const cf::SetState& st = cf::setState(set);
  for (const void* v : st.values) {
    // Null is found only through identity; the equal callback is not called with it. Without a
    // callback, values match by address.
    if (v == value || (v && value && st.cb.equal && st.cb.equal(v, value))) return true;
  }
  return false;
}

CFTypeID CFDataGetTypeID(void) { return cf::RegisterType(classes.data); }

CFDataRef CFDataCreate(CFAllocatorRef, const uint8_t* bytes, CFIndex length) {
  if (length < 0 || (!bytes && length > 0)) return nullptr;
  id d = class_createInstance(classes.data, 0);
  if (length > 0) cf::dataState(d).bytes.assign(bytes, bytes + length);
  return reinterpret_cast<CFDataRef>(d);
}

CFIndex CFDataGetLength(CFDataRef data) {
  cf::Check(data, classes.data, "CFDataGetLength");
  return static_cast<CFIndex>(cf::dataState(data).bytes.size());
}

// The pointer belongs to the data object and must not be used after its release. For empty data it
// may be null.
const uint8_t* CFDataGetBytePtr(CFDataRef data) {
  cf::Check(data, classes.data, "CFDataGetBytePtr");
  return cf::dataState(data).bytes.data();
}

CFAttributedStringRef CFAttributedStringCreate(CFAllocatorRef, CFStringRef str, CFDictionaryRef attributes) {
  cf::Check(str, classes.string, "CFAttributedStringCreate");
  id a = class_createInstance(classes.attributed, 0);
  cf::AttributedState& st = cf::attributedState(a);
  st.string = static_cast<CFStringRef>(CFRetain(str));
  if (attributes) {
    cf::Check(attributes, classes.dictionary, "CFAttributedStringCreate");
    // The whole dictionary becomes one layer without a name over the full string. It is retained,
    // not copied, and without attributes there are no layers at all.
    st.layers.push_back({{0, CFStringGetLength(str)}, nullptr, CFRetain(attributes)});
  }
  return reinterpret_cast<CFAttributedStringRef>(a);
}

CFMutableAttributedStringRef CFAttributedStringCreateMutableCopy(CFAllocatorRef, CFIndex, CFAttributedStringRef aStr) {
  cf::Check(aStr, classes.attributed, "CFAttributedStringCreateMutableCopy");
  const cf::AttributedState& from = cf::attributedState(aStr);
  id a = class_createInstance(classes.attributed, 0);
  cf::AttributedState& st = cf::attributedState(a);
  st.string = static_cast<CFStringRef>(CFRetain(from.string));
  for (const auto& l : from.layers) {
    // The copy takes its own references and keeps the order of the layers, on which the outcome of
    // overlaps depends. Strings and values are shared, so later changes to the copy's layers leave
    // the source as it is.
    st.layers.push_back({l.range, l.name ? static_cast<CFStringRef>(CFRetain(l.name)) : nullptr, CFRetain(l.value)});
  }
  return reinterpret_cast<CFMutableAttributedStringRef>(a);
}

void CFAttributedStringSetAttribute(CFMutableAttributedStringRef aStr, CFRange range, CFStringRef attrName,
                                    CFTypeRef value) {
  cf::Check(aStr, classes.attributed, "CFAttributedStringSetAttribute");
  cf::AttributedState& st = cf::attributedState(aStr);
  const CFIndex n = CFStringGetLength(st.string);
  // The last comparison depends on the ones before it: location is known to be no larger than n,
  // so the subtraction cannot go negative, and no sum is formed that could overflow.
  if (range.location < 0 || range.length < 0 || range.location > n || range.length > n - range.location)
    objc::detail::Die("CFAttributedStringSetAttribute", "range out of bounds");
  if (!attrName || !value) objc::detail::Die("CFAttributedStringSetAttribute", "NULL argument");
  // Adds a layer and leaves older ones in place, even those it covers completely. Readers let the
  // newest layer win, so the order of calls matters, and each call makes later lookups a little
  // longer.
  st.layers.push_back({range, static_cast<CFStringRef>(CFRetain(attrName)), CFRetain(value)});
}

// The string is borrowed from the attributed string, not handed over.
CFStringRef CFAttributedStringGetString(CFAttributedStringRef aStr) {
  cf::Check(aStr, classes.attributed, "CFAttributedStringGetString");
  return cf::attributedState(aStr).string;
}

CFIndex CFAttributedStringGetLength(CFAttributedStringRef aStr) {
  return CFStringGetLength(CFAttributedStringGetString(aStr));
}

CFTypeRef CFAttributedStringGetAttribute(CFAttributedStringRef aStr, CFIndex loc, CFStringRef attrName,
                                         CFRange* effectiveRange) {
  cf::Check(aStr, classes.attributed, "CFAttributedStringGetAttribute");
  CFTypeRef found = nullptr;
  cf::LayersAt(cf::attributedState(aStr), loc, effectiveRange, [&](const cf::AttributedState::Layer& l) {
    CFTypeRef v = l.name ? (CFEqual(l.name, attrName) ? l.value : nullptr)
                         : CFDictionaryGetValue(static_cast<CFDictionaryRef>(l.value), attrName);
    // Layers arrive oldest first, so the last one that has the attribute wins and one without it
    // changes nothing. With red over [0,10) and then blue over [2,5), loc 3 finds blue and loc 7
    // finds red. The effective range is also cut by layers of other attributes, so it can be
    // shorter than the stretch with this value.
    if (v) found = v;
  });
  return found;
}

}  // extern "C"

namespace cf {

// Convenience form that returns a new vector. The names and values in it are borrowed from the
// attributed string.
std::vector<std::pair<CFStringRef, CFTypeRef>> AttributesAt(CFAttributedStringRef aStr, CFIndex loc,
                                                            CFRange* effective) {
  std::vector<std::pair<CFStringRef, CFTypeRef>> out;
  out.reserve(8);  // room for the usual few attributes at once
  AttributesAt(aStr, loc, effective, out);
  return out;
}

void AttributesAt(CFAttributedStringRef aStr, CFIndex loc, CFRange* effective,
                  std::vector<std::pair<CFStringRef, CFTypeRef>>& out) {
  Check(aStr, classes.attributed, "AttributesAt");
  // Clearing keeps the capacity, so a caller that walks a string run by run can reuse one vector
  // without allocating each time.
  out.clear();
  // A name set again gets its new value but keeps its first position, so each name appears once,
  // with the value of the newest layer.
  auto put = [&out](CFStringRef name, CFTypeRef value) {
    for (auto& e : out) {
      if (CFEqual(e.first, name)) {
        e.second = value;
        return;
      }
    }
    out.emplace_back(name, value);
  };
  LayersAt(attributedState(aStr), loc, effective, [&](const AttributedState::Layer& l) {
    if (l.name) {
      put(l.name, l.value);
      return;
    }
    const DictState& d = dictState(l.value);
    // Both conditions matter. If out already had entries, a name could appear twice, and a
    // dictionary that compares keys in another way may hold two keys that CFEqual takes for the
    // same.
    if (out.empty() && d.keys.equal == kCFTypeDictionaryKeyCallBacks.equal) {
      // The first layer's keys differ from each other (its dictionary compares them as
      // CFEqual does): they go in as they are, without comparing each with the others.
      for (const auto& [k, v] : d.entries) out.emplace_back(static_cast<CFStringRef>(k), static_cast<CFTypeRef>(v));
      return;
    }
    for (const auto& [k, v] : d.entries) put(static_cast<CFStringRef>(k), static_cast<CFTypeRef>(v));
  });
}

// Takes over references the caller already owns, so nothing is retained here. The callbacks are
// set all the same, as the array has to release the values later; the caller must not release
// them.
CFArrayRef ArrayTaking(const void* const* values, CFIndex n) {
  id a = class_createInstance(classes.array, 0);
  ArrayState& st = arrayState(a);
  st.cb = kCFTypeArrayCallBacks;
  if (n > 0) st.values.assign(values, values + n);
  return reinterpret_cast<CFArrayRef>(a);
}

// Returns the original dictionary, borrowed, when it alone describes the attributes at loc. With a
// dictionary over [0,10) and one attribute set on [2,5), loc 7 gives the dictionary and loc 3
// gives null.
CFDictionaryRef DictionaryAt(CFAttributedStringRef aStr, CFIndex loc) {
  Check(aStr, classes.attributed, "DictionaryAt");
  CFTypeRef only = nullptr;
  int layers = 0;
  LayersAt(attributedState(aStr), loc, nullptr, [&](const AttributedState::Layer& l) {
    ++layers;
    // A named layer leaves null here, so a single layer of that kind also yields null. With
    // several layers the value is that of the last one, but the count rules it out below.
    only = l.name ? nullptr : l.value;
  });
  return layers == 1 ? static_cast<CFDictionaryRef>(only) : nullptr;
}

}  // namespace cf
