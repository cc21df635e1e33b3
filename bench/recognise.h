#pragma once
// A recording through the Linux speech helper's recogniser, as a dictation
// feeds it: in capture-sized pieces (1024 samples), a new request begun at
// each final result as the core begins one, the audio ended at its end.

#include "speech-helper/platform/linux/recognizer.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace bench_support {

// Every final result of one recording, through the helper's recogniser;
// nothing when it fails (an engine that cannot be made with the settings).
inline std::optional<std::string> recognise(speech::Recognizer& recognizer, const std::vector<std::int16_t>& audio) {
  std::mutex mutex;
  std::condition_variable changed;
  std::string heard;
  bool done = false, failed = false;
  std::function<void()> begin;
  std::shared_ptr<speech::Recognizer::Request> current;
  begin = [&] {
    current = recognizer.createRequest();
    recognizer.createTask(current, [&](std::optional<speech::RecognitionResult> result, bool error) {
      std::lock_guard lock(mutex);
      if (error) {
        failed = done = true;
        changed.notify_all();
        return;
      }
      if (!result || !result->isFinal) return;
      if (!result->text.empty()) heard += " " + result->text;
      if (current->ended) {
        done = true;
        changed.notify_all();
      } else {
        begin();
      }
    });
  };
  {
    std::lock_guard lock(mutex);
    begin();
  }
  for (std::size_t at = 0; at < audio.size(); at += 1024) {
    std::lock_guard lock(mutex);
    recognizer.append(current, audio.data() + at, std::min<std::size_t>(1024, audio.size() - at));
  }
  {
    std::lock_guard lock(mutex);
    recognizer.endAudio(current);
  }
  std::unique_lock lock(mutex);
  changed.wait(lock, [&] { return done; });
  if (failed) return std::nullopt;
  return heard;
}

}  // namespace bench_support
