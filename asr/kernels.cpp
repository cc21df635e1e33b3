#include "kernels.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace asr {

namespace {

// exp by range reduction to [-ln2/2, ln2/2] and a degree-6 polynomial
// (Cephes' coefficients), with the power of two built from the exponent
// bits; the rounding uses the 1.5 * 2^23 trick so that the loop vectorises.
inline float expInline(float x) {
  x = x < -87.3f ? -87.3f : (x > 88.3f ? 88.3f : x);
  const float n = (x * 1.44269504088896341f + 12582912.0f) - 12582912.0f;
  float r = x - n * 0.693359375f;
  r = r - n * -2.12194440e-4f;
  float p = 1.9875691500e-4f;
  p = p * r + 1.3981999507e-3f;
  p = p * r + 8.3334519073e-3f;
  p = p * r + 4.1665795894e-2f;
  p = p * r + 1.6666665459e-1f;
  p = p * r + 5.0000001201e-1f;
  p = p * r * r + r + 1.0f;
  const std::int32_t bits = (static_cast<std::int32_t>(n) + 127) << 23;
  float power;
  std::memcpy(&power, &bits, sizeof power);
  return p * power;
}

// erf by Abramowitz and Stegun 7.1.26 (absolute error 1.5e-7).
inline float erfInline(float x) {
  const float sign = x < 0 ? -1.0f : 1.0f;
  const float a = x < 0 ? -x : x;
  const float t = 1.0f / (1.0f + 0.3275911f * a);
  const float poly = ((((1.061405429f * t - 1.453152027f) * t + 1.421413741f) * t - 0.284496736f) * t + 0.254829592f) * t;
  return sign * (1.0f - poly * expInline(-a * a));
}

}  // namespace

#define ASR_CLONES __attribute__((target_clones("avx512f", "avx2,fma", "default")))

float expApprox(float x) { return expInline(x); }

ASR_CLONES void geluRows(float* x, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) x[i] = 0.5f * x[i] * (1.0f + erfInline(x[i] * 0.70710678118654752f));
}

ASR_CLONES void layerNormRows(const float* x, std::size_t rows, std::size_t width, const float* scale, const float* shift,
                              float* out) {
  for (std::size_t r = 0; r < rows; ++r) {
    const float* in = x + r * width;
    float* o = out + r * width;
    float sum = 0;
#pragma omp simd reduction(+ : sum)
    for (std::size_t i = 0; i < width; ++i) sum += in[i];
    const float mean = sum / static_cast<float>(width);
    float squares = 0;
#pragma omp simd reduction(+ : squares)
    for (std::size_t i = 0; i < width; ++i) squares += (in[i] - mean) * (in[i] - mean);
    const float inverse = 1.0f / std::sqrt(squares / static_cast<float>(width) + 1e-5f);
    for (std::size_t i = 0; i < width; ++i) o[i] = (in[i] - mean) * inverse * scale[i] + shift[i];
  }
}

ASR_CLONES void softmaxRow(float* x, std::size_t count, std::size_t valid) {
  float largest = -INFINITY;
#pragma omp simd reduction(max : largest)
  for (std::size_t i = 0; i < valid; ++i) largest = x[i] > largest ? x[i] : largest;
  for (std::size_t i = 0; i < valid; ++i) x[i] = expInline(x[i] - largest);  // apart from the sum, so that it vectorises
  float sum = 0;
#pragma omp simd reduction(+ : sum)
  for (std::size_t i = 0; i < valid; ++i) sum += x[i];
  const float inverse = 1.0f / sum;
  for (std::size_t i = 0; i < valid; ++i) x[i] *= inverse;
  for (std::size_t i = valid; i < count; ++i) x[i] = 0;
}

ASR_CLONES void addRows(float* y, std::size_t rows, std::size_t width, const float* b) {
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t i = 0; i < width; ++i) y[r * width + i] += b[i];
}

ASR_CLONES void addTo(float* y, const float* x, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) y[i] += x[i];
}

ASR_CLONES void scale(float* x, std::size_t count, float s) {
  for (std::size_t i = 0; i < count; ++i) x[i] *= s;
}

}  // namespace asr
