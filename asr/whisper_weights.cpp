/*
 * Fills a Weights by walking the layers the configuration gives and asking one Binder for each
 * tensor by its full name. The Binder keeps its first error and answers null from then on, so the
 * walk needs no checks of its own and the error is looked at once it is over. The pointers come
 * from the TensorFile, which must outlive the weights.
 */
#include "whisper_weights.h"

#include <set>

namespace asr {

namespace {

// Looks tensors up by name, each with the shape it must have, and remembers
// which were used so that anything else in the file can be refused.
struct Binder {
  TensorFile& file;
  bool resolve;  // false: shapes checked against the header, no data touched
  std::set<std::string> used;
  std::string error;

  const float* take(const std::string& name, std::vector<std::size_t> shape) {
    if (!error.empty()) return nullptr;
    const auto entry = file.index().tensors.find(name);
    if (entry == file.index().tensors.end()) {
      error = "lacks the tensor " + name;
      return nullptr;
    }
    // Rank, order and sizes must all match: a conv1 of width 384 over 80 mel bins has to be stored
    // as {384, 80, 3}.
    if (entry->second.shape != shape) {
      error = "has the tensor " + name + " in a shape its configuration does not give";
      return nullptr;
    }
    // Marked in a header-only check too, so that leftovers are found without touching the data.
    used.insert(name);
    return resolve ? file.get(name).data : nullptr;
  }
  Linear linear(const std::string& name, int out, int in, bool bias = true, int kernel = 1) {
    Linear l;
    // The kernel is folded into the row length: 80 inputs with kernel 3 give rows of 240 floats.
    l.in = in * kernel;
    l.out = out;
    l.weight = kernel == 1 ? take(name + ".weight", {std::size_t(out), std::size_t(in)})
                           : take(name + ".weight", {std::size_t(out), std::size_t(in), std::size_t(kernel)});
    // Without a bias its name is never marked as used, so a file that stores one is refused as a
    // leftover.
    if (bias) l.bias = take(name + ".bias", {std::size_t(out)});
    return l;
  }
  Norm norm(const std::string& name, int width) {
    return {take(name + ".weight", {std::size_t(width)}), take(name + ".bias", {std::size_t(width)})};
  }
  Attention attention(const std::string& name, int width) {
    // The key projection has no bias, in every attention of the model.
    return {linear(name + ".q_proj", width, width), linear(name + ".k_proj", width, width, false),
            linear(name + ".v_proj", width, width), linear(name + ".out_proj", width, width)};
  }
};

}  // namespace

std::string bindWeights(TensorFile& file, const ModelConfig& c, Weights& w, bool resolve) {
  Binder b{file, resolve, {}, {}};
  const int d = c.width;
  // Layers are appended below, so a reused Weights would otherwise keep its old ones in front.
  w = {};
  w.conv1 = b.linear("model.encoder.conv1", d, c.melBins, true, 3);
  w.conv2 = b.linear("model.encoder.conv2", d, d, true, 3);
  w.encoderPositions = b.take("model.encoder.embed_positions.weight", {std::size_t(c.sourcePositions), std::size_t(d)});
  for (int l = 0; l < c.encoderLayers; ++l) {
    const std::string at = "model.encoder.layers." + std::to_string(l) + ".";
    w.encoder.push_back({b.norm(at + "self_attn_layer_norm", d), b.norm(at + "final_layer_norm", d),
                         b.attention(at + "self_attn", d), b.linear(at + "fc1", c.encoderFfn, d),
                         b.linear(at + "fc2", d, c.encoderFfn)});
  }
  w.encoderNorm = b.norm("model.encoder.layer_norm", d);
  w.tokens = b.take("model.decoder.embed_tokens.weight", {std::size_t(c.vocabSize), std::size_t(d)});
  w.decoderPositions = b.take("model.decoder.embed_positions.weight", {std::size_t(c.targetPositions), std::size_t(d)});
  for (int l = 0; l < c.decoderLayers; ++l) {
    const std::string at = "model.decoder.layers." + std::to_string(l) + ".";
    w.decoder.push_back({b.norm(at + "self_attn_layer_norm", d), b.norm(at + "encoder_attn_layer_norm", d),
                         b.norm(at + "final_layer_norm", d), b.attention(at + "self_attn", d),
                         b.attention(at + "encoder_attn", d), b.linear(at + "fc1", c.decoderFfn, d),
                         b.linear(at + "fc2", d, c.decoderFfn)});
  }
  w.decoderNorm = b.norm("model.decoder.layer_norm", d);
  // Checkpoints usually tie the projection to the embedding; one that stores it is read.
  w.projection = w.tokens;
  // Looked up first because take would report an absent tensor as an error, and this one may be
  // absent.
  if (b.error.empty() && file.index().tensors.count("proj_out.weight"))
    w.projection = b.take("proj_out.weight", {std::size_t(c.vocabSize), std::size_t(d)});
  // After a failure the used names are incomplete, and the loop below would blame tensors that do
  // have a place.
  if (!b.error.empty()) return b.error;
  for (const auto& [name, entry] : file.index().tensors)
    if (!b.used.count(name)) return "has the tensor " + name + ", which its configuration has no place for";
  return "";
}

}  // namespace asr
