// AppKit stand-in: NSPrintInfo (paper, orientation, margins, pagination, centring, job
// disposition and the dictionary holding NSPrintJobSavingURL) and NSPrintOperation. An
// operation run as a sheet shows the print panel (recorded in the desktop as a "print"
// sheet on its window, answered OK or Cancel by the panel script) unless told not to;
// then its printer (the view's stand-in, printing.hpp) prints, and the modal delegate's
// selector hears the success flag and context word on the main run loop. Cancel reports
// failure without printing.
#include <cstdint>
#include <memory>
#include <utility>

#include <nlohmann/json.hpp>

#include "standin/AppKit/internal.hpp"
#include "standin/AppKit/printing.hpp"

// The dictionary key and job dispositions, as AppKit exports them.
extern "C" {
// Null until RegisterPrint fills it as the library loads, like the four below. The null is a
// constant initialiser, so no later start-up code sets the pointer back.
__attribute__((visibility("default"))) id NSPrintJobSavingURL = nullptr;
__attribute__((visibility("default"))) id NSPrintSaveJob = nullptr;
__attribute__((visibility("default"))) id NSPrintSpoolJob = nullptr;
__attribute__((visibility("default"))) id NSPrintPreviewJob = nullptr;
__attribute__((visibility("default"))) id NSPrintCancelJob = nullptr;
}

