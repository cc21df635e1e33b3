// dictate's flow of a dictation, driven by the helpers' events with every
// action recorded; its configuration; when a helper is started again.

#include "config.h"
#include "flow.h"
#include "kept_copy.h"
#include "paste_keystroke.h"
#include "restarts.h"
#include "utf8.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using dictate::Flow;
using json = nlohmann::json;

// Every action that matters for order becomes one text line in `log`, so a test can compare what
// was done and in which order with a single vector comparison.
struct Recorder final : Flow::Actions {
  std::vector<std::string> log;
  // What startSpeech answers; a test sets it to false to play a speech-helper that cannot be
  // started. The attempt is logged either way.
  bool speechStarts = true;
  bool startSpeech() override {
    log.push_back("start speech");
    return speechStarts;
  }
  void stopSpeech() override { log.push_back("stop speech"); }
  // nlohmann's json keeps an object's keys sorted, so the dump has them in alphabetical order
  // whatever order Flow set them in. Expected strings must be written that way: handle, keystroke,
  // process, request, type.
  void toInput(const json& command) override { log.push_back("input " + command.dump()); }
  std::string keystroke;
  // Being asked leaves no line in the log; the answer shows in the insert command instead. While
  // it is empty, the insert has no "keystroke" member at all.
  std::string pasteKeystroke() override { return keystroke; }
  void noPlaceToType() override { log.push_back("no place to type"); }
  void putOnClipboard(const std::string& words) override { log.push_back("clipboard " + words); }
  // 412 is the process given in all the presses of these tests, so another number here would mean
  // that Flow lost track of whose window was pasted into.
  void pasted(std::int64_t process) override { log.push_back(process == 412 ? "pasted" : "pasted into another"); }
  void tell(const std::string& sentence) override { log.push_back("tell " + sentence); }
  void showListening(const std::string& words, std::optional<double> db) override {
    // The cast cuts towards zero: a level of -24.8 is logged as -24. Without a level nothing
    // follows the closing quote.
    log.push_back("show '" + words + "'" + (db ? " " + std::to_string(static_cast<int>(*db)) : ""));
  }
  void hideListening() override { log.push_back("hide"); }
  // Hands over the lines and leaves the log empty, so each expectation covers just what happened
  // since the last take.
  std::vector<std::string> take() { return std::exchange(log, {}); }
};

// Each test gets a new fixture, so its inserts are numbered from 1; within one test the numbers
// run on over all its dictations.
struct DictateFlow : testing::Test {
  // Must stay declared before `flow`: members are built in this order, and Flow is given a
  // reference to this one.
  Recorder actions;
  Flow flow{actions};
  // Goes through the parser as a helper's line would; a malformed line throws and fails the test.
  void input(const std::string& line) { flow.fromInput(json::parse(line)); }
  void speech(const std::string& line) { flow.fromSpeech(json::parse(line)); }
  // A press recorded by input-helper, and speech-helper running for it.
  void pressed() {
    input(R"({"type":"down","handle":"3","process":412})");
    // Drops the lines of the start (speech started, listening on, an empty show), which the first
    // test checks.
    actions.take();
  }
  // A whole dictation of `words`, up to the insert that is then sent.
  void heardUpToThePaste(const std::string& words) {
    pressed();
    // Built as json rather than pasted into a literal, so that quotes or backslashes in the words
    // are escaped.
    speech(nlohmann::json{{"type", "text"}, {"text", words}}.dump());
    input(R"({"type":"up"})");
    speech(R"({"type":"stopped"})");
    // The end of the process comes after its "stopped" message, and this call is what brings the
    // insert. The take that follows discards the insert's line too, so a test continues with a
    // request that waits for its answer.
    flow.speechEnded();
    actions.take();
  }
};

// The expected lines of the commands that recur, with their keys in the sorted order of the dump.
const std::string listeningOn = R"(input {"listening":true,"type":"state"})";
const std::string listeningOff = R"(input {"listening":false,"type":"state"})";
const std::string complete = R"(input {"type":"complete"})";

