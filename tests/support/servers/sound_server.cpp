/*
 * Starts a sound server as a child process in a temporary directory, waits until it can be used,
 * and feeds its microphone pipe from a thread. The constructor picks the command line, or hands
 * over to a shell script for PipeWire, and failures are kept as text in failure_ instead of being
 * thrown. Control goes through pactl, run with the same environment() that test programs get.
 * Playing shares played_ and playerDone_ with the waiting methods under one mutex. The free
 * functions at the end supply the audio bytes to play.
 */
#include "sound_server.h"

#include "private_server.h"
#include "wait_for_files.h"

#include <chrono>
#include <cstdint>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace host {

namespace {

namespace fs = std::filesystem;

// Connects and hangs up at once, which shows that something is listening on the socket, not that
// it can serve a request yet.
bool answers(const std::string& socketPath) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The address was zeroed and one byte is held back, so the copied path stays null-terminated.
  socketPath.copy(address.sun_path, sizeof address.sun_path - 1);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(fd);
  return ok;
}

}  // namespace

SoundServer::SoundServer(Source source, Kind kind) {
  std::string pattern = (fs::temp_directory_path() / "pulse-test-XXXXXX").string();
  // mkdtemp writes the chosen name over the X's in place. dir_ is set only after it succeeds, so
  // on failure the destructor finds an empty dir_ and removes nothing.
  if (!::mkdtemp(pattern.data())) {
    failure_ = "no temporary directory";
    return;
  }
  dir_ = pattern;
  if (kind == Kind::pipeWire) {
    startPipeWire(source);
    return;
  }
  socket_ = dir_ + "/native";
  std::vector<std::string> args = {"pulseaudio", "-n", "-F", "/dev/null", "--daemonize=no", "--exit-idle-time=-1",
                                    "--use-pid-file=no", "--disable-shm=yes", "--system=no",
                                    "-L", "module-native-protocol-unix socket=" + dir_ + "/native auth-anonymous=1"};
  const bool pipe = source == Source::pipe || source == Source::pipeAndMonitor || source == Source::pipeAndTone;
  if (pipe) {
    args.push_back("-L");
    args.push_back("module-pipe-source source_name=mic file=" + dir_ + "/mic format=s16le rate=16000 channels=1");
  }
  if (source == Source::monitorOnly || source == Source::pipeAndMonitor) {
    args.push_back("-L");
    args.push_back("module-null-sink sink_name=speakers");
  }
  if (source == Source::pipeAndTone) {
    args.push_back("-L");
    args.push_back("module-sine-source source_name=tone rate=16000");
  }
  // These pointers borrow the strings in args, so args must be complete before this point and
  // outlive the fork.
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string home = "HOME=" + dir_, runtime = "XDG_RUNTIME_DIR=" + dir_;
  // This is the server's whole environment, not an addition to the test's, so the user's own home
  // and runtime directory are out of its reach.
  std::vector<std::string> env = {home, runtime, "PATH=/usr/bin:/bin"};
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  const std::string log = dir_ + "/log";
  pid_ = ::fork();
  if (pid_ == 0) {
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::signal(SIGPIPE, SIG_DFL);
    ::execvpe("pulseaudio", argv.data(), envp.data());
    ::_exit(127);
  }
  // Ready once its socket answers and its pipe source's FIFO is there.
  const bool up = waitForFiles({dir_}, pid_, [&] { return answers(socket_) && (!pipe || fs::exists(dir_ + "/mic")); },
                               std::chrono::seconds(30));
  int status;
  // Asked before looking at `up`, so a server that answered and then died also counts as ended.
  // The call reaps the child, and clearing pid_ keeps the destructor from signalling a pid that is
  // no longer ours. After a timeout pid_ stays set, and the destructor ends the server.
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    failure_ = "pulseaudio ended at start: " + text.str();
  } else if (!up) {
    failure_ = "pulseaudio did not answer within 30 s";
  } else if (pipe && pactl({"set-default-source", "mic"}) != 0) {
    failure_ = "the pipe source could not be made the default";
  }
}

