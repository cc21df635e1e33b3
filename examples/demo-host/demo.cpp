// A small host: runs the helpers' sim builds, drives their simulated world,
// and prints every line that passes, so that a host developer sees what the
// protocol carries in a dictation, and how a host reacts to each event.
//
//   demo-host INPUT_HELPER_SIM SPEECH_HELPER_SIM
//   demo-host --real DICTATE INPUT_HELPER SPEECH_HELPER X11_CLIENT [MODEL]
//   (MODEL: a Whisper model in the Hugging Face cache; without it, PocketSphinx)
//
// The second form is a whole real dictation on Linux through dictate, the
// desktop host: under a private X server the real input-helper sees left Alt
// held (through XTest), the real speech-helper hears a recording played
// through a private PulseAudio server, and the words are pasted into the
// X11_CLIENT application's window.
//
//   host -> input   a command on a helper's standard input (or speech)
//   input -> host   an event on its standard output
//   world ...       what the simulated user or system does (fd 3)

#include "asr/model_cache.h"
#include "child.h"
#include "sound_server.h"
#include "x_server.h"

#include <csignal>
#include <filesystem>
#include <iostream>
#include <string>
#include <unistd.h>

namespace {

using json = nlohmann::ordered_json;  // keys print in the order written
using namespace std::chrono_literals;

struct Shown {
  host::Child& child;
  std::string name;

