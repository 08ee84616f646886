#pragma once
// Test support of the list: a multiple-selection set (the toolkit ships none).
#include <algorithm>
#include <vector>

#include "ruvi/ui/widgets/list.hpp"

namespace ruvi::ui::testing {

// The selected keys in insertion order.
class keySet final : public Selector {
 public:
  std::vector<ui::Key> keys;
  bool clear() override {
    const bool had = !keys.empty();
    keys.clear();
    return had;
  }
  bool has(const ui::Key& k) const override { return std::find(keys.begin(), keys.end(), k) != keys.end(); }
  bool set(const ui::Key& k, bool on) override {
    if (has(k) == on) return false;
    if (on)
      keys.push_back(k);
    else
      keys.erase(std::find(keys.begin(), keys.end(), k));
    return true;
  }
  int64_t size() const override { return static_cast<int64_t>(keys.size()); }
};

}  // namespace ruvi::ui::testing
