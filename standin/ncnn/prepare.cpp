// ocr_prepare: converts the text detection and recognition networks from ONNX into
// the engine's own files, and the character list into dict.json.
//
//   ocr_prepare <det.onnx> <rec.onnx> <keys.txt> <output folder>
//
// writes det.param, det.bin, rec.param, rec.bin and dict.json. Constant subgraphs
// are evaluated here with the engine's own layers; batch normalisation and the
// per-channel or scalar affine steps that follow a convolution are folded into its
// weights, a following ReLU or hard-swish into its activation. The graph's input is
// renamed "in0" and its output "out0". Each written network is loaded back and run
// once on a small input before the program reports success.
#include <onnx/onnx_pb.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "standin/ncnn/graph.hpp"

namespace fs = std::filesystem;
using zrnn::Error;
using zrnn::LayerDesc;
using zrnn::Shape;
using zrnn::Tensor;

namespace {

// Reads a constant of the model into a float tensor. ONNX keeps the values either as raw bytes or
// in a list for the type; both must give exactly as many values as the shape asks for.
Tensor fromProto(const onnx::TensorProto& t) {
  Shape shape(t.dims().begin(), t.dims().end());
  size_t n = static_cast<size_t>(zrnn::numel(shape));
  std::vector<float> v;
  v.reserve(n);
  const std::string& raw = t.raw_data();
  // The argument serves only to choose T. The bytes are copied out with memcpy because a string's
  // data need not be aligned for T.
  auto rawAs = [&]<class T>(T) {
    if (raw.size() != n * sizeof(T)) throw Error("constant " + t.name() + " has the wrong size");
    for (size_t i = 0; i < n; ++i) {
      T x;
      std::memcpy(&x, raw.data() + i * sizeof(T), sizeof(T));
      // Integer values stand for sizes and indices; "to the end" markers beyond
      // the float range are clamped to a value every axis is shorter than.
      if constexpr (std::is_integral_v<T>) x = std::clamp<T>(x, T(-(1 << 30)), T(1 << 30));
      v.push_back(static_cast<float>(x));
    }
  };
  switch (t.data_type()) {
    case onnx::TensorProto::FLOAT:
      if (!raw.empty()) rawAs(float{});
      else v.assign(t.float_data().begin(), t.float_data().end());
      break;
    case onnx::TensorProto::DOUBLE:
      if (!raw.empty()) rawAs(double{});
      else v.assign(t.double_data().begin(), t.double_data().end());
      break;
    case onnx::TensorProto::INT32:
      if (!raw.empty()) rawAs(int32_t{});
      else v.assign(t.int32_data().begin(), t.int32_data().end());
      break;
    case onnx::TensorProto::INT64:
      if (!raw.empty()) rawAs(int64_t{});
      else
        for (int64_t x : t.int64_data()) v.push_back(static_cast<float>(std::clamp<int64_t>(x, -(1 << 30), 1 << 30)));
      break;
    default:
      throw Error("constant " + t.name() + " has unsupported type " + std::to_string(t.data_type()));
  }
  if (v.size() != n) throw Error("constant " + t.name() + " has the wrong size");
  return Tensor(shape, std::move(v));
}

// Attributes of a node by name, with a default for absent ones. The pointers lead into the node,
// which must outlive this.
struct Attrs {
  std::map<std::string, const onnx::AttributeProto*> a;
  explicit Attrs(const onnx::NodeProto& n) {
    for (auto& x : n.attribute()) a[x.name()] = &x;
  }
  bool has(const std::string& k) const { return a.contains(k); }
  int64_t i(const std::string& k, int64_t def) const { return has(k) ? a.at(k)->i() : def; }
  float f(const std::string& k, float def) const { return has(k) ? a.at(k)->f() : def; }
  std::string s(const std::string& k, const std::string& def) const { return has(k) ? a.at(k)->s() : def; }
  std::vector<double> ints(const std::string& k, std::vector<double> def) const {
    if (!has(k)) return def;
    return {a.at(k)->ints().begin(), a.at(k)->ints().end()};
  }
};

// Replaces whitespace, '=' and ',' in a name: "conv 1,out" becomes "conv_1_out". Blob names must
// pass through here wherever they are written or looked up, or producer and reader would no longer
// match.
std::string clean(std::string name) {
  for (char& c : name)
    if (std::isspace(static_cast<unsigned char>(c)) || c == '=' || c == ',') c = '_';
  return name;
}

// A node reduced to what conversion needs; fusions build synthetic ones.
struct Node {
  std::string op, name;
  std::vector<std::string> in, out;
  const onnx::NodeProto* proto = nullptr;
};

// Turns an ONNX graph into a list of layers. run() gathers constants and nodes, fuses hard-swish
// chains and counts the readers of each value; convert() then takes the nodes in order and folds,
// evaluates, aliases or emits them, and finish() prunes the result. The maps are filled along the
// way and not reset, so a converter serves for one run().
class Converter {
 public:
  Converter(const onnx::ModelProto& m) : model_(m) {}