  void say(const std::string& what) { std::cout << "\n# " << what << "\n"; }
  void world(const json& control) {
    auto ack = child.control(control);
    std::cout << "  world " << control.dump();
    if (ack && ack->contains("request") && control.contains("audio")) std::cout << "   (went to request " << ack->at("request").dump() << ")";
    if (ack && ack->contains("passed")) std::cout << (ack->at("passed").get<bool>() ? "   (passed on)" : "   (swallowed)");
    std::cout << "\n";
    events(60ms);  // what the helper said about it
  }
  void command(const json& line) {
    std::cout << "  host -> " << name << "   " << line.dump() << "\n";
    child.send(line.dump());
    events(60ms);
  }
  std::optional<json> event(std::chrono::milliseconds limit = 2s) {
    auto line = child.readLine(limit);
    if (!line) return std::nullopt;
    std::cout << "  " << name << " -> host   " << *line << "\n";
    return json::parse(*line, nullptr, false);
  }
  void events(std::chrono::milliseconds quiet = 150ms) {
    while (event(quiet)) {
    }
  }
};

json key(int type, int code, std::uint64_t flags = 0) {
  return {{"key", {{"type", type}, {"code", code}, {"flags", flags}}}};
}

constexpr int keyDown = 10, keyUp = 11, flagsChanged = 12;
constexpr std::uint64_t leftOption = 0x80020;

// One whole dictation: press, recording with "text" events, release, stop,
// the final words, and the paste into the place where the press was made.
void dictation(host::Child& input, Shown& in, const std::string& speechProgram) {
  in.say("The user presses left Option alone: a clean press, recorded under handle 1");
  in.world(key(flagsChanged, 58, leftOption));

  in.say("On \"down\" the host starts speech-helper with its own pid");
  host::Child speech(speechProgram, {std::to_string(getpid()), "--partials"});  // the words live, as the user speaks
  speech.sendControl(json::object());  // the default simulated world: permissions granted
  Shown sp{speech, "speech"};
  sp.event();
  in.command({{"type", "state"}, {"listening", true}});

  in.say("The user speaks: audio flows to request 1, and the recogniser's results come back");
  sp.world({{"audio", {{"frames", 1024}}}});
  sp.world({{"result", {{"request", 1}, {"text", "Meet me"}, {"final", false}}}});
  sp.world({{"result", {{"request", 1}, {"text", "Meet me at noon."}, {"final", true}}}});
  speech.waitReport("task", {{"request", 2}});  // the next request begins at once
  sp.world({{"audio", {{"frames", 1024}}}});
  sp.world({{"result", {{"request", 2}, {"text", "Bring the"}, {"final", false}}}});

  in.say("The user releases the hotkey; the host tells speech-helper to stop");
  in.world(key(flagsChanged, 58, 0));
  in.command({{"type", "state"}, {"listening", false}});
  sp.command(json::object());  // any line stops it
  sp.world({{"result", {{"request", 2}, {"text", "Bring the maps."}, {"final", true}}}});
  sp.events(300ms);
  auto status = speech.wait();
  std::cout << "  speech-helper exited with status " << (status ? std::to_string(*status) : "?") << "\n";

  in.say("With the text on the pasteboard, the host asks for it to be pasted where press 1 was made");
  in.command({{"type", "insert"}, {"request", 1}, {"process", 412}, {"handle", "1"}});
  for (const char* kind : {"posted", "posted", "delivered", "delivered"})
    if (auto r = input.waitReport(kind)) std::cout << "  world " << r->dump() << "\n";
  in.command({{"type", "complete"}});
}

void guardedPaste(Shown& in) {
  in.say("The same press again: it has been pasted into and forgotten");
  in.command({{"type", "insert"}, {"request", 2}, {"process", 412}, {"handle", "1"}});

  in.say("A new press; the user switches to another application before the paste");
  in.world(key(flagsChanged, 58, leftOption));
  in.world(key(flagsChanged, 58, 0));
  in.world({{"set", {{"front", 500}}}});
  in.command({{"type", "insert"}, {"request", 3}, {"process", 412}, {"handle", "2"}});
  in.say("...comes back, but is still holding Shift; the helper waits for it to be let go");
  in.world({{"set", {{"front", 412}, {"down", {56}}}}});
  in.command({{"type", "insert"}, {"request", 4}, {"process", 412}, {"handle", "2"}});
  in.world({{"set", {{"down", json::array()}}}});
  in.events(300ms);
}

void chordAndEscape(Shown& in) {
  in.say("Left Option, then the A key while it is held: a chord, not dictation");
  in.world(key(flagsChanged, 58, leftOption));
  in.world(key(keyDown, 0, leftOption));
  in.world(key(keyUp, 0, leftOption));
  in.world(key(flagsChanged, 58, 0));

  in.say("The host records, and the user presses Escape to cancel");
  in.command({{"type", "state"}, {"listening", true}});
  in.world(key(keyDown, 53));
  in.world(key(keyUp, 53));
  in.command({{"type", "state"}, {"listening", false}});
}

// Runs an X tool (xdotool, xclip) against the private display; its exit status.
int xTool(const std::string& display, const std::vector<std::string>& args, const std::string& input = "") {
  host::ChildOptions options;
  options.controlSocket = false;
  options.environment = {"DISPLAY=" + display};
  host::Child tool(args[0], std::vector<std::string>(args.begin() + 1, args.end()), options);
  if (!input.empty()) tool.sendRaw(input);
  tool.closeInput();
  return tool.wait(5s).value_or(-1);
}

// A whole real dictation through dictate, the desktop host: a private X
// server with an application window, a private sound server whose
// microphone plays a recording, and dictate running the real helpers. The
// user's part (holding left Alt, speaking, letting go) is played through
// XTest and the recording; every line dictate exchanges with the helpers is
// shown as it passes.
int realDictation(const std::string& dictate, const std::string& inputProgram, const std::string& speechProgram,
                  const std::string& application, const std::string& model) {
  host::XServer x(host::XServer::Desktop{.windowManager = true, .repeatDelayMs = 300, .repeatRate = 30});
  host::SoundServer sound;
  if (!x.failure().empty() || !sound.failure().empty()) {
    std::cout << "  cannot set the stage: " << x.failure() << sound.failure() << "\n";
    return 1;
  }
  // dictate finds both helpers in one directory.
  char pattern[] = "/tmp/dictate-demo-XXXXXX";
  const std::string helpers = ::mkdtemp(pattern) ? pattern : "";
  namespace fs = std::filesystem;
  if (helpers.empty() || ::symlink(fs::absolute(inputProgram).c_str(), (helpers + "/input-helper").c_str()) != 0 ||
      ::symlink(fs::absolute(speechProgram).c_str(), (helpers + "/speech-helper").c_str()) != 0)
    return 1;
  host::ChildOptions onDesktop;
  onDesktop.controlSocket = false;
  onDesktop.environment = sound.environment();
  onDesktop.environment.push_back("DISPLAY=" + x.display());
  onDesktop.environment.push_back("LANG=en_US.UTF-8");
  onDesktop.environment.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + helpers + "/no-bus");  // what it tells goes to stderr
  // The user's own model cache (the sound server's HOME is not the user's).
  onDesktop.environment.push_back("HF_HUB_CACHE=" + asr::hubCacheRoot(std::getenv));
  host::Child app(application, {"1"}, onDesktop);
  std::cout << "# A private X server (" << x.display() << ") with openbox and the user's application, pid " << app.pid() << "\n";
  if (!app.readLine()) return 1;

