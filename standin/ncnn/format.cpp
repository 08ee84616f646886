// Reading and writing layer lines, and the weight counts of the layer types.
#include <cmath>
#include <cstdio>
#include <sstream>

#include "standin/ncnn/layers.hpp"

namespace zrnn {

// Joins the sizes with commas: {2,3} gives "[2,3]" and an empty shape gives "[]".
std::string shapeText(const Shape& s) {
  std::string t = "[";
  for (size_t i = 0; i < s.size(); ++i) {
    if (i) t += ',';
    t += std::to_string(s[i]);
  }
  return t + "]";
}

// The default stands in only for an absent key; a key that is present with no value or several
// throws.
double LayerDesc::num(const std::string& key, double def) const {
  auto it = params.find(key);
  if (it == params.end()) return def;
  if (it->second.size() != 1) throw Error(name + ": " + key + " takes one value");
  return it->second[0];
}

int64_t LayerDesc::integer(const std::string& key, int64_t def) const {
  double v = num(key, static_cast<double>(def));
  // NaN fails the comparison with its floor, and infinity fails the size limit. The limit lies
  // just under 2^53, so an accepted value is exact in a double.
  if (v != std::floor(v) || std::fabs(v) > 9e15) throw Error(name + ": " + key + " is not an integer");
  return static_cast<int64_t>(v);
}

std::vector<int64_t> LayerDesc::ints(const std::string& key, std::vector<int64_t> def) const {
  auto it = params.find(key);
  if (it == params.end()) return def;
  std::vector<int64_t> r;
  for (double v : it->second) {
    // The bound stays below 2^63, about 9.22e18, which keeps the cast to int64_t defined.
    if (v != std::floor(v) || std::fabs(v) > 9e18) throw Error(name + ": " + key + " holds a non-integer");
    r.push_back(static_cast<int64_t>(v));
  }
  return r;
}

std::vector<float> LayerDesc::floats(const std::string& key) const {
  auto it = params.find(key);
  if (it == params.end()) return {};
  return {it->second.begin(), it->second.end()};
}

std::string formatLayer(const LayerDesc& s) {
  std::string line = s.type + " " + s.name + " " + std::to_string(s.inputs.size()) + " " +
                     std::to_string(s.outputs.size());
  for (auto& b : s.inputs) line += " " + b;
  for (auto& b : s.outputs) line += " " + b;
  char buf[40];
  for (auto& [k, vs] : s.params) {
    line += " " + k + "=";
    for (size_t i = 0; i < vs.size(); ++i) {
      // Seventeen significant digits bring a finite double back unchanged through strtod, and the
      // longest such text fits in buf.
      std::snprintf(buf, sizeof buf, "%.17g", vs[i]);
      if (i) line += ',';
      line += buf;
    }
  }
  return line;
}

LayerDesc parseLayer(const std::string& line) {
  std::istringstream in(line);
  LayerDesc s;
  long nin = -1, nout = -1;
  // The counts are bounded before they size the two vectors, so a negative or huge number cannot
  // reach resize.
  if (!(in >> s.type >> s.name >> nin >> nout) || nin < 0 || nout < 0 || nin > 64 || nout > 64)
    throw Error("malformed layer line: " + line);
  s.inputs.resize(static_cast<size_t>(nin));
  s.outputs.resize(static_cast<size_t>(nout));
  for (auto& b : s.inputs)
    if (!(in >> b)) throw Error("missing input blob: " + line);
  for (auto& b : s.outputs)
    if (!(in >> b)) throw Error("missing output blob: " + line);
  std::string kv;
  while (in >> kv) {
    auto eq = kv.find('=');
    // Only the first '=' splits, so "=3" is refused here and "a=b=1" fails below on the value
    // "b=1".
    if (eq == 0 || eq == std::string::npos) throw Error("malformed parameter '" + kv + "' in " + s.name);
    std::vector<double> vs;  // "key=" is an empty list
    std::string rest = kv.substr(eq + 1);
    size_t pos = 0;
    // For "3,5" pos goes from 0 to 2, and finding no second comma ends the loop. The test is <= so
    // that "3," reaches an empty last item and throws instead of passing as one value.
    while (!rest.empty() && pos <= rest.size()) {
      size_t comma = rest.find(',', pos);
      std::string item = rest.substr(pos, comma == std::string::npos ? std::string::npos : comma - pos);
      char* end = nullptr;
      double v = std::strtod(item.c_str(), &end);
      if (item.empty() || *end != '\0' || std::isnan(v))
        throw Error("malformed value '" + item + "' in " + s.name);
      vs.push_back(v);
      if (comma == std::string::npos) break;
      pos = comma + 1;
    }
    // A repeated key replaces the earlier list.
    s.params[kv.substr(0, eq)] = std::move(vs);
  }
  return s;
}

namespace {

int64_t checkedCount(const LayerDesc& s, const std::vector<int64_t>& dims) {
  int64_t n = 1;
  for (int64_t d : dims) {
    // Dimension and running product are both at most 2^31 before the multiplication, so it stays
    // within 2^62 and cannot overflow. An empty list counts 1, a zero dimension 0.
    if (d < 0 || d > (int64_t{1} << 31)) throw Error(s.name + ": bad weight dimension");
    n *= d;
    if (n > (int64_t{1} << 31)) throw Error(s.name + ": too many weights");
  }
  return n;
}

}  // namespace

size_t weightCount(const LayerDesc& s) {
  if (s.type == "Const") return static_cast<size_t>(checkedCount(s, s.ints("shape")));
  // A binary operation or product whose other operand is a constant holds it.
  if ((s.type == "BinaryOp" || s.type == "MatMul") && s.has("const_shape"))
    return static_cast<size_t>(checkedCount(s, s.ints("const_shape")));
  if (s.type == "Conv" || s.type == "Deconv") {
    int64_t out = s.integer("out", 0), in = s.integer("in", 0), group = s.integer("group", 1);
    auto k = s.ints("kernel");
    if (out <= 0 || in <= 0 || group <= 0 || k.size() != 2 || in % group || out % group)
      throw Error(s.name + ": bad convolution parameters");
    // Conv with out=64, in=32, group=1 and a 3×3 kernel needs 64×32×9 = 18432 weights, plus 64
    // with bias. Deconv swaps the two channel counts, but its bias still has one value per output
    // channel.
    int64_t w = s.type == "Conv" ? checkedCount(s, {out, in / group, k[0], k[1]})
                                 : checkedCount(s, {in, out / group, k[0], k[1]});
    return static_cast<size_t>(w + (s.integer("bias", 0) ? out : 0));
  }
  return 0;
}

}  // namespace zrnn