TEST_F(DictateFlow, AWholeDictationPastesTheWordsWhereThePressWasMade) {
  input(R"({"type":"down","handle":"3","process":412})");
  EXPECT_EQ(actions.take(), (std::vector<std::string>{"start speech", listeningOn, "show ''"}));
  speech(R"({"type":"ready","language":"en_US"})");
  speech(R"({"type":"level","db":-24.8})");
  speech(R"({"type":"partial","text":"go forward"})");
  speech(R"({"type":"text","text":"go forward ten meters"})");
  speech(R"({"type":"partial","text":"and"})");
  // The level, once known, stays with every later show. A partial is provisional: "go forward" is
  // replaced by the final text, and the next partial, "and", is joined to that text with a space
  // without becoming part of it.
  EXPECT_EQ(actions.take(), (std::vector<std::string>{"show ''", "show '' -24", "show 'go forward' -24",
                                                      "show 'go forward ten meters' -24",
                                                      "show 'go forward ten meters and' -24"}));
  input(R"({"type":"up"})");
  // The release asks speech-helper to stop and no more: listening is not yet switched off, because
  // words may still come.
  EXPECT_EQ(actions.take(), (std::vector<std::string>{"stop speech"}));
  // Final text that arrives after the release still counts. It takes the place of the partial
  // "and", so the result is "go forward ten meters and back", not "... and and back".
  speech(R"({"type":"text","text":"and back"})");
  speech(R"({"type":"stopped"})");
  flow.speechEnded();
  // The words must be on the clipboard before the insert is sent, since the keystroke it asks for
  // pastes whatever is there. The handle and process are those of the press, returned unchanged.
  EXPECT_EQ(actions.take(), (std::vector<std::string>{
                                listeningOff, "hide", "clipboard go forward ten meters and back",
                                R"(input {"handle":"3","process":412,"request":1,"type":"insert"})"}));
  // The answer carries the number of the insert it belongs to; it ends the dictation, and Flow is
  // idle and ready for another press.
  input(R"({"type":"insert-result","request":1,"ok":true})");
  EXPECT_EQ(actions.take(), (std::vector<std::string>{"pasted", complete}));
  EXPECT_TRUE(flow.idle());
}

TEST_F(DictateFlow, TheInsertAsksForTheKeystrokeThatPastesThere) {
  // Set before the press, so it is in place whenever Flow asks for it.
  actions.keystroke = "shift-insert";
  pressed();
  speech(R"({"type":"text","text":"ls"})");
  input(R"({"type":"up"})");
  speech(R"({"type":"stopped"})");
  flow.speechEnded();
  // No level was reported in this dictation, so the show has no number after the words.
  EXPECT_EQ(actions.take(), (std::vector<std::string>{"show 'ls'", "stop speech", listeningOff, "hide", "clipboard ls",
                                                      R"(input {"handle":"3","keystroke":"shift-insert","process":412,"request":1,"type":"insert"})"}));
}

// input-helper swallows a press over a window whose program it cannot know,
// and writes only its release: that is said, and no dictation starts.
TEST_F(DictateFlow, AReleaseWithoutAPressIsAWindowWithNoPlaceToType) {
  input(R"({"type":"up"})");
  EXPECT_EQ(actions.take(), std::vector<std::string>{"no place to type"});
  // A finished dictation in between shows that the earlier stray release left nothing behind, and
  // that a later release is judged by its own press.
  heardUpToThePaste("words");
  input(R"({"type":"insert-result","request":1,"ok":true})");
  actions.take();
  input(R"({"type":"down","handle":"4","process":412})");
  input(R"({"type":"cancel"})");
  input(R"({"type":"up"})");
  // Looks at the log itself and for this one line, as the press and its cancel rightly leave
  // others there.
  EXPECT_EQ(std::count(actions.log.begin(), actions.log.end(), "no place to type"), 0) << "a chord's release is its press's";
}