  std::vector<LayerDesc> run() {
    auto& g = model_.graph();
    if (g.input_size() < 1 || g.output_size() != 1) throw Error("expected one input and one output");
    for (auto& t : g.initializer()) consts_[t.name()] = fromProto(t);
    // Some models list their initializers among the inputs too, so the real input is the one
    // without an initializer.
    std::set<std::string> inits;
    for (auto& t : g.initializer()) inits.insert(t.name());
    std::string input;
    for (auto& i : g.input())
      if (!inits.contains(i.name())) input = i.name();
    if (input.empty()) throw Error("the graph has no input");
    output_ = g.output(0).name();
    alias_[input] = "in0";
    LayerDesc in{.type = "Input", .name = "in0", .outputs = {"in0"}};
    emit(std::move(in));

    std::vector<Node> nodes;
    for (auto& n : g.node()) {
      if (n.op_type() == "Constant") {
        if (n.attribute_size() != 1 || n.attribute(0).name() != "value")
          throw Error("constant " + n.name() + " holds no tensor value");
        consts_[n.output(0)] = fromProto(n.attribute(0).t());
        continue;
      }
      nodes.push_back({n.op_type(), n.name(), {n.input().begin(), n.input().end()}, {n.output().begin(), n.output().end()}, &n});
    }
    // Needs the constants 3 and 6 from above, and must come before the counting: x of a hard-swish
    // chain is read by Add and Mul, but after fusion by one node, which lets foldableConv() accept
    // the convolution before it.
    fuseHardSwish(nodes);
    for (auto& n : nodes)
      for (auto& i : n.in) ++uses_[i];
    // The graph's output counts as a reader, so a convolution whose result is also the output is
    // not folded with the node that reads it.
    ++uses_[output_];
    for (auto& n : nodes) convert(n);
    return finish();
  }

 private:
  bool isConst(const std::string& v) const { return consts_.contains(v); }
  bool scalarConst(const std::string& v, float value) const {
    auto it = consts_.find(v);
    return it != consts_.end() && it->second.size() == 1 && it->second.data[0] == value;
  }
  std::string blob(const std::string& v) const {
    auto it = alias_.find(v);
    return it == alias_.end() ? clean(v) : it->second;
  }

  // Bounds as inputs (opset 11 on) or as attributes (before).
  bool clipsTo(const Node& clip, float lo, float hi) const {
    if (clip.in.size() == 3) return scalarConst(clip.in[1], lo) && scalarConst(clip.in[2], hi);
    if (clip.in.size() != 1 || !clip.proto) return false;
    Attrs a(*clip.proto);
    // Both bounds must be present, since a missing one would otherwise be read as 0 and could pass
    // for the lower bound.
    return a.has("min") && a.has("max") && a.f("min", 0) == lo && a.f("max", 0) == hi;
  }

  // x + 3 → clip(0, 6) → x × that → ÷ 6, with every intermediate used once.
  void fuseHardSwish(std::vector<Node>& nodes) {
    std::unordered_map<std::string, int> uses, prod;
    for (size_t i = 0; i < nodes.size(); ++i) {
      for (auto& v : nodes[i].in) ++uses[v];
      for (auto& v : nodes[i].out) prod[v] = static_cast<int>(i);
    }
    ++uses[model_.graph().output(0).name()];
    std::vector<bool> drop(nodes.size());
    // Null for the graph's input, for constants and for nodes a fusion already took.
    auto producer = [&](const std::string& v) -> Node* {
      auto it = prod.find(v);
      return it == prod.end() || drop[it->second] ? nullptr : &nodes[it->second];
    };
    // The search starts at the division, the last node of the chain, and the fused node takes its
    // place, so the order of the nodes holds. For x = 1 the chain gives 4, 4, 4 and 4 / 6 = 0.67.
    for (auto& div : nodes) {
      if (div.op != "Div" || div.in.size() != 2 || !scalarConst(div.in[1], 6.f)) continue;
      Node* mul = producer(div.in[0]);
      if (!mul || mul->op != "Mul" || uses[mul->out[0]] != 1) continue;
      for (int k = 0; k < 2; ++k) {
        Node* clip = producer(mul->in[k]);
        const std::string& x = mul->in[1 - k];
        if (!clip || clip->op != "Clip" || uses[clip->out[0]] != 1 || !clipsTo(*clip, 0.f, 6.f)) continue;
        Node* add = producer(clip->in[0]);
        if (!add || add->op != "Add" || uses[add->out[0]] != 1 || add->in.size() != 2) continue;
        // The other factor must be the very value that went into the addition; with a different
        // one this is no hard-swish.
        if (!((add->in[0] == x && scalarConst(add->in[1], 3.f)) || (add->in[1] == x && scalarConst(add->in[0], 3.f))))
          continue;
        drop[add - nodes.data()] = drop[clip - nodes.data()] = drop[mul - nodes.data()] = true;
        div = Node{"HardSwish", div.name, {x}, div.out, nullptr};
        break;
      }
    }
    std::vector<Node> kept;
    for (size_t i = 0; i < nodes.size(); ++i)
      if (!drop[i]) kept.push_back(std::move(nodes[i]));
    nodes = std::move(kept);
  }

