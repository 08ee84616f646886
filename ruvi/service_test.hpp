/*
 * Fixtures for the binding, call and plugin tests. The plain structs describe themselves through
 * static Describe and Methods functions, and between them cover a record without a name, one
 * without methods, and channel pointers registered as a public or a private field.
 * RecordingChannel takes the place of a page's channel and keeps the texts it was sent. LogCapture
 * diverts the log sink for as long as it lives, so captures that overlap must end in reverse order
 * of creation.
 */
#pragma once
// Services, records and a recording channel shared by the binding, call and
// plugin tests.
#include <complex>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/log.hpp"
#include "ruvi/service.hpp"

namespace ruvi::testing {

struct NoMethods {
  static void Describe(tsgen::Record<NoMethods>& r) { r.Name("svc.NoMethods"); }
};

struct Unnamed {
  int Hello() const { return 1; }
  // Sets no name on the record, though Methods still registers one method.
  static void Describe(tsgen::Record<Unnamed>&) {}
  static void Methods(MethodTable<Unnamed>& m) { m.Add<&Unnamed::Hello>("Hello"); }
};

// Methods listed out of order: binding files them by name.
struct Greeter {
  std::string greeting = "hello";
  std::string Hello(const std::string& who) const { return greeting + " " + who; }
  int Ask() { return 42; }
  static void Describe(tsgen::Record<Greeter>& r) { r.Name("svc.Greeter"); }
  static void Methods(MethodTable<Greeter>& m) {
    m.Add<&Greeter::Hello>("Hello");
    m.Add<&Greeter::Ask>("Ask");
  }
};

struct PublicChannel {
  Channel<int>* C = nullptr;
  static void Describe(tsgen::Record<PublicChannel>& r) {
    r.Name("svc.PublicChannel");
    r.Field<&PublicChannel::C>("C");
  }
};
struct PrivateChannel {
  Channel<int>* c = nullptr;
  int N = 0;
  static void Describe(tsgen::Record<PrivateChannel>& r) {
    r.Name("svc.PrivateChannel");
    r.Private<&PrivateChannel::c>("c");
    r.Field<&PrivateChannel::N>("N");
  }
};

// A channel that records what the call did with it.
class RecordingChannel : public channel {
 public:
  base::Status send(std::string value) override {
    std::lock_guard lock(mu);
    if (closed) return base::Fail(ErrChannelClosed);
    sent.push_back(std::move(value));
    return {};
  }
  void close(closeReason why) override {
    std::lock_guard lock(mu);
    // Only the first close counts, and only for the program reason: closing twice with it leaves
    // endMessages at 1, and closing first for another reason leaves it at 0.
    if (!closed && why == closeReason::program) ++endMessages;
    closed = true;
  }
  std::mutex mu;
  std::vector<std::string> sent;
  bool closed = false;
  int endMessages = 0;
};

// Log lines written while it lives.
class LogCapture {
 public:
  LogCapture() {
    // The sink holds this, so the object must stay where it was built until the destructor puts
    // the old sink back.
    old_ = base::SetLogSink([this](std::string_view line) {
      std::lock_guard lock(mu_);
      lines_.emplace_back(line);
    });
  }
  ~LogCapture() { base::SetLogSink(old_); }
  std::string all() {
    std::lock_guard lock(mu_);
    std::string s;
    for (const auto& l : lines_) s += l + "\n";
    return s;
  }

 private:
  base::LogSink old_;
  std::mutex mu_;
  std::vector<std::string> lines_;
};

}  // namespace ruvi::testing
