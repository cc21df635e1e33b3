#include "flush.h"

#include "output.h"
#include "state.h"

#include <cstdint>

namespace speech {

namespace {

constexpr std::uint32_t inputBus = 0;

bool isTrimmed(char32_t c) {
  switch (c) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x85:
    case 0x20: case 0xA0: case 0x1680: case 0x202F: case 0x205F: case 0x3000:
    case 0x2028: case 0x2029:
      return true;
    default:
      return c >= 0x2000 && c <= 0x200A;
  }
}

// The code point that starts at text[i] and its length; nothing when the
// bytes there are not well-formed UTF-8.
std::optional<std::pair<char32_t, std::size_t>> decodeAt(std::string_view text, std::size_t i) {
  const auto b = static_cast<unsigned char>(text[i]);
  std::size_t length;
  char32_t c;
  if (b < 0x80) return std::pair{char32_t{b}, std::size_t{1}};
  if ((b & 0xE0) == 0xC0) length = 2, c = b & 0x1F;
  else if ((b & 0xF0) == 0xE0) length = 3, c = b & 0x0F;
  else if ((b & 0xF8) == 0xF0) length = 4, c = b & 0x07;
  else return std::nullopt;
  if (i + length > text.size()) return std::nullopt;
  for (std::size_t k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (next & 0x3F);
  }
  return std::pair{c, length};
}

// Ends the capture if it still runs: engine first, then the tap.
void closeMicrophone(SpeechHelper& h) {
  h.os.stopEngine();
  if (h.state.tapInstalled) {
    h.os.removeTap(inputBus);
    h.state.tapInstalled = false;
  }
}

}  // namespace

std::string_view trimWords(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    const auto cp = decodeAt(text, begin);
    if (!cp || !isTrimmed(cp->first)) break;
    begin += cp->second;
  }
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;  // back to the first byte of the last code point
    while (start > begin && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80 && end - start < 4) --start;
    const auto cp = decodeAt(text, start);
    if (!cp || start + cp->second != end || !isTrimmed(cp->first)) break;
    end = start;
  }
  return text.substr(begin, end - begin);
}

void publishSuperseded(SpeechHelper& h, bool cancel) {
  auto& superseded = h.state.superseded;
  if (!superseded) return;
  const std::string words(trimWords(superseded->words));
  if (cancel && superseded->task) h.os.cancelTask(superseded->task);
  superseded.reset();
  if (!words.empty()) emit(h, {{"type", "text"}, {"text", words}});
}

void publishWords(SpeechHelper& h) {
  publishSuperseded(h, /*cancel=*/true);  // its words were spoken first
  const std::string words(trimWords(h.state.latest));
  h.state.latest.clear();
  if (!words.empty()) emit(h, {{"type", "text"}, {"text", words}});
}

void stop(SpeechHelper& h) {
  SpeechState& s = h.state;
  if (s.stopping) return;
  s.stopping = true;
  // The tap is gone before the audio ends, and the end is signalled under the
  // lock, so a buffer being appended right now lands before the end of audio.
  closeMicrophone(h);
  {
    std::lock_guard lock(s.requestLock);
    if (s.request) h.os.endAudio(s.request);
  }
  h.process.loop().after(gracePeriod, [&h] { finish(h); });
}

void finish(SpeechHelper& h) {
  closeMicrophone(h);
  publishWords(h);  // the last words go before the task is cancelled
  if (h.state.task) h.os.cancelTask(h.state.task);
  emit(h, {{"type", "stopped"}});
  h.process.exit(0);
}

}  // namespace speech
