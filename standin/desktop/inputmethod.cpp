// The desktop's input method: a script of dead keys and of spellings with their
// candidates, and the one composition it keeps open between keys. The AppKit stand-in's
// input context asks it what each key-down does and carries the steps out on its client;
// the answers the client gave are recorded here for the tests to read.
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/utf8.hpp"
#include "standin/desktop/desktop.h"

namespace {

// Turns each key-down into a list of steps for the client: mark text, insert text or run a
// command. A key first settles a waiting dead key, else may start one, else goes to the spelling
// composition if the table has entries, and otherwise types plainly. The tables, the open
// composition and the records share one state under one mutex, and an open composition carries
// over from one key to the next. Tables are set up before the keys that rely on them, and a reset
// drops everything.
constexpr uint64_t kShift = 1u << 17, kControl = 1u << 18, kOption = 1u << 19, kCommand = 1u << 20;
// Only these four modifiers take part in finding a dead key; other bits in the flags are masked
// off both when it is stored and when it is looked up.
constexpr uint64_t kCompared = kShift | kControl | kOption | kCommand;

struct DeadKey {
  std::string mark;
  std::map<char32_t, std::string> combinations;
};

// At most one composition is open: a dead key starts only while spelling is empty, and the next
// key settles it before anything else is tried. pendingDead points into deadKeys, so a reset has
// to replace both together, as assigning a fresh Method does.
struct Method {
  std::map<std::pair<int64_t, uint64_t>, DeadKey> deadKeys;
  std::map<std::string, std::string> spellings;
  bool replaceMarked = false;
  const DeadKey* pendingDead = nullptr;  // a dead key waits for its base
  std::string spelling;                  // the open table composition
  std::deque<std::string> records;
};

std::mutex mu;
Method& M() {
  static auto* m = new Method;
  return *m;
}

// The selector a control or function character hands to the client.
const char* CommandFor(char32_t c) {
  switch (c) {
    case 0x0D:
    case 0x03:
      return "insertNewline:";
    case 0x09:
      return "insertTab:";
    case 0x19:
      return "insertBacktab:";
    case 0x08:
    case 0x7F:
      return "deleteBackward:";
    case 0x1B:
      return "cancelOperation:";
    case 0xF728:
      return "deleteForward:";
    case 0xF700:
      return "moveUp:";
    case 0xF701:
      return "moveDown:";
    case 0xF702:
      return "moveLeft:";
    case 0xF703:
      return "moveRight:";
    default:
      return "noop:";
  }
}

// The range from 0xF700 to 0xF8FF holds the function keys AppKit reports as characters, such as
// 0xF702 for the left arrow.
bool IsControl(char32_t c) { return c < 0x20 || c == 0x7F || (c >= 0xF700 && c <= 0xF8FF); }

struct Builder {
  std::vector<std::pair<zrd_im_step, std::string>> steps;
  void Add(int kind, std::string text, bool replace = false) {
    zrd_im_step s{};
    s.kind = kind;
    s.replace_marked = replace ? 1 : 0;
    // The selection counts UTF-16 units and sits at the end of the marked text: "ni" gives 2, an
    // emptied mark gives 0.
    if (kind == zrd_im_mark) s.selection[0] = base::utf8::ToUTF16(text).size();
    steps.emplace_back(s, std::move(text));
  }
  // Plain typing: the characters, or a command for a control or function key.
  void Type(const std::string& chars) {
    const std::u32string runes = base::utf8::Decode(chars);
    if (runes.empty()) return;
    // Only a lone control character becomes a command; a longer string is inserted whole, even
    // with a control character in it.
    if (runes.size() == 1 && IsControl(runes[0])) {
      Add(zrd_im_command, CommandFor(runes[0]));
    } else {
      Add(zrd_im_insert, chars);
    }
  }
};

// Adds a letter to the open spelling, or ends or edits it with another key. Typing n, i and Space
// with "ni" in the table gives mark "n", mark "ni", then insert of its candidate. The spelling is
// cleared with each insert, so the next letter starts afresh.
void Compose(Method& m, Builder& b, int64_t keycode, uint64_t flags, const std::string& chars) {
  const std::u32string runes = base::utf8::Decode(chars);
  const bool composing = !m.spelling.empty();
  // Shift is not excluded here, but an uppercase character falls outside a to z, so it commits an
  // open spelling like any other key.
  const bool letter = runes.size() == 1 && runes[0] >= U'a' && runes[0] <= U'z' &&
                      !(flags & (kControl | kOption | kCommand));
  const bool replace = m.replaceMarked;
  if (letter) {
    m.spelling += static_cast<char>(runes[0]);
    // The first letter has no marked range to replace yet, so the replace flag is set from the
    // second letter on.
    b.Add(zrd_im_mark, m.spelling, composing && replace);
    return;
  }
  if (!composing) {
    b.Type(chars);
    return;
  }
  switch (keycode) {
    case 49: {  // Space: the candidate
      const auto it = m.spellings.find(m.spelling);
      // A spelling without a candidate is inserted as typed.
      b.Add(zrd_im_insert, it == m.spellings.end() ? m.spelling : it->second, replace);
      m.spelling.clear();
      return;
    }
    case 36:
    case 76:  // Return: the spelling as typed
      b.Add(zrd_im_insert, m.spelling, replace);
      m.spelling.clear();
      return;
    case 53:  // Escape: nothing
      m.spelling.clear();
      b.Add(zrd_im_mark, "", replace);
      return;
    case 51:  // Backspace
      // The spelling cannot be empty here, since that case returned above. Removing its last
      // letter leaves an empty mark, which also closes the composition.
      m.spelling.pop_back();
      b.Add(zrd_im_mark, m.spelling, replace);
      return;
    default:  // anything else commits the spelling, then types
      b.Add(zrd_im_insert, m.spelling, replace);
      m.spelling.clear();
      b.Type(chars);
      return;
  }
}

thread_local std::vector<std::string> t_texts;
thread_local std::string t_record;

}  // namespace

