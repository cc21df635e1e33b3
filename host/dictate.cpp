// dictate: push-to-talk dictation in the user's session (X11, or sway on
// Wayland). Hold the
// hotkey (left Alt, or F8), speak, let go: the words are typed where you
// were, through the clipboard, which is given back afterwards.
//
// It runs input-helper for as long as it runs, and a speech-helper for each
// dictation, and speaks the helpers' protocol to both; the flow of a
// dictation is in flow.cpp, the desktop's parts in their own units.

#include "check.h"
#include "child.h"
#include "config.h"
#include "desktop.h"
#include "flow.h"
#include "asr/model_cache.h"
#include "model_download.h"
#include "notifier.h"
#include "paste_keystroke.h"
#include "restarts.h"
#include "kept_copy.h"
#include "x11/clipboard.h"
#include "x11/running.h"
#include "x11/x11_desktop.h"
#ifdef DICTATE_WAYLAND
#include "wayland/wayland_clipboard.h"
#include "wayland/wayland_desktop.h"
#endif
#include "x11/x_errors.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sys/stat.h>
#include <memory>
#include <poll.h>
#include <sstream>
#include <unistd.h>

#ifndef DICTATE_HELPERS_DIR
#define DICTATE_HELPERS_DIR "/usr/libexec/dictation-helpers"
#endif

namespace dictate {

namespace {

// Names as a list in a sentence: "a", "a and b", "a, b and c".
std::string listed(const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t n = 0; n < names.size(); ++n)
    text += (n == 0 ? "" : n + 1 == names.size() ? " and " : ", ") + names[n];
  return text;
}

using namespace std::chrono_literals;

int signalPipe[2] = {-1, -1};

void onSignal(int) {
  const char byte = 1;
  [[maybe_unused]] const auto written = ::write(signalPipe[1], &byte, 1);
}

double now() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// This program's own file, for the keeper.
std::string selfProgram() {
  char path[4096];
  const ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
  return n > 0 ? std::string(path, static_cast<std::size_t>(n)) : "/usr/bin/dictate";
}

// The helpers installed beside this program (BINDIR/../libexec/dictation-helpers),
// else the configured install location.
std::string installedHelpers() {
  char self[4096];
  const ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
  if (n > 0) {
    std::string path(self, static_cast<std::size_t>(n));
    const auto bin = path.rfind('/');
    const auto prefix = bin == std::string::npos ? std::string::npos : path.rfind('/', bin - 1);
    if (prefix != std::string::npos) {
      const std::string beside = path.substr(0, prefix) + "/libexec/dictation-helpers";
      if (::access((beside + "/input-helper").c_str(), X_OK) == 0) return beside;
    }
  }
  return DICTATE_HELPERS_DIR;
}

class Dictate final : public Flow::Actions {
 public:
  Dictate(const Config& config, std::string helpers, Desktop& desktop)
      : config_(config), helpers_(std::move(helpers)), desktop_(desktop), clipboard_(desktop.clipboard()) {}

  int run();

  // Flow::Actions
  bool startSpeech() override;
  void stopSpeech() override;
  void toInput(const nlohmann::json& command) override;
  std::string pasteKeystroke() override { return keystroke_; }
  // Once per window: the next press there would say the same.
  void noPlaceToType() override {
    const std::uint64_t window = desktop_.windowInFront();
    if (window == untypable_) return;
    untypable_ = window;
    tell("Dictation cannot type into this window: the program it belongs to cannot be known.");
  }
  // Terminals that paste on Shift+Insert paste the PRIMARY selection: the
  // words are there too, and that paste's fetch decides when both selections
  // come back.
  void putOnClipboard(const std::string& words) override {
    clipboard_.take(words);
    if (Selection* primary = throughPrimary()) primary->take(words);
    if (clipboard_.previousUnanswered())
      tell("The program that holds your clipboard did not answer in time: what you had copied will not come back after this dictation.");
  }
  void pasted(std::int64_t process) override {
    pastedInto_ = process;
    Selection* primary = throughPrimary();
    (primary ? *primary : clipboard_).pasted(now(), process);
  }
  void tell(const std::string& sentence) override {
    say("told: " + sentence);
    notifier_.tell(sentence);
  }
  void showListening(const std::string& words, std::optional<double> db) override {
    desktop_.feedback().show(words, db);
  }
  void hideListening() override { desktop_.feedback().hide(); }

