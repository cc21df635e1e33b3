#pragma once
// The speech helper's process-wide state, and everything a unit works with.

#include "common/process.h"
#include "platform.h"

#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace speech {

struct SpeechState {
  std::vector<std::string> args;
  std::int32_t parent = 0;
  bool recognizer = false;  // whether the platform gave a recogniser

  // The recording run. Only `request` crosses threads, and only under requestLock.
  std::mutex requestLock;
  Owned request;  // guarded by requestLock
  Owned task;
  std::string latest;
  std::int64_t generation = 0;
  bool stopping = false;
  bool tapInstalled = false;
};

struct SpeechHelper {
  SpeechHelper(SpeechPlatform& os, common::Process& process) : os(os), process(process) {}
  SpeechState state;
  SpeechPlatform& os;
  common::Process& process;
};

}  // namespace speech
