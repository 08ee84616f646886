// The desktop's user settings: preferred languages and region, Launch Services' default
// URL-scheme handlers, and the login item of the main-application service.
#include <cctype>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "standin/desktop/desktop.h"

namespace {

// Holds the user's settings in one mutex-guarded record that plain setters write and getters read
// back. Optional fields keep "not set" apart from an empty value. Text results pass through a
// per-thread string, so a returned pointer lasts only until the same thread's next text answer.
// The two request calls differ from the setters: they are counted, and a scripted refusal can make
// them fail.
struct User {
  std::mutex mu;
  std::optional<std::vector<std::string>> languages;
  std::optional<std::string> region;
  int firstWeekday = 0;
  std::map<std::string, std::string> handlers;  // by scheme, ASCII lower case
  int32_t handlerRefusal = 0;
  int handlerRequests = 0;
  int loginStatus = 0;
  int requiresApproval = 0;
  std::optional<std::string> loginRefusal;
  int loginRequests = 0;
};
User& U() {
  // Allocated once and never freed, so calls made while the process exits still find it.
  static auto* u = new User;
  return *u;
}
thread_local std::string answer;

// URL schemes are ASCII and compared without case.
std::string SchemeKey(const char* scheme) {
  // A null scheme becomes the empty key. The cast below matters because tolower is undefined for
  // negative char values.
  std::string s = scheme ? scheme : "";
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Called with the lock held, since s usually refers into the shared record; the copy is what
// outlives the lock.
const char* Answer(const std::string& s) {
  answer = s;
  return answer.c_str();
}

}  // namespace

extern "C" {

void zrd_user_reset(void) {
  User& u = U();
  std::lock_guard lk(u.mu);
  u.languages.reset();
  u.region.reset();
  u.firstWeekday = 0;
  u.handlers.clear();
  u.handlerRefusal = 0;
  u.handlerRequests = 0;
  u.loginStatus = 0;
  u.requiresApproval = 0;
  u.loginRefusal.reset();
  u.loginRequests = 0;
}

void zrd_set_languages(const char* const* languages, size_t count) {
  std::lock_guard lk(U().mu);
  if (!languages) {
    U().languages.reset();
    return;
  }
  // A count of 0 stores an empty list, which zrd_languages_set still reports as set; only a null
  // pointer unsets it.
  U().languages.emplace(languages, languages + count);
}

int zrd_languages_set(void) {
  std::lock_guard lk(U().mu);
  return U().languages ? 1 : 0;
}

const char* zrd_language(size_t n) {
  std::lock_guard lk(U().mu);
  if (!U().languages || n >= U().languages->size()) return nullptr;
  return Answer((*U().languages)[n]);
}

void zrd_set_region(const char* locale) {
  std::lock_guard lk(U().mu);
  if (locale) U().region = locale;
  else U().region.reset();
}

const char* zrd_region(void) {
  std::lock_guard lk(U().mu);
  return U().region ? Answer(*U().region) : nullptr;
}

void zrd_set_first_weekday(int weekday) {
  std::lock_guard lk(U().mu);
  U().firstWeekday = weekday;
}

int zrd_first_weekday(void) {
  std::lock_guard lk(U().mu);
  return U().firstWeekday;
}

void zrd_set_default_handler(const char* scheme, const char* bundle_id) {
  std::lock_guard lk(U().mu);
  if (bundle_id) U().handlers[SchemeKey(scheme)] = bundle_id;
  else U().handlers.erase(SchemeKey(scheme));
}

const char* zrd_default_handler(const char* scheme) {
  std::lock_guard lk(U().mu);
  auto it = U().handlers.find(SchemeKey(scheme));
  return it == U().handlers.end() ? nullptr : Answer(it->second);
}

void zrd_refuse_handler_requests(int32_t status) {
  std::lock_guard lk(U().mu);
  U().handlerRefusal = status;
}

int32_t zrd_request_default_handler(const char* scheme, const char* bundle_id) {
  std::lock_guard lk(U().mu);
  // Counted before any check, so refused and malformed requests show up in the total too.
  ++U().handlerRequests;
  // The scripted status wins over the argument check, and either failure leaves the stored handler
  // as it was.
  if (U().handlerRefusal != 0) return U().handlerRefusal;
  if (!scheme || !*scheme || !bundle_id || !*bundle_id) return -50;  // paramErr
  U().handlers[SchemeKey(scheme)] = bundle_id;
  return 0;
}

int zrd_handler_requests(void) {
  std::lock_guard lk(U().mu);
  return U().handlerRequests;
}

void zrd_set_login_item_status(int status) {
  std::lock_guard lk(U().mu);
  U().loginStatus = status;
}

int zrd_login_item_status(void) {
  std::lock_guard lk(U().mu);
  return U().loginStatus;
}

void zrd_script_login_item(int requires_approval, const char* refusal) {
  std::lock_guard lk(U().mu);
  U().requiresApproval = requires_approval;
  if (refusal) U().loginRefusal = refusal;
  else U().loginRefusal.reset();
}

int zrd_login_item_request(int enable, const char** refusal) {
  std::lock_guard lk(U().mu);
  ++U().loginRequests;
  if (U().loginRefusal) {
    // A refusal leaves loginStatus untouched; refusal is written only on this path.
    if (refusal) *refusal = Answer(*U().loginRefusal);
    return 0;
  }
  // Enabling gives 1, or 2 when approval is required; disabling gives 0 whatever the approval
  // setting.
  U().loginStatus = enable ? (U().requiresApproval ? 2 : 1) : 0;
  return 1;
}

int zrd_login_item_requests(void) {
  std::lock_guard lk(U().mu);
  return U().loginRequests;
}

}  // extern "C"