 private:
  void say(const std::string& line) {
    if (!config_.verbose) return;
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
  }
  // The PRIMARY selection, when the paste goes through it (Shift+Insert).
  Selection* throughPrimary() { return keystroke_ == "shift-insert" ? desktop_.primary() : nullptr; }
  bool startInput();
  std::optional<int> readInput();  // an exit status when dictate must end
  void readSpeech();
  std::optional<int> inputEnded();
  void keepUsersCopy();
  void shutdown();
  void tickSelections();

  Config config_;
  std::string helpers_;
  Notifier notifier_;
  bool toldModelMissing_ = false;
  std::optional<std::string> whisperModel();
  Desktop& desktop_;
  Selection& clipboard_;
  std::string keystroke_;   // the paste keystroke of the window in front at the press
  std::uint64_t untypable_ = 0;  // the window last said to be out of reach
  Flow flow_{*this};
  Restarts restarts_;
  std::unique_ptr<host::Child> input_, speech_;
  std::optional<double> restartAt_;
  std::int64_t pastedInto_ = 0;
};

// A process's name as the system knows it ("xterm"), for telling the user.
std::string processName(std::int64_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/comm");
  std::string name;
  std::getline(file, name);
  return name.empty() ? "The application" : name;
}

host::ChildOptions helperOptions() {
  host::ChildOptions options;
  options.controlSocket = false;
  return options;
}

bool Dictate::startInput() {
  const std::string program = helpers_ + "/input-helper";
  if (::access(program.c_str(), X_OK) != 0) return false;
  input_ = std::make_unique<host::Child>(program, std::vector<std::string>{config_.hotkey, std::to_string(::getpid())},
                                         helperOptions());
  say("started input-helper, pid " + std::to_string(input_->pid()));
  return true;
}

// The Whisper model when it is on this computer; looked at for each
// dictation, so that a model downloaded meanwhile is used from the next one.
// Not there: PocketSphinx, and the user is told once how to get the model.
std::optional<std::string> Dictate::whisperModel() {
  const std::string model = sessionModel(config_);
  if (model == pocketsphinx) return std::nullopt;
  if (!asr::modelDirectory(model, asr::hubCacheRoot(std::getenv)).empty()) return model;
  if (!toldModelMissing_) {
    toldModelMissing_ = true;
    tell("The speech model " + model + " is not on this computer: dictation uses PocketSphinx until you run "
         "dictate --download-model" + (config_.model.empty() ? "" : " " + model) + ".");
  }
  return std::nullopt;
}

bool Dictate::startSpeech() {
  const std::string program = helpers_ + "/speech-helper";
  if (::access(program.c_str(), X_OK) != 0) return false;
  std::vector<std::string> args = {std::to_string(::getpid()), "--partials", "--levels"};
  if (!config_.language.empty()) args.push_back("--locale=" + config_.language);
  if (const auto model = whisperModel()) args.push_back("--model=" + *model);
  speech_ = std::make_unique<host::Child>(program, args, helperOptions());
  say("started speech-helper, pid " + std::to_string(speech_->pid()));
  return true;
}

void Dictate::stopSpeech() {
  if (!speech_) return;
  say("-> speech (the stop line)");
  speech_->send("");
}

void Dictate::toInput(const nlohmann::json& command) {
  if (!input_) return;
  say("-> input " + command.dump());
  input_->send(command.dump());
}

std::optional<int> Dictate::readInput() {
  while (auto line = input_->readLine(0ms)) {
    say("input -> " + *line);
    const auto event = nlohmann::json::parse(*line, nullptr, false);
    if (event.is_object() && event.value("type", "") == "permission") {
      input_->wait(5s);
      const std::string why = desktop_.hotkeyUnavailable();
      tell(!why.empty() ? why
                        : "Dictation cannot watch the hotkey: another program holds " +
                              std::string(config_.hotkey == "f8" ? "F8" : "left Alt") +
                              ", or this X display lacks XInput 2 or XTest (see dictate --check).");
      return 2;
    }
    if (event.is_object() && event.value("type", "") == "down" && flow_.idle())
      keystroke_ = dictate::pasteKeystroke(desktop_.classInFront(), config_);
    flow_.fromInput(event);
  }
  if (input_->outputEnded()) return inputEnded();
  return std::nullopt;
}

// input-helper has gone on its own: started again after a pause, unless it
// keeps going.
std::optional<int> Dictate::inputEnded() {
  const auto status = input_->wait(5s);
  say("input-helper ended, status " + (status ? std::to_string(*status) : std::string("unknown")));
  input_.reset();
  flow_.inputLost();
  const auto pause = restarts_.afterExit(now());
  if (!pause) {
    tell("The keyboard helper keeps stopping, so dictation has ended. Start dictate again to retry.");
    return 1;
  }
  restartAt_ = now() + *pause;
  return std::nullopt;
}

void Dictate::readSpeech() {
  while (auto line = speech_->readLine(0ms)) {
    say("speech -> " + *line);
    flow_.fromSpeech(nlohmann::json::parse(*line, nullptr, false));
  }
  if (!speech_->outputEnded()) return;
  speech_->wait(5s);
  speech_.reset();
  say("speech-helper ended");
  flow_.speechEnded();
}

// What the user had copied, served by dictate at its end with no clipboard
// manager to take it, goes on being served by a keeper of its own; dictate
// waits (a while) for the keeper to own the clipboard, so that it is never
// empty in between.
void Dictate::keepUsersCopy() {
  const std::vector<KeptForm> forms = clipboard_.usersCopy();
  if (forms.empty()) return;
  const std::string owner = clipboard_.ownerName();
  std::vector<std::string> args = owner.empty() ? std::vector<std::string>{"wayland"} : std::vector<std::string>{"x11", owner};
  if (!startKeeper(selfProgram(), args, forms)) return say("the keeper of the clipboard did not start");
  const double until = now() + 2.0;
  while (!clipboard_.idle() && now() < until) {
    pollfd p{clipboard_.fd(), POLLIN, 0};
    ::poll(&p, 1, 100);
    clipboard_.handleEvents(now());
  }
  say(clipboard_.idle() ? "the clipboard is kept after dictate" : "the keeper of the clipboard did not take it");
}

void Dictate::shutdown() {
  // What dictate serves outlives it with a clipboard manager, or a keeper of its own.
  if (!clipboard_.handOver(2.0)) keepUsersCopy();
  if (speech_) speech_->send("");
  if (input_) input_->closeInput();  // input-helper ends at the end of its input
  if (input_) input_->wait(2s);
  if (speech_) speech_->wait(3s);
  input_.reset();
  speech_.reset();
}

// Each selection follows its own paste (a new press may be made before the
// last paste's clipboard has come back).
void Dictate::tickSelections() {
  for (Selection* selection : {&clipboard_, desktop_.primary()}) {
    if (!selection) continue;
    switch (const auto outcome = selection->tick(now())) {
      case Selection::Outcome::givenBack:
      case Selection::Outcome::fetched: {
        // A paste through PRIMARY brings the CLIPBOARD back with it.
        const bool back = selection != &clipboard_ ? clipboard_.giveBack() : outcome == Selection::Outcome::givenBack;
        if (back) say("gave the clipboard back");
        if (back && clipboard_.previousCut())
          tell("Your clipboard held more than 16 MiB: only part of what you had copied came back.");
        if (back && !clipboard_.previousLate().empty())
          tell("Your clipboard came back without " + listed(clipboard_.previousLate()) +
               ": the program that held it did not give them in time.");
        break;
      }
      case Selection::Outcome::notFetched:
        tell(processName(pastedInto_) + " did not take the words: they are on the clipboard, paste them yourself.");
        break;
      case Selection::Outcome::none: break;
    }
  }
}

int Dictate::run() {
  if (!startInput()) {
    tell("The dictation helpers are not installed in " + helpers_ + ".");
    return 1;
  }
  for (;;) {
    // Xlib may have read events into its queue during a round trip since the
    // last turn (taking the clipboard makes several): served before the poll,
    // which would not wake for them.
    Selection* primary = desktop_.primary();
    clipboard_.handleEvents(now());
    if (primary) primary->handleEvents(now());
    desktop_.feedback().handleEvents();
    std::vector<pollfd> fds = {{signalPipe[0], POLLIN, 0},
                               {clipboard_.fd(), POLLIN, 0},
                               {primary ? primary->fd() : -1, POLLIN, 0},
                               {desktop_.feedback().fd(), POLLIN, 0}};
    if (input_) fds.push_back({input_->outputFd(), POLLIN, 0});
    if (speech_) fds.push_back({speech_->outputFd(), POLLIN, 0});
    std::optional<double> wake = clipboard_.deadline();
    if (const auto at = primary ? primary->deadline() : std::nullopt) wake = wake ? std::min(*wake, *at) : *at;
    if (restartAt_) wake = wake ? std::min(*wake, *restartAt_) : *restartAt_;
    const int timeout = wake ? static_cast<int>(std::max(0.0, (*wake - now()) * 1000)) + 1 : -1;
    if (::poll(fds.data(), fds.size(), timeout) < 0 && errno != EINTR) return 1;
    if (fds[0].revents) {
      say("ending");
      shutdown();
      return 0;
    }
    if (input_)
      if (auto status = readInput()) {
        shutdown();
        return *status;
      }
    if (speech_) readSpeech();
    tickSelections();
    if (restartAt_ && now() >= *restartAt_) {
      restartAt_.reset();
      startInput();
    }
  }
}

constexpr std::size_t configLimit = 64 * 1024;

// The configuration file's text: empty when there is none. Only a regular
// file of a sane size is read (a FIFO at its path would block the start);
// anything else is a problem named in one sentence.
std::optional<std::string> fileText(const std::string& path, std::string& problem) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return errno == ENOENT ? std::optional<std::string>("") : std::nullopt;
  struct stat status {};
  std::string text;
  if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    problem = "not a regular file";
  } else if (static_cast<std::size_t>(status.st_size) > configLimit) {
    problem = "larger than 64 KiB";
  } else {
    char buffer[4096];
    for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0 && text.size() <= configLimit;)
      text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  if (!problem.empty()) return std::nullopt;
  return text;
}