TEST(DictatePasteKeystroke, TerminalsByTheirClassAndTheUsersOwn) {
  dictate::Config config;
  // std::nullopt is success. Names are separated by white space, and the double space between
  // these two is accepted.
  ASSERT_EQ(dictate::applyFile("paste-control-shift-v = Myterm  wezterm\npaste-shift-insert = Aterm\n", config), std::nullopt);
  // X11 windows come with two names, instance and class, Wayland windows with one. An empty
  // keystroke is the answer for a window that is not known as a terminal, and for one with no
  // names at all.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"gedit", "Gedit"}, ""},
      {{"xterm", "XTerm"}, "shift-insert"},
      {{"urxvt", "URxvt"}, "shift-insert"},
      {{"xfce4-terminal", "Xfce4-terminal"}, "control-shift-v"},
      {{"gnome-terminal-server", "Gnome-terminal"}, "control-shift-v"},
      {{"Myterm"}, "control-shift-v"},
      {{"WezTerm"}, "control-shift-v"},
      // Wayland windows, by their app_id (one name)
      {{"foot"}, "control-shift-v"},
      {{"footclient"}, "control-shift-v"},
      {{"kitty"}, "control-shift-v"},
      {{"Alacritty"}, "control-shift-v"},
      {{"org.wezfurlong.wezterm"}, "control-shift-v"},
      {{"org.gnome.Terminal"}, "control-shift-v"},
      {{"org.kde.konsole"}, "control-shift-v"},
      {{"com.gexperts.Tilix"}, "control-shift-v"},
      {{"terminator"}, "control-shift-v"},
      {{"org.gnome.gedit"}, ""},
      {{"aterm", "Aterm"}, "shift-insert"},
      {{}, ""},
  };
  // The message falls back to "none" for the empty list, because back() on an empty vector is
  // undefined.
  for (const auto& [windowClass, keystroke] : cases)
    EXPECT_EQ(dictate::pasteKeystroke(windowClass, config), keystroke) << (windowClass.empty() ? "none" : windowClass.back());
  // A bad name is reported with its line number and quoted as written, rather than skipped.
  EXPECT_EQ(dictate::applyFile("paste-shift-insert = a;b\n", config),
            "line 1: a window class has letters, digits, '.', '-' and '_' only, not \"a;b\"");
}

TEST_F(DictateFlow, CancelThrowsTheWordsAwayWhetherItComesWhileHeldOrAfter) {
  // Both rounds use the same Flow, so the second can begin only if the first left it idle.
  for (const bool released : {false, true}) {
    pressed();
    speech(R"({"type":"text","text":"never mind"})");
    if (released) input(R"({"type":"up"})");
    actions.take();
    input(R"({"type":"cancel"})");
    // After a release this is a second "up" for the same press; it must not be taken for a release
    // without one, so no "no place to type" is expected.
    input(R"({"type":"up"})");  // a chord's cancel comes with an up
    // Words recognised after the cancel are neither shown nor put on the clipboard: neither line
    // is in the expected log.
    speech(R"({"type":"text","text":"more"})");
    speech(R"({"type":"stopped"})");
    flow.speechEnded();
    // "stop speech" is expected just for the cancel while held. In the other round the release had
    // already asked for it, and that line went with the take above.
    const std::vector<std::string> expected =
        released ? std::vector<std::string>{listeningOff, "hide", complete}
                 : std::vector<std::string>{"stop speech", listeningOff, "hide", complete};
    EXPECT_EQ(actions.take(), expected) << released;
    EXPECT_TRUE(flow.idle());
  }
}

