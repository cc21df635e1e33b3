/*
 * Filters a pronunciation dictionary line by line, taking the headword from each line and asking
 * the caller's predicate whether the line stays.
 */
#include "known_words.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace speech {

namespace {

// The word a dictionary line is an entry of; empty when it names none.
std::string wordOf(const char* line, std::size_t length) {
  std::string word(line, std::min(length, std::strcspn(line, " \t\r\n")));
  // "READ(2)" is cut at index 4 to "READ"; a parenthesis at index 0 is no cut.
  if (word.size() > 2 && word.back() == ')') {
    const auto open = word.rfind('(');
    if (open != std::string::npos && open > 0) word.resize(open);
  }
  return word;
}

}  // namespace

bool copyKnownWords(std::FILE* in, std::FILE* out, const std::function<bool(const std::string&)>& known) {
  char* line = nullptr;
  std::size_t capacity = 0;
  bool written = true;
  ssize_t length;
  while (written && (length = ::getline(&line, &capacity, in)) > 0) {
    const std::string word = wordOf(line, static_cast<std::size_t>(length));
    if (word.empty() || known(word))
      written = std::fwrite(line, 1, static_cast<std::size_t>(length), out) == static_cast<std::size_t>(length);
  }
  // getline stops the same way at the end of input and on an error; only ferror tells them apart.
  const bool read = !std::ferror(in);
  std::free(line);
  return read && written && std::fflush(out) == 0;
}

}  // namespace speech
