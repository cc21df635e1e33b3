#pragma once
// The model's pronunciation dictionary cut down to the words its language
// model knows. The engine's search only ever enters those; the others (two
// in five of the English dictionary's entries) cost every model load their
// parsing, their triphone tables and their place in the language model's
// word map, and are never heard.

#include <cstdio>
#include <functional>
#include <string>

namespace speech {

// Copies to OUT each line of the dictionary IN whose word KNOWN accepts, and
// every line that names no word. A line's word is its first field; a
// second pronunciation's "WORD(2)" is WORD's. False when IN cannot be read
// or OUT written to the end.
bool copyKnownWords(std::FILE* in, std::FILE* out, const std::function<bool(const std::string&)>& known);

}  // namespace speech
