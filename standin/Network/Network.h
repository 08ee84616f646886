/* Network stand-in (libNetwork.so): the path monitor functions of the platform's
 * Network framework. Paths are valid during the update handler's call. */
#ifndef ZR_STANDIN_NETWORK_H
#define ZR_STANDIN_NETWORK_H

#include <stdbool.h>

#define ZR_NW_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

typedef struct zrnw_path zrnw_path;
/* NULL when the desktop scripts monitors that cannot be created. */
ZR_NW_EXPORT void* nw_path_monitor_create(void);
/* handler: a block taking the path; copied. */
ZR_NW_EXPORT void nw_path_monitor_set_update_handler(void* monitor, void* handler);
ZR_NW_EXPORT void nw_path_monitor_set_queue(void* monitor, void* queue);
ZR_NW_EXPORT void nw_path_monitor_start(void* monitor);
/* 0 invalid, 1 satisfied, 2 unsatisfied, 3 satisfiable. */
ZR_NW_EXPORT int nw_path_get_status(const zrnw_path* path);
ZR_NW_EXPORT bool nw_path_is_expensive(const zrnw_path* path);
ZR_NW_EXPORT bool nw_path_is_constrained(const zrnw_path* path);

/* Test controls. Whether the routing table in dir (laid out as /proc/net: "route" and
 * "ipv6_route") has a default route up. Before the first monitor starts: the machine's
 * path is read from the table in dir and followed through the messages arriving on fd
 * (each one a possible change; the stand-in owns fd) instead of /proc/net and an
 * rtnetlink socket; 0 once the follower runs. */
ZR_NW_EXPORT int zrnw_has_default_route(const char* dir);
ZR_NW_EXPORT int zrnw_follow_machine(const char* dir, int fd);

#ifdef __cplusplus
}
#endif

#endif
