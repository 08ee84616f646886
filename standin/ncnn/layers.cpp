// The layer types of the engine.
#include "standin/ncnn/layers.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include "base/maxof.hpp"
#include "standin/ncnn/kernels.hpp"

namespace zrnn {

namespace {

// Measured in units of n * cost, the product forRange computes, so a caller with dearer elements
// reaches it sooner by passing a larger cost.
constexpr int64_t kParallelMin = 1 << 15;  // elements below which a loop stays on one thread

// Called first in a forward so that the in[0] and in[1] that follow are known to exist. The count
// must match exactly: an extra input is refused just like a missing one.
void need(const std::vector<const Tensor*>& in, size_t n, const char* what) {
  if (in.size() != n) throw Error(std::string(what) + " takes " + std::to_string(n) + " inputs");
}

// Runs fn(begin, end) over [0, n), on the pool when the work is large enough.
template <class F>
void forRange(Context& ctx, int64_t n, int64_t cost, F&& fn) {
  // With n = 100 and cost = 300 the product is 30000, under 32768, so fn runs here on the calling
  // thread. The inline path makes a single call even for n = 0, as fn(0, 0), so fn must accept an
  // empty range. On the pool path fn may see part of the range, so a body may write only the
  // outputs that belong to its own indexes.
  if (n * cost < kParallelMin || ctx.pool->threads() == 1 || n < 2)
    fn(int64_t{0}, n);
  else
    ctx.pool->run(n, fn);
}

// The constant operand a layer may hold ("const_shape", its weights) and where it
// goes among the inputs ("const_index"); the run's inputs then hold one tensor fewer.
class HeldOperand {
 public:
  // Without "const_shape" the object stays inert and with() hands the inputs through unchanged.
  // When the constant is present it takes the second place by default; index 0 serves operations
  // where order matters, such as constant minus input.
  explicit HeldOperand(const LayerDesc& s) {
    if (!s.has("const_shape")) return;
    held_ = true;
    value_ = Tensor(s.ints("const_shape"), s.weights);
    index_ = s.integer("const_index", 1);
    if (index_ != 0 && index_ != 1) throw Error(s.name + ": const_index must be 0 or 1");
  }
  // Builds the operand list a two-input layer works on. The returned pointers may refer to value_
  // inside this object, so they are good only while the layer lives. When nothing is held the
  // count is not checked here; the caller's need() does that.
  std::vector<const Tensor*> with(const std::vector<const Tensor*>& in) const {
    if (!held_) return in;
    if (in.size() != 1) throw Error("takes one input besides its constant");
    return index_ == 0 ? std::vector<const Tensor*>{&value_, in[0]} : std::vector<const Tensor*>{in[0], &value_};
  }

 private:
  bool held_ = false;
  Tensor value_;
  int64_t index_ = 1;
};

class ConstLayer : public Layer {
 public:
  explicit ConstLayer(const LayerDesc& s) : value_(s.ints("shape"), s.weights) {}
  // value_ is assigned rather than moved, since forward is const and the same layer has to yield
  // its tensor again on the next run.
  void forward(const std::vector<const Tensor*>& in, std::vector<Tensor>& out, Context&) const override {
    need(in, 0, "Const");
    out[0] = value_;
  }

 private:
  Tensor value_;
};

// Reads and validates the parameters shared by Conv and Deconv, so that the kernels and geometry
// functions get positive sizes and non-negative padding. Padding is given in the order top, left,
// bottom, right. "in" and "out" default to 0, which the later check refuses, so leaving them out
// is an error and not a silent default.
ConvParams convParams(const LayerDesc& s) {
  ConvParams p;
  p.in = s.integer("in", 0);
  p.out = s.integer("out", 0);
  p.group = s.integer("group", 1);
  auto k = s.ints("kernel"), st = s.ints("stride", {1, 1}), d = s.ints("dilation", {1, 1}),
       pad = s.ints("pad", {0, 0, 0, 0});
  if (k.size() != 2 || st.size() != 2 || d.size() != 2 || pad.size() != 4)
    throw Error(s.name + ": kernel, stride, dilation take 2 values and pad 4");
  p.kh = k[0], p.kw = k[1], p.sh = st[0], p.sw = st[1], p.dh = d[0], p.dw = d[1];
  p.pt = pad[0], p.pl = pad[1], p.pb = pad[2], p.pr = pad[3];
  // The range test has to come before the cast, because the number from the description becomes an
  // Act value directly.
  int64_t act = s.integer("act", 0);
  if (act < 0 || act > 2) throw Error(s.name + ": unknown activation");
  p.act = static_cast<Act>(act);
  // Either key alone turns the affine step on; the absent one takes its neutral value, scale 1 or
  // shift 0.
  if (s.has("post_scale") || s.has("post_shift")) {
    p.affine = true;
    p.scale = static_cast<float>(s.num("post_scale", 1));
    p.shift = static_cast<float>(s.num("post_shift", 0));
  }
  // The order inside this condition matters: group <= 0 is tested before the two remainders, so
  // short-circuiting keeps a zero group from becoming a division by zero. The remainders require
  // both channel counts to split evenly, so in = 6, out = 4, group = 2 passes while group = 3
  // fails on out.
  if (p.kh <= 0 || p.kw <= 0 || p.sh <= 0 || p.sw <= 0 || p.dh <= 0 || p.dw <= 0 || p.pt < 0 ||
      p.pl < 0 || p.pb < 0 || p.pr < 0 || p.in <= 0 || p.out <= 0 || p.group <= 0 ||
      p.in % p.group || p.out % p.group)
    throw Error(s.name + ": bad convolution parameters");
  // Sizes beyond the element limit cannot describe a real tensor; below it, the
  // geometry's products (dilation × kernel, stride × size) stay inside int64_t.
  for (int64_t v : {p.kh, p.kw, p.sh, p.sw, p.dh, p.dw, p.pt, p.pl, p.pb, p.pr, p.in, p.out})
    if (v > kMaxElements) throw Error(s.name + ": convolution parameter out of range");
  return p;
}

// Serves both convolution directions; the flag picks the geometry function and the kernel. Output
// size is worked out from the input in each forward, so one layer can take images of differing
// height and width.
class ConvLayer : public Layer {
 public:
  ConvLayer(const LayerDesc& s, bool transposed) : p_(convParams(s)), transposed_(transposed) {
    // The count is settled before the split below, which steps back from the end of the weights by
    // the number of biases.
    size_t wn = weightCount(s);
    if (s.weights.size() != wn) throw Error(s.name + ": wrong number of weights");
    bool bias = s.integer("bias", 0) != 0;
    size_t bn = bias ? static_cast<size_t>(p_.out) : 0;
    // The bias values sit at the tail, one per output channel. With out = 16 and a bias, the last
    // 16 floats go to bias_ and everything before them to weight_; without a bias bn is 0 and
    // weight_ takes the whole array.
    weight_.assign(s.weights.begin(), s.weights.end() - static_cast<std::ptrdiff_t>(bn));
    bias_.assign(s.weights.end() - static_cast<std::ptrdiff_t>(bn), s.weights.end());
  }
  void forward(const std::vector<const Tensor*>& in, std::vector<Tensor>& out, Context& ctx) const override {
    need(in, 1, "Conv");
    // A null pointer tells the kernels that there is no bias, so an empty vector's data() is not
    // passed on.
    const float* b = bias_.empty() ? nullptr : bias_.data();
    if (transposed_) {
      ConvGeom g = deconvGeom(in[0]->shape, p_);
      out[0] = Tensor({g.n, p_.out, g.ho, g.wo});
      deconv2d(in[0]->ptr(), p_, g, weight_.data(), b, out[0].ptr(), *ctx.pool);
    } else {
      ConvGeom g = convGeom(in[0]->shape, p_);
      out[0] = Tensor({g.n, p_.out, g.ho, g.wo});
      conv2d(in[0]->ptr(), p_, g, weight_.data(), b, out[0].ptr(), *ctx.pool);
    }
  }

