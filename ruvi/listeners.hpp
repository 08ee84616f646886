#pragma once
// Event lists. Every framework event keeps its subscribers in a listeners list:
// subscribing returns a remover, and firing calls a snapshot of the subscribers in
// subscription order with no lock held, so a listener may subscribe, unsubscribe,
// ask the length or fire again while it is being called.
//
//   ruvi::listeners<void(ruvi::QuitEvent&)> onBeforeQuit;
//   auto remove = onBeforeQuit.add([](ruvi::QuitEvent& e) { e.PreventDefault(); });
//   ruvi::QuitEvent e;
//   ruvi::fire1(onBeforeQuit, e);
//   if (e.DefaultPrevented()) ...
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <type_traits>
#include <utility>
#include <vector>

namespace ruvi {

// The cancel flag inside cancellable events. The firer reads it after every
// listener ran; nothing clears it.
class Preventable {
 public:
  void PreventDefault() { prevented_ = true; }
  bool DefaultPrevented() const { return prevented_; }

 private:
  bool prevented_ = false;
};

// Removes one subscription. Calling it again, or after a once-listener fired,
// changes nothing. The list must outlive the remover's calls.
class Remover {
 public:
  Remover() = default;
  Remover(std::function<void(std::uint64_t)> remove, std::uint64_t id) : remove_(std::move(remove)), id_(id) {}
  void operator()() const {
    if (remove_) remove_(id_);
  }
  // The subscription's id within its list.
  std::uint64_t ID() const { return id_; }

 private:
  std::function<void(std::uint64_t)> remove_;
  std::uint64_t id_ = 0;
};

// One event list of listeners of function type Fn. A default-constructed list is
// ready for use (and constant-initialised, so lists in process-wide objects need no
// start-up code).
template <typename Fn>
class listeners {
 public:
  using Func = std::function<Fn>;
  constexpr listeners() = default;
  listeners(const listeners&) = delete;
  listeners& operator=(const listeners&) = delete;

  // Appends a subscription; ids are handed out from 1 upwards and never reused.
  Remover add(Func fn, bool once = false) {
    std::uint64_t id;
    {
      std::lock_guard lock(mu_);
      id = ++next_;
      list_.push_back({id, std::move(fn), once});
    }
    return Remover([this](std::uint64_t i) { remove(i); }, id);
  }

  // Removes the subscription with that id, if present.
  void remove(std::uint64_t id) {
    std::lock_guard lock(mu_);
    for (auto it = list_.begin(); it != list_.end(); ++it) {
      if (it->id == id) {
        list_.erase(it);
        return;
      }
    }
  }

  std::size_t len() const {
    std::lock_guard lock(mu_);
    return list_.size();
  }

  // The functions one firing calls, in subscription order. Once-listeners leave
  // the list here, so two overlapping firings never both call one.
  std::vector<Func> snapshot() {
    std::lock_guard lock(mu_);
    std::vector<Func> out;
    if (list_.empty()) return out;
    out.reserve(list_.size());
    std::vector<entry> keep;
    keep.reserve(list_.size());
    for (auto& e : list_) {
      out.push_back(e.fn);
      if (!e.once) keep.push_back(std::move(e));
    }
    list_ = std::move(keep);
    return out;
  }

 private:
  struct entry {
    std::uint64_t id;
    Func fn;
    bool once;
  };
  mutable std::mutex mu_;
  std::uint64_t next_ = 0;
  std::vector<entry> list_;
};

// Fires a list of no-argument listeners: every listener of the snapshot runs.
inline void fire(listeners<void()>& l) {
  for (auto& f : l.snapshot()) f();
}

// Fires a list of one-argument listeners with a.
// Every listener sees the same argument (a by-reference event record is shared).
template <typename A>
void fire1(listeners<void(A)>& l, std::type_identity_t<A> a) {
  for (auto& f : l.snapshot()) f(a);
}

}  // namespace ruvi
