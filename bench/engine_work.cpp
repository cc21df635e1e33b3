// One dictation's work for the Linux speech helper's recogniser, in this
// process alone: the model load, then a raw 16 kHz mono recording decoded
// as capture feeds it; the words are printed. For counting its
// instructions beside pocketsphinx_continuous's on the same file, which
// unlike CPU time does not change with what else the machine runs:
//   valgrind --tool=callgrind --callgrind-out-file=/dev/null engine_work FILE
// Usage: engine_work RECORDING.raw [SETTING VALUE]...

#include "recognise.h"

#include "speech-helper/platform/linux/locale_model.h"

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: engine_work RECORDING.raw [SETTING VALUE]...\n");
    return 64;
  }
  const std::vector<std::string> settings(argv + 2, argv + argc);
  const auto model = speech::findModel("en_US", speech::modelRoots(nullptr));
  if (!model) return 1;
  std::ifstream in(argv[1], std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  const std::string raw = bytes.str();
  std::vector<std::int16_t> audio(raw.size() / 2);
  std::memcpy(audio.data(), raw.data(), audio.size() * 2);
  speech::Recognizer recognizer([&] { return speech::loadSphinxWith(*model, settings); });
  const auto heard = bench_support::recognise(recognizer, audio);
  if (!heard) return 1;
  std::printf("%s\n", heard->c_str() + (heard->empty() ? 0 : 1));  // the words, each after a space
  return 0;
}
