/* IOKit stand-in (libIOKit.so): the power-source functions. */
#ifndef ZR_STANDIN_IOKIT_H
#define ZR_STANDIN_IOKIT_H

#include "standin/CoreFoundation/CoreFoundation.h"

#define ZR_IOK_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* The power-source information (release with CFRelease). */
ZR_IOK_EXPORT CFTypeRef IOPSCopyPowerSourcesInfo(void);
/* "Battery Power" or "AC Power"; owned by info. */
ZR_IOK_EXPORT CFStringRef IOPSGetProvidingPowerSourceType(CFTypeRef info);
/* Whether the power_supply folder at root (sysfs's layout) shows a discharging battery
 * and no online mains or USB supply. */
ZR_IOK_EXPORT int zriok_on_battery(const char* root);

#ifdef __cplusplus
}
#endif

#endif