TEST_F(DictateFlow, AFailedPasteLeavesTheWordsAndSaysWhyInOneSentence) {
  struct Case {
    // JSON members without braces, to be spliced into the insert-result below.
    std::string result;
    std::string sentence;
  };
  const std::vector<Case> cases = {
      {R"("reason":"app-changed")", "You switched windows before the words could be typed: they are on the clipboard, paste them yourself."},
      {R"("reason":"window-changed")", "You switched windows before the words could be typed: they are on the clipboard, paste them yourself."},
      {R"("reason":"modifier-held","key":"right-shift")", "The right Shift key was still held, so the words were not typed: they are on the clipboard, paste them yourself."},
      {R"("reason":"accessibility-denied")", "Dictation is not allowed to type into other windows: allow it, then paste the words from the clipboard."},
      {R"("reason":"event-unavailable")", "The paste keystroke could not be typed (no key gives V in this keyboard layout): the words are on the clipboard."},
      {R"("reason":"session-changed")", "The place you dictated into is gone: the words are on the clipboard, paste them yourself."},
  };
  // The Flow lives through all the cases, so case n waits for request n + 1: in the first, an
  // answer to request 0 is ignored and request 1 is the one that counts.
  for (std::size_t n = 0; n < cases.size(); ++n) {
    heardUpToThePaste("hello");
    // It says "ok":true on purpose: were the number not compared, the flow would report a paste
    // and end the dictation here.
    input(R"({"type":"insert-result","request":)" + std::to_string(n) + R"(,"ok":true})");  // another request's answer
    EXPECT_TRUE(actions.take().empty());
    // For n = 2 this makes
    // {"type":"insert-result","request":3,"ok":false,"reason":"modifier-held","key":"right-shift"}.
    input(R"({"type":"insert-result","request":)" + std::to_string(n + 1) + R"(,"ok":false,)" + cases[n].result + "}");
    // No clipboard line is expected, as the words were put there before the insert and that line
    // is already taken. "complete" is sent after a failure too.
    EXPECT_EQ(actions.take(), (std::vector<std::string>{"tell " + cases[n].sentence, complete})) << cases[n].result;
  }
}

// A second press while the first dictation finishes is not a dictation: its
// chord's cancel, or its release, does nothing to the words in flight.
TEST_F(DictateFlow, ACancelOfAPressWhileTheLastFinishesLeavesTheLastAlone) {
  // The first round (false) uses request 1 and the second request 2, which is why the answer at
  // the end depends on `pasting`.
  for (const bool pasting : {false, true}) {
    SCOPED_TRACE(pasting ? "while the paste waits" : "while speech-helper finishes");
    if (pasting) {
      heardUpToThePaste("keep these");
    } else {
      pressed();
      speech(R"({"type":"text","text":"keep these"})");
      input(R"({"type":"up"})");
      actions.take();
    }
    input(R"({"type":"down","handle":"4","process":412})");
    input(R"({"type":"cancel"})");
    input(R"({"type":"up"})");
    // Nothing at all: no second start of speech, no cancel of the first dictation, and no "no
    // place to type" for the release.
    EXPECT_TRUE(actions.take().empty());
    if (!pasting) {
      speech(R"({"type":"stopped"})");
      flow.speechEnded();
      // The insert names handle 3, from the first press; the ignored press with handle 4 has not
      // replaced it.
      EXPECT_EQ(actions.take(), (std::vector<std::string>{listeningOff, "hide", "clipboard keep these",
                                                          R"(input {"handle":"3","process":412,"request":1,"type":"insert"})"}));
    }
    input(R"({"type":"insert-result","request":)" + std::string(pasting ? "2" : "1") + R"(,"ok":true})");
    EXPECT_EQ(actions.take(), (std::vector<std::string>{"pasted", complete}));
    EXPECT_TRUE(flow.idle());
  }
}

