// The real input-helper on a private headless sway, measured beside bare
// clients doing the same work, in the same run:
//  - a key press on a virtual keyboard to the helper's "down" line, beside
//    a bare IPC client subscribed to binding events for the same kind of
//    binding (a key code, no modifier, no repeat) of another key, which
//    timestamps the event on a thread of its own;
//  - "insert" to the GTK entry's text, beside a bare virtual keyboard's
//    Control+V into the same entry, with the helper's paste keymap (GTK
//    compiles the keymap of each keyboard it is switched to: the same work).
// Usage: input_sway_bench INPUT_HELPER GTK_ENTRY [runs]   (default 51)

#include "child.h"
#include "median.h"
#include "sway_session.h"
#include "input-helper/platform/sway/wayland_keyboards.h"
#include "virtual_keyboard.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using bench_support::median;

double microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// A keyboard's key, sent and flushed: the moment it left.
Clock::time_point sendKey(testing_support::VirtualKeyboard& keyboard, std::uint32_t code, bool press) {
  keyboard.key(code, press);
  return Clock::now();
}

// The floor for a key: a bare IPC client on a thread of its own, asleep on
// its socket until a binding event arrives, which it timestamps.
class BareBindingListener {
 public:
  BareBindingListener(const std::string& socket, testing_support::SwaySession& sway, std::uint32_t code) {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socket.c_str(), sizeof address.sun_path - 1);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) return;
    send(2, R"(["binding"])");
    std::string answer;
    receive(answer);  // the subscription's answer
    sway.message("bindcode --no-repeat " + std::to_string(code) + " nop bench-floor");
    // Every subscriber hears every binding (the helper's too): only its own count.
    thread_ = std::thread([this] {
      for (std::string body; receive(body);)
        if (body.find("bench-floor") != std::string::npos) at_.store(Clock::now().time_since_epoch().count()), ++events_;
    });
  }
  ~BareBindingListener() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  bool ready() const { return thread_.joinable(); }
  Clock::time_point next() {
    while (events_.load() == taken_) std::this_thread::yield();
    ++taken_;
    return Clock::time_point(Clock::duration(at_.load()));
  }

 private:
  void send(std::uint32_t type, const std::string& payload) {
    std::string m = "i3-ipc";
    const auto length = static_cast<std::uint32_t>(payload.size());
    m.append(reinterpret_cast<const char*>(&length), 4).append(reinterpret_cast<const char*>(&type), 4).append(payload);
    (void)::write(fd_, m.data(), m.size());
  }
  bool receive(std::string& body) {
    char header[14];
    if (!readAll(header, sizeof header)) return false;
    std::uint32_t length;
    std::memcpy(&length, header + 6, 4);
    body.assign(length, '\0');
    return readAll(body.data(), length);
  }
  bool readAll(char* p, std::size_t n) {
    while (n) {
      const ssize_t got = ::read(fd_, p, n);
      if (got <= 0) return false;
      p += got, n -= static_cast<std::size_t>(got);
    }
    return true;
  }
  int fd_ = -1;
  std::thread thread_;
  std::atomic<long long> at_{0};
  std::atomic<int> events_{0};
  int taken_ = 0;
};