 private:
  ConvParams p_;
  bool transposed_;
  std::vector<float> weight_, bias_;
};

// ---- broadcasting elementwise operations ----

enum class BinOp { Add = 0, Sub = 1, Mul = 2, Div = 3, Pow = 4 };

// Aligns the two shapes at their last axis and treats missing leading axes as 1. For [2,1,4] and
// [3,1] the result is [2,3,4]. An axis of 1 also stretches to 0, so pairing it with an empty axis
// gives an empty result and not an error.
Shape broadcastShape(const Shape& a, const Shape& b) {
  size_t r = std::max(a.size(), b.size());
  Shape s(r);
  for (size_t i = 0; i < r; ++i) {
    // The comparison is written as a sum because the indexes are unsigned: i - (r - a.size())
    // would wrap around for the leading axes the shorter shape lacks.
    int64_t da = i + a.size() >= r ? a[i + a.size() - r] : 1;
    int64_t db = i + b.size() >= r ? b[i + b.size() - r] : 1;
    if (da != db && da != 1 && db != 1)
      throw Error("shapes " + shapeText(a) + " and " + shapeText(b) + " do not broadcast");
    s[i] = da == 1 ? db : da;
  }
  return s;
}

// Strides of an operand over the output's axes; 0 where the operand is broadcast.
std::vector<int64_t> broadcastStrides(const Shape& s, const Shape& out) {
  // Walks from the last axis back, growing the stride by the operand's own sizes. For an operand
  // [3,1] over the output [2,3,4] it gives [0,1,0]: the last axis repeats, the middle one advances
  // by 1, and the absent first axis keeps its initial 0. MatMul uses the same strides for its
  // batch axes.
  std::vector<int64_t> st(out.size(), 0);
  int64_t stride = 1;
  for (size_t i = out.size(); i-- > 0;) {
    size_t k = i + s.size();
    if (k < out.size()) break;
    int64_t d = s[k - out.size()];
    st[i] = d == 1 ? 0 : stride;
    stride *= d;
  }
  return st;
}

// Splits the stride combinations so that the common ones get a plain loop. The scalar operand is
// loaded once before the loop. The last branch handles the remaining strides, including 0 and 0,
// through multiplied indexes.
template <class F>
void binaryLoop(const float* a, int64_t sa, const float* b, int64_t sb, float* o, int64_t n, F f) {
  if (sa == 1 && sb == 1)
    for (int64_t i = 0; i < n; ++i) o[i] = f(a[i], b[i]);
  else if (sa == 1 && sb == 0) {
    float bv = *b;
    for (int64_t i = 0; i < n; ++i) o[i] = f(a[i], bv);
  } else if (sa == 0 && sb == 1) {
    float av = *a;
    for (int64_t i = 0; i < n; ++i) o[i] = f(av, b[i]);
  } else
    for (int64_t i = 0; i < n; ++i) o[i] = f(a[i * sa], b[i * sb]);
}

// The output of an element-wise layer of shape `s`: the spare input's storage when
// it has that shape (each element is read before it is written), else a new tensor.
Tensor outputFor(const Tensor& input, const Shape& s, Context& ctx) {
  // Both conditions are needed: the caller must have named this very tensor as spare, and its
  // shape must equal the output's. After the move the input tensor no longer owns its values, so
  // callers take raw pointers beforehand and read through those.
  if (ctx.spare == &input && input.shape == s) return std::move(*ctx.spare);
  return Tensor(s);
}

// The data of a layer that only relabels its input's shape: the spare input's
// storage when it is the input, else a copy.
Buffer sameData(const Tensor& input, Context& ctx) {
  // Only the data member is moved out, so the input's shape stays readable. That is why callers
  // may pass a.shape and this result to the same Tensor constructor, whatever order the arguments
  // are evaluated in.
  if (ctx.spare == &input) return std::move(ctx.spare->data);
  return input.data;
}

// Applies f to two broadcast operands. Output elements are numbered in row-major order and cut
// into runs along the last merged axis: binaryLoop handles one run, and the surrounding loop finds
// where the run starts in each operand.
template <class F>
void binary(const Tensor& a, const Tensor& b, Tensor& out, Context& ctx, F f) {
  Shape os = broadcastShape(a.shape, b.shape);
  auto sa = broadcastStrides(a.shape, os), sb = broadcastStrides(b.shape, os);
  const float *pa = a.ptr(), *pb = b.ptr();  // kept: the spare input may move into out
  // When the spare tensor is b, it is offered for reuse; otherwise a is offered, and outputFor
  // allocates if that one is not spare or has the wrong shape.
  out = outputFor(ctx.spare == &b ? b : a, os, ctx);
  // Has to precede the division by inner below, which would be zero for an empty last axis.
  if (out.size() == 0) return;
  // Merge neighbouring axes along which both operands are laid out alike, so that
  // the inner loop runs as long as possible.
  std::vector<int64_t> dims, xa, xb;
  for (size_t i = 0; i < os.size(); ++i) {
    if (os[i] == 1) continue;
    // An outer axis joins the next one when its stride equals a full walk over the inner axis, for
    // both operands. For a [2,3,4] and b [4] the strides are [12,4,1] and [0,0,1]. Axes 0 and 1
    // merge, since 12 = 4 * 3 and 0 = 0 * 3; axis 2 stays apart because b's 0 is not 1 * 4. The
    // result is dims [6,4]: six runs of four.
    if (!dims.empty() && xa.back() == sa[i] * os[i] && xb.back() == sb[i] * os[i]) {
      dims.back() *= os[i];
      xa.back() = sa[i];
      xb.back() = sb[i];
    } else {
      dims.push_back(os[i]);
      xa.push_back(sa[i]);
      xb.push_back(sb[i]);
    }
  }
  // Reached when the output holds a single element, as size-1 axes are skipped above. One run of
  // length 1 with zero strides covers it.
  if (dims.empty()) dims = {1}, xa = {0}, xb = {0};
  const int64_t inner = dims.back(), ia = xa.back(), ib = xb.back();
  const int64_t outer = out.size() / inner;
  const int nd = static_cast<int>(dims.size()) - 1;
  forRange(ctx, outer, inner, [&](int64_t r0, int64_t r1) {
    for (int64_t r = r0; r < r1; ++r) {
      int64_t offA = 0, offB = 0, rem = r;
      // Decomposes the run number into indexes over the outer axes, last one fastest. It starts
      // from r itself and carries no state between runs, so a thread can begin at any r0.
      for (int d = nd - 1; d >= 0; --d) {
        int64_t idx = rem % dims[d];
        rem /= dims[d];
        offA += idx * xa[d];
        offB += idx * xb[d];
      }
      binaryLoop(pa + offA, ia, pb + offB, ib, out.ptr() + r * inner, inner, f);
    }
  });
}

class BinaryLayer : public Layer {
 public:
  explicit BinaryLayer(const LayerDesc& s) : held_(s) {
    // The default of -1 lies outside the accepted range, so a description without "op" is refused.
    int64_t op = s.integer("op", -1);
    if (op < 0 || op > 4) throw Error(s.name + ": unknown binary operation");
    op_ = static_cast<BinOp>(op);
  }
  void forward(const std::vector<const Tensor*>& given, std::vector<Tensor>& out, Context& ctx) const override {
    auto in = held_.with(given);
    need(in, 2, "BinaryOp");
    const Tensor &a = *in[0], &b = *in[1];
    switch (op_) {
      case BinOp::Add: return binary(a, b, out[0], ctx, [](float x, float y) { return x + y; });
      case BinOp::Sub: return binary(a, b, out[0], ctx, [](float x, float y) { return x - y; });
      case BinOp::Mul: return binary(a, b, out[0], ctx, [](float x, float y) { return x * y; });
      case BinOp::Div: return binary(a, b, out[0], ctx, [](float x, float y) { return x / y; });
      case BinOp::Pow:
        // Squaring is done by one multiplication in place of std::pow. The size test comes first,
        // so data[0] is read only when b has exactly one value. b still goes through binary so
        // that its rank counts in the output shape: [3] with [1,1] yields [1,3].
        if (b.size() == 1 && b.data[0] == 2.f)
          return binary(a, b, out[0], ctx, [](float x, float) { return x * x; });
        return binary(a, b, out[0], ctx, [](float x, float y) { return std::pow(x, y); });
    }
  }