TEST_F(DictateFlow, AnErrorWhileHeldIsToldAtOnceAndTheWordsBeforeItPastedOnRelease) {
  pressed();
  speech(R"({"type":"text","text":"go"})");
  speech(R"({"type":"error","message":"No microphone found. Choose an input in your sound settings."})");
  speech(R"({"type":"stopped"})");
  flow.speechEnded();
  // The error adds no words, so the shows repeat 'go'. Listening ends and the sentence is told
  // while the key is still down, but nothing is put on the clipboard and no "complete" is sent
  // before the release.
  EXPECT_EQ(actions.take(), (std::vector<std::string>{"show 'go'", "show 'go'", "show 'go'", listeningOff, "hide",
                                                      "tell No microphone found. Choose an input in your sound settings."}));
  input(R"({"type":"down","handle":"4","process":412})");  // no second dictation while this one waits for the release
  EXPECT_TRUE(actions.take().empty());
  // Speech has already ended, so this release does not ask it to stop; it goes straight to the
  // paste.
  input(R"({"type":"up"})");
  EXPECT_EQ(actions.take(), (std::vector<std::string>{"clipboard go", R"(input {"handle":"3","process":412,"request":1,"type":"insert"})"}));
}

// The helper's sentences that offer a choice dictate does not have are said
// in dictate's own words; the others as they are.
TEST_F(DictateFlow, TheHelpersSentencesInDictatesWords) {
  const std::pair<std::string, std::string> cases[] = {
      {"On-device speech is unavailable. Install a speech model for your language, or choose OpenAI Mini.",
       "No speech model is installed for your language: install one (for English, the package pocketsphinx-en-us), or choose "
       "another language in dictate's configuration."},
      {"Speech recognition stopped. Check your speech model, or choose OpenAI Mini.",
       "Speech recognition stopped: check that the speech model for your language is installed whole."},
      {"No microphone found. Choose an input in your sound settings.", "No microphone found. Choose an input in your sound settings."},
  };
  // One Flow serves all the cases. With no words heard, the release ends each dictation, so the
  // next press can start a new one.
  for (const auto& [message, sentence] : cases) {
    pressed();
    speech(json{{"type", "error"}, {"message", message}}.dump());
    speech(R"({"type":"stopped"})");
    flow.speechEnded();
    input(R"({"type":"up"})");
    const auto log = actions.take();
    // Searches for the one sentence, since the order of the surrounding lines is checked in the
    // test of an error while held.
    EXPECT_NE(std::find(log.begin(), log.end(), "tell " + sentence), log.end()) << message;
  }
}

TEST_F(DictateFlow, ASpeechHelperThatEndsWithoutStoppedIsToldAndItsWordsKept) {
  pressed();
  speech(R"({"type":"text","text":"go forward"})");
  input(R"({"type":"up"})");
  actions.take();
  // The process ends with no "stopped" message before it, and that alone tells this end from an
  // orderly one.
  flow.speechEnded();
  // The sentence comes before the clipboard and the insert: the failure is told, and the words
  // then take the usual way.
  EXPECT_EQ(actions.take(), (std::vector<std::string>{
                                listeningOff, "hide", "tell Speech recognition ended unexpectedly; the words heard so far are kept.",
                                "clipboard go forward", R"(input {"handle":"3","process":412,"request":1,"type":"insert"})"}));
}

TEST_F(DictateFlow, NothingHeardIsNoPasteAndThePressIsForgotten) {
  pressed();
  input(R"({"type":"up"})");
  speech(R"({"type":"stopped"})");
  flow.speechEnded();
  // No clipboard line and no insert: with nothing heard, what the user had copied is not
  // overwritten. "complete" is still sent.
  EXPECT_EQ(actions.take(), (std::vector<std::string>{"stop speech", listeningOff, "hide", complete}));
}

