/*
 * Runs the encoder once per window and the decoder as often as the search asks. encode turns mel
 * frames into normalised output and stores each decoder layer's cross keys and values in the
 * DecoderState; decode then appends tokens to the self keys and values there and computes logits
 * for chosen rows. Both keep the running sum x in c_ and use a_ and b_ as scratch, so calls on one
 * model must not overlap. encode has to succeed before decode is called, since it sizes the
 * state's buffers.
 */
#include "whisper_model.h"

#include "kernels.h"

#include <cblas.h>

#include <algorithm>
#include <cmath>

extern "C" void openblas_set_num_threads(int threads);

namespace asr {

void setComputeThreads(int threads) { openblas_set_num_threads(std::max(1, threads)); }

// Weights are stored [out][in], one row per output, hence the transpose in the matrix product. The
// zero beta overwrites y, which must not overlap x.
void WhisperModel::linear(const float* x, int rows, const Linear& layer, float* y) {
  if (rows == 1) {
    // One row is a matrix-vector product: sgemv reads the weights once at
    // memory speed, where sgemm with one row is two to four times slower.
    cblas_sgemv(CblasRowMajor, CblasNoTrans, layer.out, layer.in, 1.0f, layer.weight, layer.in, x, 1, 0.0f, y, 1);
  } else {
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, layer.out, layer.in, 1.0f, x, layer.in, layer.weight,
                layer.in, 0.0f, y, layer.out);
  }
  if (layer.bias) addRows(y, rows, layer.out, layer.bias);
}

// Multi-head attention of `rows` queries over `keys` keys and values, all
// [n][width]; with `causal`, query i sees the keys up to past + i.
void WhisperModel::attend(const float* q, int rows, const float* k, const float* v, int keys, int heads, bool causal,
                          int past, float* out) {
  // Heads are not copied apart: head h is the columns from h * dh on, with d as the stride. With a
  // width of 384 and 6 heads, dh is 64 and head 2 starts at column 128. The scores are not scaled
  // here, so callers must pass queries already divided by the square root of dh.
  const int d = config_.width, dh = d / heads;
  scores_.resize(static_cast<std::size_t>(rows) * keys);
  for (int h = 0; h < heads; ++h) {
    if (rows == 1) {
      // A decoder step: two matrix-vector products per head.
      cblas_sgemv(CblasRowMajor, CblasNoTrans, keys, dh, 1.0f, k + h * dh, d, q + h * dh, 1, 0.0f, scores_.data(), 1);
      softmaxRow(scores_.data(), keys, causal ? std::min(keys, past + 1) : keys);
      cblas_sgemv(CblasRowMajor, CblasTrans, keys, dh, 1.0f, v + h * dh, d, scores_.data(), 1, 0.0f, out + h * dh, 1);
      continue;
    }
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasTrans, rows, keys, dh, 1.0f, q + h * dh, d, k + h * dh, d, 0.0f,
                scores_.data(), keys);
    for (int r = 0; r < rows; ++r) {
      // With 3 tokens in the past, row 1 of a new batch may look at 5 keys: the three old ones,
      // row 0's and its own.
      const int valid = causal ? std::min(keys, past + r + 1) : keys;
      softmaxRow(&scores_[static_cast<std::size_t>(r) * keys], keys, valid);
    }
    // Each head writes its own columns of out, so the heads end up side by side with no joining
    // step. out must not overlap the inputs.
    cblas_sgemm(CblasRowMajor, CblasNoTrans, CblasNoTrans, rows, dh, keys, 1.0f, scores_.data(), keys, v + h * dh, d,
                0.0f, out + h * dh, d);
  }
}