 private:
  HeldOperand held_;
  BinOp op_;
};

// ---- unary operations ----

template <class F>
void unary(const Tensor& a, Tensor& out, Context& ctx, F f) {
  // Pointer and length are taken before outputFor, which may move the input's storage into out. x
  // then points at the same memory as the output, which works because element i depends on x[i]
  // alone.
  const float* x = a.ptr();
  const int64_t n = a.size();
  out = outputFor(a, a.shape, ctx);
  forRange(ctx, n, 1, [&](int64_t b, int64_t e) {
    float* o = out.ptr();
    for (int64_t i = b; i < e; ++i) o[i] = f(x[i]);
  });
}

// One class covers the one-input element-wise types, and forward picks the function by comparing
// the type name once per call, not once per element. A name that matches none of the tests is
// handled as Cast, so a new type needs its own test before that point.
class UnaryLayer : public Layer {
 public:
  explicit UnaryLayer(const LayerDesc& s) : type_(s.type) {
    // The parameters are read for each type, whether or not it uses them. The infinite defaults
    // let Clip be given one bound and leave the other side open.
    alpha_ = static_cast<float>(s.num("alpha", 0.2));
    beta_ = static_cast<float>(s.num("beta", 0.5));
    min_ = static_cast<float>(s.num("min", -std::numeric_limits<double>::infinity()));
    max_ = static_cast<float>(s.num("max", std::numeric_limits<double>::infinity()));
    integer_ = s.integer("integer", 0) != 0;
  }
  void forward(const std::vector<const Tensor*>& in, std::vector<Tensor>& out, Context& ctx) const override {
    need(in, 1, type_.c_str());
    const Tensor& a = *in[0];
    // The comparison is false for NaN, so ReLU turns NaN into 0.
    if (type_ == "ReLU") return unary(a, out[0], ctx, [](float x) { return x > 0.f ? x : 0.f; });
    if (type_ == "Sigmoid") return unary(a, out[0], ctx, [](float x) { return 1.f / (1.f + std::exp(-x)); });
    if (type_ == "Sqrt") return unary(a, out[0], ctx, [](float x) { return std::sqrt(x); });
    if (type_ == "HardSigmoid") {
      float al = alpha_, be = beta_;
      // With the defaults 0.2 and 0.5, x = 1 gives 0.7; the result reaches 0 at x = -2.5 and 1 at
      // x = 2.5.
      return unary(a, out[0], ctx, [al, be](float x) { return std::clamp(al * x + be, 0.f, 1.f); });
    }
    // From x = 3 upward the factor is 6/6 and x passes through, at -3 and below the result is
    // zero, and between them x = 1 gives 1 * 4 / 6, about 0.667.
    if (type_ == "HardSwish") return unary(a, out[0], ctx, [](float x) { return x * std::clamp(x + 3.f, 0.f, 6.f) / 6.f; });
    if (type_ == "Clip") {
      float lo = min_, hi = max_;
      // Unlike std::clamp, this nesting stays defined when min is greater than max; the result is
      // then max. NaN fails both comparisons and passes through.
      return unary(a, out[0], ctx, [lo, hi](float x) { return std::min(std::max(x, lo), hi); });
    }
    // Cast: to an integer type truncates towards zero, to a float type copies.
    if (integer_) return unary(a, out[0], ctx, [](float x) { return std::trunc(x); });
    out[0] = Tensor(a.shape, sameData(a, ctx));
  }

