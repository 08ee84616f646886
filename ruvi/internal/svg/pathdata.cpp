/*
 * Turns path data text into a path, one command with its numbers per round of the loop. Numbers
 * are read in full before the path is touched, so an error returns what was complete up to then.
 * cmd carries over to rounds without a letter, while prev and lastCtrl let the smooth curves S and
 * T continue the curve before them.
 */
#include <array>
#include <string_view>

#include "ruvi/internal/svg/path.hpp"

namespace ruvi::svg {

bool isCommand(char c) {
  return std::string_view("MmLlHhVvCcSsQqTtAaZz").find(c) != std::string_view::npos;
}

namespace {

char upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Reads n numbers, each after a separator.
template <size_t N>
bool readNumbers(scanner& sc, std::array<double, N>& out, size_t from, size_t n) {
  for (size_t i = from; i < from + n; i++) {
    sc.skipSep();
    const auto [v, ok] = sc.number();
    if (!ok) return false;
    // Writing from an offset lets an arc read three numbers, then its flags, then its end point
    // into one array.
    out[i] = v;
  }
  return true;
}

// An arc flag: one byte "0" or "1" after a separator.
bool readFlag(scanner& sc, bool& flag) {
  sc.skipSep();
  // Taking a single byte, not a number, lets "1110 0" split into flags 1 and 1 and the point (10,
  // 0).
  if (sc.eat('0')) flag = false;
  else if (sc.eat('1')) flag = true;
  else return false;
  return true;
}

}  // namespace

path parsePath(std::string_view text) {
  path p;
  scanner sc{text};
  char cmd = 0, prev = 0;
  point lastCtrl;
  for (;;) {
    sc.skipSpace();
    if (sc.done()) return p;
    if (isCommand(sc.peek())) {
      cmd = sc.peek();
      sc.pos++;
    } else if (cmd == 0 || cmd == 'Z' || cmd == 'z') {
      // Numbers with no command to repeat end the parse; a close takes none, so "Z 5 5" stops
      // here.
      return p;
    }
    const char up = upper(cmd);
    if (p.ops.empty() && up != 'M') return p;
    const point cur = p.cur;
    // Lower-case commands count from the current point, upper-case ones from the origin.
    const point base = cmd != up ? cur : point{};
    auto at = [&](double x, double y) { return point{base.x + x, base.y + y}; };
    std::array<double, 6> a{};
    switch (up) {
      case 'M':
        if (!readNumbers(sc, a, 0, 2)) return p;
        p.moveTo(at(a[0], a[1]));
        // Further pairs after a move are lines, relative or absolute as the move was.
        cmd = cmd == 'M' ? 'L' : 'l';
        break;
      case 'L':
        if (!readNumbers(sc, a, 0, 2)) return p;
        p.lineTo(at(a[0], a[1]));
        break;
      case 'H':
        if (!readNumbers(sc, a, 0, 1)) return p;
        p.lineTo({base.x + a[0], cur.y});
        // y comes from cur, not base, which is zero for an absolute H.
        break;
      case 'V':
        if (!readNumbers(sc, a, 0, 1)) return p;
        p.lineTo({cur.x, base.y + a[0]});
        break;
      case 'C':
        if (!readNumbers(sc, a, 0, 6)) return p;
        lastCtrl = at(a[2], a[3]);
        p.cubicTo(at(a[0], a[1]), lastCtrl, at(a[4], a[5]));
        break;
      case 'S': {
        if (!readNumbers(sc, a, 0, 4)) return p;
        // Mirrors the last handle through cur: handle (10, 10) at (10, 0) gives (10, -10). Without
        // a cubic before it, the handle falls on cur.
        const point c1 = prev == 'C' || prev == 'S'
                             ? point{2 * cur.x - lastCtrl.x, 2 * cur.y - lastCtrl.y}
                             : cur;
        lastCtrl = at(a[0], a[1]);
        p.cubicTo(c1, lastCtrl, at(a[2], a[3]));
        break;
      }
      case 'Q':
        if (!readNumbers(sc, a, 0, 4)) return p;
        lastCtrl = at(a[0], a[1]);
        p.quadTo(lastCtrl, at(a[2], a[3]));
        break;
      case 'T': {
        if (!readNumbers(sc, a, 0, 2)) return p;
        // The mirrored point is stored, so a run of T commands keeps reflecting from one to the
        // next.
        lastCtrl = prev == 'Q' || prev == 'T'
                       ? point{2 * cur.x - lastCtrl.x, 2 * cur.y - lastCtrl.y}
                       : cur;
        p.quadTo(lastCtrl, at(a[0], a[1]));
        break;
      }
      case 'A': {
        bool large = false, sweep = false;
        if (!readNumbers(sc, a, 0, 3) || !readFlag(sc, large) || !readFlag(sc, sweep) ||
            !readNumbers(sc, a, 3, 2)) {
          return p;
        }
        const point end = at(a[3], a[4]);
        p.arcTo(a[0], a[1], a[2], large, sweep, end.x, end.y);
        break;
      }
      case 'Z':
        p.close();
        break;
    }
    prev = up;
  }
}

}  // namespace ruvi::svg