  // Readers find a layer through producer_ by index, as pointers into layers_ would not survive
  // its growth.
  void emit(LayerDesc s) {
    for (auto& o : s.outputs) producer_[o] = static_cast<int>(layers_.size());
    layers_.push_back(std::move(s));
  }

  // The blob of a value, emitting a Const layer for a constant on first use.
  std::string operand(const std::string& v) {
    // Constants become layers only when a layer reads them as a blob. The Const layer is emitted
    // before its first reader, because convert() gathers the inputs before it emits the layer
    // itself.
    if (isConst(v) && !constEmitted_.contains(v)) {
      constEmitted_.insert(v);
      const Tensor& t = consts_[v];
      LayerDesc s{.type = "Const", .name = clean(v), .outputs = {clean(v)}};
      s.params["shape"] = std::vector<double>(t.shape.begin(), t.shape.end());
      s.weights.assign(t.data.begin(), t.data.end());
      emit(std::move(s));
    }
    return blob(v);
  }

  // Callers hold several of these references at a time and add constants meanwhile; an
  // unordered_map keeps references to its values valid when it grows.
  const Tensor& constant(const Node& n, size_t i) {
    if (i >= n.in.size() || !isConst(n.in[i])) throw Error(n.name + ": input " + std::to_string(i) + " must be constant");
    return consts_[n.in[i]];
  }

  // The convolution producing value v when only the node at hand reads v.
  LayerDesc* foldableConv(const std::string& v) {
    if (uses_[v] != 1 || isConst(v)) return nullptr;
    auto it = producer_.find(blob(v));
    if (it == producer_.end()) return nullptr;
    LayerDesc& l = layers_[it->second];
    // A convolution that already has an activation takes nothing more: its weights act before the
    // activation, so a scale that comes after it cannot move into them.
    if ((l.type != "Conv" && l.type != "Deconv") || l.integer("act", 0) != 0 || l.outputs[0] != blob(v)) return nullptr;
    return &l;
  }

  // Scales output channel co of a convolution's weights by s[co] and maps its bias
  // b to b × s[co] + t[co].
  static void affine(LayerDesc& l, const std::vector<float>& s, const std::vector<float>& t) {
    int64_t out = l.integer("out", 0), in = l.integer("in", 0), g = l.integer("group", 1);
    auto k = l.ints("kernel");
    int64_t kk = k[0] * k[1];
    // Without a bias the shift would have nowhere to go, so zeros are appended first. The bias is
    // the last part of the weights, one value per output channel.
    if (!l.integer("bias", 0)) {
      l.weights.resize(l.weights.size() + static_cast<size_t>(out), 0.f);
      l.params["bias"] = {1};
    }
    float* w = l.weights.data();
    float* b = w + l.weights.size() - out;
    auto sc = [&](int64_t co) { return s.size() == 1 ? s[0] : s[co]; };
    auto sh = [&](int64_t co) { return t.size() == 1 ? t[0] : t[co]; };
    if (l.type == "Conv") {
      // The weights are laid out [out][in / g][kh][kw], so each output channel is one run: in 4,
      // group 2 and a 3 × 3 kernel give 2 × 9 = 18 values.
      int64_t per = (in / g) * kk;
      for (int64_t co = 0; co < out; ++co)
        for (int64_t i = 0; i < per; ++i) w[co * per + i] *= sc(co);
    } else {  // [in][out / g][kh][kw]
      int64_t og = out / g, ig = in / g;
      for (int64_t ci = 0; ci < in; ++ci)
        for (int64_t j = 0; j < og; ++j) {
          // The group of input ci decides which outputs it feeds. With in 4, out 6 and g 2, ci 3
          // and j 1 give (3 / 2) * 3 + 1 = 4.
          int64_t co = (ci / ig) * og + j;
          for (int64_t i = 0; i < kk; ++i) w[(ci * og + j) * kk + i] *= sc(co);
        }
    }
    // (w x + b) s + t equals (w s) x + (b s + t), so the bias is scaled before it is shifted.
    for (int64_t co = 0; co < out; ++co) b[co] = b[co] * sc(co) + sh(co);
  }