TEST_F(DictateFlow, InputHelperGoneLeavesTheWordsOnTheClipboard) {
  pressed();
  speech(R"({"type":"text","text":"go"})");
  actions.take();
  // The release can no longer be reported, so losing the helper while the key is held acts as one:
  // speech is asked to stop, and the words still to come are waited for.
  flow.inputLost();
  EXPECT_EQ(actions.take(), (std::vector<std::string>{"stop speech"}));
  speech(R"({"type":"stopped"})");
  flow.speechEnded();
  const std::string sentence = "tell The keyboard helper stopped before the paste: the words are on the clipboard, paste them yourself.";
  // Neither listening-off's usual follower, the insert, nor a "complete" is sent, as no helper is
  // there to act on them; the words end on the clipboard with a sentence.
  EXPECT_EQ(actions.take(), (std::vector<std::string>{listeningOff, "hide", "clipboard go", sentence}));
  // ... and while a paste waits for its answer, which will never come.
  heardUpToThePaste("go");
  // Here the words are already on the clipboard, so the sentence is all that is left to do.
  flow.inputLost();
  EXPECT_EQ(actions.take(), (std::vector<std::string>{sentence}));
  EXPECT_TRUE(flow.idle());
}

TEST_F(DictateFlow, ASpeechHelperThatCannotStartIsToldAndThePressForgotten) {
  actions.speechStarts = false;
  input(R"({"type":"down","handle":"3","process":412})");
  // Listening is never switched on and no window is shown, so there is nothing to undo; "complete"
  // alone closes the press.
  EXPECT_EQ(actions.take(), (std::vector<std::string>{
                                "start speech", "tell Speech recognition could not be started: reinstall the dictation helpers.", complete}));
  // This release belongs to the press that failed, so it passes silently instead of being told as
  // a window with no place to type.
  input(R"({"type":"up"})");
  EXPECT_TRUE(actions.take().empty());
  EXPECT_TRUE(flow.idle());
}

TEST(DictateConfig, TheFileThenTheCommandLine) {
  dictate::Config config;
  // One line for each leniency: a comment, an empty line, spaces around key and value, none around
  // "=", and a carriage return at the end, which must not become part of "de_DE".
  EXPECT_EQ(dictate::applyFile("# mine\n\n hotkey = f8 \nlanguage=de_DE\r\nhelpers = /opt/h\n", config), std::nullopt);
  EXPECT_EQ(config.hotkey, "f8");
  EXPECT_EQ(config.language, "de_DE");
  EXPECT_EQ(config.helpers, "/opt/h");
  // Applied to the same Config, so the arguments replace what the file set. A value may follow as
  // the next argument or after "=".
  EXPECT_EQ(dictate::applyArguments({"--hotkey", "left-alt", "--language=fr", "--verbose"}, config), std::nullopt);
  EXPECT_EQ(config.hotkey, "left-alt");
  EXPECT_EQ(config.language, "fr");
  EXPECT_TRUE(config.verbose);
  EXPECT_FALSE(config.check);
  EXPECT_EQ(dictate::applyArguments({"--help"}, config), std::nullopt);
  EXPECT_TRUE(config.help);
  dictate::Config marked;
  EXPECT_EQ(dictate::applyFile("\xEF\xBB\xBFhotkey = f8\n", marked), std::nullopt) << "a byte-order mark first";
  EXPECT_EQ(marked.hotkey, "f8");
}

