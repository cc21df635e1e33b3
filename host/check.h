#pragma once
// dictate --check: what this session has and lacks for dictation, one line
// each, on standard output. Status 0 when dictation can work (a missing
// notification service only sends the sentences to standard error).

#include "config.h"

#include <string>

namespace dictate {

int check(const Config& config, const std::string& helpers);

}  // namespace dictate