std::string value(const std::vector<std::string>& environment, const std::string& name) {
  for (const auto& e : environment)
    if (e.rfind(name + "=", 0) == 0) return e.substr(name.size() + 1);
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s INPUT_HELPER GTK_ENTRY [runs]\n", argv[0]);
    return 64;
  }
  const int runs = argc > 3 ? std::atoi(argv[3]) : 51;
  testing_support::SwaySession sway;
  if (!sway.failure().empty()) {
    std::fprintf(stderr, "%s\n", sway.failure().c_str());
    return 1;
  }
  const auto environment = sway.environment();
  setenv("XDG_RUNTIME_DIR", value(environment, "XDG_RUNTIME_DIR").c_str(), 1);
  host::ChildOptions o;
  o.controlSocket = false;
  o.runAsUser = sway.user();
  o.environment = environment;
  o.environment.insert(o.environment.end(), {"DISPLAY=", "NO_AT_BRIDGE=1", "GDK_BACKEND=wayland"});
  // The session's user must reach the programs: copies in the session's scratch directory.
  const auto reachable = [&](const std::string& from) {
    const std::string to = sway.scratch() + "/" + from.substr(from.rfind('/') + 1);
    std::filesystem::copy_file(from, to, std::filesystem::copy_options::overwrite_existing);
    std::filesystem::permissions(to, std::filesystem::perms(0755));
    return to;
  };
  // The keyboards first: a window has the keyboard focus only once the seat has a keyboard.
  const std::string display = value(environment, "WAYLAND_DISPLAY");
  testing_support::VirtualKeyboard user(display.c_str()), bare(display.c_str(), input::pasteKeymap);
  host::Child app("/usr/bin/python3", {reachable(argv[2]), "bench"}, o);
  for (std::optional<std::string> line; (line = app.readLine(30s)) && line->find("focus") == std::string::npos;) {
  }
  host::Child helper(reachable(argv[1]), {"f8", "0"}, o);
  if (const auto ready = helper.readLine(10s); ready != R"({"type":"ready"})") {
    std::fprintf(stderr, "the helper did not start: %s %s\n", ready.value_or("(nothing)").c_str(), helper.errors().c_str());
    return 1;
  }
  BareBindingListener floor(value(environment, "SWAYSOCK"), sway, user.code("F9"));
  if (!user.ok() || !bare.ok() || !floor.ready()) {
    std::fprintf(stderr, "no virtual keyboard or IPC connection of the bench's own\n");
    return 1;
  }
  {
    host::Child copy("/usr/bin/wl-copy", {"x"}, o);
    copy.wait(10s);
  }
  const std::uint32_t f8 = user.code("F8"), f9 = user.code("F9"), control = bare.code("Control_L"), v = bare.code("v");
  // One stroke first on each keyboard: a fresh virtual keyboard's first key may be lost.
  bare.key(control, true), bare.key(control, false), bare.settle();
  const std::uint32_t shift = user.code("Shift_L");
  user.key(shift, true), user.key(shift, false), user.settle();
  std::vector<double> press, pressFloor, paste, pasteFloor;
  for (int i = 0; i < runs; ++i) {
    auto sent = sendKey(user, f8, true);
    const auto down = helper.readLine();
    press.push_back(microseconds(Clock::now() - sent));
    user.key(f8, false);
    helper.readLine();  // up
    sent = sendKey(user, f9, true);
    pressFloor.push_back(microseconds(floor.next() - sent));
    user.key(f9, false), user.settle();

    const auto handle = nlohmann::json::parse(down.value_or("{}")).value("handle", "");
    sent = Clock::now();
    helper.send(nlohmann::json({{"type", "insert"}, {"request", i}, {"process", app.pid()}, {"handle", handle}}).dump());
    while (auto line = app.readLine())
      if (line->find("\"text\"") != std::string::npos) break;
    paste.push_back(microseconds(Clock::now() - sent));
    helper.readLine();  // the insert's result

    bare.key(control, true);
    sent = sendKey(bare, v, true);
    while (auto line = app.readLine())
      if (line->find("\"text\"") != std::string::npos) break;
    pasteFloor.push_back(microseconds(Clock::now() - sent));
    bare.key(v, false), bare.key(control, false), bare.settle();
  }
  std::printf("key press to \"down\": %.0f us, bare binding listener %.0f us, ratio %.2f\n", median(press),
              median(pressFloor), median(press) / median(pressFloor));
  std::printf("insert to the entry's text: %.0f us, bare virtual-keyboard Control+V %.0f us, ratio %.2f\n",
              median(paste), median(pasteFloor), median(paste) / median(pasteFloor));
  helper.closeInput();
  helper.wait();
  return 0;
}
