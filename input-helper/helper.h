#pragma once
// Everything one input helper works with: its state, the operating system,
// the process and the output channel. main builds one; tests build their own.

#include "channel.h"
#include "common/process.h"
#include "platform.h"
#include "state.h"

namespace input {

// The helper is the receiver of its own keyboard tap.
struct InputHelper final : TapReceiver {
  InputHelper(InputPlatform& os, common::Process& process, common::Executor& outputQueue)
      : os(os), process(process), output(outputQueue, process) {}
  InputState state;
  InputPlatform& os;
  common::Process& process;
  Output output;

  bool onKey(std::uint32_t type, KeyEvent event) override;
};

}  // namespace input
