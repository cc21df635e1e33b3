// A soak of whole simulated dictations in one input-helper-sim process, as a
// host drives them: press and release through fd 3, insert, complete. The
// helper's resident memory is sampled along the way and must stay flat.
// Usage: soak_dictations [dictations]   (default 100000); exits 1 on growth.

#include "child.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace {

// A line that is not the expected one ends the soak.
bool expect(host::Child& child, const std::string& line, long n) {
  const auto got = child.readLine();
  if (got == line) return true;
  std::fprintf(stderr, "dictation %ld: expected %s, got %s\n", n, line.c_str(), got.value_or("nothing").c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const long count = argc > 1 ? std::stol(argv[1]) : 100000;
  host::Child child(INPUT_HELPER_SIM, {"left-alt", "0"});
  child.sendControl(nlohmann::json::parse(R"({"front":412,"windows":{"412":"editor"}})"));
  if (!expect(child, R"({"type":"ready"})", 0)) return 2;
  const auto press = nlohmann::json::parse(R"({"key":{"type":12,"code":58,"flags":32}})");
  const auto release = nlohmann::json::parse(R"({"key":{"type":12,"code":58,"flags":0}})");
  const auto start = std::chrono::steady_clock::now();
  std::size_t baseline = 0, peak = 0;
  for (long n = 1; n <= count; ++n) {
    child.control(press);
    child.control(release);
    const std::string handle = std::to_string(n);
    if (!expect(child, R"({"type":"down","handle":")" + handle + R"(","process":412})", n)) return 2;
    if (!expect(child, R"({"type":"up"})", n)) return 2;
    child.send(R"({"type":"insert","request":)" + handle + R"(,"process":412,"handle":")" + handle + "\"}");
    if (!expect(child, R"({"type":"insert-result","request":)" + handle + R"(,"ok":true})", n)) return 2;
    // "complete" has no answer, and a press made before it is handled would be
    // forgotten with the rest: an answered request behind it shows it is done.
    child.send(R"({"type":"complete"})");
    child.send(R"({"type":"insert","request":0})");
    if (!expect(child, R"({"type":"insert-result","request":0,"ok":false,"reason":"session-changed"})", n)) return 2;
    child.takeReports();  // the sim's reports of the paste keystroke
    if (n % (count / 10 > 0 ? count / 10 : 1) == 0) {
      const std::size_t rss = child.residentKiB();
      if (!baseline) baseline = rss;
      peak = std::max(peak, rss);
      std::printf("%8ld dictations: resident %zu KiB\n", n, rss);
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%ld dictations in %.1f s (%.0f µs each); resident %zu KiB after the first tenth, %zu KiB at most\n", count,
              seconds, seconds * 1e6 / static_cast<double>(count), baseline, peak);
  child.closeInput();
  if (child.wait() != 0) return 2;
  return peak > baseline + 1024 ? 1 : 0;  // more than 1 MiB of growth: something is kept per dictation
}
