/*
 * Restarts the process through execv until the environment holds the wanted OpenBLAS thread count.
 */
#include "blas_threads.h"

#include <cstdlib>
#include <unistd.h>

extern "C" void openblas_set_num_threads(int threads);

namespace speech {

void ensureBlasThreads(int threads, const std::vector<std::string>& args) {
  const std::string wanted = std::to_string(threads);
  const char* now = std::getenv("OPENBLAS_NUM_THREADS");
  // The restarted program matches here, which stops a second restart.
  if (now && wanted == now) return;
  if (::setenv("OPENBLAS_NUM_THREADS", wanted.c_str(), 1) == 0) {
    std::vector<char*> argv;
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    ::execv("/proc/self/exe", argv.data());
  }
  // Reached only if setenv or execv failed.
  openblas_set_num_threads(threads);
}

}  // namespace speech
