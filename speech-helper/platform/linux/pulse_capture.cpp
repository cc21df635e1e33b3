/*
 * Records from a PulseAudio server on a threaded main loop and passes captured fragments to a
 * receiver. connect() comes first, then the default source is looked up, and start() opens a
 * stream on the source that lookup remembered; stop() ends the stream but keeps the connection, so
 * start() can follow again. PulseAudio's callbacks run on the loop's thread with its lock held,
 * and the other calls take that lock before changing the same flags. One flag holds audio back
 * while a new source is being checked, another limits each recording to one report of a changed or
 * lost input.
 */
#include "pulse_capture.h"

#include <chrono>
#include <pulse/pulseaudio.h>

namespace speech {

namespace {

// How long connecting to the server, or starting the stream, may take.
constexpr auto serverLimit = std::chrono::seconds(2);

struct SourceAnswer {
  pa_threaded_mainloop* loop = nullptr;
  std::string name;
  bool found = false;
  bool monitor = false;
  pa_sample_spec sampleSpec{};
  bool done = false;
};

}  // namespace

PulseCapture::~PulseCapture() {
  stop();
  // The loop's thread is stopped before the context goes, so no callback can run on a
  // half-destroyed object, and the loop is freed last because the context uses its API.
  if (loop_) pa_threaded_mainloop_stop(loop_);
  if (context_) {
    pa_context_set_state_callback(context_, nullptr, nullptr);
    pa_context_disconnect(context_);
    pa_context_unref(context_);
  }
  if (loop_) pa_threaded_mainloop_free(loop_);
}

// The server gone (killed, or the connection cut) while recording is the
// input lost; before, it is what connect() and start() wait for.
void PulseCapture::onContextState(pa_context* context, void* self) {
  auto* capture = static_cast<PulseCapture*>(self);
  if (capture->recording_ && !PA_CONTEXT_IS_GOOD(pa_context_get_state(context))) capture->report(std::nullopt);
  pa_threaded_mainloop_signal(capture->loop_, 0);
}

// A recording stream that fails or ends (its source removed with nowhere to
// go) is the input lost too.
void PulseCapture::onStreamState(pa_stream* stream, void* self) {
  auto* capture = static_cast<PulseCapture*>(self);
  const pa_stream_state_t state = pa_stream_get_state(stream);
  if (capture->recording_ && capture->stream_ == stream && (state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED))
    capture->report(std::nullopt);
  pa_threaded_mainloop_signal(capture->loop_, 0);
}

void PulseCapture::onInputChange(InputChangeHandler handler) {
  // report() reads the handler on the loop's thread, so replacing it needs the lock; before
  // connect() there is no loop and no such thread.
  if (loop_) pa_threaded_mainloop_lock(loop_);
  inputChange_ = std::move(handler);
  if (loop_) pa_threaded_mainloop_unlock(loop_);
}

// Runs on the loop's thread, and so does the handler: it must not call stop() from there, because
// PulseAudio forbids taking the loop's lock on its own thread. Only the first cause is reported,
// until start() resets the flag.
void PulseCapture::report(std::optional<AudioFormat> format) {
  if (reported_) return;
  reported_ = true;
  checking_ = true;  // nothing more is handed on from this recording
  if (inputChange_) inputChange_(format);
}

// The server moved the stream (its source went away, or the user chose
// another): a monitor of an output hears what the machine plays, never the
// user, so it is no microphone; its audio is never handed on. Until the new
// source is known nothing is.
void PulseCapture::onMoved(pa_stream* stream, void* self) {
  auto* capture = static_cast<PulseCapture*>(self);
  capture->checking_ = true;
  pa_operation* op = pa_context_get_source_info_by_index(
      capture->context_, pa_stream_get_device_index(stream),
      [](pa_context*, const pa_source_info* info, int, void* data) {
        auto* c = static_cast<PulseCapture*>(data);
        // Without info this is the end of the list or a failed query; after a failure checking_
        // stays set and the audio stays held back.
        if (!info || c->reported_) return;
        // A monitor is reported with its rate and zero channels, {48000, 0} for example; an
        // ordinary source lets the audio flow again without a report.
        if (info->monitor_of_sink != PA_INVALID_INDEX)
          c->report(AudioFormat{static_cast<double>(info->sample_spec.rate), 0});
        else
          c->checking_ = false;
      },
      capture);
  if (op) pa_operation_unref(op);
}

// Waits for the server's answers, but no longer than serverLimit: a timer on
// the loop wakes the wait when the limit passes.
template <class Done>
void PulseCapture::waitUntil(Done done) {
  // The caller holds the loop's lock, which the wait gives up so that callbacks can run. Any
  // signal wakes it, so done() is asked again each time; reaching the limit is not reported, and
  // the caller must look at the state itself.
  const auto deadline = std::chrono::steady_clock::now() + serverLimit;
  pa_mainloop_api* api = pa_threaded_mainloop_get_api(loop_);
  timeval when;
  pa_timeval_add(pa_gettimeofday(&when), std::chrono::duration_cast<std::chrono::microseconds>(serverLimit).count());
  pa_time_event* alarm = api->time_new(
      api, &when, [](pa_mainloop_api*, pa_time_event*, const timeval*, void* loop) {
        pa_threaded_mainloop_signal(static_cast<pa_threaded_mainloop*>(loop), 0);
      },
      loop_);
  while (!done() && std::chrono::steady_clock::now() < deadline) pa_threaded_mainloop_wait(loop_);
  if (alarm) api->time_free(alarm);
}

bool PulseCapture::connect() {
  loop_ = pa_threaded_mainloop_new();
  if (!loop_) return false;
  context_ = pa_context_new(pa_threaded_mainloop_get_api(loop_), "speech-helper");
  if (!context_) return false;
  pa_context_set_state_callback(context_, onContextState, this);
  if (pa_context_connect(context_, nullptr, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) return false;
  // Locked before the thread starts, so the context cannot change state and signal before the wait
  // below begins.
  pa_threaded_mainloop_lock(loop_);
  if (pa_threaded_mainloop_start(loop_) < 0) {
    pa_threaded_mainloop_unlock(loop_);
    return false;
  }
  waitUntil([&] { return !PA_CONTEXT_IS_GOOD(pa_context_get_state(context_)) || pa_context_get_state(context_) == PA_CONTEXT_READY; });
  const bool ready = pa_context_get_state(context_) == PA_CONTEXT_READY;
  pa_threaded_mainloop_unlock(loop_);
  return ready;
}

AudioFormat PulseCapture::defaultSourceFormat() {
  SourceAnswer answer;
  answer.loop = loop_;
  pa_threaded_mainloop_lock(loop_);
  pa_operation* op = pa_context_get_server_info(
      context_,
      [](pa_context*, const pa_server_info* info, void* data) {
        auto* a = static_cast<SourceAnswer*>(data);
        if (info && info->default_source_name) a->name = info->default_source_name;
        a->done = true;
        pa_threaded_mainloop_signal(a->loop, 0);
      },
      &answer);
  const auto await = [&](pa_operation* operation) {
    if (!operation) return;
    waitUntil([&] { return answer.done; });
    pa_operation_unref(operation);
  };
  await(op);
  if (!answer.name.empty()) {
    answer.done = false;
    op = pa_context_get_source_info_by_name(
        context_, answer.name.c_str(),
        [](pa_context*, const pa_source_info* info, int last, void* data) {
          auto* a = static_cast<SourceAnswer*>(data);
          if (info) {
            a->found = true;
            a->sampleSpec = info->sample_spec;
            a->monitor = info->monitor_of_sink != PA_INVALID_INDEX;
          }
          if (last) {
            a->done = true;
            pa_threaded_mainloop_signal(a->loop, 0);
          }
        },
        &answer);
    await(op);
  }
  pa_threaded_mainloop_unlock(loop_);
  // No source and a monitor look alike to the caller; start() refuses the {0, 0} format.
  if (!answer.found || answer.monitor) return {0, 0};
  source_ = answer.name;
  return {static_cast<double>(answer.sampleSpec.rate), answer.sampleSpec.channels};
}

void PulseCapture::onReadable(pa_stream* stream, std::size_t, void* self) {
  auto* capture = static_cast<PulseCapture*>(self);
  // At two channels a frame is 8 bytes, so a 4096-byte fragment is handed on as 512 frames.
  const std::size_t frameBytes = sizeof(float) * capture->channels_;
  for (;;) {
    const void* data = nullptr;
    std::size_t bytes = 0;
    // Zero bytes means the buffer is empty, with nothing to drop. Anything else is dropped below,
    // even while audio is held back, so old audio is not delivered later.
    if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
    // No data with a size is a hole in the stream: nothing was captured there.
    if (data && !capture->checking_) capture->receiver_(static_cast<const float*>(data), bytes / frameBytes);
    pa_stream_drop(stream);
  }
}

bool PulseCapture::start(const AudioFormat& format, std::uint32_t framesPerFragment, Receiver receiver) {
  if (!context_ || stream_) return false;
  const pa_sample_spec sampleSpec{PA_SAMPLE_FLOAT32LE, static_cast<std::uint32_t>(format.sampleRate),
                            static_cast<std::uint8_t>(format.channelCount)};
  if (!pa_sample_spec_valid(&sampleSpec)) return false;
  pa_threaded_mainloop_lock(loop_);
  channels_ = format.channelCount;
  receiver_ = std::move(receiver);
  reported_ = checking_ = false;
  stream_ = pa_stream_new(context_, "dictation", &sampleSpec, nullptr);
  bool ready = false;
  if (stream_) {
    pa_stream_set_state_callback(stream_, onStreamState, this);
    pa_stream_set_read_callback(stream_, onReadable, this);
    pa_stream_set_moved_callback(stream_, onMoved, this);
    pa_buffer_attr attr;
    // The value -1 leaves a field to the server; only the fragment size is asked for: 1024 frames
    // of two channels are 1024 * 4 * 2 = 8192 bytes.
    attr.maxlength = static_cast<std::uint32_t>(-1);
    attr.tlength = attr.prebuf = attr.minreq = static_cast<std::uint32_t>(-1);
    attr.fragsize = framesPerFragment * static_cast<std::uint32_t>(sizeof(float)) * channels_;
    if (pa_stream_connect_record(stream_, source_.empty() ? nullptr : source_.c_str(), &attr, PA_STREAM_ADJUST_LATENCY) == 0) {
      waitUntil([&] { return !PA_STREAM_IS_GOOD(pa_stream_get_state(stream_)) || pa_stream_get_state(stream_) == PA_STREAM_READY; });
      ready = pa_stream_get_state(stream_) == PA_STREAM_READY;
    }
  }
  recording_ = ready;
  pa_threaded_mainloop_unlock(loop_);
  if (!ready) stop();
  return ready;
}

void PulseCapture::stop() {
  if (!loop_ || !stream_) return;
  pa_threaded_mainloop_lock(loop_);
  // The callbacks go first: disconnecting changes the stream's state, which would otherwise call
  // back while the recording is being taken down.
  pa_stream_set_read_callback(stream_, nullptr, nullptr);
  pa_stream_set_state_callback(stream_, nullptr, nullptr);
  pa_stream_set_moved_callback(stream_, nullptr, nullptr);
  recording_ = false;
  pa_stream_disconnect(stream_);
  pa_stream_unref(stream_);
  stream_ = nullptr;
  pa_threaded_mainloop_unlock(loop_);
}

}  // namespace speech