  // Values of a constant per output channel of a convolution with `out` channels
  // (one value for all, or [.., out, 1, 1]); empty when it is neither.
  static std::vector<float> perChannel(const Tensor& t, int64_t out) {
    if (t.size() == 1 && t.rank() <= 4) return {t.data.begin(), t.data.end()};
    if (t.rank() > 4) return {};
    Shape s = t.shape;
    while (!s.empty() && s.front() == 1 && s.size() > 3) s.erase(s.begin());
    // [1, 16, 1, 1] has become [16, 1, 1] here and fits 16 channels. A plain [16] is refused, as
    // it would broadcast along the width.
    if (s.size() == 3 && s[0] == out && s[1] == 1 && s[2] == 1) return {t.data.begin(), t.data.end()};
    return {};
  }

  void rename(LayerDesc& l, const std::string& to) {
    // The folded node's value is now what the layer produces, so later readers must find it under
    // that name. l has to be an element of layers_, since its index comes from its address.
    producer_.erase(l.outputs[0]);
    l.outputs[0] = clean(to);
    producer_[l.outputs[0]] = static_cast<int>(&l - layers_.data());
  }

  // Merges a node into the convolution before it and returns true, or returns false to have
  // convert() make a layer of it. No layer has been changed when it returns false.
  bool tryFold(const Node& n) {
    const std::string& op = n.op;
    if (op == "BatchNormalization") {
      LayerDesc* l = foldableConv(n.in[0]);
      if (!l || n.out.size() != 1) return false;
      auto &gamma = constant(n, 1), &beta = constant(n, 2), &mean = constant(n, 3), &var = constant(n, 4);
      int64_t out = l->integer("out", 0);
      if (gamma.size() != out || beta.size() != out || mean.size() != out || var.size() != out) return false;
      float eps = Attrs(*n.proto).f("epsilon", 1e-5f);
      std::vector<float> s(out), t(out);
      // Normalisation is gamma (x - mean) / sqrt(var + eps) + beta, which is x s + t. With gamma
      // 2, var 4, mean 3, beta 1 and eps left out, s is 1 and t is 1 - 3 = -2.
      for (int64_t c = 0; c < out; ++c) {
        s[c] = gamma.data[c] / std::sqrt(var.data[c] + eps);
        t[c] = beta.data[c] - mean.data[c] * s[c];
      }
      affine(*l, s, t);
      rename(*l, n.out[0]);
      return true;
    }
    if (op == "Add" || op == "Sub" || op == "Mul" || op == "Div") {
      for (int k = 0; k < 2; ++k) {
        const std::string &x = n.in[k], &c = n.in[1 - k];
        // Sum and product work with the constant on either side. Difference and quotient need it
        // on the right: c / x is no scaling of x.
        if (!isConst(c) || ((op == "Sub" || op == "Div") && k != 0)) continue;
        LayerDesc* l = foldableConv(x);
        if (!l) continue;
        auto v = perChannel(consts_[c], l->integer("out", 0));
        if (v.empty()) continue;
        std::vector<float> one(1, 1.f), zero(1, 0.f);
        if (op == "Add") affine(*l, one, v);
        if (op == "Sub") {
          for (float& f : v) f = -f;
          affine(*l, one, v);
        }
        if (op == "Mul") affine(*l, v, zero);
        if (op == "Div") {
          for (float& f : v) f = 1.f / f;
          affine(*l, v, zero);
        }
        rename(*l, n.out[0]);
        return true;
      }
      return false;
    }
    if (op == "Relu" || op == "HardSwish") {
      LayerDesc* l = foldableConv(n.in[0]);
      if (!l) return false;
      // 1 means ReLU and 2 hard-swish. From here on act is not 0, so foldableConv() turns this
      // layer down for later nodes.
      l->params["act"] = {op == "Relu" ? 1.0 : 2.0};
      rename(*l, n.out[0]);
      return true;
    }
    return false;
  }

