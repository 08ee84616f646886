#include "app/report.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <string_view>

#include <fmt/format.h>

#include "app/main.hpp"
#include "app/popup.hpp"
#include "base/files/folder.hpp"
#include "base/files/leftovers.hpp"
#include "base/jsonwrite.hpp"
#include "base/log.hpp"
#include "base/text.hpp"
#include "internal/platform/folders.hpp"
#include "internal/platform/screen.hpp"
#include "ruvi/app.hpp"
#include "ruvi/shell.hpp"

namespace zindrel {

base::Result<std::shared_ptr<base::Level>> reportsDir() {
  auto data = ruvi::App.Folder("userData");
  if (!data) return base::Fail(data.error());
  return (*data)->Child("reports");
}

reportHooks& reportCalls() {
  static reportHooks hooks;
  return hooks;
}

std::string buildOS() { return fmt::format("{}/{}", platform::buildSystem(), platform::buildProcessor()); }

std::string reportModeLabel(int mode) {
  switch (mode) {
    case modeWord: return "单词";
    case modeSentence: return "句子";
    case modeParagraph: return "段落";
    case modeWrite: return "写作";
    default: return "";
  }
}

reportOCR reportOCROf(const platform::OCRDebug& d) {
  reportOCR o{.frame = d.Frame, .x = d.X, .y = d.Y, .picked = d.Picked.Token};
  if (d.Err) o.error = d.Err->Message();
  o.lines.reserve(d.Lines.size());
  for (const auto& l : d.Lines) o.lines.push_back({l.Text, l.Rect});
  return o;
}

namespace {

void writeRect(base::JSONWriter& w, const core::Rect& r) {
  w.BeginObject();
  w.Key("X"), w.Float(r.X);
  w.Key("Y"), w.Float(r.Y);
  w.Key("W"), w.Float(r.W);
  w.Key("H"), w.Float(r.H);
  w.EndObject();
}

void writeCapture(base::JSONWriter& w, const core::Capture& c) {
  w.BeginObject();
  for (const auto& [key, value] : {std::pair<const char*, const std::string*>{"Token", &c.Token},
                                   {"Line", &c.Line},
                                   {"PrevLine", &c.PrevLine},
                                   {"NextLine", &c.NextLine},
                                   {"Sentence", &c.Sentence},
                                   {"Paragraph", &c.Paragraph}}) {
    w.Key(key), w.String(*value);
  }
  w.Key("Clipped"), w.Bool(c.Clipped);
  w.Key("Method"), w.String(c.Method);
  w.Key("AppName"), w.String(c.AppName);
  w.Key("Lang"), w.String(c.Lang);
  w.Key("WordRect"), writeRect(w, c.WordRect);
  w.EndObject();
}

void writeOCR(base::JSONWriter& w, const reportOCR& o) {
  w.BeginObject();
  w.Key("frame"), writeRect(w, o.frame);
  w.Key("cursor");
  w.BeginArray();
  w.Float(o.x);
  w.Float(o.y);
  w.EndArray();
  w.Key("lines");
  if (o.lines.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const auto& l : o.lines) {
      w.BeginObject();
      w.Key("text"), w.String(l.text);
      w.Key("rect"), writeRect(w, l.rect);
      w.EndObject();
    }
    w.EndArray();
  }
  w.Key("picked"), w.String(o.picked);
  if (!o.error.empty()) w.Key("error"), w.String(o.error);
  w.EndObject();
}

// The model setting as the report names it: the format, a space, the model.
std::string modelText(const core::Settings& s) {
  std::string name = s.Model;
  if (s.APIFormat == "openai") name = s.OpenAIModel;
  if (s.APIFormat == "system") name = "Apple 本机模型";
  return s.APIFormat + " " + name;
}

std::chrono::system_clock::time_point reportNow() {
  auto& now = reportCalls().now;
  return now ? now() : std::chrono::system_clock::now();
}

std::optional<platform::OCRDebug> lastRecognition() {
  auto& last = reportCalls().lastOCR;
  return last ? last(reportOCRMaxAge) : platform::LastOCR(reportOCRMaxAge);
}

// Writes the recognition's screenshot into the report folder, whole: a temporary
// file beside it takes the name once complete, so a save cut short leaves no cut
// picture. Failures are not reported: the report stands without the picture.
void writeScreenshot(const base::Folder& dir, const std::string& name, const platform::RGBAImage& img) {
  auto& hook = reportCalls().writePNG;
  (void)dir.WriteFileAtomic(name, {.perm = 0666}, [&](int fd) -> base::FileResult<void> {
    auto st = hook ? hook(fd, img) : platform::writePNG(fd, img);
    if (!st) return std::unexpected(base::FileError{EIO, st.error().Message()});
    return {};
  });
}

}  // namespace

std::string encodeReport(const report& r) {
  base::JSONWriter w("  ");
  w.BeginObject();
  w.Key("version"), w.String(r.version);
  w.Key("os"), w.String(r.os);
  w.Key("time"), w.String(r.time);
  w.Key("mode"), w.String(r.mode);
  w.Key("capture"), writeCapture(w, r.capture);
  for (const auto& [key, value] : {std::pair<const char*, const std::string*>{"dict", &r.dict},
                                   {"explain", &r.explain},
                                   {"source", &r.source},
                                   {"result", &r.result},
                                   {"provider", &r.provider}}) {
    if (!value->empty()) w.Key(key), w.String(*value);
  }
  w.Key("target_lang"), w.String(r.targetLang);
  w.Key("model"), w.String(r.model);
  if (r.ocr) w.Key("ocr"), writeOCR(w, *r.ocr);
  w.EndObject();
  return w.Take();
}