extern "C" {

void zrd_im_reset(void) {
  std::lock_guard lk(mu);
  M() = Method{};
}

void zrd_im_dead_key(int64_t keycode, uint64_t flags, const char* mark, const char* combinations) {
  std::lock_guard lk(mu);
  DeadKey d;
  d.mark = mark ? mark : "";
  const std::u32string pairs = base::utf8::Decode(combinations ? combinations : "");
  for (std::size_t i = 0; i + 1 < pairs.size(); i += 2) {
    std::string out;
    base::utf8::Append(out, pairs[i + 1]);
    d.combinations[pairs[i]] = out;
  }
  M().deadKeys[{keycode, flags & kCompared}] = std::move(d);
}

void zrd_im_spelling(const char* spelling, const char* candidate) {
  std::lock_guard lk(mu);
  M().spellings[spelling ? spelling : ""] = candidate ? candidate : "";
}

void zrd_im_set_replace_marked(int on) {
  std::lock_guard lk(mu);
  M().replaceMarked = on != 0;
}

// Returns how many steps the key produced, which may exceed max; only the first max are written.
// Their text pointers stay valid until the next call on the same thread.
size_t zrd_im_key(int64_t keycode, uint64_t flags, const char* characters, zrd_im_step* steps, size_t max) {
  std::lock_guard lk(mu);
  Method& m = M();
  const std::string chars = characters ? characters : "";
  Builder b;
  if (m.pendingDead) {
    const DeadKey& d = *m.pendingDead;
    // Cleared before the key is judged, so a dead key affects exactly one following key, whatever
    // that key is.
    m.pendingDead = nullptr;
    const std::u32string runes = base::utf8::Decode(chars);
    if (runes.size() == 1 && d.combinations.contains(runes[0])) {
      b.Add(zrd_im_insert, d.combinations.at(runes[0]), m.replaceMarked);
    } else if (runes.size() == 1 && IsControl(runes[0])) {
      // A control key has no combination: the mark is inserted by itself first and the command
      // follows, so Tab gives two steps.
      b.Add(zrd_im_insert, d.mark, m.replaceMarked);
      b.Type(chars);
    } else {
      b.Add(zrd_im_insert, d.mark + chars, m.replaceMarked);
    }
  } else if (const auto it = m.deadKeys.find({keycode, flags & kCompared});
             it != m.deadKeys.end() && m.spelling.empty()) {
    m.pendingDead = &it->second;
    b.Add(zrd_im_mark, it->second.mark);
  } else if (!m.spellings.empty()) {
    Compose(m, b, keycode, flags, chars);
  } else {
    b.Type(chars);
  }
  t_texts.clear();
  // All texts are stored before any pointer is taken, because a growing vector moves its strings
  // and would leave earlier pointers dangling.
  for (const auto& s : b.steps) t_texts.push_back(s.second);
  const size_t n = std::min(max, b.steps.size());
  for (size_t i = 0; i < n; ++i) {
    steps[i] = b.steps[i].first;
    steps[i].text = t_texts[i].c_str();
  }
  return b.steps.size();
}

// Drops the open composition without producing a step; the tables, the replace setting and the
// records stay.
void zrd_im_discard(void) {
  std::lock_guard lk(mu);
  M().pendingDead = nullptr;
  M().spelling.clear();
}

int zrd_im_composing(void) {
  std::lock_guard lk(mu);
  return M().pendingDead || !M().spelling.empty() ? 1 : 0;
}

void zrd_im_record(const char* line) {
  std::lock_guard lk(mu);
  M().records.emplace_back(line ? line : "");
}

const char* zrd_im_recorded(size_t n) {
  std::lock_guard lk(mu);
  if (n >= M().records.size()) return nullptr;
  // Copied per thread, so the returned text outlives the lock and later changes to the records;
  // the next successful call on this thread overwrites it.
  t_record = M().records[n];
  return t_record.c_str();
}

}  // extern "C"