  void convert(const Node& n) {
    // Produces no layer. A constant gets a second name, anything else an alias that blob()
    // resolves for later readers.
    if (n.op == "Identity") {
      if (isConst(n.in[0])) consts_[n.out[0]] = consts_[n.in[0]];
      else alias_[n.out[0]] = blob(n.in[0]);
      return;
    }
    if (tryFold(n)) return;
    LayerDesc s{.type = "", .name = clean(n.name.empty() ? n.out[0] : n.name)};
    std::vector<std::string> ins;  // the values read as blobs
    // Fused nodes have no proto. They get an empty node, so every lookup gives its default, and as
    // it has no attributes no pointer to the temporary is kept.
    Attrs a = n.proto ? Attrs(*n.proto) : Attrs(onnx::NodeProto());
    const std::string& op = n.op;
    auto binary = [&](int code) {
      s.type = "BinaryOp";
      s.params["op"] = {static_cast<double>(code)};
      ins = {n.in[0], n.in[1]};
    };
    if (op == "Conv" || op == "ConvTranspose") {
      s.type = op == "Conv" ? "Conv" : "Deconv";
      const Tensor& w = constant(n, 1);
      if (w.rank() != 4) throw Error(n.name + ": only 2-D convolutions are supported");
      if (a.s("auto_pad", "NOTSET") != "NOTSET") throw Error(n.name + ": auto_pad is not supported");
      for (auto k : a.ints("output_padding", {}))
        if (k) throw Error(n.name + ": output_padding is not supported");
      if (a.has("output_shape")) throw Error(n.name + ": output_shape is not supported");
      int64_t g = a.i("group", 1);
      // Conv weights are [out, in / g, kh, kw], ConvTranspose weights [in, out / g, kh, kw]. A
      // depthwise Conv with weights [16, 1, 3, 3] and group 16 thus has 16 channels in and out.
      int64_t in = op == "Conv" ? w.shape[1] * g : w.shape[0];
      int64_t out = op == "Conv" ? w.shape[0] : w.shape[1] * g;
      s.params["in"] = {double(in)};
      s.params["out"] = {double(out)};
      s.params["group"] = {double(g)};
      s.params["kernel"] = {double(w.shape[2]), double(w.shape[3])};
      s.params["stride"] = a.ints("strides", {1, 1});
      s.params["dilation"] = a.ints("dilations", {1, 1});
      s.params["pad"] = a.ints("pads", {0, 0, 0, 0});
      s.weights.assign(w.data.begin(), w.data.end());
      if (n.in.size() > 2 && !n.in[2].empty()) {
        const Tensor& b = constant(n, 2);
        if (b.size() != out) throw Error(n.name + ": bias does not match the output channels");
        // The bias follows the kernel values; affine() counts on this order.
        s.weights.insert(s.weights.end(), b.data.begin(), b.data.end());
        s.params["bias"] = {1};
      }
      ins = {n.in[0]};
    } else if (op == "BatchNormalization") {
      // Not after a convolution: scale and shift per channel.
      auto &gamma = constant(n, 1), &beta = constant(n, 2), &mean = constant(n, 3), &var = constant(n, 4);
      float eps = a.f("epsilon", 1e-5f);
      Tensor sc(Shape{gamma.size(), 1, 1}), sh(Shape{gamma.size(), 1, 1});
      for (int64_t c = 0; c < gamma.size(); ++c) {
        sc.data[c] = gamma.data[c] / std::sqrt(var.data[c] + eps);
        sh.data[c] = beta.data[c] - mean.data[c] * sc.data[c];
      }
      consts_[n.name + ".scale"] = sc;
      consts_[n.name + ".shift"] = sh;
      Node mul{"Mul", n.name + ".mul", {n.in[0], n.name + ".scale"}, {n.name + ".scaled"}, nullptr};
      Node add{"Add", n.name + ".add", {n.name + ".scaled", n.name + ".shift"}, {n.out[0]}, nullptr};
      // The readers were counted before this value existed. Without a count of 1, foldableConv()
      // would refuse the addition after the product was folded into a convolution.
      uses_[n.name + ".scaled"] = 1;
      convert(mul);
      convert(add);
      return;
    } else if (op == "Add") binary(0);
    else if (op == "Sub") binary(1);
    else if (op == "Mul") binary(2);
    else if (op == "Div") binary(3);
    else if (op == "Pow") binary(4);
    else if (op == "Relu" || op == "Sigmoid" || op == "Sqrt" || op == "HardSwish") {
      s.type = op == "Relu" ? "ReLU" : op;
      ins = {n.in[0]};
    } else if (op == "HardSigmoid") {
      s.type = "HardSigmoid";
      s.params["alpha"] = {a.f("alpha", 0.2f)};
      s.params["beta"] = {a.f("beta", 0.5f)};
      ins = {n.in[0]};
    } else if (op == "Clip") {
      s.type = "Clip";
      if (a.has("min")) s.params["min"] = {a.f("min", 0)};
      if (a.has("max")) s.params["max"] = {a.f("max", 0)};
      if (n.in.size() > 1 && !n.in[1].empty()) s.params["min"] = {constant(n, 1).data.at(0)};
      if (n.in.size() > 2 && !n.in[2].empty()) s.params["max"] = {constant(n, 2).data.at(0)};
      ins = {n.in[0]};
    } else if (op == "GlobalAveragePool") {
      s.type = "GlobalAvgPool";
      ins = {n.in[0]};
    } else if (op == "AveragePool") {
      s.type = "AvgPool";
      if (a.i("ceil_mode", 0) || a.s("auto_pad", "NOTSET") != "NOTSET") throw Error(n.name + ": unsupported pooling mode");
      s.params["kernel"] = a.ints("kernel_shape", {});
      s.params["stride"] = a.ints("strides", {1, 1});
      s.params["pad"] = a.ints("pads", {0, 0, 0, 0});
      s.params["count_include_pad"] = {double(a.i("count_include_pad", 0))};
      ins = {n.in[0]};
    } else if (op == "Resize") {
      s.type = "Resize";
      // The defaults here are those of ONNX, so a model that leaves out the coordinate or nearest
      // mode is refused too.
      if (a.s("mode", "nearest") != "nearest" || a.s("coordinate_transformation_mode", "half_pixel") != "asymmetric" ||
          a.s("nearest_mode", "round_prefer_floor") != "floor")
        throw Error(n.name + ": only nearest, asymmetric, floor resizing is supported");
      // The scales are the second input in opset 10 and the third from opset 11 on, after the
      // region of interest. A fourth input would give sizes instead.
      const Tensor& sc = constant(n, n.in.size() > 2 ? 2 : 1);
      if (sc.size() == 0 || (n.in.size() > 3 && !n.in[3].empty())) throw Error(n.name + ": resize needs constant scales");
      s.params["scales"] = {sc.data.begin(), sc.data.end()};
      ins = {n.in[0]};
    } else if (op == "Concat") {
      s.type = "Concat";
      s.params["axis"] = {double(a.i("axis", 0))};
      ins = n.in;
    } else if (op == "MatMul") {
      s.type = "MatMul";
      ins = {n.in[0], n.in[1]};
    } else if (op == "Softmax") {
      s.type = "Softmax";
      int opset = model_.opset_import(0).version();
      s.params["axis"] = {double(a.i("axis", opset < 13 ? 1 : -1))};
      // Before opset 13 the axes from `axis` on form one.
      if (opset < 13) s.params["flatten"] = {1};
      ins = {n.in[0]};
    } else if (op == "ReduceMean") {
      s.type = "ReduceMean";
      if (a.has("axes")) s.params["axes"] = a.ints("axes", {});
      s.params["keepdims"] = {double(a.i("keepdims", 1))};
      ins = {n.in[0]};
    } else if (op == "Transpose") {
      s.type = "Transpose";
      if (a.has("perm")) s.params["perm"] = a.ints("perm", {});
      ins = {n.in[0]};
    } else if (op == "Reshape") {
      s.type = "Reshape";
      // A constant shape goes into the layer; one computed from the input's size, for example by a
      // Shape layer, is read as a blob on each run.
      if (isConst(n.in[1])) {
        auto& t = consts_[n.in[1]];
        s.params["shape"] = {t.data.begin(), t.data.end()};
        ins = {n.in[0]};
      } else {
        ins = {n.in[0], n.in[1]};
      }
    } else if (op == "Slice") {
      s.type = "Slice";
      // Inputs hold the bounds from opset 10 on, attributes before. An end of INT64_MAX arrives
      // here as 1 << 30, the limit set in fromProto().
      if (n.in.size() > 1) {
        auto list = [&](size_t i) {
          auto& d = constant(n, i).data;
          return std::vector<double>(d.begin(), d.end());
        };
        s.params["starts"] = list(1);
        s.params["ends"] = list(2);
        if (n.in.size() > 3 && !n.in[3].empty()) s.params["axes"] = list(3);
        if (n.in.size() > 4 && !n.in[4].empty()) s.params["steps"] = list(4);
      } else {
        s.params["starts"] = a.ints("starts", {});
        s.params["ends"] = a.ints("ends", {});
        if (a.has("axes")) s.params["axes"] = a.ints("axes", {});
      }
      ins = {n.in[0]};
    } else if (op == "Squeeze" || op == "Unsqueeze") {
      s.type = op;
      if (a.has("axes")) s.params["axes"] = a.ints("axes", {});
      if (n.in.size() > 1) {
        auto& d = constant(n, 1).data;
        s.params["axes"] = {d.begin(), d.end()};
      }
      ins = {n.in[0]};
    } else if (op == "Shape") {
      s.type = "Shape";
      ins = {n.in[0]};
    } else if (op == "Cast") {
      s.type = "Cast";
      // Tensors hold floats whatever their ONNX type, so the layer needs to know only whether the
      // target is an integer: INT64 gives 1, DOUBLE 0.
      int64_t to = a.i("to", 1);
      bool isFloat = to == onnx::TensorProto::FLOAT || to == onnx::TensorProto::DOUBLE || to == onnx::TensorProto::FLOAT16;
      if (to == onnx::TensorProto::BOOL || to == onnx::TensorProto::STRING) throw Error(n.name + ": unsupported cast");
      s.params["integer"] = {isFloat ? 0.0 : 1.0};
      ins = {n.in[0]};
    } else {
      throw Error("unsupported operator " + op + " (" + n.name + ")");
    }
    s.outputs.clear();
    for (auto& o : n.out) s.outputs.push_back(clean(o));

    bool allConst = std::all_of(ins.begin(), ins.end(), [&](auto& v) { return isConst(v); });
    if (allConst) {
      // Evaluated here; the result is a constant for the nodes that follow.
      zrnn::Pool pool(1);
      zrnn::Context ctx{&pool};
      std::vector<const Tensor*> in;
      for (auto& v : ins) in.push_back(&consts_[v]);
      std::vector<Tensor> out(n.out.size());
      zrnn::createLayer(s)->forward(in, out, ctx);
      for (size_t i = 0; i < n.out.size(); ++i) consts_[n.out[i]] = std::move(out[i]);
      return;
    }
    // A constant operand of a binary operation or product goes into the layer.
    if ((s.type == "BinaryOp" || s.type == "MatMul") && ins.size() == 2 && isConst(ins[0]) != isConst(ins[1])) {
      int k = isConst(ins[0]) ? 0 : 1;
      const Tensor& c = consts_[ins[k]];
      s.params["const_shape"] = std::vector<double>(c.shape.begin(), c.shape.end());
      // The side is recorded because order matters: in 1 - x the constant is operand 0.
      s.params["const_index"] = {double(k)};
      s.weights.assign(c.data.begin(), c.data.end());
      ins.erase(ins.begin() + k);
    }
    for (auto& v : ins) s.inputs.push_back(operand(v));
    emit(std::move(s));
  }

