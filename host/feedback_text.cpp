#include "feedback_text.h"

#include <algorithm>
#include <vector>

namespace dictate {

namespace {

// More than a line of the window can ever hold, in bytes.
constexpr std::size_t longestLine = 1024;

bool continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string tailThatFits(const std::string& text, const std::function<bool(const std::string&)>& fits) {
  if (text.size() <= longestLine && fits(text)) return text;
  // The tails that start on a character within the last longestLine bytes,
  // longest first; the longest that fits is found by halving, so a redraw
  // measures a few short strings however long the dictation grows (and no
  // measure is taken of text long enough to overflow a glyph width).
  std::vector<std::size_t> starts;
  for (std::size_t start = text.size() > longestLine ? text.size() - longestLine : 1; start < text.size(); ++start)
    if (!continuation(text[start])) starts.push_back(start);
  std::size_t low = 0, high = starts.size();  // the answer is in [low, high); high: none fits
  while (low < high) {
    const std::size_t middle = low + (high - low) / 2;
    if (fits("\u2026" + text.substr(starts[middle])))
      high = middle;
    else
      low = middle + 1;
  }
  return low < starts.size() ? "\u2026" + text.substr(starts[low]) : "\u2026";
}

double levelFraction(double db) { return std::clamp((db + 60) / 60, 0.0, 1.0); }

}  // namespace dictate
