#pragma once
// The first-run guide: a small window of numbered step cards (the permissions where
// the platform needs them, a first lookup on a sample sentence, and the optional
// dictionary and model setup), each turning into a check mark once its condition
// holds. Only the word of the first lookup is kept; everything else is read on every
// pass. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/style.hpp"
#include "internal/core/settings.hpp"
#include "internal/platform/screen.hpp"
#include "ruvi/ui/core/host.hpp"

namespace ruvi {
class Window;
}

namespace zindrel {

struct zindrel;

// The guide's window options: title, size, hidden title bar, fixed size.
inline constexpr std::string_view kOnboardingTitle = "欢迎使用 Zindrel";
inline constexpr int kOnboardingWidth = 560, kOnboardingHeight = 640;

// The state of the open guide; a new one each time the guide opens anew.
class onboardingView {
 public:
  zindrel* a = nullptr;
  std::shared_ptr<ruvi::Window> win;
  std::string tried;                 // the word of the first lookup while open; empty until then
  platform::Permissions perms;       // the last reading
  ui::timePoint permAt{};            // when it was read (frame time); zero: never

  // The window's view function.
  void view(ui::Context& ctx);
  void permissionsStep(ui::Context& ctx, const palette& p, int number);
  void tryStep(ui::Context& ctx, const palette& p, const core::Settings& s, int number);
  void setupStep(ui::Context& ctx, const palette& p, const core::Settings& s, int number);
  // A lookup's word was shown: the first one while the guide is open completes the
  // try step. The lookup hand-over calls this on the main thread.
  void noteTry(const std::string& word);
};

// Appends one numbered step card: the badge (the number, or a check mark that
// springs in when the step becomes done), the title and what body builds.
void stepCard(ui::Context& ctx, int number, bool done, std::string_view title, const std::function<void()>& body,
              const palette& p);

// The setup step's "下载中 %d%%" for a download whose total is known, cut to a
// whole percent.
std::string downloadingLabel(std::int64_t done, std::int64_t total);

// Whether the permission step's condition holds for a reading and the input hook's
// state.
bool permissionsDone(const platform::Permissions& perms, bool inputActive);

// Hooks to features built elsewhere; empty until those land (an empty one gives no
// rows, or does nothing).
// The permission rows of the Settings window's permission tab, for the guide's
// permission step.
extern std::function<std::vector<rowBuilder>(zindrel&, ui::Context&, const palette&, const platform::Permissions&)>
    permissionRowsHook;

}  // namespace zindrel