namespace appkit {
namespace {

// Holds what one NSPrintInfo carries. Lengths are in points, 72 to the inch: the default margins
// leave 612 - 72 - 72 = 468 across and 792 - 90 - 90 = 612 down.
struct InfoState {
  Size paper{612, 792};  // US Letter
  long orientation = 0;
  double top = 90, right = 72, bottom = 90, left = 72;
  long hPagination = 2, vPagination = 0;  // clip across, automatic down
  bool hCentered = true, vCentered = true;
  // Starts null; NewInfo puts the spool job here, and setJobDisposition: may later store null
  // again, hence the check in the destructor.
  id disposition = nullptr;  // retained
  // Set only by NewInfo and never replaced, so the object handed out by the dictionary method
  // stays the one SettingsOf reads.
  id dict = nullptr;         // retained NSMutableDictionary
  ~InfoState() {
    if (disposition) objc_release(disposition);
    if (dict) objc_release(dict);
  }
};
objc::Slot<InfoState> infoState;
Class g_info = nullptr;

// State of one operation. NewPrintOperation fills info, view and printer, for which the class has
// no setters; progress is only stored and read back, while panel decides the path Run takes.
struct OpState {
  id info = nullptr, view = nullptr;  // retained
  bool panel = true, progress = true;
  // May be empty, in which case Run reports failure.
  Printer printer;
  ~OpState() {
    if (info) objc_release(info);
    if (view) objc_release(view);
  }
};
objc::Slot<OpState> opState;
Class g_op = nullptr;

id Immortal(const char* text) {
  id s = objc::AsId(cf::MakeString(text));
  objc::MakeImmortal(s);
  return s;
}

// Returns a reference the caller owns. The dictionary comes from alloc and init already owned, so
// it is stored without a retain, whereas the shared disposition string needs one.
id NewInfo() {
  id info = class_createInstance(g_info, 0);
  InfoState& st = infoState(info);
  st.disposition = objc_retain(NSPrintSpoolJob);
  st.dict = objc::Send(objc::Send(objc::AsId(objc_getClass("NSMutableDictionary")), "alloc"), "init");
  return info;
}

// Starts from NewInfo so that the copy has a dictionary of its own: adding or removing a key in
// one info leaves the other alone. The values themselves are passed over as the same objects, not
// duplicated.
id CopyInfo(id self, SEL) {
  id copy = NewInfo();
  const InfoState& from = infoState(self);
  InfoState& to = infoState(copy);
  to.paper = from.paper;
  to.orientation = from.orientation;
  to.top = from.top, to.right = from.right, to.bottom = from.bottom, to.left = from.left;
  to.hPagination = from.hPagination, to.vPagination = from.vPagination;
  to.hCentered = from.hCentered, to.vCentered = from.vCentered;
  // NewInfo has already retained the spool disposition, so that reference is given back before the
  // field is overwritten.
  objc_release(to.disposition);
  to.disposition = objc_retain(from.disposition);
  id keys = objc::Send(from.dict, "allKeys");
  const long n = keys ? objc::Send<long>(keys, "count") : 0;
  for (long i = 0; i < n; ++i) {
    id k = objc::Send(keys, "objectAtIndex:", static_cast<unsigned long>(i));
    objc::Send<void>(to.dict, "setObject:forKey:", objc::Send(from.dict, "objectForKey:", k), k);
  }
  return copy;
}

// Flattens the info into plain values, so the result no longer follows later changes to the
// object. savingPath keeps its default unless the dictionary holds a URL under
// NSPrintJobSavingURL.
PrintSettings SettingsOf(id info) {
  const InfoState& st = infoState(info);
  PrintSettings s;
  s.paperWidth = st.paper.w, s.paperHeight = st.paper.h;
  s.orientation = st.orientation;
  s.top = st.top, s.right = st.right, s.bottom = st.bottom, s.left = st.left;
  s.horizontalPagination = st.hPagination, s.verticalPagination = st.vPagination;
  s.horizontallyCentered = st.hCentered, s.verticallyCentered = st.vCentered;
  s.disposition = Text(st.disposition);
  if (id url = objc::Send(st.dict, "objectForKey:", NSPrintJobSavingURL)) s.savingPath = Text(objc::Send(url, "path"));
  return s;
}

// The panel's record: what the operation would print.
std::string PanelSettings(const PrintSettings& s) {
  // Each outer pair begins with a string, so the list becomes a JSON object; the paper size pair
  // begins with a number and stays an array, width first. Margins, pagination and centring are
  // left out of the record.
  return nlohmann::json{{"paperSize", {s.paperWidth, s.paperHeight}},
                        {"orientation", s.orientation},
                        {"jobDisposition", s.disposition}}
      .dump();
}

// Takes the settings, then prints at once or after the panel's OK. Every path has to end in
// exactly one call of finish, which tells the delegate and drops the reference taken here. The
// delegate is not retained, so its owner must keep it alive until then.
void Run(id self, SEL, id window, id delegate, SEL didRun, void* context) {
  objc_retain(self);  // until the delegate has heard the end
  // Copies of this closure hold bare pointers and retain nothing; calling it twice would release
  // the operation twice. Without a delegate or selector it only releases.
  auto finish = [self, delegate, didRun, context](bool ok) {
    if (delegate && didRun) objc::Send<void>(delegate, didRun, self, static_cast<signed char>(ok), context);
    // Comes after the message, because the operation is itself an argument of it.
    objc_release(self);
  };
  OpState& op = opState(self);
  // Taken before the panel opens, so changes to the info while the sheet is up do not affect this
  // run.
  const PrintSettings settings = SettingsOf(op.info);
  auto print = [self, settings, finish] {
    Printer& printer = opState(self).printer;
    if (!printer) return finish(false);  // nothing here can print a plain view
    // The printer takes over the duty to call finish, now or later.
    printer(self, settings, finish);
  };
  if (op.panel) {
    ShowSheet(self, "print", window, PanelSettings(settings), [print, finish](bool ok) {
      if (ok)
        print();
      else
        finish(false);
    });
    // The sheet's callback now decides the outcome; going on would print without waiting for the
    // answer.
    return;
  }
  print();
}

// Runs at load, before main, so the constants and both classes exist by the time the program asks
// for them.
__attribute__((constructor)) void RegisterPrint() {
  // The key's text differs from its symbol's name, so look entries up through the global and not
  // by a string spelled like it.
  NSPrintJobSavingURL = Immortal("NSJobSavingURL");
  NSPrintSaveJob = Immortal("NSPrintSaveJob");
  NSPrintSpoolJob = Immortal("NSPrintSpoolJob");
  NSPrintPreviewJob = Immortal("NSPrintPreviewJob");
  NSPrintCancelJob = Immortal("NSPrintCancelJob");
  g_info = objc::ClassDef("NSPrintInfo")
               .State(infoState)
               .ClassMethod("sharedPrintInfo",
                            +[](Class, SEL) {
                              // Built on the first call and then the same object for every caller:
                              // a change made through it is seen by all, and copy gives a separate
                              // info.
                              static id shared = [] {
                                id info = NewInfo();
                                objc::MakeImmortal(info);
                                return info;
                              }();
                              return shared;
                            })
               .Method("copy", CopyInfo)
               .Method("dictionary", +[](id self, SEL) { return infoState(self).dict; })
               .Method("jobDisposition", +[](id self, SEL) { return infoState(self).disposition; })
               .Method("setJobDisposition:",
                       +[](id self, SEL, id d) {
                         id& slot = infoState(self).disposition;
                         // Retained before the old value is released, so setting the disposition
                         // already held cannot free it in between.
                         objc_retain(d);
                         objc_release(slot);
                         slot = d;
                       })
               .Method("paperSize", +[](id self, SEL) { return infoState(self).paper; })
               .Method("setPaperSize:", +[](id self, SEL, Size s) { infoState(self).paper = s; })
               .Method("orientation", +[](id self, SEL) { return infoState(self).orientation; })
               .Method("setOrientation:", +[](id self, SEL, long o) { infoState(self).orientation = o; })
               .Method("topMargin", +[](id self, SEL) { return infoState(self).top; })
               .Method("setTopMargin:", +[](id self, SEL, double v) { infoState(self).top = v; })
               .Method("rightMargin", +[](id self, SEL) { return infoState(self).right; })
               .Method("setRightMargin:", +[](id self, SEL, double v) { infoState(self).right = v; })
               .Method("bottomMargin", +[](id self, SEL) { return infoState(self).bottom; })
               .Method("setBottomMargin:", +[](id self, SEL, double v) { infoState(self).bottom = v; })
               .Method("leftMargin", +[](id self, SEL) { return infoState(self).left; })
               .Method("setLeftMargin:", +[](id self, SEL, double v) { infoState(self).left = v; })
               .Method("horizontalPagination", +[](id self, SEL) { return infoState(self).hPagination; })
               .Method("setHorizontalPagination:", +[](id self, SEL, long v) { infoState(self).hPagination = v; })
               .Method("verticalPagination", +[](id self, SEL) { return infoState(self).vPagination; })
               .Method("setVerticalPagination:", +[](id self, SEL, long v) { infoState(self).vPagination = v; })
               .Method("isHorizontallyCentered",
                       +[](id self, SEL) -> signed char { return infoState(self).hCentered; })
               .Method("setHorizontallyCentered:",
                       +[](id self, SEL, signed char v) { infoState(self).hCentered = v != 0; })
               .Method("isVerticallyCentered", +[](id self, SEL) -> signed char { return infoState(self).vCentered; })
               .Method("setVerticallyCentered:",
                       +[](id self, SEL, signed char v) { infoState(self).vCentered = v != 0; })
               .Register();
  g_op = objc::ClassDef("NSPrintOperation")
             .State(opState)
             .Method("printInfo", +[](id self, SEL) { return opState(self).info; })
             .Method("view", +[](id self, SEL) { return opState(self).view; })
             .Method("showsPrintPanel", +[](id self, SEL) -> signed char { return opState(self).panel; })
             .Method("setShowsPrintPanel:", +[](id self, SEL, signed char v) { opState(self).panel = v != 0; })
             .Method("showsProgressPanel", +[](id self, SEL) -> signed char { return opState(self).progress; })
             .Method("setShowsProgressPanel:", +[](id self, SEL, signed char v) { opState(self).progress = v != 0; })
             .Method("runOperationModalForWindow:delegate:didRunSelector:contextInfo:", Run)
             .Register();
}

}  // namespace

// Keeps the caller's info itself and not a copy, so edits made to it before the run still count.
// Must follow RegisterPrint, which sets g_op.
id NewPrintOperation(id info, id view, Printer printer) {
  id op = class_createInstance(g_op, 0);
  OpState& st = opState(op);
  st.info = objc_retain(info);
  st.view = objc_retain(view);
  st.printer = std::move(printer);
  // Hands the creation reference to the autorelease pool: a caller that wants to keep the
  // operation must retain it, while Run holds its own reference until the end.
  return objc_autorelease(op);
}

}  // namespace appkit
