// The desktop's input and output devices beyond their geometry: the keyboard (its
// layout, compiled with libxkbcommon from the system's keyboard data, and whether it is
// an ISO or ANSI keyboard) and each display's refresh rate and colour gamut.
#include <xkbcommon/xkbcommon.h>

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

#include "standin/desktop/desktop.h"

namespace {

struct Keyboard {
  std::string layout = "us";
  int iso = 0;
  xkb_context* ctx = nullptr;
  xkb_keymap* map = nullptr;
  xkb_state* state = nullptr;  // Num Lock on, as the platform's keypad always types digits
  void Drop() {
    if (state) xkb_state_unref(state);
    if (map) xkb_keymap_unref(map);
    state = nullptr;
    map = nullptr;
  }
};

struct DisplayDevice {
  double fps = 60;
  int p3 = 0;
};

std::mutex mu;
Keyboard& Kbd() {
  static auto* k = new Keyboard;
  return *k;
}
std::map<uint32_t, DisplayDevice>& Displays() {
  static auto* d = new std::map<uint32_t, DisplayDevice>;
  return *d;
}

// Compiles the layout on first use (caller holds mu); false when the data is missing.
bool Ready(Keyboard& k) {
  if (k.state) return true;
  if (!k.ctx) k.ctx = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  if (!k.ctx) return false;
  xkb_rule_names names{};
  names.rules = "evdev";
  names.model = k.iso ? "pc105" : "pc104";
  names.layout = k.layout.c_str();
  k.map = xkb_keymap_new_from_names(k.ctx, &names, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!k.map) return false;
  k.state = xkb_state_new(k.map);
  const xkb_mod_index_t num = xkb_keymap_mod_get_index(k.map, XKB_MOD_NAME_NUM);
  if (num != XKB_MOD_INVALID) xkb_state_update_mask(k.state, 0, 0, 1u << num, 0, 0, 0);
  return true;
}

// The platform's virtual key code to the Linux input code of the key at that place.
int InputCode(int64_t mac, int iso) {
  switch (mac) {
    case 10: return iso ? 41 : 86;  // ISO: the key left of 1; ANSI has none (the extra ISO key)
    case 50: return iso ? 86 : 41;  // ISO: beside left Shift; ANSI: left of 1
    default: break;
  }
  static const std::map<int64_t, int> codes = {
      {0, 30},   {1, 31},   {2, 32},   {3, 33},   {4, 35},   {5, 34},   {6, 44},   {7, 45},   {8, 46},
      {9, 47},   {11, 48},  {12, 16},  {13, 17},  {14, 18},  {15, 19},  {16, 21},  {17, 20},  {18, 2},
      {19, 3},   {20, 4},   {21, 5},   {22, 7},   {23, 6},   {24, 13},  {25, 10},  {26, 8},   {27, 12},
      {28, 9},   {29, 11},  {30, 27},  {31, 24},  {32, 22},  {33, 26},  {34, 23},  {35, 25},  {36, 28},
      {37, 38},  {38, 36},  {39, 40},  {40, 37},  {41, 39},  {42, 43},  {43, 51},  {44, 53},  {45, 49},
      {46, 50},  {47, 52},  {48, 15},  {49, 57},  {53, 1},   {65, 83},  {67, 55},  {69, 78},  {75, 98},
      {76, 96},  {78, 74},  {81, 117}, {82, 82},  {83, 79},  {84, 80},  {85, 81},  {86, 75},  {87, 76},
      {88, 77},  {89, 71},  {91, 72},  {92, 73}};
  const auto it = codes.find(mac);
  return it == codes.end() ? 0 : it->second;
}

// The platform's characters for keys that type none of their own: its private-use
// function-key characters, and Delete as DEL.
unsigned FunctionCharacter(int64_t mac) {
  static const std::map<int64_t, unsigned> chars = {
      {51, 0x7F},    {126, 0xF700}, {125, 0xF701}, {123, 0xF702}, {124, 0xF703}, {122, 0xF704}, {120, 0xF705},
      {99, 0xF706},  {118, 0xF707}, {96, 0xF708},  {97, 0xF709},  {98, 0xF70A},  {100, 0xF70B}, {101, 0xF70C},
      {109, 0xF70D}, {103, 0xF70E}, {111, 0xF70F}, {114, 0xF746}, {115, 0xF729}, {119, 0xF72B}, {116, 0xF72C},
      {121, 0xF72D}, {117, 0xF728}};
  const auto it = chars.find(mac);
  return it == chars.end() ? 0 : it->second;
}

void PutUTF8(unsigned c, char* out, size_t size) {
  char buf[5] = {};
  if (c < 0x80) {
    buf[0] = static_cast<char>(c);
  } else if (c < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (c >> 6));
    buf[1] = static_cast<char>(0x80 | (c & 0x3F));
  } else {
    buf[0] = static_cast<char>(0xE0 | (c >> 12));
    buf[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    buf[2] = static_cast<char>(0x80 | (c & 0x3F));
  }
  std::snprintf(out, size, "%s", buf);
}

}  // namespace

extern "C" {

void zrd_set_keyboard(const char* layout, int iso) {
  std::lock_guard lk(mu);
  Keyboard& k = Kbd();
  k.layout = layout && *layout ? layout : "us";
  k.iso = iso ? 1 : 0;
  k.Drop();
}

int zrd_keyboard_iso(void) {
  std::lock_guard lk(mu);
  return Kbd().iso;
}

int zrd_key_text(int64_t keycode, int shift, char* out, size_t size) {
  if (!out || size == 0) return -1;
  out[0] = 0;
  if (const unsigned fc = FunctionCharacter(keycode)) {
    PutUTF8(fc, out, size);
    return 0;
  }
  std::lock_guard lk(mu);
  Keyboard& k = Kbd();
  const int code = InputCode(keycode, k.iso);
  if (code == 0 || !Ready(k)) return code == 0 ? 0 : -1;
  const xkb_keycode_t key = static_cast<xkb_keycode_t>(code + 8);
  const xkb_mod_index_t shiftIndex = xkb_keymap_mod_get_index(k.map, XKB_MOD_NAME_SHIFT);
  const xkb_mod_index_t num = xkb_keymap_mod_get_index(k.map, XKB_MOD_NAME_NUM);
  const xkb_mod_mask_t locked = num == XKB_MOD_INVALID ? 0 : 1u << num;
  const xkb_mod_mask_t depressed = shift && shiftIndex != XKB_MOD_INVALID ? 1u << shiftIndex : 0;
  xkb_state_update_mask(k.state, depressed, 0, locked, 0, 0, 0);
  xkb_state_key_get_utf8(k.state, key, out, size);
  xkb_state_update_mask(k.state, 0, 0, locked, 0, 0, 0);
  return 0;
}

int zrd_set_display_device(uint32_t id, double refresh, int p3) {
  double b[4];
  if (!zrd_display_bounds(id, b)) return -1;
  std::lock_guard lk(mu);
  Displays()[id] = {refresh, p3 ? 1 : 0};
  return 0;
}

int zrd_display_device(uint32_t id, double* refresh, int* p3) {
  double b[4];
  if (!zrd_display_bounds(id, b)) return 0;
  std::lock_guard lk(mu);
  const auto it = Displays().find(id);
  const DisplayDevice d = it == Displays().end() ? DisplayDevice{} : it->second;
  if (refresh) *refresh = d.fps;
  if (p3) *p3 = d.p3;
  return 1;
}

}  // extern "C"
