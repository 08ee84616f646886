/*
 * Turns the text of one page call into one JSON reply. answerCall decodes the text, looks the
 * method up, runs it through callMethod and hands the outcome to encodeReply; an untrusted page
 * goes to refuseCall instead. Bad arguments, method errors and exceptions all travel as the error
 * of a returned value and so still reach the page as a reply, while text that cannot be decoded is
 * logged and gets none. Arguments stay JSON text until run decodes them against the parameter
 * types. Channels made on the way are listed in callMethod, which closes them whatever the
 * outcome.
 */
#include "ruvi/servicecall.hpp"

#include <execinfo.h>

#include <cstdlib>
#include <exception>
#include <limits>
#include <set>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "base/jsonparse.hpp"
#include "base/jsonwrite.hpp"
#include "base/log.hpp"
#include "ruvi/internal/tsgen/json.hpp"
#include "ruvi/plugin.hpp"

namespace ruvi {

constinit const base::Sentinel ErrUntrustedPage(
    "ruvi: this page may not call the program's methods; list its origin in PageOptions.TrustedOrigins");

namespace {

using json = nlohmann::json;

// Arguments are copied out as text, which recurses: a bound keeps that finite, and a
// call nested deeper is refused before it is built.
constexpr int kMaxDepth = 1000;

// A strict read of one JSON text: a member name repeated within one object is
// refused, as the standard reader would take the last one silently. Its length is
// the page's: the message has arrived whole.
base::Result<json> strictParse(std::string_view text) {
  // One set of names for each object still open, pushed and popped as the parser enters and leaves
  // it. The same name may therefore recur at another level: {"a":{"a":1}} passes and {"a":1,"a":2}
  // is refused.
  std::vector<std::set<std::string>> open;
  bool repeated = false;
  std::string which;
  json::parser_callback_t cb = [&](int, json::parse_event_t ev, json& parsed) {
    switch (ev) {
      case json::parse_event_t::object_start: open.emplace_back(); break;
      case json::parse_event_t::object_end:
        if (!open.empty()) open.pop_back();
        break;
      case json::parse_event_t::key:
        // Only the first repeated name is kept for the message; the parse itself carries on.
        if (!open.empty() && !open.back().insert(parsed.get<std::string>()).second && !repeated) {
          repeated = true;
          which = parsed.get<std::string>();
        }
        break;
      default: break;
    }
    return true;
  };
  // The byte limit equals the text's own length, so only the depth limit can refuse a text for its
  // size. Parse errors are reported before a repeated name is.
  auto j = base::ParseJSON(text, {.maxBytes = text.size(), .maxDepth = kMaxDepth}, cb);
  if (!j && j.error().Is(base::ErrJSONTooDeep)) return base::Fail("the call is nested too deeply");
  if (!j) return base::Fail(j.error());
  if (repeated) return base::Fail(fmt::format("duplicate member {:?}", which));
  return j;
}

// An absent or null member leaves out untouched, so the caller's default stands. A fraction such
// as 1.5 or a string such as "3" is an error.
base::Status intMember(const json& obj, const char* name, std::int64_t& out) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return {};
  if (it->is_number_integer()) {
    out = it->get<std::int64_t>();
    return {};
  }
  if (it->is_number_unsigned() && it->get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
    out = static_cast<std::int64_t>(it->get<std::uint64_t>());
    return {};
  }
  return base::Fail(fmt::format("member {:?} is not a 64-bit integer", name));
}

base::Status stringMember(const json& obj, const char* name, std::string& out) {
  auto it = obj.find(name);
  if (it == obj.end() || it->is_null()) return {};
  if (!it->is_string()) return base::Fail(fmt::format("member {:?} is not a string", name));
  out = it->get<std::string>();
  return {};
}

// A channel argument's number; 0 for anything but an integer.
std::int64_t channelID(const std::string& raw) {
  // Exceptions are off: malformed text gives a discarded value, which is no number and ends as 0,
  // an id that run refuses.
  json j = json::parse(raw, nullptr, false);
  if (j.is_number_integer()) return j.get<std::int64_t>();
  if (j.is_number_unsigned() && j.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max()))
    return static_cast<std::int64_t>(j.get<std::uint64_t>());
  return 0;
}

returned failed(std::string message) { return {{}, base::Error(std::move(message))}; }