 private:
  std::string type_;
  float alpha_, beta_, min_, max_;
  bool integer_;
};

// ---- pooling and resizing ----

class GlobalAvgPoolLayer : public Layer {
 public:
  void forward(const std::vector<const Tensor*>& in, std::vector<Tensor>& out, Context&) const override {
    need(in, 1, "GlobalAvgPool");
    const Tensor& a = *in[0];
    if (a.rank() < 3) throw Error("GlobalAvgPool needs at least 3 axes, got " + shapeText(a.shape));
    Shape os = a.shape;
    int64_t plane = 1;
    // Collapses the axes after the first two into one plane length while setting them to 1 in the
    // output, so rank is kept: [2,3,4,4] becomes [2,3,1,1] with a plane of 16.
    for (int i = 2; i < a.rank(); ++i) plane *= os[i], os[i] = 1;
    out[0] = Tensor(os);
    // Each output value owns one contiguous plane, so in that example output 4 averages the 16
    // values from offset 64. The sum is kept in double to limit rounding over large planes, and an
    // empty plane yields 0 and not a division by zero.
    for (int64_t c = 0; c < out[0].size(); ++c) {
      const float* p = a.ptr() + c * plane;
      double s = 0;
      for (int64_t i = 0; i < plane; ++i) s += p[i];
      out[0].data[c] = plane ? static_cast<float>(s / plane) : 0.f;
    }
  }
};

class AvgPoolLayer : public Layer {
 public:
  explicit AvgPoolLayer(const LayerDesc& s) {
    auto k = s.ints("kernel"), st = s.ints("stride"), pad = s.ints("pad", {0, 0, 0, 0});
    // The lengths are tested first so that the indexing after them is valid. The upper bounds keep
    // the sums and products of kernel, stride and padding in forward within int64_t.
    if (k.size() != 2 || st.size() != 2 || pad.size() != 4 || k[0] <= 0 || k[1] <= 0 || st[0] <= 0 ||
        st[1] <= 0 || std::any_of(pad.begin(), pad.end(), [](int64_t v) { return v < 0 || v > kMaxElements; }) ||
        k[0] > kMaxElements || k[1] > kMaxElements || st[0] > kMaxElements || st[1] > kMaxElements)
      throw Error(s.name + ": bad pooling parameters");
    kh_ = k[0], kw_ = k[1], sh_ = st[0], sw_ = st[1], pt_ = pad[0], pl_ = pad[1], pb_ = pad[2], pr_ = pad[3];
    includePad_ = s.integer("count_include_pad", 0) != 0;
  }
  void forward(const std::vector<const Tensor*>& in, std::vector<Tensor>& out, Context&) const override {
    need(in, 1, "AvgPool");
    const Tensor& a = *in[0];
    if (a.rank() != 4) throw Error("AvgPool input must be NCHW, got " + shapeText(a.shape));
    int64_t h = a.shape[2], w = a.shape[3];
    // Counts the window positions that fit wholly in the padded input. For h = 5, padding 1 on
    // both sides, kernel 3 and stride 2 it is (5 + 2 - 3) / 2 + 1 = 3.
    int64_t ho = (h + pt_ + pb_ - kh_) / sh_ + 1, wo = (w + pl_ + pr_ - kw_) / sw_ + 1;
    if (h + pt_ + pb_ < kh_ || w + pl_ + pr_ < kw_) throw Error("AvgPool input too small");
    out[0] = Tensor({a.shape[0], a.shape[1], ho, wo});
    // Only the window's part inside the input is summed, so a huge kernel over
    // padding costs nothing. That part moves forward monotonically, so over huge
    // padding many outputs in a row (and many rows) have the same part, hence the
    // same value: those are copied, and the work stays near the output's size.
    auto part = [](int64_t o, int64_t stride, int64_t pad, int64_t k, int64_t n) {
      // With those numbers the starts are -1, 1 and 3, and the clipped ranges are [0,2), [1,4) and
      // [3,5). A window lying wholly in padding gives an end at or before its begin, which makes
      // the summing loops run zero times.
      const int64_t start = o * stride - pad;
      return std::pair{std::max<int64_t>(start, 0), std::min(start + k, n)};
    };
    for (int64_t c = 0; c < a.shape[0] * a.shape[1]; ++c) {
      const float* p = a.ptr() + c * h * w;
      float* o = out[0].ptr() + c * ho * wo;
      for (int64_t oy = 0; oy < ho; ++oy) {
        const auto rows = part(oy, sh_, pt_, kh_, h);
        // The row above is already complete when this copy happens, because rows are filled in
        // ascending order; the column shortcut below depends on the same left-to-right order.
        if (oy > 0 && rows == part(oy - 1, sh_, pt_, kh_, h)) {
          std::copy_n(o + (oy - 1) * wo, wo, o + oy * wo);
          continue;
        }
        for (int64_t ox = 0; ox < wo; ++ox) {
          const auto cols = part(ox, sw_, pl_, kw_, w);
          if (ox > 0 && cols == part(ox - 1, sw_, pl_, kw_, w)) {
            o[oy * wo + ox] = o[oy * wo + ox - 1];
            continue;
          }
          float s = 0;
          int64_t cnt = 0;
          for (int64_t iy = rows.first; iy < rows.second; ++iy)
            for (int64_t ix = cols.first; ix < cols.second; ++ix) {
              s += p[iy * w + ix];
              ++cnt;
            }
          // Decides how padding weighs in. A 3 by 3 window clipped to 2 by 2 at a corner divides
          // by 9 when padding is counted and by 4 when it is not. cnt is 0 for a window wholly in
          // padding, and the output is then 0.
          int64_t div = includePad_ ? kh_ * kw_ : cnt;
          o[oy * wo + ox] = div ? s / static_cast<float>(div) : 0.f;
        }
      }
    }
  }

