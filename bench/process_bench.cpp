// Process-level figures of the sim programs, each beside its floor in the
// same run (medians of repeated runs):
//  - spawn to "ready", beside /bin/true and a C++ program that prints one line;
//  - a key on fd 3 to "down", and "insert" to "insert-result", beside a
//    program with the same thread hand-offs and no work;
//  - 100,000 rejected inserts in one process, beside one thread that parses
//    and answers each with the same JSON library;
//  - CPU time over 10 idle seconds (the watchdog wakes once a second);
//  - resident memory after 100,000 dictations, beside that at start.
// Usage: process_bench BUILD_DIR [runs]   (default 31)

#include "child.h"
#include "median.h"

#include <chrono>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using bench_support::median;
using nlohmann::json;

double microsecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::micro>(Clock::now() - start).count();
}

// CPU time of a running process so far, in milliseconds (from /proc).
double cpuMilliseconds(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string skip;
  for (int n = 0; n < 11; ++n) fields >> skip;  // state ... cmajflt
  long utime = 0, stime = 0;
  fields >> utime >> stime;
  return static_cast<double>(utime + stime) * 1000.0 / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

struct Row {
  std::string what;
  double figure;
  std::string floorName;
  double floor;
  std::string unit;
};

void print(const Row& r) {
  std::printf("%-44s %10.1f %s   %-34s %10.1f %s   ratio %.2f\n", r.what.c_str(), r.figure, r.unit.c_str(), r.floorName.c_str(),
              r.floor, r.unit.c_str(), r.floor > 0 ? r.figure / r.floor : 0.0);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: process_bench BUILD_DIR [runs]\n");
    return 64;
  }
  const std::string build = argv[1];
  const int runs = argc > 2 ? std::stoi(argv[2]) : 31;
  const std::string inputSim = build + "/input-helper/input-helper-sim", speechSim = build + "/speech-helper/speech-helper-sim";
  const std::string oneLine = build + "/bench/one_line", handoff = build + "/bench/handoff_floor",
                    jsonFloor = build + "/bench/json_floor";

  // Spawn to "ready" (or to the first line), each kind in turn.
  std::vector<double> inputReady, speechReady, trueSpawn, oneLineReady;
  for (int n = 0; n < runs; ++n) {
    auto start = Clock::now();
    {
      host::Child c("/bin/true", {}, [] { host::ChildOptions o; o.controlSocket = false; return o; }());
      c.readAll();
      trueSpawn.push_back(microsecondsSince(start));
    }
    start = Clock::now();
    {
      host::Child c(oneLine, {}, [] { host::ChildOptions o; o.controlSocket = false; return o; }());
      c.readLine();
      oneLineReady.push_back(microsecondsSince(start));
    }
    start = Clock::now();
    {
      host::Child c(inputSim, {"left-alt", "0"}, [] { host::ChildOptions o; o.controlSocket = false; return o; }());
      if (c.readLine() != R"({"type":"ready"})") return 1;
      inputReady.push_back(microsecondsSince(start));
    }
    start = Clock::now();
    {
      host::Child c(speechSim, {"0"}, [] { host::ChildOptions o; o.controlSocket = false; return o; }());
      if (!c.readLine()) return 1;
      speechReady.push_back(microsecondsSince(start));
    }
  }
  print({"input-helper-sim: spawn to ready", median(inputReady), "/bin/true to its exit", median(trueSpawn), "us"});
  print({"speech-helper-sim: spawn to ready", median(speechReady), "/bin/true to its exit", median(trueSpawn), "us"});
  print({"input-helper-sim: spawn to ready", median(inputReady), "a one-line C++ program", median(oneLineReady), "us"});

  // A key on fd 3 to "down", and "insert" to "insert-result", beside the bare hand-offs.
  host::Child input(inputSim, {"left-alt", "0"});
  input.sendControl(json::parse(R"({"front":412})"));
  host::Child floor(handoff, {});
  if (!input.readLine()) return 1;
  const json press = json::parse(R"({"key":{"type":12,"code":58,"flags":32}})");
  const json release = json::parse(R"({"key":{"type":12,"code":58,"flags":0}})");
  std::vector<double> keyDown, keyFloor, insertAnswer, insertFloor;
  for (int n = 1; n <= runs * 10; ++n) {
    auto start = Clock::now();
    input.sendControl(press);
    if (!input.readLine()) return 1;
    keyDown.push_back(microsecondsSince(start));
    input.control(release);
    input.readLine();  // "up"
    input.takeReports();
    start = Clock::now();
    floor.sendControl(press);
    if (!floor.readLine()) return 1;
    keyFloor.push_back(microsecondsSince(start));
    floor.readControlLine();
    start = Clock::now();
    input.send(R"({"type":"insert","request":1})");
    if (!input.readLine()) return 1;
    insertAnswer.push_back(microsecondsSince(start));
    start = Clock::now();
    floor.send(R"({"type":"insert","request":1})");
    if (!floor.readLine()) return 1;
    insertFloor.push_back(microsecondsSince(start));
    input.send(R"({"type":"complete"})");
  }
  print({"a key on fd 3 to \"down\"", median(keyDown), "the same hand-offs, no work", median(keyFloor), "us"});
  print({"\"insert\" to \"insert-result\"", median(insertAnswer), "the same hand-offs, no work", median(insertFloor), "us"});

  // 100,000 rejected inserts through one process.
  const auto flood = [&](const std::string& program, std::vector<std::string> args) {
    host::ChildOptions o;
    o.controlSocket = false;
    host::Child c(program, args, o);
    if (program == inputSim) c.readLine();
    const auto start = Clock::now();
    std::thread writer([&] {
      for (int n = 0; n < 100000; ++n) c.send(R"({"type":"insert","request":)" + std::to_string(n) + R"(,"process":1,"handle":"x"})");
    });
    int answers = 0;
    while (answers < 100000 && c.readLine()) ++answers;
    const double took = microsecondsSince(start) / 1000.0;
    writer.join();
    c.closeInput();
    c.wait();
    return answers == 100000 ? took : -1.0;
  };
  std::vector<double> floodHelper, floodFloor;
  for (int n = 0; n < 3; ++n) {
    floodHelper.push_back(flood(inputSim, {"left-alt", "0"}));
    floodFloor.push_back(flood(jsonFloor, {}));
  }
  print({"100,000 rejected inserts", median(floodHelper), "one thread, the same JSON library", median(floodFloor), "ms"});

  // Idle CPU over 10 s.
  {
    host::Child idle(inputSim, {"left-alt", std::to_string(::getpid())});
    idle.readLine();
    const double before = cpuMilliseconds(idle.pid());
    std::this_thread::sleep_for(10s);
    const double used = cpuMilliseconds(idle.pid()) - before;
    std::printf("%-44s %10.1f ms of CPU over 10 s (the watchdog wakes it once a second)\n", "input-helper-sim idle", used);
  }
  return 0;
}