// Builds the array of untyped pointers that m.fn reads: the context first if the method takes one,
// then one slot for each parameter. The objects behind the pointers belong to owned, which must
// outlive the call to m.fn. A bad argument returns before the method has run.
returned run(const method& m, const CallContext& callCtx, const std::function<void()>& cancel,
             const std::string& key, const std::vector<std::string>& args, const channelMaker& newChannel,
             std::vector<std::shared_ptr<channel>>& chans) {
  std::vector<std::shared_ptr<void>> owned;
  std::vector<void*> slots;
  // The context is not part of m.params, so argument numbers in messages count from the first
  // parameter the page fills.
  if (m.ctx) slots.push_back(const_cast<CallContext*>(&callCtx));
  for (std::size_t i = 0; i < m.params.size(); ++i) {
    const tsgen::Type* t = m.params[i];
    std::shared_ptr<void> slot = t->ops.make ? t->ops.make() : nullptr;
    if (!slot) return failed(fmt::format("invalid argument {}: cannot make a {}", i + 1, t->name));
    if (m.chans[i]) {
      // A missing channel argument counts as id 0 and is refused, unlike other missing arguments,
      // which keep the value that make gave them.
      std::int64_t id = i < args.size() ? channelID(args[i]) : 0;
      if (id <= 0) return failed(fmt::format("invalid argument {}: not a Channel", i + 1));
      std::shared_ptr<channel> ch = newChannel ? newChannel(callCtx, cancel, id, key) : nullptr;
      // chans belongs to the caller and is filled as each channel is made, so one made before a
      // later argument fails is still closed.
      if (ch) chans.push_back(ch);
      owned.push_back(t->ops.attachChannel(slot.get(), ch));
    } else if (m.variadic && i + 1 == m.params.size()) {
      // The last parameter takes all remaining arguments: for ["-","a","b","c"] with i = 1, n is
      // 3. The comparison keeps the unsigned subtraction from wrapping when there are fewer
      // arguments than parameters.
      std::size_t n = args.size() > i ? args.size() - i : 0;
      t->ops.resize(slot.get(), n);
      for (std::size_t j = 0; j < n; ++j)
        if (auto st = decodeArg(args[i + j], t->elem, i + j, t->ops.index(slot.get(), j)); !st)
          return {{}, st.error()};
    } else if (i < args.size()) {
      if (auto st = decodeArg(args[i], t, i, slot.get()); !st) return {{}, st.error()};
    }
    // The raw pointer must be taken before slot is moved from, as the move leaves slot null; the
    // object itself stays where it is.
    slots.push_back(slot.get());
    owned.push_back(std::move(slot));
  }
  returned r = m.fn(slots.data());
  // An error wins over the value, which is then dropped. A method without a result returns an
  // empty value, which the page sees as null.
  if (m.hasErr && r.err) return {{}, std::move(r.err)};
  if (m.result) return {std::move(r.value), {}};
  return {};
}

// The stack goes to the log only; the page gets just the message.
returned panicked(const method& m, std::string_view what) {
  base::Logf("ruvi: panic in {}.{}: {}\n{}", m.service, m.name, what, stackTrace());
  return failed(fmt::format("panic: {}", what));
}

}  // namespace

std::string stackTrace() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  // The names come in a single allocation, hence the one free below. It is null when that
  // allocation fails, and the raw addresses are printed instead.
  char** names = ::backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n; ++i) {
    if (i) out += '\n';
    out += names ? names[i] : fmt::format("{}", frames[i]);
  }
  std::free(names);
  return out;
}

base::Result<callRecord> decodeCall(std::string_view text) {
  auto j = strictParse(text);
  if (!j) return base::Fail(j.error());
  if (!j->is_object()) return base::Fail("a call is not a JSON object");
  callRecord rec;
  if (auto st = intMember(*j, "id", rec.ID); !st) return base::Fail(st.error());
  if (auto st = stringMember(*j, "k", rec.K); !st) return base::Fail(st.error());
  if (auto st = stringMember(*j, "m", rec.M); !st) return base::Fail(st.error());
  if (auto it = j->find("a"); it != j->end() && !it->is_null()) {
    if (!it->is_array()) return base::Fail(R"(member "a" is not a list)");
    // Each argument is written back to text because its type is known only after the method has
    // been looked up.
    for (const auto& a : *it) rec.A.push_back(a.dump());
  }
  return rec;
}