  // Renames the output, drops what it does not need.
  std::vector<LayerDesc> finish() {
    if (isConst(output_)) throw Error("the graph's output is constant");
    std::string out = blob(output_);
    std::set<std::string> need{out};
    std::vector<bool> keep(layers_.size());
    // A layer's readers come after it, so one pass from the end has seen them all when it reaches
    // the layer. The input is kept even if unread.
    for (size_t i = layers_.size(); i-- > 0;) {
      auto& l = layers_[i];
      bool used = l.type == "Input" ||
                  std::any_of(l.outputs.begin(), l.outputs.end(), [&](auto& o) { return need.contains(o); });
      if (!used) continue;
      keep[i] = true;
      for (auto& b : l.inputs) need.insert(b);
    }
    std::vector<LayerDesc> r;
    for (size_t i = 0; i < layers_.size(); ++i) {
      if (!keep[i]) continue;
      auto l = std::move(layers_[i]);
      // The output blob may also feed other layers, so readers are renamed along with the
      // producer.
      for (auto& b : l.inputs)
        if (b == out) b = "out0";
      for (auto& b : l.outputs)
        if (b == out) b = "out0";
      r.push_back(std::move(l));
    }
    return r;
  }

  // The model must outlive the converter; nodes point into it.
  const onnx::ModelProto& model_;
  // Values known at conversion time, by ONNX name: initializers, Constant nodes and values worked
  // out here.
  std::unordered_map<std::string, Tensor> consts_;
  std::unordered_map<std::string, std::string> alias_;
  std::unordered_map<std::string, int> uses_;
  // Index in layers_ by blob name, not ONNX name.
  std::unordered_map<std::string, int> producer_;
  std::set<std::string> constEmitted_;
  std::vector<LayerDesc> layers_;
  std::string output_;
};

void writeFile(const fs::path& p, const void* data, size_t n) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);  // files: build tool
  f.write(static_cast<const char*>(data), static_cast<std::streamsize>(n));
  // A failed open or write leaves the stream in a failed state, so this one check after flushing
  // catches both.
  if (!f.flush()) throw Error("cannot write " + p.string());
}