 private:
  int64_t kh_, kw_, sh_, sw_, pt_, pl_, pb_, pr_;
  bool includePad_;
};

// Nearest-neighbour resize with asymmetric coordinates rounded down: output index o
// reads input index floor(o / scale).
class ResizeLayer : public Layer {
 public:
  explicit ResizeLayer(const LayerDesc& s) : scales_(s.floats("scales")) {
    // Phrased as a negation so that NaN, for which v > 0 is false, is rejected along with zero and
    // negative scales.
    if (scales_.empty() || std::any_of(scales_.begin(), scales_.end(), [](float v) { return !(v > 0.f); }))
      throw Error(s.name + ": bad scales");
  }
  void forward(const std::vector<const Tensor*>& in, std::vector<Tensor>& out, Context& ctx) const override {
    need(in, 1, "Resize");
    const Tensor& a = *in[0];
    if (a.rank() != static_cast<int>(scales_.size()) || a.rank() < 2)
      throw Error("Resize scales do not match " + shapeText(a.shape));
    // Leading axes must have scale exactly 1, which lets the work be split into independent planes
    // of h by w.
    int r = a.rank();
    for (int i = 0; i < r - 2; ++i)
      if (scales_[i] != 1.f) throw Error("Resize scales only the last two axes");
    int64_t h = a.shape[r - 2], w = a.shape[r - 1];
    // Scaled sizes are checked as doubles: a scale of 1e30 must not reach an integer.
    auto scaled = [](int64_t n, float scale) {
      double v = std::floor(static_cast<double>(n) * scale);
      // The same negated form catches the NaN that an empty axis times an infinite scale produces.
      if (!(v >= 0 && v <= static_cast<double>(kMaxElements))) throw Error("Resize to a size out of range");
      return static_cast<int64_t>(v);
    };
    int64_t ho = scaled(h, scales_[r - 2]), wo = scaled(w, scales_[r - 1]);
    Shape os = a.shape;
    os[r - 2] = ho, os[r - 1] = wo;
    out[0] = Tensor(os);
    // An empty output may still be wide: its column table would be scratch beyond any tensor.
    if (out[0].size() == 0) return;
    // The column mapping is the same for each row, so it is computed once and shared read-only by
    // the threads.
    std::vector<int64_t> xs(static_cast<size_t>(wo));
    // Source indexes are clamped while still doubles.
    auto source = [](int64_t o, float scale, int64_t n) {
      // At scale 2 and n = 3 the outputs 0 to 5 read 0, 0, 1, 1, 2, 2. The bound n - 1 catches a
      // quotient that rounding pushes past the last input element.
      return static_cast<int64_t>(std::min<double>(static_cast<double>(n - 1), std::floor(o / static_cast<double>(scale))));
    };
    for (int64_t x = 0; x < wo; ++x) xs[x] = source(x, scales_[r - 1], w);
    int64_t planes = (h > 0 && w > 0) ? a.size() / (h * w) : 0;
    forRange(ctx, planes, ho * wo, [&](int64_t c0, int64_t c1) {
      for (int64_t c = c0; c < c1; ++c) {
        const float* p = a.ptr() + c * h * w;
        float* o = out[0].ptr() + c * ho * wo;
        for (int64_t y = 0; y < ho; ++y) {
          int64_t iy = source(y, scales_[r - 2], h);
          for (int64_t x = 0; x < wo; ++x) o[y * wo + x] = p[iy * w + xs[x]];
        }
      }
    });
  }

 private:
  std::vector<float> scales_;
};

// ---- shape and layout operations ----

class ConcatLayer : public Layer {
 public:
  explicit ConcatLayer(const LayerDesc& s) : axis_(s.integer("axis", 0)) {}
  void forward(const std::vector<const Tensor*>& in, std::vector<Tensor>& out, Context&) const override {
    if (in.empty()) throw Error("Concat takes at least one input");
    int r = in[0]->rank();
    // axis_ is resolved against the rank at run time, since the description alone does not tell
    // how many axes the inputs have.
    int ax = axisOf(axis_, r);
    Shape os = in[0]->shape;
    // Zeroed so that the loop can add up the sizes of the inputs, the first one included.
    os[ax] = 0;
    for (auto* t : in) {
      if (t->rank() != r) throw Error("Concat inputs differ in rank");
      for (int i = 0; i < r; ++i)
        if (i != ax && t->shape[i] != in[0]->shape[i])
          throw Error("Concat inputs " + shapeText(in[0]->shape) + " and " + shapeText(t->shape) + " differ");
      os[ax] += t->shape[ax];
    }
    out[0] = Tensor(os);
    int64_t outer = 1, inner = 1;
    for (int i = 0; i < ax; ++i) outer *= os[i];
    for (int i = ax + 1; i < r; ++i) inner *= os[i];
    float* o = out[0].ptr();
    // The output is written strictly front to back, one block from each input per outer index.
    // Joining [2,3] and [2,2] on axis 1 copies 3 values from the first and 2 from the second, then
    // repeats for the second row.
    for (int64_t q = 0; q < outer; ++q)
      for (auto* t : in) {
        int64_t n = t->shape[ax] * inner;
        std::copy_n(t->ptr() + q * n, n, o);
        o += n;
      }
  }

 private:
  int64_t axis_;
};

// Multiplies the last two axes and broadcasts the ones before them. This class works out shapes
// and the start of each batch's matrices; matmul does the arithmetic.
class MatMulLayer : public Layer {
 public:
  explicit MatMulLayer(const LayerDesc& s) : held_(s) {}
  void forward(const std::vector<const Tensor*>& given, std::vector<Tensor>& out, Context& ctx) const override {
    auto in = held_.with(given);
    need(in, 2, "MatMul");
    Shape sa = in[0]->shape, sb = in[1]->shape;
    if (sa.empty() || sb.empty()) throw Error("MatMul operands need at least one axis");
    // A one-axis operand is treated as a row on the left or a column on the right, and the added
    // axis is left out of the output again. [4] times [2,4,5] becomes m = 1, k = 4, n = 5 with 2
    // batches and output [2,5].
    bool va = sa.size() == 1, vb = sb.size() == 1;
    if (va) sa.insert(sa.begin(), 1);
    if (vb) sb.push_back(1);
    int64_t m = sa[sa.size() - 2], k = sa.back(), n = sb.back();
    if (sb[sb.size() - 2] != k)
      throw Error("MatMul operands " + shapeText(in[0]->shape) + " and " + shapeText(in[1]->shape) + " do not fit");
    Shape ba(sa.begin(), sa.end() - 2), bb(sb.begin(), sb.end() - 2);
    Shape bs = broadcastShape(ba, bb);
    int64_t batches = numel(bs);
    auto stA = broadcastStrides(ba, bs), stB = broadcastStrides(bb, bs);
    std::vector<int64_t> offA(batches), offB(batches);
    // Offsets are tabulated per batch so that a broadcast operand simply repeats its own. In the
    // example above offA is 0, 0 and offB is 0, 20. The strides count whole matrices, hence the
    // multiplication by m * k and k * n.
    for (int64_t i = 0; i < batches; ++i) {
      int64_t rem = i, oa = 0, ob = 0;
      for (size_t d = bs.size(); d-- > 0;) {
        int64_t idx = rem % bs[d];
        rem /= bs[d];
        oa += idx * stA[d];
        ob += idx * stB[d];
      }
      offA[i] = oa * m * k;
      offB[i] = ob * k * n;
    }
    Shape os = bs;
    if (!va) os.push_back(m);
    if (!vb) os.push_back(n);
    out[0] = Tensor(os);
    if (out[0].size() == 0) return;
    matmul(in[0]->ptr(), in[1]->ptr(), out[0].ptr(), batches, offA.data(), offB.data(), m, k, n, *ctx.pool);
  }

