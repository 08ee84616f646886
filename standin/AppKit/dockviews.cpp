// AppKit stand-in: the views the Dock tile's content is made of. NSImageView keeps its
// image and NSBox its type, title position, colours, border width and corner radius, for
// tests to read back; both are NSViews (frames, hidden flags, subviews).
#include "standin/AppKit/internal.hpp"

namespace appkit {
namespace {

struct ImageViewState {
  id image = nullptr;  // retained
  ~ImageViewState() { objc_release(image); }
};
objc::Slot<ImageViewState> imageViewState;

struct BoxState {
  long type = 0, titlePosition = 2;  // primary, at the top
  id fill = nullptr, border = nullptr;  // retained
  double borderWidth = 1, cornerRadius = 0;
  ~BoxState() {
    objc_release(fill);
    objc_release(border);
  }
};
objc::Slot<BoxState> boxState;

// Replaces a retained reference.
void Assign(id& slot, id value) {
  objc_retain(value);
  objc_release(slot);
  slot = value;
}

}  // namespace

void RegisterViews() {
  objc::ClassDef("NSImageView", "NSView")
      .State(imageViewState)
      .Method("setImage:", +[](id self, SEL, id image) { Assign(imageViewState(self).image, image); })
      .Method("image", +[](id self, SEL) { return imageViewState(self).image; })
      .Register();
  objc::ClassDef("NSBox", "NSView")
      .State(boxState)
      .Method("setBoxType:", +[](id self, SEL, long v) { boxState(self).type = v; })
      .Method("boxType", +[](id self, SEL) { return boxState(self).type; })
      .Method("setTitlePosition:", +[](id self, SEL, long v) { boxState(self).titlePosition = v; })
      .Method("titlePosition", +[](id self, SEL) { return boxState(self).titlePosition; })
      .Method("setFillColor:", +[](id self, SEL, id c) { Assign(boxState(self).fill, c); })
      .Method("fillColor", +[](id self, SEL) { return boxState(self).fill; })
      .Method("setBorderColor:", +[](id self, SEL, id c) { Assign(boxState(self).border, c); })
      .Method("borderColor", +[](id self, SEL) { return boxState(self).border; })
      .Method("setBorderWidth:", +[](id self, SEL, double v) { boxState(self).borderWidth = v; })
      .Method("borderWidth", +[](id self, SEL) { return boxState(self).borderWidth; })
      .Method("setCornerRadius:", +[](id self, SEL, double v) { boxState(self).cornerRadius = v; })
      .Method("cornerRadius", +[](id self, SEL) { return boxState(self).cornerRadius; })
      .Register();
}

}  // namespace appkit
