#pragma once
// Shared between the AppKit stand-in's files.
#include "standin/objc/objc.h"

namespace appkit {

// Adds NSApp's application-wide services (controller.cpp) to the registered NSApplication.
void AddControllerMethods(Class app);

}  // namespace appkit
