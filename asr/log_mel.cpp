/*
 * Turns samples into normalised log-mel frames. The constructor prepares what does not depend on
 * the audio: the FFT plan, the Hann window, the filter matrix and each filter's non-zero span.
 * compute then takes each frame through window, FFT, power and filters, and normalises in a second
 * pass once the largest value is known. It writes its working data to members, so one LogMel
 * serves one compute call at a time.
 */
#include "log_mel.h"

#include <kiss_fftr.h>

#include <algorithm>
#include <cmath>

namespace asr {

namespace {

constexpr int spectrumBins = fftLength / 2 + 1;  // 201

// Linear below 1 kHz and logarithmic above; the pieces meet at 15 mel. 500 Hz gives 7.5 and 6400
// Hz gives 15 + 27 = 42. melToHertz inverts both pieces and must keep the same constants.
double hertzToMel(double hz) {
  constexpr double linearStep = 200.0 / 3;  // Hz per mel below 1 kHz
  if (hz < 1000) return hz / linearStep;
  return 15 + std::log(hz / 1000) / (std::log(6.4) / 27);
}

double melToHertz(double mel) {
  constexpr double linearStep = 200.0 / 3;
  if (mel < 15) return mel * linearStep;
  return 1000 * std::exp((std::log(6.4) / 27) * (mel - 15));
}

// The sample at `i` of the zero-padded window, reflected at both ends as a
// centred STFT reads it.
float paddedSample(const float* samples, std::size_t count, long i) {
  // Reflection does not repeat the end sample: -200 reads 200, and 480000 reads 479998. It turns
  // at the end of the 30 s window, not of the audio, so positions past count give zero without
  // touching samples.
  constexpr long length = windowSamples;
  if (i < 0) i = -i;
  if (i >= length) i = 2 * (length - 1) - i;
  return static_cast<std::size_t>(i) < count ? samples[i] : 0.0f;
}

}  // namespace

// Owns the plan and the output buffer; a real FFT of 400 points yields 201 complex bins.
struct LogMel::Fft {
  kiss_fftr_cfg config = kiss_fftr_alloc(fftLength, 0, nullptr, nullptr);
  std::vector<kiss_fft_cpx> spectrum = std::vector<kiss_fft_cpx>(spectrumBins);
  ~Fft() { kiss_fftr_free(config); }
};

std::vector<float> melFilters(int bins) {
  const double low = hertzToMel(0), high = hertzToMel(sampleRate / 2.0);
  std::vector<double> edges(bins + 2);
  // Evenly spaced in mel, two more edges than filters: filter m rises from edge m to a peak at m +
  // 1 and falls to m + 2, so neighbours overlap.
  for (int m = 0; m < bins + 2; ++m) edges[m] = melToHertz(low + (high - low) * m / (bins + 1));
  std::vector<float> filters(static_cast<std::size_t>(bins) * spectrumBins);
  for (int m = 0; m < bins; ++m) {
    // Twice the inverse width gives each triangle an area of 1, so wide high filters do not
    // outweigh narrow low ones.
    const double scale = 2.0 / (edges[m + 2] - edges[m]);
    for (int k = 0; k < spectrumBins; ++k) {
      const double hz = k * (sampleRate / 2.0) / (spectrumBins - 1);
      const double down = (hz - edges[m]) / (edges[m + 1] - edges[m]);
      const double up = (edges[m + 2] - hz) / (edges[m + 2] - edges[m + 1]);
      // The lower of the two slopes is the triangle, and outside it one is negative and becomes 0.
      // With 80 bins, filter 0 ends near 74.5 Hz, so of the 40 Hz steps only k = 1 gets weight.
      filters[static_cast<std::size_t>(m) * spectrumBins + k] = static_cast<float>(std::max(0.0, std::min(down, up)) * scale);
    }
  }
  return filters;
}

LogMel::LogMel() : fft_(new Fft), window_(fftLength), filters_(melFilters()), frame_(fftLength), power_(spectrumBins) {
  // Divides by the length, not the length less one, which makes the window periodic: 0 at n = 0
  // and 1 at n = 200.
  for (int n = 0; n < fftLength; ++n) window_[n] = static_cast<float>(0.5 - 0.5 * std::cos(2 * M_PI * n / fftLength));
  // Each triangle covers a few bins: the sum runs over those alone.
  for (int m = 0; m < melBins; ++m) {
    const float* filter = &filters_[static_cast<std::size_t>(m) * spectrumBins];
    int first = 0, last = spectrumBins;
    while (first < last && filter[first] == 0) ++first;
    while (last > first && filter[last - 1] == 0) --last;
    // Half-open, so a filter with no weight gives an empty range and a sum of 0.
    reach_.emplace_back(first, last);
  }
}

LogMel::~LogMel() { delete fft_; }

void LogMel::compute(const float* samples, std::size_t count, int frames, std::vector<float>& out) {
  frames = std::clamp(frames, 0, windowFrames);
  out.resize(static_cast<std::size_t>(frames) * melBins);
  float largest = -10.0f;  // log10 of the floor: what a frame of zeros gives
  for (int t = 0; t < frames; ++t) {
    // Frame t is centred on sample t * 160, so frame 0 begins at -200 and relies on the
    // reflection.
    const long start = static_cast<long>(t) * hopLength - fftLength / 2;
    for (int n = 0; n < fftLength; ++n) frame_[n] = paddedSample(samples, count, start + n) * window_[n];
    kiss_fftr(fft_->config, frame_.data(), fft_->spectrum.data());
    for (int k = 0; k < spectrumBins; ++k) {
      const kiss_fft_cpx c = fft_->spectrum[k];
      power_[k] = c.r * c.r + c.i * c.i;
    }
    float* row = &out[static_cast<std::size_t>(t) * melBins];
    for (int m = 0; m < melBins; ++m) {
      const float* filter = &filters_[static_cast<std::size_t>(m) * spectrumBins];
      double sum = 0;
      for (int k = reach_[m].first; k < reach_[m].second; ++k) sum += static_cast<double>(filter[k]) * power_[k];
      row[m] = static_cast<float>(std::log10(std::max(sum, 1e-10)));
      largest = std::max(largest, row[m]);
    }
  }
  // Needs every frame's maximum, hence the separate pass. A peak of 1 gives a floor of -7 and
  // outputs from -0.75 to 1.25; silence is -10 throughout and gives -1.5.
  const float floor = largest - 8.0f;
  for (float& v : out) v = (std::max(v, floor) + 4.0f) / 4.0f;
}

}  // namespace asr
