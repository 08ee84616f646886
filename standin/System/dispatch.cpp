// libSystem.B stand-in (/usr/lib/libSystem.B.dylib): dispatch data objects, made by
// copying bytes (dispatch_data_create with the default destructor) and released with
// dispatch_release. They are runtime objects of class OS_dispatch_data, whose bytes the
// other stand-ins read with the private messages _zrBytes and _zrLength.
#include <cstddef>
#include <cstring>
#include <vector>

#include "standin/objc/runtime.hpp"

namespace {

struct DataState {
  std::vector<unsigned char> bytes;
};
objc::Slot<DataState> dataState;

Class DataClass() {
  static Class cls = objc::ClassDef("OS_dispatch_data")
                         .State(dataState)
                         .Method("_zrBytes", +[](id self, SEL) { return dataState(self).bytes.data(); })
                         .Method("_zrLength", +[](id self, SEL) { return dataState(self).bytes.size(); })
                         .Register();
  return cls;
}

__attribute__((constructor)) void RegisterClasses() { DataClass(); }

}  // namespace

// Only the default destructor (NULL: the bytes are copied) is supported; the queue is
// not used. Answers NULL for any other destructor.
extern "C" __attribute__((visibility("default"))) void* dispatch_data_create(const void* buffer, size_t size,
                                                                               void* /*queue*/, void* destructor) {
  if (destructor || (!buffer && size)) return nullptr;
  id obj = class_createInstance(DataClass(), 0);
  if (size) dataState(obj).bytes.assign(static_cast<const unsigned char*>(buffer),
                                        static_cast<const unsigned char*>(buffer) + size);
  return obj;
}

extern "C" __attribute__((visibility("default"))) void dispatch_release(void* object) {
  if (object) objc_release(static_cast<id>(object));
}
