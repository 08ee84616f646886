// The desktop's general pasteboard: one list of items shared by every application.
// A type is either bytes or a promise of the application that wrote it; reading a
// promised type asks that application (through its hooks, never under the lock) and
// keeps what it set.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "standin/desktop/desktop.h"

namespace {

struct Type {
  std::string name;
  std::optional<std::string> bytes;  // none: promised
  uintptr_t promise = 0;             // the writer's promise, also once provided
};

struct Item {
  std::vector<Type> types;
};

struct Board {
  std::mutex mu;
  int64_t change = 0;
  std::vector<Item> items;
  int refusals = 0;
  bool changeOnRead = false;
  zrd_pasteboard_provide_fn provide = nullptr;
  zrd_pasteboard_finished_fn finished = nullptr;
};

Board& B() {
  static auto* b = new Board;
  return *b;
}

thread_local std::string answer;  // answers stay valid until the thread's next one

Type* find(Board& b, size_t item, std::string_view type) {
  if (item >= b.items.size()) return nullptr;
  for (Type& t : b.items[item].types) {
    if (t.name == type) return &t;
  }
  return nullptr;
}

// Adds the type to the item (at its end) or gives the existing one.
Type* entry(Board& b, size_t item, const char* type) {
  if (item >= b.items.size() || !type || !*type) return nullptr;
  if (Type* t = find(b, item, type)) return t;
  b.items[item].types.push_back({type, std::nullopt, 0});
  return &b.items[item].types.back();
}

}  // namespace

extern "C" {

void zrd_pasteboard_set_hooks(zrd_pasteboard_provide_fn provide, zrd_pasteboard_finished_fn finished) {
  std::lock_guard lk(B().mu);
  B().provide = provide;
  B().finished = finished;
}

int64_t zrd_pasteboard_change_count(void) {
  std::lock_guard lk(B().mu);
  return B().change;
}

int64_t zrd_pasteboard_clear(void) {
  Board& b = B();
  std::vector<uintptr_t> promises;
  zrd_pasteboard_finished_fn finished;
  int64_t change;
  {
    std::lock_guard lk(b.mu);
    for (const Item& it : b.items) {
      for (const Type& t : it.types) {
        if (t.promise && std::find(promises.begin(), promises.end(), t.promise) == promises.end()) {
          promises.push_back(t.promise);
        }
      }
    }
    b.items.clear();
    change = ++b.change;
    finished = b.finished;
  }
  if (finished && !promises.empty()) finished(promises.data(), promises.size());
  return change;
}

size_t zrd_pasteboard_add_item(void) {
  std::lock_guard lk(B().mu);
  B().items.emplace_back();
  return B().items.size() - 1;
}

int zrd_pasteboard_set_data(size_t item, const char* type, const void* bytes, size_t length) {
  std::lock_guard lk(B().mu);
  Type* t = entry(B(), item, type);
  if (!t || (!bytes && length)) return 0;
  t->bytes.emplace(static_cast<const char*>(bytes), bytes ? length : 0);
  return 1;  // a provided promise stays the writer's until the contents go
}

int zrd_pasteboard_promise(size_t item, const char* type, uintptr_t promise) {
  std::lock_guard lk(B().mu);
  Type* t = entry(B(), item, type);
  if (!t || !promise) return 0;
  t->bytes.reset();
  t->promise = promise;
  return 1;
}

size_t zrd_pasteboard_item_count(void) {
  std::lock_guard lk(B().mu);
  return B().items.size();
}

const char* zrd_pasteboard_type(size_t item, size_t n) {
  std::lock_guard lk(B().mu);
  if (item >= B().items.size() || n >= B().items[item].types.size()) return nullptr;
  answer = B().items[item].types[n].name;
  return answer.c_str();
}

int zrd_pasteboard_data(size_t item, const char* type, const uint8_t** bytes, size_t* length) {
  Board& b = B();
  uintptr_t promise = 0;
  zrd_pasteboard_provide_fn provide = nullptr;
  int64_t change = 0;
  {
    std::lock_guard lk(b.mu);
    Type* t = type ? find(b, item, type) : nullptr;
    if (!t) return 0;
    if (t->bytes) {
      answer = *t->bytes;
      *bytes = reinterpret_cast<const uint8_t*>(answer.data());
      *length = answer.size();
      return 1;
    }
    promise = t->promise;
    provide = b.provide;
    change = b.change;
  }
  // The writer produces the type (it sets the data itself), without the lock held.
  if (!provide || !provide(promise, item, type)) return 0;
  std::lock_guard lk(b.mu);
  Type* t = b.change == change ? find(b, item, type) : nullptr;
  if (!t || !t->bytes) return 0;
  answer = *t->bytes;
  *bytes = reinterpret_cast<const uint8_t*>(answer.data());
  *length = answer.size();
  return 1;
}

void zrd_pasteboard_refuse_writes(int count) {
  std::lock_guard lk(B().mu);
  B().refusals = count < 0 ? 0 : count;
}

int zrd_pasteboard_take_refusal(void) {
  std::lock_guard lk(B().mu);
  if (B().refusals == 0) return 0;
  --B().refusals;
  return 1;
}

void zrd_pasteboard_change_during_next_read(void) {
  std::lock_guard lk(B().mu);
  B().changeOnRead = true;
}

void zrd_pasteboard_note_read(void) {
  std::lock_guard lk(B().mu);
  if (!B().changeOnRead) return;
  B().changeOnRead = false;
  ++B().change;  // another application wrote the same contents again
}

}  // extern "C"
