/*
 * Copies text one UTF-8 sequence at a time, putting U+FFFD in place of each byte that does not
 * begin a well-formed one.
 */
#include "utf8.h"

namespace dictate {

std::string validUtf8(const std::string& text) {
  std::string out;
  // The bounds check makes a sequence cut off by the end of the text invalid.
  const auto continuation = [&](std::size_t at) { return at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80; };
  for (std::size_t n = 0; n < text.size();) {
    const auto byte = static_cast<unsigned char>(text[n]);
    std::size_t length = 0;
    if (byte < 0x80) length = 1;
    else if (byte >= 0xC2 && byte <= 0xDF) length = 2;
    else if (byte >= 0xE0 && byte <= 0xEF) length = 3;
    else if (byte >= 0xF0 && byte <= 0xF4) length = 4;
    // Length 0 means a byte that cannot begin a sequence: a stray continuation byte, C0, C1, or F5
    // and above.
    bool valid = length > 0;
    for (std::size_t k = 1; valid && k < length; ++k) valid = continuation(n + k);
    if (valid && length == 3) {  // no overlong forms, no surrogates
      const auto second = static_cast<unsigned char>(text[n + 1]);
      valid = !(byte == 0xE0 && second < 0xA0) && !(byte == 0xED && second >= 0xA0);
    } else if (valid && length == 4) {  // no overlong forms, nothing past U+10FFFF
      const auto second = static_cast<unsigned char>(text[n + 1]);
      valid = !(byte == 0xF0 && second < 0x90) && !(byte == 0xF4 && second >= 0x90);
    }
    if (valid && byte != 0) {
      out.append(text, n, length);
      n += length;
    } else {
      out += "\xEF\xBF\xBD";  // U+FFFD, the replacement character
      // Only one byte is passed, so the scan resumes at the very next: E0 80 41 gives two
      // replacements, then "A".
      ++n;
    }
  }
  return out;
}

}  // namespace dictate