bool WhisperModel::encode(const float* mel, int frames, DecoderState& state, const std::atomic<bool>* stop) {
  const auto stopped = [&] { return stop && stop->load(std::memory_order_relaxed); };
  const int d = config_.width, bins = config_.melBins;
  // An odd last frame is dropped, since each position takes two frames: 2999 becomes 2998. The
  // clamp keeps the positions within the encoder's position table.
  frames = std::clamp(frames - frames % 2, 2, 2 * config_.sourcePositions);
  const int positions = frames / 2;
  const std::size_t n = static_cast<std::size_t>(frames);
  const std::size_t p = static_cast<std::size_t>(positions);
  const std::size_t ffn = static_cast<std::size_t>(config_.encoderFfn);
  // a_ must hold the widest of its uses: the three-frame rows of either convolution or the
  // feed-forward output. d_ and e_ hold keys and values, and d_ the final output.
  a_.resize(std::max({n * bins * 3, p * d * 3, p * ffn}));
  b_.resize(std::max(n * d, p * ffn));
  c_.resize(p * d);
  d_.resize(p * d);
  e_.resize(p * d);

  // conv1 (kernel 3, padding 1) as one product: each row the three frames around it.
  for (int t = 0; t < frames; ++t)
    for (int c = 0; c < bins; ++c)
      for (int k = 0; k < 3; ++k) {
        const int at = t + k - 1;
        // The three taps of a channel lie next to each other, as in a weight stored [out][in][3];
        // with 80 bins a row has 240 values. Frames beyond either end read as zero, which is the
        // padding.
        a_[(static_cast<std::size_t>(t) * bins + c) * 3 + k] = at >= 0 && at < frames ? mel[static_cast<std::size_t>(at) * bins + c] : 0.0f;
      }
  linear(a_.data(), frames, w_.conv1, b_.data());
  geluRows(b_.data(), n * d);
  // conv2 (stride 2): position i sees frames 2i - 1 .. 2i + 1.
  for (int i = 0; i < positions; ++i)
    for (int c = 0; c < d; ++c)
      for (int k = 0; k < 3; ++k) {
        // Position 0 reads frames -1, 0 and 1, the first of them as zero; position 1 reads 1, 2
        // and 3.
        const int at = 2 * i + k - 1;
        a_[(static_cast<std::size_t>(i) * d + c) * 3 + k] = at >= 0 && at < frames ? b_[static_cast<std::size_t>(at) * d + c] : 0.0f;
      }
  float* x = c_.data();
  linear(a_.data(), positions, w_.conv2, x);
  geluRows(x, p * d);
  addTo(x, w_.encoderPositions, p * d);

  const float queryScale = 1.0f / std::sqrt(static_cast<float>(d / config_.encoderHeads));
  for (const EncoderLayer& layer : w_.encoder) {
    if (stopped()) return false;
    layerNormRows(x, p, d, layer.attentionNorm.scale, layer.attentionNorm.shift, a_.data());
    linear(a_.data(), positions, layer.attention.query, b_.data());
    // Scaling the queries once gives the same scores as scaling every product: for heads 64 wide
    // the factor is 1/8.
    scale(b_.data(), p * d, queryScale);
    linear(a_.data(), positions, layer.attention.key, d_.data());
    linear(a_.data(), positions, layer.attention.value, e_.data());
    // a_ can take the result because the queries, keys and values have already been computed from
    // it into other buffers.
    attend(b_.data(), positions, d_.data(), e_.data(), positions, config_.encoderHeads, false, 0, a_.data());
    linear(a_.data(), positions, layer.attention.output, b_.data());
    addTo(x, b_.data(), p * d);
    layerNormRows(x, p, d, layer.feedNorm.scale, layer.feedNorm.shift, a_.data());
    linear(a_.data(), positions, layer.up, b_.data());
    geluRows(b_.data(), p * ffn);
    linear(b_.data(), positions, layer.down, a_.data());
    addTo(x, a_.data(), p * d);
  }
  if (stopped()) return false;
  // The output goes to d_, which decode leaves alone, so encoded() stays valid until the next
  // encode.
  layerNormRows(x, p, d, w_.encoderNorm.scale, w_.encoderNorm.shift, d_.data());

  // Every decoder layer's keys and values of this window, once.
  const std::size_t layers = w_.decoder.size();
  state.crossKeys.resize(layers);
  state.crossValues.resize(layers);
  state.selfKeys.resize(layers);
  state.selfValues.resize(layers);
  for (std::size_t l = 0; l < layers; ++l) {
    state.crossKeys[l].resize(p * d);
    state.crossValues[l].resize(p * d);
    linear(d_.data(), positions, w_.decoder[l].cross.key, state.crossKeys[l].data());
    linear(d_.data(), positions, w_.decoder[l].cross.value, state.crossValues[l].data());
    // Sized for the longest context at once, so that decode can write new rows in place without
    // growing the buffers.
    state.selfKeys[l].resize(static_cast<std::size_t>(config_.targetPositions) * d);
    state.selfValues[l].resize(static_cast<std::size_t>(config_.targetPositions) * d);
  }
  state.positions = positions;
  state.length = 0;
  return !stopped();
}

