#pragma once
// What the feedback window shows, on every desktop: "Listening…", the
// latest words that fit on its line, and the level of the microphone.

#include <functional>
#include <string>

namespace dictate {

inline constexpr const char* listeningText = "Listening\u2026";

// The end of `text` that fits in `fits(prefix)`, cut at a character boundary
// (the start dropped first: the latest words matter most), with "…" before it
// when anything was dropped.
std::string tailThatFits(const std::string& text, const std::function<bool(const std::string&)>& fits);

// The part of the level bar a level fills: -60 dBFS (nothing) to 0 (full scale).
double levelFraction(double db);

}  // namespace dictate
