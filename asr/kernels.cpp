#include "kernels.h"

#include <cmath>
#include <cstdint>
#include <cstring>

// Each kernel is built for AVX-512, for AVX2 with FMA and for the baseline,
// and the best the processor has is chosen at the first call, as OpenBLAS
// chooses its kernels. (Not through the compiler's target_clones: its ifunc
// resolvers run before a sanitizer's runtime is ready.)

namespace asr {

namespace baseline {
#include "kernels_body.inc"
}  // namespace baseline

#if defined(__x86_64__)
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2,fma"))), apply_to = function)
#else
#pragma GCC push_options
#pragma GCC target("avx2,fma")
#endif
namespace avx2 {
#include "kernels_body.inc"
}  // namespace avx2
#if defined(__clang__)
#pragma clang attribute pop
#pragma clang attribute push(__attribute__((target("avx512f,avx2,fma"))), apply_to = function)
#else
#pragma GCC pop_options
#pragma GCC push_options
#pragma GCC target("avx512f,avx2,fma")
#endif
namespace avx512 {
#include "kernels_body.inc"
}  // namespace avx512
#if defined(__clang__)
#pragma clang attribute pop
#else
#pragma GCC pop_options
#endif
#endif

namespace {

struct Kernels {
  void (*gelu)(float*, std::size_t);
  void (*layerNorm)(const float*, std::size_t, std::size_t, const float*, const float*, float*);
  void (*softmax)(float*, std::size_t, std::size_t);
  void (*addRows)(float*, std::size_t, std::size_t, const float*);
  void (*addTo)(float*, const float*, std::size_t);
  void (*scale)(float*, std::size_t, float);
};

#define ASR_KERNELS(set) {set::geluRows, set::layerNormRows, set::softmaxRow, set::addRows, set::addTo, set::scale}

const Kernels& kernels() {
  static const Kernels chosen = [] {
#if defined(__x86_64__)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx512f")) return Kernels ASR_KERNELS(avx512);
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) return Kernels ASR_KERNELS(avx2);
#endif
    return Kernels ASR_KERNELS(baseline);
  }();
  return chosen;
}

}  // namespace

void geluRows(float* x, std::size_t count) { kernels().gelu(x, count); }
void layerNormRows(const float* x, std::size_t rows, std::size_t width, const float* scale, const float* shift, float* out) {
  kernels().layerNorm(x, rows, width, scale, shift, out);
}
void softmaxRow(float* x, std::size_t count, std::size_t valid) { kernels().softmax(x, count, valid); }
void addRows(float* y, std::size_t rows, std::size_t width, const float* b) { kernels().addRows(y, rows, width, b); }
void addTo(float* y, const float* x, std::size_t count) { kernels().addTo(y, x, count); }
void scale(float* x, std::size_t count, float s) { kernels().scale(x, count, s); }

}  // namespace asr