 private:
  HeldOperand held_;
};

// Softmax over len contiguous values (a recogniser's frame: thousands of classes).
// The maximum and the division run in vector registers and give exactly what one
// value at a time gives (each quotient is its own); the sum stays in order.
void contiguousSoftmax(const float* x, float* o, int64_t len) {
  // Subtracting the maximum leaves the result mathematically unchanged and keeps finite inputs
  // from overflowing exp: the largest exponent becomes 0, so its term is 1 and the sum is at least
  // 1. For 1, 2, 3 the terms are 0.135, 0.368 and 1, giving about 0.090, 0.245 and 0.665.
  const float mx = base::MaxOf(x, len, -std::numeric_limits<float>::infinity());
  float sum = 0;
  for (int64_t i = 0; i < len; ++i) sum += (o[i] = std::exp(x[i] - mx));
  constexpr int64_t kLanes = 8;
  int64_t i = 0;
  // Whole blocks of eight first, then the remainder one by one: a length of 19 takes two blocks
  // and three single steps.
  for (; i + kLanes <= len; i += kLanes)
    for (int64_t j = 0; j < kLanes; ++j) o[i + j] /= sum;
  for (; i < len; ++i) o[i] /= sum;
}

class SoftmaxLayer : public Layer {
 public:
  explicit SoftmaxLayer(const LayerDesc& s)
      : axis_(s.integer("axis", -1)), flatten_(s.integer("flatten", 0) != 0) {}
  void forward(const std::vector<const Tensor*>& in, std::vector<Tensor>& out, Context& ctx) const override {
    need(in, 1, "Softmax");
    const Tensor& a = *in[0];
    // The default axis of -1 stands for the last one, where the values lie side by side and
    // contiguousSoftmax applies.
    int ax = axisOf(axis_, a.rank());
    int64_t len = a.shape[ax], inner = 1;
    for (int i = ax + 1; i < a.rank(); ++i) inner *= a.shape[i];
    if (flatten_) len *= inner, inner = 1;  // the axes from `axis` on as one
    // Guards the division; with an empty axis the run count becomes 0 and the loop body, which
    // divides by inner, is not entered.
    int64_t outer = (len > 0 && inner > 0) ? a.size() / (len * inner) : 0;
    out[0] = Tensor(a.shape);
    // The work is one run per position outside the axis. Each element is charged as 8 units, so
    // the pool comes into play from 4096 elements instead of 32768.
    forRange(ctx, outer * inner, len * 8, [&](int64_t r0, int64_t r1) {
      for (int64_t r = r0; r < r1; ++r) {
        // Turns a run number into the offset of its first element. For [2,3,4] on axis 1, len is 3
        // and inner is 4; run 5 starts at 1 * 12 + 1 = 13 and covers offsets 13, 17 and 21.
        int64_t base = (r / inner) * len * inner + r % inner;
        const float* x = a.ptr() + base;
        float* o = out[0].ptr() + base;
        if (inner == 1) {
          contiguousSoftmax(x, o, len);
          continue;
        }
        float mx = -std::numeric_limits<float>::infinity();
        for (int64_t i = 0; i < len; ++i) mx = std::max(mx, x[i * inner]);
        float sum = 0;
        for (int64_t i = 0; i < len; ++i) sum += (o[i * inner] = std::exp(x[i * inner] - mx));
        for (int64_t i = 0; i < len; ++i) o[i * inner] /= sum;
      }
    });
  }

 private:
  int64_t axis_;
  bool flatten_;
};

// Averages over one axis at a time, feeding each result into the next pass. Because the groups
// within a pass are equally large, the mean of the means is the overall mean, apart from rounding
// to float after each pass.
class ReduceMeanLayer : public Layer {
 public:
  explicit ReduceMeanLayer(const LayerDesc& s) : axes_(s.ints("axes")), keep_(s.integer("keepdims", 1) != 0) {}
  void forward(const std::vector<const Tensor*>& in, std::vector<Tensor>& out, Context&) const override {
    need(in, 1, "ReduceMean");
    Tensor cur = *in[0];
    int r = cur.rank();
    std::vector<int> axes;
    // An empty list means a reduction over the whole tensor.
    if (axes_.empty())
      for (int i = 0; i < r; ++i) axes.push_back(i);
    for (int64_t a : axes_) axes.push_back(axisOf(a, r));
    // Resolved axes can coincide, as -1 and 2 do at rank 3, so duplicates are removed. Sorting is
    // needed for std::unique here and for the binary search at the end.
    std::sort(axes.begin(), axes.end());
    axes.erase(std::unique(axes.begin(), axes.end()), axes.end());
    for (int ax : axes) {
      const int64_t len = cur.shape[ax];
      Shape os = cur.shape;
      // A reduced axis stays as size 1 during the passes, so the remaining axis numbers keep their
      // meaning; they are dropped only at the end.
      os[ax] = 1;
      Tensor next(os);
      if (len == 0) {
        // An empty axis has no values to point at (its tensor may have no storage at
        // all): its mean is taken as 0.
        std::fill(next.data.begin(), next.data.end(), 0.f);
        cur = std::move(next);
        continue;
      }
      int64_t inner = 1;
      for (int i = ax + 1; i < r; ++i) inner *= cur.shape[i];
      const int64_t outer = inner > 0 ? cur.size() / (len * inner) : 0;
      for (int64_t q = 0; q < outer; ++q)
        for (int64_t j = 0; j < inner; ++j) {
          double s = 0;
          const float* x = cur.ptr() + q * len * inner + j;
          for (int64_t i = 0; i < len; ++i) s += x[i * inner];
          next.data[q * inner + j] = static_cast<float>(s / len);
        }
      cur = std::move(next);
    }
    if (!keep_) {
      Shape os;
      for (int i = 0; i < r; ++i)
        if (!std::binary_search(axes.begin(), axes.end(), i)) os.push_back(cur.shape[i]);
      // Changing the shape alone is enough, as the dropped axes have size 1 and the element count
      // stays the same.
      cur.shape = os;
    }
    out[0] = std::move(cur);
  }

