#pragma once
// OpenBLAS's thread pool, set by the helper whatever the environment says.
// The library starts its pool when it is loaded, a thread per CPU unless
// OPENBLAS_NUM_THREADS says otherwise, and each of those threads spins for
// a while after every product: a PocketSphinx dictation cost 1.92 s of CPU
// with the pool on 15 CPUs against 0.43 s with one thread, for the same
// words. Only the variable, read at load, keeps the threads from starting,
// so the helper runs itself again once with it set when it differs.

#include <string>
#include <vector>

namespace speech {

// Returns when OPENBLAS_NUM_THREADS is `threads`; otherwise sets it and
// executes the program again with the same arguments (same process, same
// descriptors). If that fails, the pool is limited through the library's
// call instead and this returns.
void ensureBlasThreads(int threads, const std::vector<std::string>& args);

}  // namespace speech