// Converts one network and checks the written files by running them on a small
// input; returns the output's shape.
Shape prepareNet(const fs::path& onnxPath, const fs::path& dir, const std::string& stem, Shape probe) {
  onnx::ModelProto model;
  {
    std::ifstream f(onnxPath, std::ios::binary);  // files: build tool
    if (!f || !model.ParseFromIstream(&f)) throw Error("cannot read ONNX model " + onnxPath.string());
  }
  auto layers = Converter(model).run();
  std::string param = zrnn::formatParam(layers);
  std::vector<float> weights;
  // The .bin file is bare floats without any header, layer after layer, so its order must be that
  // of the layers in the .param file.
  for (auto& l : layers) weights.insert(weights.end(), l.weights.begin(), l.weights.end());
  writeFile(dir / (stem + ".param"), param.data(), param.size());
  writeFile(dir / (stem + ".bin"), weights.data(), weights.size() * sizeof(float));

  // The trial run takes the text and weights still in memory. Both files are already on disk by
  // then, so a failure shows in the exit status, not in missing files.
  zrnn::Net net(2);
  net.loadParam(param);
  net.loadModel(weights);
  std::vector<std::optional<Tensor>> blobs(net.blobCount());
  blobs[net.blobIndex("in0")] = Tensor(probe, std::vector<float>(static_cast<size_t>(zrnn::numel(probe)), 0.5f));
  net.compute(blobs, net.blobIndex("out0"));
  Shape out = blobs[net.blobIndex("out0")]->shape;
  std::printf("%s: %zu layers, %zu weights, output %s for input %s\n", stem.c_str(), layers.size(), weights.size(),
              zrnn::shapeText(out).c_str(), zrnn::shapeText(probe).c_str());
  return out;
}

}  // namespace