// PipeWire's three programs from one shell, each started once what it
// needs is there, in a process group of its own that the shell ends with
// itself.
void SoundServer::startPipeWire(Source source) {
  socket_ = dir_ + "/pulse/native";
  // The temporary stream closes at the end of this statement, so the script is complete on disk
  // before the shell is started.
  std::ofstream(dir_ + "/start.sh") << "trap 'kill 0' TERM\n"
                                       "dbus-daemon --session --nofork --address=unix:path=$XDG_RUNTIME_DIR/bus &\n"
                                       "while [ ! -S $XDG_RUNTIME_DIR/bus ]; do sleep 0.01; done\n"
                                       "export DBUS_SESSION_BUS_ADDRESS=unix:path=$XDG_RUNTIME_DIR/bus\n"
                                       "pipewire &\n"
                                       "while [ ! -S $XDG_RUNTIME_DIR/pipewire-0 ]; do sleep 0.01; done\n"
                                       "wireplumber &\n"
                                       "pipewire-pulse &\n"
                                       "wait\n";
  const std::string log = dir_ + "/log", script = dir_ + "/start.sh";
  // The child calls setsid first, so the script's `kill 0` reaches only its own group and not the
  // test, and kill() can address the group as -pid_.
  pid_ = ::fork();
  if (pid_ == 0) {
    ::setsid();
    const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(out, 1);
    ::dup2(out, 2);
    ::signal(SIGPIPE, SIG_DFL);
    const std::string home = "HOME=" + dir_, runtime = "XDG_RUNTIME_DIR=" + dir_;
    char* const argv[] = {const_cast<char*>("/bin/sh"), const_cast<char*>(script.c_str()), nullptr};
    char* const envp[] = {const_cast<char*>(home.c_str()), const_cast<char*>(runtime.c_str()),
                          const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
    ::execve("/bin/sh", argv, envp);
    ::_exit(127);
  }
  // Ready once pipewire-pulse's socket (in a directory it makes) answers.
  const bool up = waitForFiles({dir_, dir_ + "/pulse"}, pid_, [&] { return answers(socket_) && pactl({"info"}) == 0; },
                               std::chrono::seconds(30));
  int status;
  if (::waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    failure_ = "PipeWire ended at start (are pipewire, pipewire-pulse and wireplumber installed?)";
  } else if (!up) {
    failure_ = "PipeWire's PulseAudio server did not answer within 30 s";
  } else if (source == Source::pipe && !addPipeSource()) {
    failure_ = "PipeWire would not have the pipe source";
  }
}

SoundServer::~SoundServer() {
  // A thread still joinable when destroyed would terminate the program. The join lasts until the
  // rest of the audio has been played.
  if (player_.joinable()) player_.join();
  endPrivateServer(pid_, dir_);
}

void SoundServer::kill() {
  if (pid_ <= 0) return;
  ::kill(-pid_, SIGKILL);  // PipeWire's process group, when it is PipeWire
  ::kill(pid_, SIGKILL);
  int status;
  ::waitpid(pid_, &status, 0);
  pid_ = -1;
}

// Gives 127 when pactl could not be executed, and -1 when the fork failed or a signal ended it.
int SoundServer::pactl(const std::vector<std::string>& args) const {
  std::vector<std::string> env = environment();
  env.push_back("PATH=/usr/bin:/bin");
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> all = {"pactl"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null = ::open("/dev/null", O_RDWR);
    ::dup2(null, 0);
    ::dup2(null, 1);
    ::dup2(null, 2);
    ::signal(SIGPIPE, SIG_DFL);
    ::execvpe("pactl", argv.data(), envp.data());
    ::_exit(127);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool SoundServer::addPipeSource() {
  if (pactl({"load-module", "module-pipe-source", "source_name=mic", "file=" + dir_ + "/mic", "format=s16le", "rate=16000",
             "channels=1"}) != 0)
    return false;
  return fs::exists(dir_ + "/mic") && pactl({"set-default-source", "mic"}) == 0;  // pactl returns once it is loaded
}

std::vector<std::string> SoundServer::environment() const {
  // The client reads its configuration and cookie under HOME: this server's directory.
  return {"PULSE_SERVER=" + address(), "HOME=" + dir_, "XDG_RUNTIME_DIR=" + dir_, "PULSE_CLIENTCONFIG=/dev/null"};
}

void SoundServer::play(std::string bytes) {
  // Plays never overlap: a second call blocks until the first has finished.
  if (player_.joinable()) player_.join();
  {
    // Cleared before the thread exists, so a waitPlayed(bytes) right after play() does not return
    // because of the previous play's end.
    std::lock_guard lock(playing_);
    playerDone_ = false;
  }
  player_ = std::thread([this, bytes = std::move(bytes)] {
    const auto done = [this] {
      std::lock_guard lock(playing_);
      playerDone_ = true;
      progressed_.notify_all();
    };
    // Like a microphone, the pipe goes on whether anyone listens or not: a
    // source nobody records from stops reading, and what it misses is lost.
    const int fd = ::open((dir_ + "/mic").c_str(), O_WRONLY | O_NONBLOCK);
    // A non-blocking open for writing fails when nobody has the FIFO open for reading. Waiters are
    // still released through done().
    if (fd < 0) return done();
    constexpr std::size_t chunk = 640;  // 20 ms
    const auto start = std::chrono::steady_clock::now();
    for (std::size_t at = 0; at < bytes.size(); at += chunk) {
      const std::size_t n = std::min(chunk, bytes.size() - at);
      // A write this small goes into a pipe whole or not at all. When the pipe is full the chunk
      // is dropped and played_ does not grow, so played_ counts what the pipe accepted.
      if (::write(fd, bytes.data() + at, n) == static_cast<ssize_t>(n)) {
        std::lock_guard lock(playing_);
        played_ += n;
        progressed_.notify_all();
      }
      // Timed from the start, so delays do not add up: after the second chunk, (640 + 640) *
      // 1000000 / 32000 gives 40000 µs.
      std::this_thread::sleep_until(start + std::chrono::microseconds((at + n) * 1000000 / 32000));
    }
    ::close(fd);
    done();
  });
}

void SoundServer::waitPlayed(std::size_t bytes) {
  std::unique_lock lock(playing_);
  // played_ is never reset between plays, so `bytes` is a total over this object's life. It may
  // return with fewer once the playing has ended.
  progressed_.wait(lock, [&] { return played_ >= bytes || playerDone_; });
}

void SoundServer::waitPlayed() {
  if (player_.joinable()) player_.join();
}

std::string goForwardRecording() {
  std::ifstream in("/usr/share/pocketsphinx/test/data/goforward.raw", std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::string wavData(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string file = bytes.str();
  // RIFF chunks after the 12-byte header: each an id, a little-endian size, the bytes (padded to even).
  for (std::size_t at = 12; at + 8 <= file.size();) {
    std::uint32_t size = 0;
    // Built from the highest byte down: 00 7D 00 00 gives 0x7D00, or 32000. The unsigned cast
    // keeps bytes above 0x7F from sign-extending.
    for (int n = 3; n >= 0; --n) size = (size << 8) | static_cast<unsigned char>(file[at + 4 + n]);
    if (file.compare(at, 4, "data") == 0) return file.substr(at + 8, size);
    // An odd size skips its padding byte too: a chunk of 5 bytes advances by 8 + 5 + 1 = 14.
    at += 8 + static_cast<std::size_t>(size) + (size & 1);
  }
  return "";
}

// Rounded down to whole samples before doubling, so the length is always even: 0.5 s is 8000
// samples, 16000 bytes.
std::string silence(double seconds) { return std::string(static_cast<std::size_t>(seconds * 16000) * 2, '\0'); }

}  // namespace host
