// NSProcessInfo: the process's activities (beginActivityWithOptions:reason:,
// endActivity:), kept live in the desktop with their options and reason.
#include <cstdint>

#include "standin/CoreFoundation/cf.hpp"
#include "standin/desktop/desktop.h"

namespace {

// Maps NSProcessInfo activities onto the desktop's: beginning one stores the id from
// zrd_begin_activity in a token object, and ending it hands that id back. The token is the
// caller's only link to the activity.
struct ActivityState {
  uint64_t id = 0;  // the desktop's; 0 once ended
};
objc::Slot<ActivityState> activityState;
Class g_activity = nullptr;

__attribute__((constructor)) void RegisterProcessinfo() {
  g_activity = objc::ClassDef("_NSActivityAssertion").State(activityState).Register();
  objc::ClassDef("NSProcessInfo")
      .ClassMethod("processInfo",
                   +[](Class cls, SEL) {
                     static id info = [&] {
                       id i = class_createInstance(cls, 0);
                       objc::MakeImmortal(i);
                       return i;
                     }();
                     return info;
                   })
      .Method("beginActivityWithOptions:reason:",
              +[](id, SEL, uint64_t options, id reason) {
                const std::string r = reason ? cf::Text(reinterpret_cast<CFTypeRef>(reason)) : "";
                id a = class_createInstance(g_activity, 0);
                activityState(a).id = zrd_begin_activity(options, r.c_str());
                // The token is autoreleased, so a caller that ends the activity later must retain
                // it until then.
                return objc_autorelease(a);
              })
      .Method("endActivity:",
              +[](id, SEL, id activity) {
                if (!activity) return;
                auto& st = activityState(activity);
                if (st.id) zrd_end_activity(st.id);
                // Clearing the id makes a second endActivity: with the same token do nothing, so
                // the desktop is told of the end once.
                st.id = 0;
              })
      .Register();
}

}  // namespace
