// WebKit stand-in: WKOpenPanelParameters, the settings of a page's file input that the
// web view hands to its UI delegate. Tests make them with zrwk_new_open_panel_parameters.
#include "standin/WebKit/WebKit.h"

#include <cstring>

#include "standin/objc/runtime.hpp"

namespace {

// Keeps the answers given when a parameters object is made and returns them through its selectors.
// A constructor function registers the class at load, zrwk_new_open_panel_parameters fills the
// state of a new object, and zrwk_directories_asked reads how often the directories answer has
// been fetched since then.
struct ParametersState {
  bool multiple = false, directories = false, answersDirectories = true;
  int asked = 0;
};
objc::Slot<ParametersState> parametersState;
Class g_parameters = nullptr;

__attribute__((constructor)) void RegisterOpenpanel() {
  g_parameters =
      objc::ClassDef("WKOpenPanelParameters")
          .State(parametersState)
          .Method("allowsMultipleSelection",
                  +[](id self, SEL) -> signed char { return parametersState(self).multiple; })
          .Method("allowsDirectories",
                  +[](id self, SEL) -> signed char {
                    ++parametersState(self).asked;
                    return parametersState(self).directories;
                  })
          .Method("respondsToSelector:",
                  +[](id self, SEL, SEL sel) -> signed char {
                    // With answersDirectories 0 the object denies having allowsDirectories, so a
                    // caller that checks first skips the method and asked stays 0. The method is
                    // still registered, and a direct send is answered and counted.
                    const bool hidden = std::strcmp(sel_getName(sel), "allowsDirectories") == 0;
                    if (hidden && !parametersState(self).answersDirectories) return 0;
                    return class_respondsToSelector(object_getClass(self), sel);
                  })
          .Register();
}

}  // namespace

extern "C" {

void* zrwk_new_open_panel_parameters(int allowsMultipleSelection, int allowsDirectories, int answersDirectories) {
  // alloc leaves the caller one reference to release; OpenPanel in webview.cpp hands it to the
  // autorelease pool.
  id p = objc::Send(objc::Send(objc::AsId(g_parameters), "alloc"), "init");
  parametersState(p) = {allowsMultipleSelection != 0, allowsDirectories != 0, answersDirectories != 0, 0};
  return p;
}

int zrwk_directories_asked(void* parameters) { return parametersState(parameters).asked; }

}  // extern "C"
