#pragma once
// Whether a PocketSphinx model's files are whole, from their headers and
// sizes alone (a few reads, nothing loaded): a package cut short by a full
// disk or an interrupted copy is told apart before a dictation, not by the
// recogniser failing in the middle of one.

#include "locale_model.h"

#include <string>

namespace speech {

// Empty when every file the recogniser reads looks whole; otherwise what is
// wrong, naming the file ("/usr/share/.../en-us.lm.bin is cut short").
std::string modelDamage(const ModelFiles& files);

}  // namespace speech