// Returns 0 on success, 1 when a step throws and 2 for a wrong number of arguments. dict.json is
// written last, after both networks have passed and the list has the right length.
int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s <det.onnx> <rec.onnx> <keys.txt> <output folder>\n", argv[0]);
    return 2;
  }
  try {
    fs::path dir = argv[4];
    fs::create_directories(dir);  // files: build tool
    Shape det = prepareNet(argv[1], dir, "det", {1, 3, 64, 96});
    if (det != Shape{1, 1, 64, 96}) throw Error("detection output is not one channel of the input's size");
    Shape rec = prepareNet(argv[2], dir, "rec", {1, 3, 48, 160});
    if (rec.size() != 3 || rec[0] != 1) throw Error("recognition output is not frames × classes");

    std::ifstream keys(argv[3], std::ios::binary);  // files: build tool
    if (!keys) throw Error(std::string("cannot read ") + argv[3]);
    nlohmann::json dict = nlohmann::json::array();
    std::string line;
    while (std::getline(keys, line)) {
      // getline() removes the line feed only, so the carriage return of a CR LF file has to go
      // here.
      if (!line.empty() && line.back() == '\r') line.pop_back();
      // The line's position fixes its class, the first line being class 1, so empty lines are kept
      // as entries.
      dict.push_back(line);
    }
    // Classes: blank, the entries, space.
    if (static_cast<int64_t>(dict.size()) + 2 != rec[2])
      throw Error("the character list has " + std::to_string(dict.size()) + " entries for " +
                  std::to_string(rec[2]) + " classes");
    // Characters beyond ASCII are written as they are. With strict handling, invalid UTF-8 in the
    // list throws and no dict.json is written.
    std::string text = dict.dump(-1, ' ', false, nlohmann::json::error_handler_t::strict) + "\n";
    writeFile(dir / "dict.json", text.data(), text.size());
    std::printf("dict.json: %zu entries\n", dict.size());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "ocr_prepare: %s\n", e.what());
    return 1;
  }
  return 0;
}