// The model: the configured one, else whisper-tiny (English-only for English
// locales, as C and POSIX are); --download-model with or without a name.
TEST(DictateConfig, TheModelAndItsDownload) {
  // `file` and `args` are applied in that order; `locale` stands for the session's; the rest is
  // what must come out.
  struct Case {
    std::string file;
    std::vector<std::string> args;
    std::string locale;
    std::string model;
    bool download;
    std::string downloadName;
  };
  // A chosen language outranks the session's locale: "fr" in an en_US session gives the
  // multilingual model. A name after --download-model says what to fetch and leaves the model
  // dictated with as it was.
  const std::vector<Case> cases = {
      {"", {}, "en_GB.UTF-8", "openai/whisper-tiny.en", false, ""},
      {"", {}, "C.UTF-8", "openai/whisper-tiny.en", false, ""},
      {"", {}, "de_DE.UTF-8", "openai/whisper-tiny", false, ""},
      {"", {"--language", "fr"}, "en_US.UTF-8", "openai/whisper-tiny", false, ""},
      {"model = openai/whisper-base.en\n", {}, "en_US", "openai/whisper-base.en", false, ""},
      {"model = openai/whisper-base\n", {"--model", "pocketsphinx"}, "en_US", "pocketsphinx", false, ""},
      {"model = /opt/models/tiny\n", {}, "en_US", "/opt/models/tiny", false, ""},
      {"", {"--download-model"}, "en_US", "openai/whisper-tiny.en", true, ""},
      {"", {"--download-model", "openai/whisper-base", "--verbose"}, "en_US", "openai/whisper-tiny.en", true, "openai/whisper-base"},
  };
  for (const Case& c : cases) {
    dictate::Config config;
    ASSERT_EQ(dictate::applyFile(c.file, config), std::nullopt) << c.file;
    ASSERT_EQ(dictate::applyArguments(c.args, config), std::nullopt) << c.file;
    // The first two sources are unset (null), so the case's locale, the third, decides.
    EXPECT_EQ(dictate::chosenModel(config, dictate::sessionLocale(nullptr, nullptr, c.locale.c_str())), c.model) << c.file;
    EXPECT_EQ(config.download, c.download);
    EXPECT_EQ(config.downloadName, c.downloadName);
  }
  EXPECT_EQ(dictate::sessionLocale("de_DE", "fr_FR", "en_US"), "de_DE") << "the first set";
  // An empty value counts as unset, like null, and POSIX is read as en_US.
  EXPECT_EQ(dictate::sessionLocale("", nullptr, "POSIX"), "en_US");
}

TEST(DictateConfig, WhatIsWrongIsNamed) {
  struct Case {
    std::string file;
    std::vector<std::string> args;
    std::string problem;
  };
  const std::vector<Case> cases = {
      {"hotkey = right-alt\n", {}, "line 1: the hotkey is left-alt or f8, not \"right-alt\""},
      {"\nlanguage = ../../etc\n", {}, "line 2: the language is a locale such as en_US or de, not \"../../etc\""},
      {"helpers = bin\n", {}, "line 1: the helpers' directory is an absolute path, not \"bin\""},
      {"volume = 3\n", {}, "line 1: there is no setting \"volume\""},
      {"hotkey\n", {}, "line 1 is not \"key = value\""},
      {"", {"--hotkey"}, "--hotkey needs a value"},
      {"", {"--language", "english"}, "the language is a locale such as en_US or de, not \"english\""},
      {"", {"-v"}, "unknown argument \"-v\""},
      {"model = whisper-tiny\n", {}, "line 1: the model is a hub repository (openai/whisper-base.en), an absolute directory or pocketsphinx, not \"whisper-tiny\""},
      {"model = ../models/x\n", {}, "line 1: the model is a hub repository (openai/whisper-base.en), an absolute directory or pocketsphinx, not \"../models/x\""},
      {"", {"--model"}, "--model needs a value"},
      {"", {"--download-model", "a/../b"}, "--download-model takes a hub repository (openai/whisper-base.en), not \"a/../b\""},
  };
  for (const Case& c : cases) {
    dictate::Config config;
    auto problem = dictate::applyFile(c.file, config);
    // The arguments are tried only when the file was accepted, so the first problem is the one
    // reported.
    if (!problem) problem = dictate::applyArguments(c.args, config);
    EXPECT_EQ(problem.value_or("none"), c.problem);
  }
  EXPECT_EQ(dictate::configPath("/x", "/home/u"), "/x/dictate/config");
  EXPECT_EQ(dictate::configPath(nullptr, "/home/u"), "/home/u/.config/dictate/config");
  // A relative path is ignored as if unset, which is the XDG base directory rule for
  // XDG_CONFIG_HOME.
  EXPECT_EQ(dictate::configPath("relative", "/home/u"), "/home/u/.config/dictate/config");
}

