#pragma once
// Problem reports: what the result card shows of one lookup (capture, dictionary
// word, explanation, translation, settings of the model) written as "report.json"
// into a folder of its own under "reports" in the user-data folder, with the
// screenshot and its recognition when the word was read from one recently, so the
// user can send them to the developers with a description of what went wrong.
// Reports are never read or deleted by the program, but for what a save cut short
// left (see clearUnfinishedReports).
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/files/folder.hpp"
#include "base/files/root.hpp"
#include "internal/core/capture.hpp"
#include "internal/platform/ocr.hpp"

namespace zindrel {

// A recognition older than this no longer belongs to the card's lookup.
inline constexpr std::chrono::seconds reportOCRMaxAge{120};

// The folder that holds all reports: the level "reports" below the user-data
// folder's (ruvi::App.Folder), held while the result is (start-up holds it for the
// run). Nothing is made here: its first Use makes what is missing, by name from the
// home held, and a report is written in the folder that Use gives, by name, never
// through a link put in the place of a folder on the way.
base::Result<std::shared_ptr<base::Level>> reportsDir();

// What a report reads besides the card and the settings. Empty entries use the
// system clock and the capture platform's last recognition; tests put fakes here.
// Main thread.
struct reportHooks {
  std::function<std::chrono::system_clock::time_point()> now;
  std::function<std::optional<platform::OCRDebug>(std::chrono::nanoseconds maxAge)> lastOCR;
  // Writes the screenshot as PNG to the open file (platform::writePNG).
  std::function<base::Status(int fd, const platform::RGBAImage& img)> writePNG;
};
reportHooks& reportCalls();

// The operating system and processor of this build, "linux/amd64" or "darwin/arm64".
std::string buildOS();

// The card's mode as the report names it ("单词", "句子", "段落", "写作").
std::string reportModeLabel(int mode);

struct reportLine {
  std::string text;
  core::Rect rect;
};

// The recognition a word was read from.
struct reportOCR {
  core::Rect frame;
  double x = 0, y = 0;            // the pointer
  std::vector<reportLine> lines;  // none: written as null
  std::string picked;
  std::string error;  // empty: left out
};

// One report, the fields in the order they are written. The empty optional
// strings are left out; the others are always written.
struct report {
  std::string version;
  std::string os;
  std::string time;
  std::string mode;
  core::Capture capture;
  std::string dict;
  std::string explain;
  std::string source;
  std::string result;
  std::string provider;
  std::string targetLang;
  std::string model;
  std::optional<reportOCR> ocr;
};

// The recognition's part of a report.
reportOCR reportOCROf(const platform::OCRDebug& d);

// The report as JSON text, two spaces per level.
std::string encodeReport(const report& r);

// The folder name of a report saved at t: local time as "2006-01-02-150405"; a
// report saved later in the same second takes that with "-2", "-3"... after it.
std::string reportFolderName(std::chrono::system_clock::time_point t);

// A report's files: the screenshot first (when there is one), its description last,
// so a report whose description is there is complete.
inline constexpr const char* kReportFile = "report.json";
inline constexpr const char* kScreenshotFile = "screenshot.png";

// For start-up, by the one instance that holds the single-instance lock, before any
// report is saved: what saves cut short (the process killed) left in the reports'
// folder. In each folder named as a report's (a real folder, never reached through a
// link): the temporaries of its files go (see base::ClearLeftovers); a report that
// never completed (no description) goes, its screenshot and then its folder, but
// only while nothing else is in it; a complete one, and every other name, stays.
// Gives how many reports that never completed went.
std::size_t clearUnfinishedReports(const base::Folder& reports);

}  // namespace zindrel
