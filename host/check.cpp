/*
 * Tries out, one after another, what dictation needs of this session, prints the findings and
 * turns them into an exit status. check() hands one Report by reference to the probes for the
 * display, the sound server and the models; a needed thing that is lacking marks it, and that mark
 * decides the status at the end. The X display is looked at only when the Wayland probe has not
 * found a compositor that offers data-control. Within the model probe the Whisper files come
 * first, because the answer decides which arguments speech-helper is probed with.
 */
#include "check.h"

#include "speech-helper/platform/linux/pocketsphinx_files.h"

#include "asr/model_cache.h"
#include "asr/whisper_files.h"
#include "child.h"
#include "notifier.h"
#include "x11/running.h"
#include "speech-helper/platform/linux/pulse_capture.h"
#include "x11/x_errors.h"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#ifdef DICTATE_WAYLAND
#include "common/wayland/sway_ipc.h"
#include "wayland/wayland_globals.h"
#endif

#include <cstdio>
#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

namespace dictate {

namespace {

// The verdict is a latch: it starts true, a failed needed line clears it and nothing sets it
// again, so the order of the probes does not change the outcome.
struct Report {
  bool works = true;
  void line(const std::string& what, bool ok, const std::string& state, bool needed = true) {
    // The label and its colon are padded to 22 columns; a longer label is not cut, it only pushes
    // its state to the right.
    std::printf("%-22s %s\n", (what + ":").c_str(), state.c_str());
    if (!ok && needed) works = false;
  }
};

// Whether another client holds a passive grab of the key in any of the
// combinations the input helper grabs: alone, and with Caps Lock, Num Lock
// or both on.
bool keyIsFree(Display* display, KeySym symbol) {
  const KeyCode code = XKeysymToKeycode(display, symbol);
  // A symbol that no key of the current keyboard map produces has no keycode to grab, and counts
  // as not free.
  if (!code) return false;
  // The modifier bit of Num Lock depends on the keyboard map, so it is looked up. When no modifier
  // carries it the mask is 0 and the four combinations repeat 0 and LockMask, which does no harm:
  // each grab is released before the next.
  const unsigned numLock = XkbKeysymToModifiers(display, XK_Num_Lock);
  const unsigned combinations[] = {0u, static_cast<unsigned>(LockMask), numLock, LockMask | numLock};
  bool free = true;
  for (const unsigned modifiers : combinations) {
    XErrors errors(display);
    // XGrabKey returns no verdict of its own: when another client has the combination, the server
    // answers later with a BadAccess error. That is why the outcome is read from errors, made anew
    // for each combination so that one refusal is not counted for the next.
    XGrabKey(display, code, modifiers, DefaultRootWindow(display), True, GrabModeAsync, GrabModeAsync);
    const bool refused = errors.happened();
    if (!refused) XUngrabKey(display, code, modifiers, DefaultRootWindow(display));
    free = free && !refused;
  }
  // XUngrabKey only queues a request; this round trip makes the server carry out the last release
  // before the caller goes on.
  XSync(display, False);
  return free;
}

void checkDisplay(Report& report, const Config& config) {
  const char* name = std::getenv("DISPLAY");
  // An empty DISPLAY is treated like an unset one. XOpenDisplay is not called then, as it would
  // look for a default by itself.
  Display* display = name && *name ? XOpenDisplay(name) : nullptr;
  if (!display) {
    report.line("X display", false, name && *name ? std::string("cannot be opened (DISPLAY=") + name + ")" : "none (DISPLAY is not set)");
    report.line("XInput 2", false, "unknown without a display");
    report.line("XTest", false, "unknown without a display");
    return;
  }
  report.line("X display", true, std::string(name) + " (ok)");
  // The 2 and 0 go in as the XInput version this client speaks, and the server's answer overwrites
  // them.
  int opcode, event, error, major = 2, minor = 0;
  // The version is asked for only once the extension is known to be there; both must succeed,
  // since a server may have XInput but not version 2.
  const bool xi2 = XQueryExtension(display, "XInputExtension", &opcode, &event, &error) &&
                   XIQueryVersion(display, &major, &minor) == Success;
  report.line("XInput 2", xi2, xi2 ? "ok" : "missing");
  int xtestEvent, xtestError, xtestMajor, xtestMinor;
  const bool xtest = XTestQueryExtension(display, &xtestEvent, &xtestError, &xtestMajor, &xtestMinor);
  report.line("XTest", xtest, xtest ? "ok" : "missing");
  const bool f8 = config.hotkey == "f8";
  const std::string hotkey = f8 ? "hotkey F8" : "hotkey left Alt";
  // Asked before any trial grab: the grabs of a running dictate would be refused here too, and be
  // reported as another program's.
  if (dictateRuns(display)) {
    // Its input helper holds the keys: that is dictation working, not a program in the way.
    report.line(hotkey, true, "held by dictate, which is running");
    report.line("Escape", true, "held by dictate, which is running");
  } else {
    const bool hotkeyFree = keyIsFree(display, f8 ? XK_F8 : XK_Alt_L);
    report.line(hotkey, hotkeyFree, hotkeyFree ? "free" : "held by another program");
    // Not needed: Escape still cancels, but the other program gets it too.
    const bool escapeFree = keyIsFree(display, XK_Escape);
    report.line("Escape", escapeFree, escapeFree ? "free" : "held by another program (it cancels all the same, and reaches that program too)",
                /*needed=*/false);
  }
  XCloseDisplay(display);
}

#ifdef DICTATE_WAYLAND
// A Wayland session: what dictate and its helpers need of the compositor.
// True when dictate will take it (data-control offered): then the X display
// is not needed.
bool checkWayland(Report& report) {
  // The caller has found this variable set and not empty, so the name is joined to strings below
  // without a test for null.
  const char* name = std::getenv("WAYLAND_DISPLAY");
  const auto globals = waylandGlobals();
  if (!globals) {
    report.line("Wayland display", false, std::string("cannot be reached (WAYLAND_DISPLAY=") + name + ")");
    return false;
  }
  report.line("Wayland display", true, std::string(name) + " (ok)");
  // Only the presence of an interface among the compositor's globals counts here; its version is
  // not looked at.
  const auto offers = [&](const char* interface) { return globals->count(interface) > 0; };
  const bool dataControl = offers("zwlr_data_control_manager_v1");
  report.line("data-control", dataControl, dataControl ? "ok" : "missing (the clipboard cannot be used)");
  const bool keyboard = offers("zwp_virtual_keyboard_manager_v1");
  report.line("virtual keyboard", keyboard, keyboard ? "ok" : "missing (the paste cannot be typed)");
  const char* socket = std::getenv("SWAYSOCK");
  common::SwayIpc ipc;
  // Each step depends on the one before: a path, a connection to it, then a reply to the version
  // question. Any reply will do, its content is not read.
  const bool sway = socket && *socket && ipc.connect(socket) && ipc.ask(common::swayGetVersion, "").has_value();
  report.line("compositor IPC", sway,
              sway ? "sway's (ok)"
                   : socket && *socket ? "sway's socket does not answer (SWAYSOCK=" + std::string(socket) + ")"
                                       : "none (SWAYSOCK is not set: the hotkey needs sway's IPC)");
  const bool layerShell = offers("zwlr_layer_shell_v1");
  report.line("layer-shell", layerShell,
              layerShell ? "ok" : "missing (dictate shows no feedback window)",
              /*needed=*/false);
  // Only data-control decides between Wayland and X. A missing virtual keyboard or compositor IPC
  // clears the verdict, but the session still counts as Wayland's.
  return dataControl;
}
#endif

void checkSound(Report& report) {
  speech::PulseCapture capture;
  if (!capture.connect()) {
    report.line("sound server", false, "not running (or not reachable)");
    report.line("microphone", false, "unknown without a sound server");
    return;
  }
  report.line("sound server", true, "ok");
  const speech::AudioFormat format = capture.defaultSourceFormat();
  // A channel count or sample rate of zero stands for no usable input. With 44100 and 1 the line
  // reads "ok (44100 Hz, 1 channel)", with 2 channels it ends in "2 channels)".
  const bool microphone = format.channelCount > 0 && format.sampleRate > 0;
  report.line("microphone", microphone,
              microphone ? "ok (" + std::to_string(static_cast<int>(format.sampleRate)) + " Hz, " +
                               std::to_string(format.channelCount) + (format.channelCount == 1 ? " channel)" : " channels)")
                         : "none (no input, or only the monitor of an output)");
}

// The Whisper model: its name, size and place, and whether its files are
// whole (the checkpoint's header and every tensor's extent, nothing loaded);
// PocketSphinx is what dictation uses without it. Empty: no Whisper model
// chosen, or none usable.
std::string checkWhisper(Report& report, const Config& config) {
  // No outcome in this function clears the verdict, because PocketSphinx takes over where Whisper
  // is lacking. The returned name, or the empty string, tells checkModel which of the two to
  // probe.
  const std::string model = sessionModel(config);
  if (model == pocketsphinx) {
    report.line("whisper model", true, "none chosen (model = pocketsphinx)", /*needed=*/false);
    return "";
  }
  // The advice used by both failures below. The model's name is added to the command only when the
  // configuration names one: the default is what --download-model fetches without a name.
  const std::string get = asr::isRepositoryName(model) ? "run dictate --download-model" + (config.model.empty() ? "" : " " + model)
                                                       : "put its files in " + model;
  const std::string directory = asr::modelDirectory(model, asr::hubCacheRoot(std::getenv));
  if (directory.empty()) {
    report.line("whisper model", false, model + " is not on this computer: " + get + " (PocketSphinx meanwhile)", /*needed=*/false);
    return "";
  }
  asr::WhisperFiles files;
  if (const std::string problem = asr::openWhisperFiles(directory, files, /*resolve=*/false); !problem.empty()) {
    report.line("whisper model", false, model + " " + problem + ": " + get + " again (PocketSphinx meanwhile)", /*needed=*/false);
    return "";
  }
  struct stat info {};
  // A failed stat gives 0 and so "0.0 MB" instead of a failure. Megabytes are decimal: 151000000
  // bytes print as "151.0 MB".
  const long long bytes = ::stat((directory + "/model.safetensors").c_str(), &info) == 0 ? info.st_size : 0;
  char size[32];
  std::snprintf(size, sizeof size, "%.1f MB", static_cast<double>(bytes) / 1e6);
  report.line("whisper model", true, model + ", " + size + ", in " + directory + ", whole");
  return model;
}

// The helper itself says whether it has a model for the language.
void checkModel(Report& report, const Config& config, const std::string& helpers) {
  const std::string whisper = checkWhisper(report, config);
  const std::string program = helpers + "/speech-helper";
  // Without an executable helper there is nothing to ask, so the line on the speech model is left
  // out.
  if (::access(program.c_str(), X_OK) != 0) {
    report.line("speech helper", false, "not found in " + helpers);
    return;
  }
  std::vector<std::string> args = {"--probe"};
  if (!config.language.empty()) args.push_back("--locale=" + config.language);
  if (!whisper.empty()) args.push_back("--model=" + whisper);
  host::ChildOptions options;
  options.controlSocket = false;
  host::Child probe(program, args, options);
  // Both waits are bounded, ten seconds for the answer and five for the exit, so a helper that
  // hangs cannot hold up the check for good.
  const auto line = probe.readLine(std::chrono::seconds(10));
  probe.wait(std::chrono::seconds(5));
  // The false turns exceptions off: no line at all, or one that is not JSON, gives a discarded
  // value. That is not an object, so it ends up as not available below.
  const auto record = nlohmann::json::parse(line.value_or(""), nullptr, false);
  // Without a model the probe names the session's language: name the one asked for.
  const std::string language = !config.language.empty() ? config.language
                               : record.is_object()     ? record.value("language", "?")
                                                        : "?";
  const bool available = record.is_object() && record.value("available", false);
  std::string damage;
  // Damage is looked for only when PocketSphinx was the one probed and it was refused. The text
  // stays empty when no model is found for the locale, and the line then says that none is
  // installed.
  if (!available && whisper.empty()) {
    const std::string locale = config.language.empty() ? speech::localeIdentifier(std::getenv("LC_ALL"), std::getenv("LC_MESSAGES"), std::getenv("LANG"))
                                                       : config.language;
    if (const auto model = speech::findModel(locale, speech::modelRoots(std::getenv("XDG_DATA_DIRS")))) damage = speech::modelDamage(*model);
  }
  report.line("speech model", available,
              available         ? (whisper.empty() ? "PocketSphinx, ok for " : whisper + ", ok for ") + language
              : !damage.empty() ? "PocketSphinx's model for " + language + " is damaged: " + damage + " (install it again)"
                                : "none installed for " + language);
}

}  // namespace

int check(const Config& config, const std::string& helpers) {
  Report report;
  // Stays false in a build without Wayland support, which therefore goes on to the X display.
  bool wayland = false;
#ifdef DICTATE_WAYLAND
  if (const char* name = std::getenv("WAYLAND_DISPLAY"); name && *name) wayland = checkWayland(report);
#endif
  if (!wayland) checkDisplay(report, config);
  // Only looks whether the file can be executed; unlike speech-helper, it is not started here.
  const bool input = ::access((helpers + "/input-helper").c_str(), X_OK) == 0;
  report.line("input helper", input, input ? "ok" : "not found in " + helpers);
  checkSound(report);
  checkModel(report, config, helpers);
  Notifier notifier;
  report.line("session bus", notifier.hasBus(), notifier.hasBus() ? "ok" : "none (no notifications)", /*needed=*/false);
  const bool notifications = notifier.hasService();
  report.line("notifications", notifications,
              notifications ? "ok" : "none (what dictate has to say goes to standard error)", /*needed=*/false);
  // Comes after all the probes, since any of them may still clear the verdict.
  std::printf("%s\n", report.works ? "dictation can work" : "dictation cannot work");
  return report.works ? 0 : 1;
}

}  // namespace dictate
