#pragma once
// The element-wise parts of the network, over whole rows: written so that
// the compiler vectorises them, and built for AVX2 and AVX-512 beside the
// baseline, the best chosen at run time.

#include <cstddef>

namespace asr {

// x[i] = GELU(x[i]), the exact (erf) form to within 2e-7.
void geluRows(float* x, std::size_t count);
// Each of `rows` rows of `width` values normalised (ε 1e-5), then scaled and shifted.
void layerNormRows(const float* x, std::size_t rows, std::size_t width, const float* scale, const float* shift, float* out);
// A row turned into its softmax over its first `valid` values; the rest become 0.
void softmaxRow(float* x, std::size_t count, std::size_t valid);
// y[r][i] += b[i] for each row.
void addRows(float* y, std::size_t rows, std::size_t width, const float* b);
// y[i] += x[i].
void addTo(float* y, const float* x, std::size_t count);
// x[i] *= s.
void scale(float* x, std::size_t count, float s);

}  // namespace asr