  xTool(x.display(), {"/usr/bin/xclip", "-selection", "clipboard", "-i"}, "what the user had copied");
  std::cout << "# The user has copied \"what the user had copied\" to the clipboard\n";
  std::cout << "\n# The user runs dictate; with --verbose it shows every line it exchanges with the helpers\n";
  std::cout << "# It recognises with " << (model.empty() ? "PocketSphinx (no Whisper model in the cache)" : "the Whisper model " + model) << "\n";
  host::Child host(dictate, {"--verbose", "--helpers", helpers, "--model", model.empty() ? "pocketsphinx" : model}, onDesktop);
  int levels = 0;
  const auto until = [&](const std::string& text) {
    while (auto line = host.readLine(60s)) {
      // The level comes every 50 ms for the feedback window's meter: counted, not shown.
      if (line->find(R"("type":"level")") != std::string::npos && ++levels > 1) continue;
      std::cout << "  dictate | " << *line << (levels == 1 && line->find("level") != std::string::npos ? "   (and every 50 ms)" : "") << "\n";
      if (line->find(text) != std::string::npos) return true;
    }
    return false;
  };
  bool ok = until(R"(input -> {"type":"ready"})");

  std::cout << "\n# The user holds left Alt (typed through XTest): dictate starts speech-helper and shows that it listens\n";
  xTool(x.display(), {"/usr/bin/xdotool", "keydown", "Alt_L"});
  ok = ok && until(R"(speech -> {"type":"ready")");
  std::cout << "\n# The user says \"go forward ten meters\" (a recording, played in real time): the words come live\n";
  sound.play(host::goForwardRecording() + host::silence(1.0));
  ok = ok && until("meters");  // the last word, in a partial or a text line
  sound.waitPlayed();           // and the second of silence after it

  std::cout << "\n# The user lets go: dictate stops speech-helper, puts the words on the clipboard and asks for the paste\n";
  xTool(x.display(), {"/usr/bin/xdotool", "keyup", "Alt_L"});
  ok = ok && until(R"("type":"insert-result")");
  std::string pasted;
  while (auto line = app.readLine(10s)) {
    const auto event = json::parse(*line, nullptr, false);
    if (event.is_object() && event.contains("pasted")) {
      pasted = event["pasted"].get<std::string>();
      break;
    }
  }
  ok = ok && until("gave the clipboard back");
  host::ChildOptions reading = onDesktop;
  host::Child clipboard("/usr/bin/xclip", {"-o", "-selection", "clipboard"}, reading);
  const std::string kept = clipboard.readAll(10s);
  clipboard.wait(10s);
  sound.waitPlayed();
  ::kill(host.pid(), SIGTERM);
  host.wait(10s);
  ::unlink((helpers + "/input-helper").c_str());
  ::unlink((helpers + "/speech-helper").c_str());
  ::rmdir(helpers.c_str());
  if (const std::string errors = host.errors(); !errors.empty()) std::cout << "  dictate said: " << errors;
  std::cout << "\nThe application received the paste: \"" << pasted << "\"\n";
  std::cout << "The clipboard holds what the user had copied again: \"" << kept << "\"\n";
  const std::string said = model.empty() ? "go forward ten meters" : "Go forward 10 meters.";
  return ok && pasted == said && kept == "what the user had copied" ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if ((argc == 6 || argc == 7) && std::string(argv[1]) == "--real")
    return realDictation(argv[2], argv[3], argv[4], argv[5], argc == 7 ? argv[6] : "");
  if (argc < 3) {
    std::cout << "usage: demo-host INPUT_HELPER_SIM SPEECH_HELPER_SIM\n"
                 "       demo-host --real DICTATE INPUT_HELPER SPEECH_HELPER X11_CLIENT [MODEL]\n";
    return 64;
  }
  host::Child input(argv[1], {"left-alt", std::to_string(getpid())});
  input.sendControl({{"front", 412}, {"windows", {{"412", "notes-window"}}}});
  Shown in{input, "input"};

  in.say("input-helper starts: its tap is installed");
  in.event();
  dictation(input, in, argv[2]);
  guardedPaste(in);
  chordAndEscape(in);

  in.say("The host is done: it closes the helper's standard input");
  input.closeInput();
  auto status = input.wait();
  std::cout << "  input-helper exited with status " << (status ? std::to_string(*status) : "?") << "\n";
  return status == 0 ? 0 : 1;
}
