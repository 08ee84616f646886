/*
 * Turns structure text and a flat list of weights into a runnable net, and computes requested
 * blobs from it. Parsing fixes the layer order, loadModel cuts the weights to match, and load
 * fuses steps, creates the layers and replaces blob names with indices. compute walks back from
 * the target to find the layers needed, then runs them in list order, which works because a blob
 * must be made before it is read. Calls share a thread pool under poolMu_, and layer times gather
 * in a process-wide table with its own mutex.
 */
#include "standin/ncnn/graph.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string_view>
#include <unordered_map>

namespace zrnn {

std::string formatParam(const std::vector<LayerDesc>& layers) {
  std::map<std::string, int> blobs;
  for (auto& l : layers)
    for (auto& b : l.outputs) blobs.emplace(b, 0);
  std::string text = std::string(kParamMagic) + "\n" + std::to_string(layers.size()) + " " +
                     std::to_string(blobs.size()) + "\n";
  for (auto& l : layers) text += formatLayer(l) + "\n";
  return text;
}

std::vector<LayerDesc> parseParam(const std::string& text) {
  std::istringstream in(text);
  std::string line;
  if (!std::getline(in, line) || line != kParamMagic) throw Error("not a network structure file");
  long layerCount = -1, blobCount = -1;
  if (!std::getline(in, line) || !(std::istringstream(line) >> layerCount >> blobCount) ||
      layerCount <= 0 || blobCount <= 0 || layerCount > 1000000 || blobCount > 1000000)
    throw Error("bad layer and blob counts");
  std::vector<LayerDesc> layers;
  std::unordered_map<std::string, int> made;
  while (std::getline(in, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
    LayerDesc s = parseLayer(line);
    if (!knownLayerType(s.type)) throw Error("unknown layer type " + s.type);
    // Inputs are checked before this layer's outputs are recorded, so a layer cannot read its own
    // output.
    for (auto& b : s.inputs)
      if (!made.contains(b)) throw Error(s.name + " reads blob " + b + " before it is made");
    for (auto& b : s.outputs)
      if (!made.emplace(b, 1).second) throw Error("blob " + b + " is made twice");
    if (s.type == "Input" && (!s.inputs.empty() || s.outputs.size() != 1))
      throw Error(s.name + ": an input layer makes one blob from nothing");
    if (s.type != "Input") weightCount(s);  // checks the parameters that size the weights
    layers.push_back(std::move(s));
  }
  if (static_cast<long>(layers.size()) != layerCount || static_cast<long>(made.size()) != blobCount)
    throw Error("layer or blob count does not match the file");
  return layers;
}

void Net::setThreads(int threads) {
  std::lock_guard lock(poolMu_);
  // The existing pool is left alone; the next compute that has layers to run sees the different
  // count and replaces it.
  threads_ = std::max(1, threads);
}

void Net::loadParam(const std::string& text) {
  auto descs = parseParam(text);
  // Without layers, ready() is false until loadModel or load builds them again.
  layers_.clear();
  structure_ = std::move(descs);
}

void Net::loadModel(const std::vector<float>& weights) {
  if (structure_.empty()) throw Error("the structure is not loaded");
  size_t total = 0;
  for (auto& s : structure_)
    if (s.type != "Input") total += weightCount(s);
  // An exact match here keeps each slice taken below inside the weights.
  if (weights.size() != total)
    throw Error("weights file holds " + std::to_string(weights.size()) + " values, the structure needs " +
                std::to_string(total));
  // A copy is filled, so structure_ stays without weights and loadModel can be called again.
  auto descs = structure_;
  size_t pos = 0;
  for (auto& s : descs) {
    if (s.type == "Input") continue;
    size_t n = weightCount(s);
    s.weights.assign(weights.begin() + static_cast<std::ptrdiff_t>(pos),
                     weights.begin() + static_cast<std::ptrdiff_t>(pos + n));
    pos += n;
  }
  load(std::move(descs));
}

namespace {

// A held operand of one value that broadcasts over a convolution's output without
// changing its shape.
bool scalarStep(const LayerDesc& d, int op) {
  // A missing op reads as -1, which matches neither of the codes asked for below.
  if (d.type != "BinaryOp" || d.integer("op", -1) != op || d.inputs.size() != 1 || d.outputs.size() != 1 ||
      !d.has("const_shape") || d.weights.size() != 1)
    return false;
  const auto shape = d.ints("const_shape");
  return shape.size() <= 4 && std::all_of(shape.begin(), shape.end(), [](int64_t v) { return v == 1; });
}

// A convolution read only by a multiplication by a constant, itself read only by an
// addition of a constant (the affine step after an activation), does both on its
// output while that is in cache: two passes over the data fewer. The blobs between
// them are gone from the net.
void fuseAffineSteps(std::vector<LayerDesc>& descs) {
  std::unordered_map<std::string, std::vector<size_t>> readers;
  // A layer that reads a blob twice is listed twice, so onlyReader returns nothing and the steps
  // are not fused.
  for (size_t i = 0; i < descs.size(); ++i)
    for (auto& b : descs[i].inputs) readers[b].push_back(i);
  auto onlyReader = [&](const std::string& blob) -> std::optional<size_t> {
    auto it = readers.find(blob);
    if (it == readers.end() || it->second.size() != 1) return std::nullopt;
    return it->second[0];
  };
  // Layers are only marked in the loop, since readers holds positions in descs that erasing would
  // shift.
  std::vector<char> drop(descs.size(), 0);
  for (auto& c : descs) {
    if (c.type != "Conv" || c.outputs.size() != 1 || c.has("post_scale") || c.has("post_shift")) continue;
    auto mul = onlyReader(c.outputs[0]);
    if (!mul || !scalarStep(descs[*mul], 2)) continue;
    auto add = onlyReader(descs[*mul].outputs[0]);
    // Nothing in c changes until both steps match, so a multiplication alone is left in place.
    if (!add || !scalarStep(descs[*add], 0)) continue;
    // With a scale of 0.5 and a shift of 3, an activated value of 4 leaves the convolution as 5.
    c.params["post_scale"] = {descs[*mul].weights[0]};
    c.params["post_shift"] = {descs[*add].weights[0]};
    // Taking over the addition's output name lets later readers find their blob without being
    // rewritten.
    c.outputs = descs[*add].outputs;
    drop[*mul] = drop[*add] = 1;
  }
  size_t k = 0;
  for (size_t i = 0; i < descs.size(); ++i) {
    if (drop[i]) continue;
    if (k != i) descs[k] = std::move(descs[i]);
    ++k;
  }
  descs.resize(k);
}

}  // namespace

void Net::load(std::vector<LayerDesc> descs) {
  fuseAffineSteps(descs);
  // Everything is built in locals and moved into the members at the end, so a throw on the way
  // leaves them as they were.
  std::vector<std::unique_ptr<Layer>> layers;
  std::unordered_map<std::string, int> index;
  std::vector<std::string> names;
  std::vector<int> producer;
  std::vector<std::vector<int>> ins, outs;
  for (size_t li = 0; li < descs.size(); ++li) {
    auto& s = descs[li];
    // An input has nothing to run, but its null slot keeps layer indices equal to positions in
    // descs. Creation must come before the weights are released below.
    layers.push_back(s.type == "Input" ? nullptr : createLayer(s));
    std::vector<int> in, out;
    for (auto& b : s.inputs) {
      auto it = index.find(b);
      if (it == index.end()) throw Error(s.name + " reads blob " + b + " before it is made");
      in.push_back(it->second);
    }
    for (auto& b : s.outputs) {
      if (!index.emplace(b, static_cast<int>(names.size())).second) throw Error("blob " + b + " is made twice");
      names.push_back(b);
      producer.push_back(static_cast<int>(li));
      out.push_back(index[b]);
    }
    ins.push_back(std::move(in));
    outs.push_back(std::move(out));
    s.weights.clear();
    s.weights.shrink_to_fit();
  }
  descs_ = std::move(descs);
  layers_ = std::move(layers);
  ins_ = std::move(ins);
  outs_ = std::move(outs);
  blobNames_ = std::move(names);
  producer_ = std::move(producer);
}

int Net::blobIndex(const std::string& name) const {
  auto it = std::find(blobNames_.begin(), blobNames_.end(), name);
  return it == blobNames_.end() ? -1 : static_cast<int>(it - blobNames_.begin());
}

// Expects a valid index: the -1 that blobIndex returns for an unknown name must be caught first.
bool Net::isInput(int blob) const { return descs_[producer_[blob]].type == "Input"; }

void Net::compute(std::vector<std::optional<Tensor>>& blobs, int target, std::vector<char>* ran) const {
  if (target < 0 || target >= static_cast<int>(blobNames_.size())) throw Error("unknown blob");
  blobs.resize(blobNames_.size());
  if (ran) ran->resize(layers_.size(), 0);
  if (blobs[target]) return;
  // Layers needed: walk back from the target through blobs not yet computed.
  std::vector<char> needed(layers_.size(), 0);
  std::vector<int> stack{producer_[target]};
  while (!stack.empty()) {
    int li = stack.back();
    stack.pop_back();
    // Two readers can push the same producer; it is expanded once.
    if (needed[li]) continue;
    needed[li] = 1;
    if (descs_[li].type == "Input") throw Error("input " + blobNames_[outs_[li][0]] + " is not set");
    // Blobs already present end the walk, which is why an input that has been set does not reach
    // the throw above.
    for (int b : ins_[li])
      if (!blobs[b]) stack.push_back(producer_[b]);
  }
  // Readers still to come: the layers run now and, for an extractor, those that have
  // not run yet (a later request may need them).
  std::vector<int> uses(blobNames_.size(), 0);
  // Reads are counted, not blobs: one read by two needed layers starts at 2 and can go after the
  // second. Layers that have run and are not needed again are left out, or their inputs would
  // never be freed.
  for (size_t li = 0; li < layers_.size(); ++li)
    if (needed[li] || (ran && !(*ran)[li]))
      for (int b : ins_[li]) ++uses[b];

  std::shared_ptr<Pool> pool;
  {
    std::lock_guard lock(poolMu_);
    if (!pool_ || pool_->threads() != threads_) pool_ = std::make_shared<Pool>(threads_);
    // The local shared_ptr keeps this pool alive if another call replaces pool_ after a change of
    // thread count.
    pool = pool_;
  }
  Context ctx{pool.get()};
  const bool prof = profiling();
  std::vector<const Tensor*> in;
  std::vector<Tensor> out;
  for (size_t li = 0; li < layers_.size(); ++li) {
    if (!needed[li]) continue;
    in.clear();
    for (int b : ins_[li]) in.push_back(&*blobs[b]);
    out.assign(outs_[li].size(), Tensor());
    ctx.spare = nullptr;
    if (!ins_[li].empty()) {
      const int b = ins_[li][0];
      // The first input is offered as spare only when this is its last read; a layer that takes
      // the same blob twice finds a count of 2 and gets none.
      if (uses[b] == 1 && b != target && !isInput(b)) ctx.spare = &*blobs[b];
    }
    auto t0 = std::chrono::steady_clock::now();
    try {
      layers_[li]->forward(in, out, ctx);
      // The next layer walks the shape: it must describe exactly the data.
      for (const auto& t : out)
        if (numel(t.shape) != t.size()) throw Error("output " + shapeText(t.shape) + " does not match its data");
    } catch (const Error& e) {
      throw Error(descs_[li].name + ": " + e.what());
    }
    // The key may read the first input's shape, so it is built before that blob can be reset.
    if (prof)
      profileAdd(profileKey(descs_[li], in), std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count());
    // An output that no layer reads stays in blobs, since only a read can bring its count down to
    // zero.
    for (size_t k = 0; k < out.size(); ++k) blobs[outs_[li][k]] = std::move(out[k]);
    if (ran) (*ran)[li] = 1;
    // Intermediates nobody else reads are dropped; inputs and the target stay.
    for (int b : ins_[li])
      if (--uses[b] == 0 && b != target && !isInput(b)) blobs[b].reset();
  }
}

namespace {

std::mutex profileMu;
std::map<std::string, double> profileSums;

}  // namespace

bool profiling() {
  // Read once per process: a later change of the variable has no effect, and an empty value leaves
  // profiling off.
  static const bool on = [] {
    const char* v = std::getenv("ZR_NCNN_PROFILE");
    return v && *v;
  }();
  return on;
}

std::string profileKey(const LayerDesc& d, const std::vector<const Tensor*>& in) {
  static const bool byLayer = [] {
    const char* v = std::getenv("ZR_NCNN_PROFILE");
    return v && std::string_view(v) == "layers";
  }();
  if (!byLayer) return d.type;
  // The kind of layer with what sets its cost: convolution geometry and input shape.
  std::string key = d.type;
  for (const char* k : {"group", "kernel", "stride", "out"}) {
    if (!d.has(k)) continue;
    key.append(1, ' ').append(k);
    char sep = '=';
    // The first value follows '=' and the rest ','. A layer with only a stride of 2,2 set and an
    // input of 1,3,32,32 gives "Conv stride=2,2 [1,3,32,32]".
    for (double v : d.params.at(k)) key.append(1, sep).append(std::to_string(static_cast<int64_t>(v))), sep = ',';
  }
  if (!in.empty()) key.append(1, ' ').append(shapeText(in[0]->shape));
  return key;
}

void profileAdd(const std::string& type, double seconds) {
  std::lock_guard lock(profileMu);
  profileSums[type] += seconds;
}

std::vector<std::pair<std::string, double>> profileTotals() {
  std::lock_guard lock(profileMu);
  // Copying under the lock gives the caller a list that later runs do not touch.
  std::vector<std::pair<std::string, double>> r(profileSums.begin(), profileSums.end());
  std::sort(r.begin(), r.end(), [](auto& a, auto& b) { return a.second > b.second; });
  return r;
}

void profileReset() {
  std::lock_guard lock(profileMu);
  profileSums.clear();
}

}  // namespace zrnn