 private:
  std::vector<int64_t> axes_;
  bool keep_;
};

class TransposeLayer : public Layer {
 public:
  explicit TransposeLayer(const LayerDesc& s) : perm_(s.ints("perm")) {}
  void forward(const std::vector<const Tensor*>& in, std::vector<Tensor>& out, Context& ctx) const override {
    need(in, 1, "Transpose");
    const Tensor& a = *in[0];
    int r = a.rank();
    std::vector<int64_t> perm = perm_;
    // Without a permutation the axes are reversed, so [2,3,4] becomes [4,3,2].
    if (perm.empty())
      for (int i = r - 1; i >= 0; --i) perm.push_back(i);
    if (static_cast<int>(perm.size()) != r) throw Error("Transpose permutation does not fit " + shapeText(a.shape));
    // With the length already equal to the rank, in-range values without repeats are enough to
    // make this a full permutation.
    std::vector<bool> seen(r);
    for (int64_t p : perm) {
      if (p < 0 || p >= r || seen[p]) throw Error("Transpose permutation is invalid");
      seen[p] = true;
    }
    std::vector<int64_t> inStride(r);
    int64_t acc = 1;
    for (int i = r - 1; i >= 0; --i) inStride[i] = acc, acc *= a.shape[i];
    Shape os(r);
    std::vector<int64_t> st(r);
    // Output axis i walks the input with the stride of the axis it came from. For [2,3] with
    // permutation [1,0] the input strides are [3,1], the output is [3,2] and st is [1,3]; output
    // row 1 then starts at offset 1 and reads elements 1 and 4.
    for (int i = 0; i < r; ++i) os[i] = a.shape[perm[i]], st[i] = inStride[perm[i]];
    out[0] = Tensor(os);
    if (out[0].size() == 0) return;
    // A tensor without axes has one element, copied by a run of length 1.
    int64_t inner = r ? os[r - 1] : 1, si = r ? st[r - 1] : 0;
    int64_t outer = out[0].size() / inner;
    forRange(ctx, outer, inner, [&](int64_t r0, int64_t r1) {
      for (int64_t q = r0; q < r1; ++q) {
        int64_t rem = q, off = 0;
        for (int d = r - 2; d >= 0; --d) {
          off += (rem % os[d]) * st[d];
          rem /= os[d];
        }
        const float* src = a.ptr() + off;
        float* o = out[0].ptr() + q * inner;
        for (int64_t i = 0; i < inner; ++i) o[i] = src[i * si];
      }
    });
  }

 private:
  std::vector<int64_t> perm_;
};

// The shape of a Reshape, from its second input or its "shape" parameter: 0 keeps
// the input's size on that axis, -1 takes what is left.
class ReshapeLayer : public Layer {
 public:
  // fixed_ records whether the key was given, because an empty shape_ could also mean a request
  // for a tensor without axes.
  explicit ReshapeLayer(const LayerDesc& s) : shape_(s.ints("shape")), fixed_(s.has("shape")) {}
  void forward(const std::vector<const Tensor*>& in, std::vector<Tensor>& out, Context& ctx) const override {
    if (in.size() != (fixed_ ? 1u : 2u)) throw Error("Reshape takes its shape as parameter or as second input");
    const Tensor& a = *in[0];
    std::vector<int64_t> want = shape_;
    if (!fixed_) {
      want.clear();
      // Tensor values are floats, so the sizes are turned back into integers one by one.
      for (float v : in[1]->data) want.push_back(wholeOf(v));
    }
    Shape os(want.size());
    int64_t known = 1, infer = -1;
    for (size_t i = 0; i < want.size(); ++i) {
      if (want[i] == 0) {
        if (i >= a.shape.size()) throw Error("Reshape copies a missing axis");
        os[i] = a.shape[i];
      } else if (want[i] == -1) {
        if (infer >= 0) throw Error("Reshape infers more than one axis");
        infer = static_cast<int64_t>(i);
        // Skips the multiplication below, so known covers the sizes that are already settled and
        // os[i] waits to be filled in.
        continue;
      } else if (want[i] < 0) {
        throw Error("Reshape to a negative size");
      } else {
        os[i] = want[i];
      }
      known = mulSize(known, os[i]);
    }
    if (infer >= 0) {
      // For [2,3,4] and the request [0,-1], known is 2 and the inferred axis is 24 / 2 = 12. A
      // known product of 0 is refused first, since it would divide by zero and no unique size
      // could be derived.
      if (known == 0 || a.size() % known) throw Error("Reshape cannot infer an axis of " + shapeText(a.shape));
      os[infer] = a.size() / known;
    }
    if (numel(os) != a.size()) throw Error("Reshape of " + shapeText(a.shape) + " to " + shapeText(os));
    // Comes last because the storage may leave the input here; the checks above still need the
    // input intact.
    out[0] = Tensor(os, sameData(a, ctx));
  }

 private:
  std::vector<int64_t> shape_;
  bool fixed_;
};

class SliceLayer : public Layer {
 public:
  explicit SliceLayer(const LayerDesc& s)
      : starts_(s.ints("starts")), ends_(s.ints("ends")), axes_(s.ints("axes")), steps_(s.ints("steps")) {
    // Fills in the optional lists before their lengths are compared: missing axes become 0, 1, 2
    // and so on, and missing steps become 1.
    if (axes_.empty())
      for (size_t i = 0; i < starts_.size(); ++i) axes_.push_back(static_cast<int64_t>(i));
    if (steps_.empty()) steps_.assign(starts_.size(), 1);
    if (ends_.size() != starts_.size() || axes_.size() != starts_.size() || steps_.size() != starts_.size())
      throw Error(s.name + ": starts, ends, axes and steps differ in length");
    for (int64_t st : steps_)
      if (st <= 0) throw Error(s.name + ": steps must be positive");
  }
  void forward(const std::vector<const Tensor*>& in, std::vector<Tensor>& out, Context&) const override {
    need(in, 1, "Slice");
    const Tensor& a = *in[0];
    int r = a.rank();
    std::vector<int64_t> begin(r, 0), step(r, 1);
    Shape os = a.shape;
    for (size_t i = 0; i < starts_.size(); ++i) {
      int ax = axisOf(axes_[i], r);
      int64_t d = a.shape[ax];
      // Negative bounds count from the end, and clamping afterwards makes oversized ones harmless.
      // On an axis of 10 with start -4, a huge end and step 3, b is 6 and e is 10; the rounded-up
      // count is (4 + 2) / 3 = 2, for elements 6 and 9.
      int64_t b = starts_[i] < 0 ? starts_[i] + d : starts_[i];
      int64_t e = ends_[i] < 0 ? ends_[i] + d : ends_[i];
      b = std::clamp<int64_t>(b, 0, d);
      e = std::clamp<int64_t>(e, 0, d);
      begin[ax] = b;
      step[ax] = steps_[i];
      os[ax] = e > b ? (e - b + steps_[i] - 1) / steps_[i] : 0;
    }
    out[0] = Tensor(os);
    if (out[0].size() == 0) return;
    std::vector<int64_t> stride(r);
    int64_t acc = 1;
    for (int i = r - 1; i >= 0; --i) stride[i] = acc, acc *= a.shape[i];
    // A run of the last axis at a time (the attention's heads are cut out of rows).
    const int64_t inner = r ? os[r - 1] : 1, first = r ? begin[r - 1] : 0, si = r ? step[r - 1] : 1;
    const float* src = a.ptr();
    float* o = out[0].ptr();
    // Recomputes the source offset for each output row from its index, then copies along the last
    // axis. inner is not zero here because an empty output has already returned. The last axis
    // contributes its begin through first.
    for (int64_t q = 0; q < out[0].size() / inner; ++q, o += inner) {
      int64_t rem = q, off = first;
      for (int d = r - 2; d >= 0; --d) {
        off += (begin[d] + (rem % os[d]) * step[d]) * stride[d];
        rem /= os[d];
      }
      if (si == 1) std::copy_n(src + off, inner, o);
      else
        for (int64_t i = 0; i < inner; ++i) o[i] = src[off + i * si];
    }
  }

