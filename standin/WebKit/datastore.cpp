// WebKit stand-in: the default website data store, whose removals are recorded and
// reach the web engine; the completion of a removal runs on a thread of its own, as the
// system's may.
#include <atomic>
#include <thread>
#include <vector>

#include "base/block.hpp"
#include "standin/CoreFoundation/cf.hpp"
#include "standin/WebKit/WebKit.h"
#include "standin/WebKit/internal.hpp"

namespace {

std::atomic<int> g_removals{0};
std::atomic<long> g_removedTypes{0};
// Seconds from the reference date, 1 January 2001. A removal asked for without a date leaves 0,
// the same as one asked for from that very date.
std::atomic<double> g_since{0};

constexpr const char* kTypes[] = {"WKWebsiteDataTypeCookies", "WKWebsiteDataTypeDiskCache",
                                  "WKWebsiteDataTypeMemoryCache", "WKWebsiteDataTypeLocalStorage",
                                  "WKWebsiteDataTypeIndexedDBDatabases"};

// The array retains each name through its callbacks, so the references made here are released once
// it exists, and the caller gets it autoreleased.
id AllTypes(Class, SEL) {
  std::vector<const void*> names;
  for (const char* t : kTypes) names.push_back(cf::MakeString(t));
  id array = objc::AsId(CFArrayCreate(nullptr, names.data(), static_cast<CFIndex>(names.size()), &kCFTypeArrayCallBacks));
  for (const void* n : names) CFRelease(n);
  return objc_autorelease(array);
}

void Remove(id, SEL, id types, id since, void* completion) {
  // Counts what the caller passed, known or not: an array of the cookies type and one unknown name
  // records 2, yet only the cookies type reaches the engine below.
  g_removedTypes = objc::Send<long>(types, "count");
  g_since = since ? objc::Send<double>(since, "timeIntervalSinceReferenceDate") : 0;
  ++g_removals;
  // The type names asked for, from a set or an array.
  nlohmann::json names = nlohmann::json::array();
  const bool set = types && objc::Send<signed char>(types, "isKindOfClass:", objc_getClass("NSSet"));
  // Walking the known names rather than the caller's drops unknown ones and sends a repeated one
  // once, in the order of kTypes.
  for (const char* t : kTypes) {
    CFStringRef name = cf::MakeString(t);
    bool asked = set && CFSetContainsValue(reinterpret_cast<CFSetRef>(types), name);
    // For a set or nil the bound is 0, so the array calls never run on either.
    for (CFIndex i = 0, n = types && !set ? CFArrayGetCount(reinterpret_cast<CFArrayRef>(types)) : 0; i < n; ++i)
      asked = asked || objc::Send<signed char>(objc::AsId(CFArrayGetValueAtIndex(reinterpret_cast<CFArrayRef>(types), i)),
                                               "isEqual:", objc::AsId(name));
    if (asked) names.push_back(t);
    CFRelease(name);
  }
  // The caller's block may live on its stack, so a copy is kept until the reply has come and the
  // thread has called it.
  void* block = _Block_copy(completion);
  wk::CallLater({{"op", "data.remove"}, {"types", names}}, [block](wkwire::Message&) {
    std::thread([block] {
      base::CallBlock<void>(block);
      _Block_release(block);
    }).detach();
  });
}

__attribute__((constructor)) void RegisterDatastore() {
  objc::ClassDef("WKWebsiteDataStore")
      .ClassMethod("defaultDataStore",
                   +[](Class cls, SEL) {
                     static id store = [cls] {
                       id s = class_createInstance(cls, 0);
                       objc::MakeImmortal(s);
                       return s;
                     }();
                     return store;
                   })
      .ClassMethod("allWebsiteDataTypes", AllTypes)
      .Method("removeDataOfTypes:modifiedSince:completionHandler:", Remove)
      .Register();
  // The class is looked up by name, so this must follow Register.
  wk::AddCookieStore(objc_getClass("WKWebsiteDataStore"));
}

}  // namespace

extern "C" {

// Types and date are those of the latest removal, the result counts them all; either pointer may
// be null.
int zrwk_data_removals(long* types, double* since) {
  if (types) *types = g_removedTypes;
  if (since) *since = g_since;
  return g_removals;
}

}  // extern "C"
