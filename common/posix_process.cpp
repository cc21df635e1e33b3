/*
 * Runs background work on a thread nobody joins, which _exit cuts off wherever it happens to be.
 */
#include "posix_process.h"

#include <csignal>
#include <thread>
#include <unistd.h>

namespace common {

void PosixProcess::runInBackground(std::function<void()> work) {
  std::thread(std::move(work)).detach();
}

int PosixProcess::signalZero(std::int32_t pid) { return ::kill(pid, 0); }

void PosixProcess::exitProcess(int status) { ::_exit(status); }

}  // namespace common