bool WhisperModel::decode(const int* tokens, int count, DecoderState& state, const std::vector<int>& rows, float* logits,
                          const std::atomic<bool>* stop) {
  const int d = config_.width, vocab = config_.vocabSize;
  const int past = state.length;
  // Zero positions mean that no window has been encoded into this state. The context check also
  // keeps the writes below inside the self buffers and the position table.
  if (count <= 0 || past + count > config_.targetPositions || state.positions == 0) return false;
  const std::size_t n = static_cast<std::size_t>(count);
  const std::size_t ffn = static_cast<std::size_t>(config_.decoderFfn);
  // The buffers only grow here: a one-token step after a long prompt keeps the larger size.
  a_.resize(std::max(a_.size(), n * std::max<std::size_t>(d, ffn)));
  b_.resize(std::max(b_.size(), n * std::max<std::size_t>(d, ffn)));
  c_.resize(std::max(c_.size(), n * d));
  float* x = c_.data();
  for (int i = 0; i < count; ++i) {
    if (tokens[i] < 0 || tokens[i] >= vocab) return false;
    const float* embedding = w_.tokens + static_cast<std::size_t>(tokens[i]) * d;
    // Positions continue from the tokens already held: after 4 of them, the first new token takes
    // position 4.
    const float* position = w_.decoderPositions + static_cast<std::size_t>(past + i) * d;
    for (int j = 0; j < d; ++j) x[static_cast<std::size_t>(i) * d + j] = embedding[j] + position[j];
  }
  const float queryScale = 1.0f / std::sqrt(static_cast<float>(d / config_.decoderHeads));
  for (std::size_t l = 0; l < w_.decoder.size(); ++l) {
    // Stopping here leaves state.length as it was, so rows already written for these tokens do not
    // count and the next decode overwrites them.
    if (stop && stop->load(std::memory_order_relaxed)) return false;
    const DecoderLayer& layer = w_.decoder[l];
    float* keys = state.selfKeys[l].data();
    float* values = state.selfValues[l].data();
    layerNormRows(x, n, d, layer.selfNorm.scale, layer.selfNorm.shift, a_.data());
    linear(a_.data(), count, layer.self.query, b_.data());
    scale(b_.data(), n * d, queryScale);
    // The new keys and values are appended after the past rows before attending, because each
    // token also attends to itself and to the earlier ones of this batch.
    linear(a_.data(), count, layer.self.key, keys + static_cast<std::size_t>(past) * d);
    linear(a_.data(), count, layer.self.value, values + static_cast<std::size_t>(past) * d);
    attend(b_.data(), count, keys, values, past + count, config_.decoderHeads, true, past, a_.data());
    linear(a_.data(), count, layer.self.output, b_.data());
    addTo(x, b_.data(), n * d);

    layerNormRows(x, n, d, layer.crossNorm.scale, layer.crossNorm.shift, a_.data());
    linear(a_.data(), count, layer.cross.query, b_.data());
    scale(b_.data(), n * d, queryScale);
    // Every token sees all encoder positions, so there is no causal limit, and the keys and values
    // come ready from encode.
    attend(b_.data(), count, state.crossKeys[l].data(), state.crossValues[l].data(), state.positions,
           config_.decoderHeads, false, 0, a_.data());
    linear(a_.data(), count, layer.cross.output, b_.data());
    addTo(x, b_.data(), n * d);

    layerNormRows(x, n, d, layer.feedNorm.scale, layer.feedNorm.shift, a_.data());
    linear(a_.data(), count, layer.up, b_.data());
    geluRows(b_.data(), n * ffn);
    linear(b_.data(), count, layer.down, a_.data());
    addTo(x, a_.data(), n * d);
  }
  // The length moves only after the last layer, since each layer needs the old value as its
  // offset.
  state.length = past + count;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i] < 0 || rows[i] >= count) return false;
    // Only the listed rows are normalised and multiplied by the vocabulary matrix, which spares a
    // long prompt that cost for its other tokens. logits needs room for rows.size() * vocab
    // floats.
    layerNormRows(x + static_cast<std::size_t>(rows[i]) * d, 1, d, w_.decoderNorm.scale, w_.decoderNorm.shift, a_.data());
    cblas_sgemv(CblasRowMajor, CblasNoTrans, vocab, d, 1.0f, w_.projection, d, a_.data(), 1, 0.0f,
                logits + i * static_cast<std::size_t>(vocab), 1);
  }
  return true;
}

}  // namespace asr
