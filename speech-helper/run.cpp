#include "run.h"

#include "flush.h"
#include "output.h"
#include "recognition.h"
#include "state.h"

namespace speech {

namespace {
constexpr int notDetermined = 0;
constexpr int authorized = 3;
}  // namespace

void enterNormalMode(SpeechHelper& h) {
  SpeechState& s = h.state;
  h.os.createEngine();
  {
    std::lock_guard lock(s.requestLock);
    s.request.reset();
  }
  s.task.reset();
  s.latest.clear();
  s.superseded.reset();
  s.recentRestarts = 0;
  s.stopping = s.tapInstalled = false;
  s.generation = s.inputChanges = 0;

  // Recording starts only when both permissions were granted before this run:
  // a run that has to ask always ends, and the user starts dictation again.
  const int speechStatus = h.os.speechAuthorizationStatus();
  if (speechStatus == notDetermined) {
    h.os.requestSpeechAuthorization([&h](int status) {
      h.process.loop().post([&h, status] { handleSpeechAuthorization(h, status); });
    });
  } else if (speechStatus == authorized) {
    checkMicrophone(h);
  } else {
    fail(h, h.os.sentences().speechDenied);
  }
  h.process.runInBackground([&h] { waitForStop(h); });
  h.process.loop().every(1.0, [&h] { watchParent(h); });
}

void normalMode(SpeechHelper& h) {
  enterNormalMode(h);
  h.process.loop().run();
  h.process.exit(0);  // the loop returned: no "stopped"
}

void checkMicrophone(SpeechHelper& h) {
  const int status = h.os.microphoneAuthorizationStatus();
  if (status == authorized) return start(h);
  if (status != notDetermined) fail(h, h.os.sentences().microphoneDenied);
  h.os.requestMicrophoneAccess([&h](bool granted) {
    h.process.loop().post([&h, granted] { handleMicrophoneAccess(h, granted); });
  });
}

void handleSpeechAuthorization(SpeechHelper& h, int status) {
  fail(h, status == authorized ? h.os.sentences().speechEnabled : h.os.sentences().speechDenied);
}

void handleMicrophoneAccess(SpeechHelper& h, bool granted) {
  fail(h, granted ? h.os.sentences().microphoneEnabled : h.os.sentences().microphoneDenied);
}

void waitForStop(SpeechHelper& h) {
  h.process.awaitInputLine();  // a line, whatever it holds, or the end: never read again
  h.process.loop().post([&h] { stop(h); });
}

void watchParent(SpeechHelper& h) {
  if (common::hostGone(h.process, h.state.parent)) finish(h);
}

}  // namespace speech
