#pragma once
// The accessibility export of a drawing surface: every node of the content's snapshot
// is one RuviAccessibilityElement, kept across snapshots by node ID and changed in place
// (only what changed is set again, links only when they moved), removed when its ID is
// gone; one update posts at most one layout change. The elements answer AppKit from the
// node last applied and turn assistive technology's actions into surface events
// (kind 19), never while an update is being applied. The surface view is the root; its
// first accessibility request asks the content for snapshots (kind 18). Main thread only.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "ruvi/internal/darwin/objc.hpp"
#include "ruvi/internal/platform/access.hpp"
#include "ruvi/internal/platform/surface.hpp"

namespace ruvi::darwin {

struct surface;
class window;

// One exported element, owned by its surface's table.
struct accessElement {
  objc::ID obj;                              // the element object: one reference, given up on removal
  surface* s = nullptr;                      // the surface exporting it
  const platform::AccessNode* node = nullptr;  // the node last applied (in the surface's kept snapshot)
  objc::ID parent;                           // the accessibility parent last set
  std::vector<std::uint64_t> children;       // the child IDs last set
  window* webView = nullptr;                 // the embedded web view last listed first
  std::vector<std::uint64_t> chosen;         // the selected row IDs last reported
  std::int64_t count = 0;                    // the row count last set
  std::uint64_t seen = 0, born = 0;          // the updates that last applied and that made it

  // Copies the node to the element, setting what changed (everything when fresh); true
  // when the value of an element that already existed was set again.
  bool apply(bool fresh, const platform::AccessNode& n);
  // Sends an action to the content; false while an update is being applied.
  bool act(platform::AccessActionKind kind, std::string text = {});
};

// The element records by element object, over all surfaces (the backend's table; without
// a backend, the process's).
std::unordered_map<objc::ID, std::shared_ptr<accessElement>>& byAccess();

// Binds the AppKit accessibility functions, once per process.
void loadAccess();
// Posts the accessibility notification of that name for obj (nil: nothing).
void postNote(objc::ID obj, std::string_view name);
// Asks assistive technology to speak text (medium priority) for obj.
void announce(objc::ID obj, std::string_view text);
// The AppKit role and subrole of a node (after its states); empty for none.
struct accessRole {
  std::string_view role, subrole;
};
accessRole roleOf(const platform::AccessNode& n);
// The value object of a node for setAccessibilityValue: (autoreleased, or nil).
objc::ID valueOf(const platform::AccessNode& n);

// Registers RuviAccessibilityElement (main thread, once per process).
void registerAccessClass();
// The surface view's four accessibility methods, in registration order.
std::vector<objc::MethodDef> accessViewMethods();

// Styled text (access_text.cpp): the part of the node's value covered by the UTF-16 range
// with its runs' attributes (autoreleased), nil when it cannot be made; the font
// dictionary of a run; the CGColor of an sRGB colour.
objc::ID attributedAccessString(const platform::AccessNode& n, std::uint64_t location, std::uint64_t length);
objc::ID accessFont(const platform::AccessTextRun& run);
objc::ID accessColor(const platform::Color& c);
// The AppKit font weight of a CSS weight.
double accessWeight(int weight);
// The UTF-16 range (location, length) clamped to a text of n units: start and end.
void clampRange(std::uint64_t location, std::uint64_t length, std::size_t n, std::size_t& start, std::size_t& end);

}  // namespace ruvi::darwin