// dictate --download-model [NAME]: the model into the Hugging Face cache,
// with progress on standard output; a sentence on standard error and
// status 1 when it cannot be had.
int downloadCommand(const Config& config) {
  const std::string name = !config.downloadName.empty() ? config.downloadName : sessionModel(config);
  if (!asr::isRepositoryName(name)) {
    std::fprintf(stderr, "dictate: the configured model \"%s\" is not one the model hub has (ORG/NAME)\n", name.c_str());
    return 64;
  }
  const HubSettings settings = hubSettings(std::getenv);
  const auto progress = progressFor(stdout, ::isatty(STDOUT_FILENO) != 0);
  std::printf("%s into %s\n", name.c_str(), settings.cacheRoot.c_str());
  const std::string problem = downloadModel(name, settings, *progress);
  if (!problem.empty()) {
    std::fprintf(stderr, "dictate: %s\n", problem.c_str());
    return 1;
  }
  std::printf("%s is downloaded: dictate uses it from the next dictation\n", name.c_str());
  return 0;
}

// dictate --keep-clipboard x11 WINDOW | wayland: serves the user's copy
// given on standard input until another program owns the clipboard (or the
// session ends); started by dictate at its end, never by hand.
int keepClipboard(const std::vector<std::string>& args) {
  std::signal(SIGHUP, SIG_IGN);  // the terminal dictate may have run in goes; the copy stays
  std::string input;
  char buffer[65536];
  for (ssize_t n; (n = ::read(0, buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 || input.size() > (64u << 20)) return 1;
    input.append(buffer, static_cast<std::size_t>(n));
  }
  const auto forms = decodeKept(input);
  if (!forms || forms->empty() || args.empty()) return 1;
  std::unique_ptr<Selection> clipboard;
#ifdef DICTATE_WAYLAND
  if (args[0] == "wayland") {
    auto wayland = std::make_unique<WaylandClipboard>();
    if (wayland->ok()) clipboard = std::move(wayland);
  }
#endif
  if (args[0] == "x11" && args.size() == 2) {
    const char* display = std::getenv("DISPLAY");
    auto x11 = std::make_unique<Clipboard>(display ? display : "");
    if (x11->ok()) clipboard = std::move(x11);
  }
  if (!clipboard || !clipboard->keep(*forms, args.size() == 2 ? args[1] : "")) return 1;
  while (!clipboard->idle()) {
    pollfd p{clipboard->fd(), POLLIN, 0};
    if (::poll(&p, 1, -1) < 0 && errno != EINTR) return 1;
    if (p.revents & (POLLHUP | POLLERR)) return 0;  // the session is over
    clipboard->handleEvents(now());
  }
  return 0;
}

}  // namespace

}  // namespace dictate

