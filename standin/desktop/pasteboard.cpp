// The desktop's pasteboards (the general one and the drag pasteboard): each one list of
// items shared by every application. A type is either bytes or a promise of the
// application that wrote it; reading a promised type asks that application (through its
// hooks, never under the lock) and keeps what it set.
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
};

// The writers' hooks, shared by both pasteboards (a promise names its item).
struct Hooks {
  std::mutex mu;
  zrd_pasteboard_provide_fn provide = nullptr;
  zrd_pasteboard_finished_fn finished = nullptr;
};
Hooks& H() {
  static auto* h = new Hooks;
  return *h;
}

Board& B(int board = zrd_board_general) {
  static auto* boards = new Board[2];
  return boards[board == zrd_board_drag ? 1 : 0];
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
  std::lock_guard lk(H().mu);
  H().provide = provide;
  H().finished = finished;
}

int64_t zrd_pasteboard_change_count(void) { return zrd_board_change_count(zrd_board_general); }
int64_t zrd_pasteboard_clear(void) { return zrd_board_clear(zrd_board_general); }
size_t zrd_pasteboard_add_item(void) { return zrd_board_add_item(zrd_board_general); }
int zrd_pasteboard_set_data(size_t item, const char* type, const void* bytes, size_t length) {
  return zrd_board_set_data(zrd_board_general, item, type, bytes, length);
}
int zrd_pasteboard_promise(size_t item, const char* type, uintptr_t promise) {
  return zrd_board_promise(zrd_board_general, item, type, promise);
}
size_t zrd_pasteboard_item_count(void) { return zrd_board_item_count(zrd_board_general); }
const char* zrd_pasteboard_type(size_t item, size_t n) { return zrd_board_type(zrd_board_general, item, n); }
int zrd_pasteboard_data(size_t item, const char* type, const uint8_t** bytes, size_t* length) {
  return zrd_board_data(zrd_board_general, item, type, bytes, length);
}

int64_t zrd_board_change_count(int board) {
  std::lock_guard lk(B(board).mu);
  return B(board).change;
}

int64_t zrd_board_clear(int board) {
  Board& b = B(board);
  std::vector<uintptr_t> promises;
  zrd_pasteboard_finished_fn finished;
  int64_t change;
  {
    std::lock_guard hk(H().mu);
    finished = H().finished;
  }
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
  }
  if (finished && !promises.empty()) finished(promises.data(), promises.size());
  return change;
}

size_t zrd_board_add_item(int board) {
  std::lock_guard lk(B(board).mu);
  B(board).items.emplace_back();
  return B(board).items.size() - 1;
}

int zrd_board_set_data(int board, size_t item, const char* type, const void* bytes, size_t length) {
  std::lock_guard lk(B(board).mu);
  Type* t = entry(B(board), item, type);
  if (!t || (!bytes && length)) return 0;
  t->bytes.emplace(static_cast<const char*>(bytes), bytes ? length : 0);
  return 1;  // a provided promise stays the writer's until the contents go
}

int zrd_board_promise(int board, size_t item, const char* type, uintptr_t promise) {
  std::lock_guard lk(B(board).mu);
  Type* t = entry(B(board), item, type);
  if (!t || !promise) return 0;
  t->bytes.reset();
  t->promise = promise;
  return 1;
}

size_t zrd_board_item_count(int board) {
  std::lock_guard lk(B(board).mu);
  return B(board).items.size();
}

const char* zrd_board_type(int board, size_t item, size_t n) {
  Board& b = B(board);
  std::lock_guard lk(b.mu);
  if (item >= b.items.size() || n >= b.items[item].types.size()) return nullptr;
  answer = b.items[item].types[n].name;
  return answer.c_str();
}

int zrd_board_data(int board, size_t item, const char* type, const uint8_t** bytes, size_t* length) {
  Board& b = B(board);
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
    change = b.change;
  }
  {
    std::lock_guard hk(H().mu);
    provide = H().provide;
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
