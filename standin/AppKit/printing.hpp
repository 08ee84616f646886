#pragma once
// The AppKit stand-in's printing, for the stand-ins whose views print (WebKit): a print
// operation made over a print info hands its printing to a printer function of theirs.
#include <functional>
#include <string>

#include "standin/objc/runtime.hpp"

namespace appkit {

// What a print info holds, in points.
struct PrintSettings {
  double paperWidth = 0, paperHeight = 0;  // as set: a landscape page has them exchanged
  long orientation = 0;                    // 0 portrait, 1 landscape
  double top = 0, right = 0, bottom = 0, left = 0;
  long horizontalPagination = 0, verticalPagination = 0;  // 0 automatic, 1 fit, 2 clip
  bool horizontallyCentered = false, verticallyCentered = false;
  std::string disposition;  // "NSPrintSpoolJob", "NSPrintSaveJob", …
  std::string savingPath;   // the path of NSPrintJobSavingURL, "" for none
};

// Prints op's view as settings say and calls done with the outcome, once, on the main
// run loop.
using Printer = std::function<void(id op, const PrintSettings& settings, std::function<void(bool ok)> done)>;

// An autoreleased NSPrintOperation of view over info (retained), printing with printer.
__attribute__((visibility("default"))) id NewPrintOperation(id info, id view, Printer printer);

}  // namespace appkit