int main(int argc, char** argv) {
  using namespace dictate;
  if (argc > 1 && std::string_view(argv[1]) == "--keep-clipboard") return keepClipboard(std::vector<std::string>(argv + 2, argv + argc));
  Config config;
  const std::string path = configPath(std::getenv("XDG_CONFIG_HOME"), std::getenv("HOME"));
  std::string unreadable;
  const auto text = fileText(path, unreadable);
  if (!text) {
    std::fprintf(stderr, "dictate: %s: %s\n", path.c_str(), unreadable.empty() ? "cannot be read" : unreadable.c_str());
    return 64;
  }
  if (auto problem = applyFile(*text, config)) {
    std::fprintf(stderr, "dictate: %s: %s\n", path.c_str(), problem->c_str());
    return 64;
  }
  if (auto problem = applyArguments(std::vector<std::string>(argv + 1, argv + argc), config)) {
    std::fprintf(stderr, "dictate: %s\n%s", problem->c_str(), usage);
    return 64;
  }
  if (config.help) {
    std::printf("%s", usage);
    return 0;
  }
  if (config.download) return downloadCommand(config);
  const std::string helpers = config.helpers.empty() ? installedHelpers() : config.helpers;
  if (config.check) return check(config, helpers);

  if (::pipe2(signalPipe, O_CLOEXEC) != 0) return 1;
  // Handlers, not ignored signals: the helpers start with the default dispositions.
  struct sigaction action {};
  action.sa_handler = onSignal;
  sigaction(SIGTERM, &action, nullptr);
  sigaction(SIGINT, &action, nullptr);

#ifdef DICTATE_WAYLAND
  // A Wayland session whose compositor lets dictate set the clipboard.
  if (const char* wayland = std::getenv("WAYLAND_DISPLAY"); wayland && *wayland) {
    WaylandDesktop desktop;
    if (desktop.ok()) {
      if (!desktop.markRunning()) {
        Notifier().tell("dictate is already running on this display.");
        return 2;
      }
      Dictate dictate(config, helpers, desktop);
      return dictate.run();
    }
  }
#endif
  const char* display = std::getenv("DISPLAY");
  countXErrors();
  endWithTheXSession();
  {
    Display* probe = display && *display ? XOpenDisplay(display) : nullptr;
    if (!probe) {
      Notifier().tell(std::getenv("WAYLAND_DISPLAY")
                          ? "This Wayland session does not let dictate use the clipboard (no data-control), and there is "
                            "no X display either: see dictate --check."
                          : "There is no display to dictate in (neither WAYLAND_DISPLAY nor DISPLAY is set): start "
                            "dictate inside your graphical session, or import its environment into the user "
                            "manager first (systemctl --user import-environment WAYLAND_DISPLAY SWAYSOCK DISPLAY).");
      return 2;
    }
    XCloseDisplay(probe);
  }
  RunningMark running(display);
  if (!running.taken()) {
    Notifier().tell("dictate is already running on this display.");
    return 2;
  }
  X11Desktop desktop(display);
  Dictate dictate(config, helpers, desktop);
  return dictate.run();
}