base::Status decodeArg(std::string_view raw, const tsgen::Type* t, std::size_t i, void* into) {
  if (auto st = tsgen::Decode(t, into, raw); !st)
    return base::Fail(base::Wrapf(st.error(), "invalid argument {}: {}", i + 1, st.error().Message()));
  return {};
}

returned callMethod(const method& m, const CallContext& ctx, const std::string& key,
                    const std::vector<std::string>& args, const channelMaker& newChannel) {
  CallContext callCtx = ctx;
  std::function<void()> cancel;
  if (m.streams) {
    auto [child, c] = ctx.WithCancel();
    // The child context is passed on together with the caller's window, so a streaming method
    // still acts on the window that called it.
    callCtx = CallContext(std::move(child), CallerWindow(ctx));
    cancel = std::move(c);
  }
  // Declared outside the try block so that the channels can be closed after an exception too.
  std::vector<std::shared_ptr<channel>> chans;
  returned out;
  try {
    out = run(m, callCtx, cancel, key, args, newChannel, chans);
  } catch (const std::exception& e) {
    out = panicked(m, e.what());
  } catch (...) {
    out = panicked(m, "unknown exception");
  }
  // Channels are closed before this call cancels the context they were made under, and both happen
  // before the caller can encode the reply.
  for (const auto& c : chans) c->close(channel::closeReason::program);
  if (cancel) cancel();
  return out;
}

namespace {
// Leaves the object open: encodeReply adds the "ok" member, its value or error, and the closing
// brace.
std::string replyOpening(std::int64_t id, std::string_view key) {
  std::string head;
  head.reserve(96);
  head += R"({"t":"reply","id":)";
  head += fmt::format("{}", id);
  head += R"(,"k":)";
  base::AppendJSONString(head, key, false);
  return head;
}
}  // namespace

// A success is split in three, with the encoded value moved into its own part rather than copied
// into the head: for [1] the value is "[1]" and the tail "}". An error reply is complete in the
// head, and the other two parts stay empty.
message encodeReply(std::int64_t id, std::string_view key, const tsgen::Value& value,
                           const std::optional<base::Error>& err) {
  message msg;
  msg.head = replyOpening(id, key);
  std::optional<base::Error> e = err;
  if (!e) {
    auto enc = tsgen::Encode(value);
    if (enc) {
      msg.head += R"(,"ok":true,"v":)";
      msg.value = std::move(*enc);
      msg.tail.push_back('}');
      return msg;
    }
    // A result that cannot be encoded becomes an error reply. The head holds only the opening at
    // this point, so "ok" is written once.
    e = base::Wrapf(enc.error(), "cannot encode result: {}", enc.error().Message());
  }
  msg.head += R"(,"ok":false,"e":)";
  base::AppendJSONString(msg.head, e->Message(), false);
  msg.head += '}';
  return msg;
}

base::Result<message> encodeEvent(std::string_view name, const tsgen::Value& payload) {
  auto enc = tsgen::Encode(payload);
  if (!enc) return base::Fail(eventEncodeError(name, enc.error()));
  return eventMessage(name, std::move(*enc));
}

std::optional<message> answerCall(int windowID, const CallContext& ctx, std::string_view text, bool trusted,
                                         const channelMaker& newChannel) {
  // Trust is tested before the lookup, so an untrusted page gets the same answer for bound and
  // unbound names.
  if (!trusted) return refuseCall(windowID, text, base::Error(ErrUntrustedPage));
  auto rec = decodeCall(text);
  if (!rec) {
    base::Logf("ruvi: malformed call from window {}: {}", windowID, rec.error().Message());
    return std::nullopt;
  }
  returned out;
  if (auto m = lookupMethod(rec->M)) {
    out = callMethod(*m, ctx, rec->K, rec->A, newChannel);
  } else {
    out.err = notBound(rec->M);
  }
  return encodeReply(rec->ID, rec->K, out.value, out.err);
}

std::optional<message> refuseCall(int windowID, std::string_view text, const base::Error& err) {
  // Decoded for the id and key that the reply must carry. The method name and arguments go unused,
  // yet a wrong type in them still makes the call malformed.
  auto rec = decodeCall(text);
  if (!rec) {
    base::Logf("ruvi: malformed call from window {}: {}", windowID, rec.error().Message());
    return std::nullopt;
  }
  return encodeReply(rec->ID, rec->K, tsgen::Value{}, err);
}

}  // namespace ruvi