TEST(DictateText, WhatIsNotUtf8BecomesTheReplacementCharacter) {
  // Whole sequences of one to four bytes pass unchanged; otherwise each offending byte becomes its
  // own U+FFFD (EF BF BD), so the three bytes ED A0 80 give three of them. A NUL is replaced as
  // well, although it is valid UTF-8; its case needs the explicit length 8, or the string would
  // end at the NUL.
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xA4", "caf\xC3\xA9 \xE2\x80\x94 \xF0\x9F\x8E\xA4"},
      {"/tmp/no\xFF", "/tmp/no\xEF\xBF\xBD"},
      {"latin-1 caf\xE9!", "latin-1 caf\xEF\xBF\xBD!"},
      {"cut \xE2\x80", "cut \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"overlong \xC0\xAF", "overlong \xEF\xBF\xBD\xEF\xBF\xBD"},
      {"surrogate \xED\xA0\x80", "surrogate \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"past U+10FFFF \xF4\x90\x80\x80", "past U+10FFFF \xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
      {std::string("nul\0here", 8), "nul\xEF\xBF\xBDhere"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(dictate::validUtf8(in), out) << in;
}

TEST(DictateRestarts, PausesDoubleAndAFewAMinuteAtMost) {
  // The 4 is how many exits within a minute are answered with a pause. afterExit takes the time of
  // the exit in seconds and returns the pause before the next start, or std::nullopt to give up.
  dictate::Restarts restarts(4);
  EXPECT_EQ(restarts.afterExit(0), 0.5);
  EXPECT_EQ(restarts.afterExit(1), 1.0);
  EXPECT_EQ(restarts.afterExit(3), 2.0);
  EXPECT_EQ(restarts.afterExit(6), 4.0);
  EXPECT_EQ(restarts.afterExit(20), std::nullopt) << "a fifth exit within the minute";
  // The last exit was at 20, so 80 seconds have passed: the count and the doubling both begin
  // again, even after giving up.
  EXPECT_EQ(restarts.afterExit(100), 0.5) << "a minute after the last exit the pauses start over";
}

// The user's copy as the keeper gets it: every form back byte for byte (NULs,
// newlines, an empty form); bytes that are not whole are no copy.
TEST(KeptCopy, TheFormsComeBackWholeOrNotAtAll) {
  // The image's bytes are given with their length, 6, because they hold a NUL. The last form has
  // neither a type nor any bytes and must still come back as a form.
  const std::vector<dictate::KeptForm> forms = {{"UTF8_STRING", "UTF8_STRING", 8, "line\nnext"},
                                                {"image/png", "image/png", 8, std::string("\x89PNG\0\n", 6)},
                                                {"TARGETS", "ATOM", 32, std::string(16, '\1')},
                                                {"text/plain", "", 8, ""}};
  const std::string encoded = dictate::encodeKept(forms);
  EXPECT_EQ(dictate::decodeKept(encoded), forms);
  // Each form is written as four lines (target, type, format, length) followed by that many bytes.
  // The last case's length has twenty digits, too large for a 64-bit integer, and must be refused
  // rather than wrap round.
  const std::vector<std::string> broken = {
      encoded.substr(0, encoded.size() - 1),  // the last form short of a byte
      "UTF8_STRING\nUTF8_STRING\n8\n",       // no length
      "UTF8_STRING\nUTF8_STRING\n7\n1\nx",    // no such format
      "UTF8_STRING\nUTF8_STRING\n8\n-1\n",    // a negative length
      "\nUTF8_STRING\n8\n1\nx",               // no target
      "UTF8_STRING\nUTF8_STRING\n8\n99999999999999999999\n",
  };
  // One bad form spoils the whole: in the first case the forms before the cut are complete, yet
  // nothing is returned, not even those.
  for (const std::string& bytes : broken) EXPECT_EQ(dictate::decodeKept(bytes), std::nullopt) << bytes;
}

}  // namespace