 private:
  std::vector<int64_t> starts_, ends_, axes_, steps_;
};

class SqueezeLayer : public Layer {
 public:
  SqueezeLayer(const LayerDesc& s, bool unsqueeze) : axes_(s.ints("axes")), unsqueeze_(unsqueeze) {}
  void forward(const std::vector<const Tensor*>& in, std::vector<Tensor>& out, Context& ctx) const override {
    need(in, 1, unsqueeze_ ? "Unsqueeze" : "Squeeze");
    const Tensor& a = *in[0];
    Shape os;
    if (unsqueeze_) {
      // Axes are numbered in the output's rank, not the input's: [3,4] with axes 0 and 3 has r = 4
      // and becomes [1,3,4,1].
      int r = a.rank() + static_cast<int>(axes_.size());
      std::vector<bool> added(r);
      for (int64_t ax : axes_) {
        int i = axisOf(ax, r);
        // A repeated axis would mark fewer positions than r allows for, and k below would then run
        // past the input's shape.
        if (added[i]) throw Error("Unsqueeze repeats an axis");
        added[i] = true;
      }
      for (int i = 0, k = 0; i < r; ++i) os.push_back(added[i] ? 1 : a.shape[k++]);
    } else {
      // With no axes listed, each one starts as a candidate and the size test below keeps those
      // larger than 1. Listed axes must have size 1, so the element count cannot change.
      std::vector<bool> drop(a.rank(), axes_.empty());
      for (int64_t ax : axes_) {
        int i = axisOf(ax, a.rank());
        if (a.shape[i] != 1) throw Error("Squeeze of an axis of size " + std::to_string(a.shape[i]));
        drop[i] = true;
      }
      for (int i = 0; i < a.rank(); ++i)
        if (!(drop[i] && a.shape[i] == 1)) os.push_back(a.shape[i]);
    }
    out[0] = Tensor(os, sameData(a, ctx));
  }

 private:
  std::vector<int64_t> axes_;
  bool unsqueeze_;
};

// Gives the sizes as a one-axis float tensor, the form in which ReshapeLayer accepts its second
// input. The input's values are not read.
class ShapeLayer : public Layer {
 public:
  void forward(const std::vector<const Tensor*>& in, std::vector<Tensor>& out, Context&) const override {
    need(in, 1, "Shape");
    out[0] = Tensor(Shape{in[0]->rank()});
    for (int i = 0; i < in[0]->rank(); ++i) out[0].data[i] = static_cast<float>(in[0]->shape[i]);
  }
};

}  // namespace

// Has to be kept in step with createLayer when a type is added. "Input" is known here but has no
// branch there, so createLayer throws on it.
bool knownLayerType(const std::string& t) {
  static const char* const types[] = {"Input", "Const", "Conv", "Deconv", "BinaryOp", "ReLU", "Sigmoid", "Sqrt",
                                      "HardSigmoid", "HardSwish", "Clip", "Cast", "GlobalAvgPool", "AvgPool", "Resize",
                                      "Concat", "MatMul", "Softmax", "ReduceMean", "Transpose", "Reshape", "Slice",
                                      "Squeeze", "Unsqueeze", "Shape"};
  return std::find(std::begin(types), std::end(types), t) != std::end(types);
}

// Turns a description into a layer, with parameters checked by the constructors and inputs by
// forward. The weight count is compared before a constructor runs. Some names share a class: a
// flag separates Conv from Deconv and Squeeze from Unsqueeze, while UnaryLayer keeps the name
// itself.
std::unique_ptr<Layer> createLayer(const LayerDesc& s) {
  if (s.weights.size() != weightCount(s)) throw Error(s.name + ": wrong number of weights");
  const std::string& t = s.type;
  if (t == "Const") return std::make_unique<ConstLayer>(s);
  if (t == "Conv") return std::make_unique<ConvLayer>(s, false);
  if (t == "Deconv") return std::make_unique<ConvLayer>(s, true);
  if (t == "BinaryOp") return std::make_unique<BinaryLayer>(s);
  if (t == "ReLU" || t == "Sigmoid" || t == "Sqrt" || t == "HardSigmoid" || t == "HardSwish" ||
      t == "Clip" || t == "Cast")
    return std::make_unique<UnaryLayer>(s);
  if (t == "GlobalAvgPool") return std::make_unique<GlobalAvgPoolLayer>();
  if (t == "AvgPool") return std::make_unique<AvgPoolLayer>(s);
  if (t == "Resize") return std::make_unique<ResizeLayer>(s);
  if (t == "Concat") return std::make_unique<ConcatLayer>(s);
  if (t == "MatMul") return std::make_unique<MatMulLayer>(s);
  if (t == "Softmax") return std::make_unique<SoftmaxLayer>(s);
  if (t == "ReduceMean") return std::make_unique<ReduceMeanLayer>(s);
  if (t == "Transpose") return std::make_unique<TransposeLayer>(s);
  if (t == "Reshape") return std::make_unique<ReshapeLayer>(s);
  if (t == "Slice") return std::make_unique<SliceLayer>(s);
  if (t == "Squeeze") return std::make_unique<SqueezeLayer>(s, false);
  if (t == "Unsqueeze") return std::make_unique<SqueezeLayer>(s, true);
  if (t == "Shape") return std::make_unique<ShapeLayer>();
  throw Error("unknown layer type " + t);
}

}  // namespace zrnn