std::string reportFolderName(std::chrono::system_clock::time_point t) {
  const std::time_t tt = std::chrono::system_clock::to_time_t(t);
  std::tm tm{};
  localtime_r(&tt, &tm);
  return fmt::format("{:04}-{:02}-{:02}-{:02}{:02}{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                     tm.tm_min, tm.tm_sec);
}

namespace {

// The most reports of one second, each in its own folder.
constexpr int kReportsPerSecond = 999;

// A report's folder in the second stamp: the stamp for the first, then with "-2",
// "-3"... for those saved later in the same second.
std::string numberedFolderName(const std::string& stamp, int n) {
  return n <= 1 ? stamp : fmt::format("{}-{}", stamp, n);
}

// "2006-01-02-150405", as reportFolderName makes it, or that with "-n" after it.
bool isReportFolderName(std::string_view n) {
  if (n.size() < 17) return false;
  for (std::size_t i = 0; i < 17; ++i) {
    const bool dash = i == 4 || i == 7 || i == 10;
    if (dash ? n[i] != '-' : (n[i] < '0' || n[i] > '9')) return false;
  }
  const std::string_view more = n.substr(17);
  if (more.empty()) return true;
  if (more.size() < 2 || more.size() > 4 || more[0] != '-' || more[1] == '0') return false;
  return std::all_of(more.begin() + 1, more.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A folder of the report's own in reports: made here, never one that was there,
// which may be an earlier report of the same second or anything else; the first
// free name of the second's.
base::FileResult<base::Folder> makeReportFolder(const base::Folder& reports, const std::string& stamp) {
  for (int n = 1; n <= kReportsPerSecond; ++n) {
    auto made = reports.MakeNewFolder(numberedFolderName(stamp, n), 0755);
    if (made || made.error().code != EEXIST) return made;
  }
  return std::unexpected(base::FileError{EEXIST, fmt::format("{}: 同一秒内的反馈材料太多", reports.PathOf(stamp))});
}

}  // namespace

std::size_t clearUnfinishedReports(const base::Folder& reports) {
  auto names = reports.Names();
  if (!names) return 0;
  std::size_t gone = 0;
  for (const std::string& n : *names) {
    if (!isReportFolderName(n)) continue;
    auto dir = reports.OpenFolder(n);
    if (!dir) continue;
    struct stat own {};
    if (::fstat(dir->fd(), &own) != 0 || own.st_uid != ::geteuid()) continue;
    (void)base::ClearLeftovers(*dir);
    struct stat st {};
    if (::fstatat(dir->fd(), kReportFile, &st, AT_SYMLINK_NOFOLLOW) == 0) continue;
    // Never completed: the screenshot written before the description, then the
    // folder, which goes only while empty; with anything else in it, all stays.
    auto held = dir->Names();
    if (!held || std::any_of(held->begin(), held->end(), [](const std::string& e) { return e != kScreenshotFile; }))
      continue;
    if (!held->empty()) (void)base::RemoveLeftover(*dir, kScreenshotFile);
    if (::unlinkat(reports.fd(), n.c_str(), AT_REMOVEDIR) == 0)  // files: by name in the folder held (only when empty)
      ++gone;
  }
  return gone;
}

base::Result<std::string> zindrel::saveReport() {
  if (!popup) base::Fatal("saveReport: the result card has not been made");
  const ::zindrel::popup& card = *popup;
  const core::Settings s = snapshot().first;

  report r{
      .version = ruvi::App.Version(),
      .os = buildOS(),
      .time = base::FormatRFC3339Local(reportNow()),
      .mode = reportModeLabel(card.mode),
      .capture = card.capture,
      .dict = card.dict.Main ? card.dict.Main->Word : "",
      .explain = card.aiText,
      .source = card.source,
      .result = card.trText,
      .provider = card.trProvider,
      .targetLang = s.TargetLang,
      .model = modelText(s),
  };

  // The reports' folder, reached from the home held one level at a time by name,
  // and the report's own in it, each held open and never reached through a link
  // left in its place: nothing is made, read or removed elsewhere.
  auto root = reportsDir();
  if (!root) return base::Fail(root.error());
  auto reports = (*root)->Use(0755);
  if (!reports) return base::Fail(reports.error().AsError());
  auto dir = makeReportFolder(**reports, reportFolderName(reportNow()));
  if (!dir) return base::Fail(dir.error().AsError());

  if (card.capture.Method == "OCR") {
    if (auto last = lastRecognition()) {
      r.ocr = reportOCROf(*last);
      writeScreenshot(*dir, kScreenshotFile, last->Image);
    }
  }

  const std::string path = dir->path();
  const std::string text = encodeReport(r);
  if (auto st = dir->WriteFileAtomic(kReportFile, {.perm = 0644},
                                     [&](int fd) { return base::WriteAll(fd, text); });
      !st)
    return base::Fail(st.error().AsError());
  base::Logf("已保存反馈材料：{}", path);
  return path;
}

void zindrel::reportProblem() {
  if (!popup) return;
  auto saved = saveReport();
  if (!saved) {
    popup->reportNote = fmtErr("没存下来", saved.error());
  } else {
    popup->reportNote = "已保存这次的截图和识别结果，可以连同问题描述发给开发者";
    ruvi::Shell.ShowItemInFolder(*saved);
  }
  popup->version++;
  if (popup->win) popup->win->Invalidate();
}

}  // namespace zindrel
