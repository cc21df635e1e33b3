/*
 * Plays the speech platform out of a world held in memory, so that the helper runs with no
 * microphone, recogniser or permission dialog. Control messages enter through applyControl, which
 * edits the world, answers prompts, or pushes audio, input changes and results into the callbacks
 * the helper has left here. What the helper asks of the platform goes out as report lines. One
 * mutex guards the world and the stored callbacks; callbacks and reports run after it is released,
 * because the helper may call straight back in. State is therefore stored before the report that
 * announces it.
 */
#include "sim_platform.h"

#include <cmath>
#include <limits>

namespace speech {

namespace {

using nlohmann::json;

// What a request handle points to. The two flags change nothing here; they are kept so that
// createTask can report them.
struct SimRequest {
  std::int64_t number;
  bool onDevice;
  bool partial;
};

// Only the request's number, which is all that cancelTask reports.
struct SimTask {
  std::int64_t request;
};

// Null removes the recogniser; an object changes just the keys it names. With {"available":
// false}, the locale and onDevice keep their values, or take the defaults when there was no
// recogniser. The edit is made on a copy, so a bad key leaves `w` as it was.
std::optional<std::string> applyRecognizer(SpeechWorld& w, const json& value) {
  if (value.is_null()) {
    w.recognizer.reset();
    return std::nullopt;
  }
  if (!value.is_object()) return "recognizer is not an object or null";
  RecognizerWorld r = w.recognizer.value_or(RecognizerWorld{});
  for (const auto& [key, v] : value.items()) {
    if (key == "locale" && v.is_string()) r.locale = v.get<std::string>();
    else if (key == "available" && v.is_boolean()) r.available = v.get<bool>();
    else if (key == "onDevice" && v.is_boolean()) r.onDevice = v.get<bool>();
    else return "bad recognizer key " + key;
  }
  w.recognizer = r;
  return std::nullopt;
}

// Writes into `w` key by key, so an error can leave it half changed; callers pass a world they
// throw away on failure.
std::optional<std::string> applyFormat(SpeechWorld& w, const json& value) {
  if (!value.is_object()) return "format is not an object";
  for (const auto& [key, v] : value.items()) {
    if (key == "rate" && v.is_number()) w.rate = v.get<double>();
    else if (key == "rate" && v == "nan") w.rate = std::numeric_limits<double>::quiet_NaN();
    else if (key == "channels" && common::jsonInteger<std::uint32_t>(v)) w.channels = *common::jsonInteger<std::uint32_t>(v);
    else return "bad format key " + key;
  }
  return std::nullopt;
}

// Each locale's entry goes through a scratch world so that applyRecognizer's rules hold for it
// too. A null entry is stored as an empty optional: the locale stays listed, but createRecognizer
// fails for it.
std::optional<std::string> applyRecognizers(SpeechWorld& w, const json& value) {
  if (!value.is_object()) return "recognizers is not an object";
  for (const auto& [locale, r] : value.items()) {
    SpeechWorld one;
    one.recognizer = w.recognizers.count(locale) ? w.recognizers[locale] : RecognizerWorld{};
    if (auto error = applyRecognizer(one, r)) return error;
    w.recognizers[locale] = one.recognizer;
  }
  return std::nullopt;
}

std::optional<std::string> applyKeys(SpeechWorld& w, const json& keys, bool recognizerCreated) {
  if (!keys.is_object()) return "world is not an object";
  for (const auto& [key, value] : keys.items()) {
    std::optional<std::string> error;
    if (key == "locale") {
      if (!value.is_string()) return "locale is not a string";
      w.locale = value.get<std::string>();
    } else if (key == "recognizer") {
      // Before the recogniser is created, null is how a world without one is set up; afterwards it
      // is refused.
      if (recognizerCreated && value.is_null()) return "the recogniser cannot be removed";
      error = applyRecognizer(w, value);
    } else if (key == "speech" || key == "microphone") {
      const auto status = common::jsonInteger<int>(value);
      if (!status) return key + " is not an integer";
      (key == "speech" ? w.speech : w.microphone) = *status;
    } else if (key == "recognizers") {
      error = applyRecognizers(w, value);
    } else if (key == "format") {
      error = applyFormat(w, value);
    } else if (key == "engine") {
      if (!value.is_boolean()) return "engine is not a Boolean";
      w.engine = value.get<bool>();
    } else {
      return "unknown world key " + key;
    }
    if (error) return error;
  }
  return std::nullopt;
}

// Nothing checks the cast: the handle must be one that createRequest returned.
const SimRequest& requestOf(const Owned& request) { return *static_cast<const SimRequest*>(request.get()); }

}  // namespace

SimSpeechPlatform::SimSpeechPlatform(Report report) : report_(std::move(report)) {}

std::optional<std::string> SimSpeechPlatform::set(const json& keys) {
  std::lock_guard lock(mutex_);
  // All or nothing: the keys are applied to a copy, which replaces the world once they all pass.
  // {"locale": "de", "speech": "x"} fails on speech and leaves the old locale in place.
  SpeechWorld next = world_;
  if (auto error = applyKeys(next, keys, recognizerCreated_)) return error;
  world_ = std::move(next);
  return std::nullopt;
}

SpeechWorld SimSpeechPlatform::world() const {
  std::lock_guard lock(mutex_);
  return world_;
}

// Closes the open prompt, records the answer in the world, and runs the
// helper's callback outside the lock, on the calling (non-main) thread.
template <class Answer>
bool SimSpeechPlatform::answer(std::function<void(Answer)>& prompt, int& status, int newStatus, Answer value) {
  std::function<void(Answer)> callback;
  {
    std::lock_guard lock(mutex_);
    if (!prompt) return false;
    // Emptying the prompt before the call makes a second answer fail, and lets the callback open a
    // new prompt that is not wiped out afterwards.
    callback = std::exchange(prompt, nullptr);
    // `status` refers to a field of the world, so it is written under the lock. The callback then
    // finds the new status if it asks for it.
    status = newStatus;
  }
  callback(value);
  return true;
}

bool SimSpeechPlatform::answerSpeech(int status) { return answer(speechPrompt_, world_.speech, status, status); }

// A grant is stored as status 3 and a refusal as 2, while the callback gets the Boolean itself.
bool SimSpeechPlatform::answerMicrophone(bool granted) {
  return answer(microphonePrompt_, world_.microphone, granted ? 3 : 2, granted);
}

// Nothing is returned when no tap is installed or the engine is stopped, and also when the tap ran
// but appended the buffer to no request.
std::optional<std::int64_t> SimSpeechPlatform::deliverAudio(std::uint32_t frames, double rms) {
  TapBlock tap;
  {
    std::lock_guard lock(mutex_);
    if (!tap_ || !running_) return std::nullopt;
    tap = tap_;
  }
  // The buffer lives on this stack frame, so the tap must be done with it on return. appendAudio
  // fills in receivedBy during the call.
  SimAudioBuffer buffer{frames, rms, std::nullopt};
  tap(&buffer);  // outside our lock: the block takes the helper's own
  return buffer.receivedBy;
}

bool SimSpeechPlatform::deliverResult(std::int64_t request, std::optional<RecognitionResult> result, bool error) {
  ResultHandler handler;
  {
    std::lock_guard lock(mutex_);
    const auto found = handlers_.find(request);
    if (found == handlers_.end()) return false;
    // Copied, not taken out: one request may get many partial results before its final one.
    handler = found->second;
  }
  handler(std::move(result), error);
  return true;
}

// One control does one thing: the first key matched in this order wins, and the rest are ignored.
// The helper's callbacks run inside this call, so their effects come before the outcome is
// returned.
common::ControlOutcome SimSpeechPlatform::applyControl(const json& control) {
  using common::ControlOutcome;
  if (auto keys = control.find("set"); keys != control.end()) {
    if (auto error = set(*keys)) return ControlOutcome::failed(*error);
    return {};
  }
  if (auto answer = control.find("answer"); answer != control.end() && answer->is_object()) {
    // If an answer names both permissions, speech alone is answered.
    if (auto s = answer->find("speech"); s != answer->end()) {
      const auto status = common::jsonInteger<int>(*s);
      if (!status) return ControlOutcome::failed("speech answer is not an integer");
      if (!answerSpeech(*status)) return ControlOutcome::failed("no speech prompt is open");
      return {};
    }
    if (auto m = answer->find("microphone"); m != answer->end()) {
      if (!m->is_boolean()) return ControlOutcome::failed("microphone answer is not a Boolean");
      if (!answerMicrophone(m->get<bool>())) return ControlOutcome::failed("no microphone prompt is open");
      return {};
    }
    return ControlOutcome::failed("answer names no prompt");
  }
  if (auto audio = control.find("audio"); audio != control.end() && audio->is_object()) {
    std::uint32_t frames = 1024;
    if (auto f = audio->find("frames"); f != audio->end()) {
      const auto value = common::jsonInteger<std::uint32_t>(*f);
      if (!value) return ControlOutcome::failed("frames is not a count");
      frames = *value;
    }
    double rms = 0;
    if (auto r = audio->find("rms"); r != audio->end()) {
      if (!r->is_number() || r->get<double>() < 0) return ControlOutcome::failed("rms is not a magnitude");
      rms = r->get<double>();
    }
    ControlOutcome outcome;
    const auto received = deliverAudio(frames, rms);
    // Audio that no request took is still a success; its request is null.
    outcome.extra["request"] = received ? json(*received) : json(nullptr);
    return outcome;
  }
  if (auto input = control.find("input"); input != control.end()) {
    std::optional<AudioFormat> format;
    if (*input != "lost") {
      // A fresh world, not the current one: a key left out of the input takes SpeechWorld's
      // default, not the rate or channel count now in use.
      SpeechWorld changed;
      if (auto error = applyFormat(changed, *input)) return ControlOutcome::failed(*error);
      format = AudioFormat{changed.rate, changed.channels};
    }
    if (!changeInput(format)) return ControlOutcome::failed("the engine is not running");
    return {};
  }
  if (auto r = control.find("result"); r != control.end() && r->is_object()) {
    // The contains test must come first, since operator[] on a const object needs the key to
    // exist.
    const auto request = r->contains("request") ? common::jsonInteger<std::int64_t>((*r)["request"]) : std::nullopt;
    if (!request) return ControlOutcome::failed("result names no request");
    // Stays empty without a text, so that an error can be delivered alone. The other result keys
    // are read only when there is a text.
    std::optional<RecognitionResult> result;
    if (auto text = r->find("text"); text != r->end()) {
      if (!text->is_string()) return ControlOutcome::failed("text is not a string");
      const auto fin = r->find("final");
      if (fin != r->end() && !fin->is_boolean()) return ControlOutcome::failed("final is not a Boolean");
      result = RecognitionResult{.text = text->get<std::string>(), .isFinal = fin != r->end() && fin->get<bool>()};
      // Where its segments start and end, whether it began again from empty,
      // whether it ends an utterance, and its segments' highest confidence.
      for (const auto& [key, into] : {std::pair{"start", &result->firstSegmentStart}, std::pair{"end", &result->lastSegmentEnd}})
        if (auto time = r->find(key); time != r->end()) {
          if (!time->is_number()) return ControlOutcome::failed(std::string(key) + " is not a number");
          *into = time->get<double>();
        }
      for (const auto& [key, into] : {std::pair{"afresh", &result->startsAfresh}, std::pair{"utteranceEnd", &result->endsUtterance}})
        if (auto flag = r->find(key); flag != r->end()) {
          if (!flag->is_boolean()) return ControlOutcome::failed(std::string(key) + " is not a Boolean");
          *into = flag->get<bool>();
        }
      if (auto confidence = r->find("confidence"); confidence != r->end()) {
        if (!confidence->is_number() || confidence->get<double>() < 0 || confidence->get<double>() > 1)
          return ControlOutcome::failed("confidence is not a number from 0 to 1");
        result->confidence = confidence->get<double>();
      }
    }
    // Independent of the text: a result and an error may go to the handler together.
    const auto err = r->find("error");
    if (err != r->end() && !err->is_boolean()) return ControlOutcome::failed("error is not a Boolean");
    if (!deliverResult(*request, std::move(result), err != r->end() && err->get<bool>()))
      return ControlOutcome::failed("no such request");
    return {};
  }
  return ControlOutcome::failed("unknown control");
}

std::string SimSpeechPlatform::currentLocaleIdentifier() { return field(&SpeechWorld::locale); }

// The caller must hold the lock, and keep it while using the pointer, which leads into the world.
// Null means the chosen locale is not listed; a pointer to an empty optional means there is no
// recogniser for it. It is looked up anew each time, so a later change to the world shows at once.
std::optional<RecognizerWorld>* SimSpeechPlatform::created() {
  if (chosen_.empty() || chosen_ == world_.locale) return &world_.recognizer;
  const auto found = world_.recognizers.find(chosen_);
  return found == world_.recognizers.end() ? nullptr : &found->second;
}

bool SimSpeechPlatform::createRecognizer(const std::string& locale) {
  std::lock_guard lock(mutex_);
  // Remembered even when creation fails, so the calls after it speak of this locale.
  chosen_ = locale;
  const auto* r = created();
  recognizerCreated_ = r && r->has_value();
  return recognizerCreated_;
}

bool SimSpeechPlatform::recognizerIsAvailable() {
  std::lock_guard lock(mutex_);
  const auto* r = created();
  return r && *r && (*r)->available;
}

bool SimSpeechPlatform::recognizerSupportsOnDevice() {
  std::lock_guard lock(mutex_);
  const auto* r = created();
  return r && *r && (*r)->onDevice;
}

std::string SimSpeechPlatform::recognizerLocaleIdentifier() {
  std::lock_guard lock(mutex_);
  const auto* r = created();
  // The recogniser's own locale comes first, then the one asked for, then the world's.
  if (r && *r && (*r)->locale) return *(*r)->locale;
  return chosen_.empty() ? world_.locale : chosen_;
}

SpeechPlatform::Power SimSpeechPlatform::measure(AudioBuffer buffer) {
  const auto* b = static_cast<const SimAudioBuffer*>(buffer);
  // The sum of the squared samples, worked back from the level: rms 0.5 over 1024 frames gives
  // 0.25 * 1024 = 256. Sums and frame counts can be added across buffers before taking a mean.
  return {b->rms * b->rms * b->frames, b->frames};
}

int SimSpeechPlatform::speechAuthorizationStatus() { return field(&SpeechWorld::speech); }
int SimSpeechPlatform::microphoneAuthorizationStatus() { return field(&SpeechWorld::microphone); }

void SimSpeechPlatform::requestSpeechAuthorization(std::function<void(int)> callback) {
  {
    std::lock_guard lock(mutex_);
    // Kept until an answer control arrives. A second request made before then replaces this
    // callback, which is then never called.
    speechPrompt_ = std::move(callback);
  }
  report_({{"report", "prompt"}, {"permission", "speech"}});
}

void SimSpeechPlatform::requestMicrophoneAccess(std::function<void(bool)> callback) {
  {
    std::lock_guard lock(mutex_);
    microphonePrompt_ = std::move(callback);
  }
  report_({{"report", "prompt"}, {"permission", "microphone"}});
}

// The world has a single input format, so the bus makes no difference.
AudioFormat SimSpeechPlatform::inputFormat(std::uint32_t) {
  std::lock_guard lock(mutex_);
  return {world_.rate, world_.channels};
}

void SimSpeechPlatform::installTap(std::uint32_t bus, std::uint32_t frames, const AudioFormat& format, TapBlock block) {
  {
    std::lock_guard lock(mutex_);
    tap_ = std::move(block);
  }
  common::OutLine line = {{"report", "tap-installed"}, {"bus", bus}, {"frames", frames}};
  // A whole rate reads as the integer it was given as; a rate that is not a number as "nan".
  const double rate = format.sampleRate;
  // Below 9.0e15, which is under 2^53, a whole double converts to an integer exactly: 48000.0 is
  // reported as 48000, and 44100.5 stays a fraction. Infinity equals its own truncation, so the
  // bound also keeps it out of the cast.
  if (std::isnan(rate))
    line["rate"] = "nan";
  else if (rate == std::trunc(rate) && std::fabs(rate) < 9.0e15)
    line["rate"] = static_cast<std::int64_t>(rate);
  else
    line["rate"] = rate;
  line["channels"] = format.channelCount;
  report_(line);
}

void SimSpeechPlatform::removeTap(std::uint32_t bus) {
  {
    std::lock_guard lock(mutex_);
    // A delivery already under way goes on with its own copy of the block.
    tap_ = nullptr;
  }
  report_({{"report", "tap-removed"}, {"bus", bus}});
}

// The first engine is made at start with no report; one made after it
// replaces it (the old one is kept, stopped) and says so.
void SimSpeechPlatform::createEngine() {
  if (enginesMade_++ > 0) report_({{"report", "engine-replaced"}});
}

void SimSpeechPlatform::prepareEngine() { report_({{"report", "engine-prepared"}}); }

bool SimSpeechPlatform::startEngine() {
  bool ok;
  {
    std::lock_guard lock(mutex_);
    // The world decides whether the start succeeds. A failed start also leaves the engine marked
    // as stopped, so no audio is delivered.
    ok = running_ = world_.engine;
  }
  if (ok)
    report_({{"report", "engine-started"}});
  else
    report_({{"report", "engine-started"}, {"ok", false}});
  return ok;
}

void SimSpeechPlatform::onInputChange(InputChangeHandler handler) {
  std::lock_guard lock(mutex_);
  inputChange_ = std::move(handler);
}

bool SimSpeechPlatform::changeInput(std::optional<AudioFormat> format) {
  InputChangeHandler handler;
  {
    std::lock_guard lock(mutex_);
    if (!running_) return false;
    // Cleared before the handler runs, so that a startEngine made from inside it holds. Until the
    // engine is started again, another input change fails.
    running_ = false;  // the engine stops by itself
    // Stored first, so that inputFormat already gives the new format when the handler asks. A lost
    // input leaves the old format in the world.
    if (format) world_.rate = format->sampleRate, world_.channels = format->channelCount;
    handler = inputChange_;
  }
  if (handler) handler(format);  // outside the lock: the helper's handler may call back in
  return true;
}

void SimSpeechPlatform::stopEngine() {
  {
    std::lock_guard lock(mutex_);
    // The tap stays installed: after another start, audio reaches it again.
    running_ = false;
  }
  report_({{"report", "engine-stopped"}});
}

Owned SimSpeechPlatform::createRequest(bool requiresOnDevice, bool reportsPartialResults) {
  std::lock_guard lock(mutex_);
  return std::make_shared<SimRequest>(SimRequest{++requests_, requiresOnDevice, reportsPartialResults});
}

void SimSpeechPlatform::appendAudio(const Owned& request, AudioBuffer buffer) {
  // The buffer notes which request took it, for the ack of the delivery.
  const_cast<SimAudioBuffer*>(static_cast<const SimAudioBuffer*>(buffer))->receivedBy = requestOf(request).number;
}

// Only reported: no final result follows by itself, it has to come as a result control.
void SimSpeechPlatform::endAudio(const Owned& request) {
  report_({{"report", "end-audio"}, {"request", requestOf(request).number}});
}

Owned SimSpeechPlatform::createTask(const Owned& request, ResultHandler handler) {
  const SimRequest& r = requestOf(request);
  {
    std::lock_guard lock(mutex_);
    // Keyed by request, so a second task on the same request takes over its results.
    handlers_[r.number] = std::move(handler);
    // Results may still come for a superseded request, but not forever: the
    // handlers of all but the latest few go, so that hours of dictation keep
    // the sim's memory flat.
    while (handlers_.size() > keptHandlers) handlers_.erase(handlers_.begin());
  }
  report_({{"report", "task"}, {"request", r.number}, {"onDevice", r.onDevice}, {"partial", r.partial}});
  return std::make_shared<SimTask>(SimTask{r.number});
}

// The handler is kept, so a result control can still deliver a late result to a cancelled task.
void SimSpeechPlatform::cancelTask(const Owned& task) {
  report_({{"report", "cancel"}, {"request", static_cast<const SimTask*>(task.get())->request}});
}

}  // namespace speech
