#include "pocketsphinx_files.h"

#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <optional>
#include <vector>

namespace speech {

namespace {

// The start of a file (at most `bytes`), and its size; nothing when it cannot be read.
struct Head {
  std::string bytes;
  std::uint64_t size = 0;
};

std::optional<Head> readHead(const std::string& path, std::size_t bytes) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  Head head;
  head.size = static_cast<std::uint64_t>(in.tellg());
  in.seekg(0);
  head.bytes.resize(static_cast<std::size_t>(std::min<std::uint64_t>(bytes, head.size)));
  if (!in.read(head.bytes.data(), static_cast<std::streamsize>(head.bytes.size()))) return std::nullopt;
  return head;
}

std::uint32_t int32At(const std::string& bytes, std::size_t at, bool swapped) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return swapped ? __builtin_bswap32(value) : value;
}

std::string cutShort(const std::string& path) { return path + " is cut short"; }
std::string unreadable(const std::string& path) { return path + " cannot be read"; }

// A language model in the binary trie format: its n-gram counts bound its
// size from below (each unigram a probability, a back-off and an index;
// each longer n-gram at least its word's index, in bits). ARPA text ends
// with "\end\"; the older DMP format is taken on its header.
std::string languageModelDamage(const std::string& path) {
  const auto head = readHead(path, 64);
  if (!head) return unreadable(path);
  static const std::string trie = "Trie Language Model";
  if (head->bytes.rfind(trie, 0) == 0) {
    const std::size_t at = trie.size();
    if (head->bytes.size() < at + 1) return cutShort(path);
    const int order = static_cast<unsigned char>(head->bytes[at]);
    if (order < 1 || order > 6 || head->bytes.size() < at + 1 + 4 * static_cast<std::size_t>(order)) return path + " is not a language model";
    const std::uint64_t unigrams = int32At(head->bytes, at + 1, false);
    std::uint64_t longer = 0;
    for (int n = 1; n < order; ++n) longer += int32At(head->bytes, at + 1 + 4 * static_cast<std::size_t>(n), false);
    const std::uint64_t indexBits = static_cast<std::uint64_t>(std::bit_width(unigrams));
    const std::uint64_t least = at + 1 + 4ull * static_cast<unsigned>(order) + 12 * unigrams + longer * indexBits / 8;
    return head->size < least ? cutShort(path) : "";
  }
  if (head->bytes.find("Darpa Trigram LM") != std::string::npos) return "";
  if (head->bytes.find("\\data\\") != std::string::npos) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const auto size = static_cast<std::streamoff>(in.tellg());
    std::string tail(static_cast<std::size_t>(std::min<std::streamoff>(size, 64)), '\0');
    in.seekg(size - static_cast<std::streamoff>(tail.size()));
    in.read(tail.data(), static_cast<std::streamsize>(tail.size()));
    return tail.find("\\end\\") == std::string::npos ? cutShort(path) : "";
  }
  return path + " is not a language model";
}

// A pronouncing dictionary: text, one word a line, whole lines only.
std::string dictionaryDamage(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return unreadable(path);
  const auto size = static_cast<std::streamoff>(in.tellg());
  if (size <= 0) return path + " is empty";
  in.seekg(size - 1);
  char last = 0;
  in.get(last);
  return last == '\n' ? "" : cutShort(path);
}

// A parameter file of the acoustic model ("s3" header up to "endhdr", a
// byte-order mark, then dimensions, a count of floats, the floats and a
// checksum): its size follows from the dimensions. `dimensions` is how many
// int32 come before the count; for Gaussians it is three and then one per
// feature stream (the second dimension).
std::string parameterDamage(const std::string& path, bool gaussians) {
  const auto head = readHead(path, 4096);
  if (!head) return unreadable(path);
  const std::size_t end = head->bytes.find("endhdr\n");
  if (head->bytes.rfind("s3\n", 0) != 0 || end == std::string::npos) return path + " is not a model parameter file";
  std::size_t at = end + 7;
  if (head->bytes.size() < at + 4) return cutShort(path);
  const std::uint32_t mark = int32At(head->bytes, at, false);
  if (mark != 0x11223344 && mark != 0x44332211) return path + " is not a model parameter file";
  const bool swapped = mark != 0x11223344;
  at += 4;
  std::size_t dimensions = 3;
  if (gaussians) {
    if (head->bytes.size() < at + 12) return cutShort(path);
    dimensions += int32At(head->bytes, at + 4, swapped);
    if (dimensions > 64) return path + " is not a model parameter file";
  }
  const std::size_t countAt = at + 4 * dimensions;
  if (head->bytes.size() < countAt + 4) return cutShort(path);
  const std::uint64_t floats = int32At(head->bytes, countAt, swapped);
  const bool checksum = head->bytes.substr(0, end).find("chksum0 yes") != std::string::npos;
  const std::uint64_t expected = countAt + 4 + 4 * floats + (checksum ? 4 : 0);
  return head->size < expected ? cutShort(path) : "";
}

std::string presentDamage(const std::string& path) {
  const auto head = readHead(path, 1);
  if (!head) return path + " is missing";
  return head->size == 0 ? path + " is empty" : "";
}

}  // namespace

std::string modelDamage(const ModelFiles& files) {
  const std::string& am = files.acousticModel;
  const std::string checks[] = {
      languageModelDamage(files.languageModel),
      dictionaryDamage(files.dictionary),
      presentDamage(am + "/mdef"),
      parameterDamage(am + "/means", true),
      parameterDamage(am + "/variances", true),
      parameterDamage(am + "/transition_matrices", false),
      presentDamage(am + "/noisedict"),
  };
  for (const std::string& damage : checks)
    if (!damage.empty()) return damage;
  if (!presentDamage(am + "/sendump").empty() && !presentDamage(am + "/mixture_weights").empty())
    return am + " has no mixture weights";
  return "";
}

}  // namespace speech
