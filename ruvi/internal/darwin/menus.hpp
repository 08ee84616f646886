#pragma once
// Native menus: framework menu snapshots built into AppKit menus, accelerators turned
// into key equivalents, the standard roles sent along the responder chain, and the
// registry of every live native item under its framework id and owner, so that one
// update reaches every copy and a menu's items are released together.
//
// Owners: 0 is the menu bar; every other id comes from nextOwner (2, 3, …): one per
// tray, one per pop-up. The registry and the counter are main-thread state, no lock.
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ruvi/internal/darwin/objc.hpp"
#include "ruvi/internal/platform/menu.hpp"

namespace ruvi::darwin {

struct nativeItem {
  std::int64_t owner = 0;
  objc::ID item;  // the registry holds one reference
};

// Framework item id → its live native items, in build order (main thread).
std::unordered_map<std::int64_t, std::vector<nativeItem>>& nativeItems();
// The next owner id (the first is 2; ids are never reused).
std::int64_t nextOwner();
// Records a native item (retained; nil stays nil).
void track(std::int64_t owner, std::int64_t id, objc::ID item);
// Releases and forgets every registered item of the owner.
void dropOwner(std::int64_t owner);

struct KeyEquivalent {
  std::string key;  // UTF-8; empty: no shortcut
  std::uint64_t mask = 0;
  bool operator==(const KeyEquivalent&) const = default;
};
// AppKit's key equivalent and modifier mask of an accelerator; an empty key and mask 0
// for none, one that does not parse or a key without an equivalent.
KeyEquivalent keyEquivalent(std::string_view accelerator);
// The action selector of a standard role performed by the responder chain; empty when
// the role is none of them.
std::string_view roleSelector(std::string_view role);

// Enabled, hidden, check mark and (when not empty) tool tip of a native item.
void applyItemState(objc::ID item, const platform::MenuItem& m);

// Registers RuviMenuTarget, whose "ruviMenuItemClicked:" reports the sender's tag.
void registerMenuTarget();

}  // namespace ruvi::darwin
