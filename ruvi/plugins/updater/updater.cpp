#include "ruvi/plugins/updater/updater.hpp"

#include "ruvi/app.hpp"

namespace ruvi::updater {

const text& updater::texts() {
  std::call_once(textOnce_, [&] { text_ = newText(opts.Language.empty() ? App.Locale() : opts.Language, opts.Strings); });
  return text_;
}

}  // namespace ruvi::updater
