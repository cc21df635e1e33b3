// The Whisper recogniser's parts without a real model: the checkpoint and
// configuration rules, the front end against stored reference values, the
// vocabulary, the search's rules against a scripted model, the window
// decoder's scheduling against a fake one, the cache lookup, the gate; and
// the whole network on a toy model of the tests' own.

#include "asr/decoding.h"
#include "asr/log_mel.h"
#include "asr/model_cache.h"
#include "asr/safetensors.h"
#include "asr/speech_gate.h"
#include "asr/tokenizer.h"
#include "asr/transcriber.h"
#include "asr/window_decoder.h"
#include "data/mel_reference.h"
#include "tiny_whisper.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>

namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// A directory of the test's own, removed with all it holds when the object goes out of scope.
// Tests keep it as a local or a fixture member, so the files last exactly as long as the code
// reading them.
struct TempDir {
  fs::path path;
  TempDir() {
    // mkdtemp overwrites the six X's in place, so the pattern has to be a writable string; the
    // path is copied out of it before the string dies.
    std::string pattern = (fs::temp_directory_path() / "asr-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() { fs::remove_all(path); }
  std::string str() const { return path.string(); }
};

// The values' bytes as they lie in memory, four to a float, in the host's byte order. They can
// stand as F32 tensor data because safetensors is little-endian, as the host is taken to be.
std::string f32(std::initializer_list<float> values) {
  std::string out;
  for (float v : values) out.append(reinterpret_cast<const char*>(&v), 4);
  return out;
}

// --- the checkpoint ---

TEST(Safetensors, EachMalformedHeaderIsRefusedWithWhatIsWrong) {
  struct Case {
    const char* what;
    std::string file;
    const char* error;  // a part of the sentence
  };
  // Eight bytes of data, which the headers below measure their ranges against: [0,8] is all of it.
  const std::string two = f32({1, 2});
  const auto file = [](const std::string& header, const std::string& data) {
    return tiny_whisper::safetensorsBytes(header, data);
  };
  // The file opens with the header's length in eight bytes, lowest first. Setting the first to 100
  // claims 100 bytes of header where just the two of "{}" follow.
  std::string beyond = file("{}", "");
  beyond[0] = 100;
  std::string huge(8, '\0');
  huge[4] = 1;  // 2^32 bytes of header
  // Each header is wrong in one respect, so that the intended check is the one to answer. F64 of
  // shape [1] does fill 8 bytes, which leaves its dtype to refuse; F32 of shape [4] agrees with
  // its 16-byte range, which leaves the data's end. The overflowing shape multiplies to 2^68,
  // whose low 64 bits are zero, so a product taken without a check would look like an empty
  // tensor.
  const std::vector<Case> cases = {
      {"no header", "1234", "truncated"},
      {"a length beyond the file", beyond, "longer than the file"},
      {"a length over 100 MB in a file that short", huge, "longer than the file"},
      {"not JSON", file("{\"a\":", two), "not JSON"},
      {"not an object", file("[1,2]", two), "not a JSON object"},
      {"an unknown dtype", file(R"({"t":{"dtype":"F64","shape":[1],"data_offsets":[0,8]}})", two), "dtype that cannot be used"},
      {"no dtype", file(R"({"t":{"shape":[2],"data_offsets":[0,8]}})", two), "no dtype"},
      {"a shape of negative sizes", file(R"({"t":{"dtype":"F32","shape":[-2],"data_offsets":[0,8]}})", two), "shape"},
      {"a shape that is not the range", file(R"({"t":{"dtype":"F32","shape":[3],"data_offsets":[0,8]}})", two), "does not match"},
      {"a range outside the data", file(R"({"t":{"dtype":"F32","shape":[4],"data_offsets":[0,16]}})", two), "outside"},
      {"a range ending before it begins", file(R"({"t":{"dtype":"F32","shape":[0],"data_offsets":[8,0]}})", two), "outside"},
      {"overlapping ranges",
       file(R"({"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},"b":{"dtype":"F32","shape":[1],"data_offsets":[4,8]}})", two),
       "overlap"},
      {"a shape whose size overflows",
       file(R"({"t":{"dtype":"F32","shape":[4294967296,4294967296,16],"data_offsets":[0,8]}})", two), "too large"},
      {"offsets that are not two sizes", file(R"({"t":{"dtype":"F32","shape":[2],"data_offsets":[0]}})", two), "offsets"},
  };
  for (const Case& c : cases) {
    asr::TensorFile tensors;
    const std::string error = tensors.openBytes(c.file);
    EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": \"" << error << "\"";
    // A refused file must leave no tensor behind, including those whose entries were read before
    // the bad one.
    EXPECT_TRUE(tensors.index().tensors.empty()) << c.what;
  }
}

TEST(Safetensors, F32IsUsedInPlaceAndHalfPrecisionsAndMisalignedDataAreConverted) {
  // 0x3C00 is 1.0 in F16, 0x3F80 is 1.0 in BF16; 0xC000 is -2 in F16; 0x0001 the smallest subnormal.
  std::string data = f32({1.5f, -2.25f});
  // The lengths are given because the bytes contain zeros, at which a plain literal would end.
  // Values are stored low byte first: 20 C1 is 0xC120, which is -10 in BF16. The ranges run 8 + 6
  // + 4 + 4 = 22 bytes, so "m" begins at 18, two bytes off a 4-byte boundary.
  data += std::string("\x00\x3C\x00\xC0\x01\x00", 6) + std::string("\x80\x3F\x20\xC1", 4) + f32({3.0f}).substr(0, 4);
  const std::string header =
      R"({"__metadata__":{"format":"pt"},"a":{"dtype":"F32","shape":[2],"data_offsets":[0,8]},)"
      R"("h":{"dtype":"F16","shape":[3],"data_offsets":[8,14]},"b":{"dtype":"BF16","shape":[2],"data_offsets":[14,18]},)"
      R"("m":{"dtype":"F32","shape":[1],"data_offsets":[18,22]}})";
  // The header's length puts "a" at a 4-byte boundary: pad it with spaces so.
  std::string padded = header;
  while ((8 + padded.size()) % 4) padded += ' ';
  // These bytes have to outlive the tensors, since "a" points into them; declared first, they are
  // destroyed last.
  const std::string bytes = tiny_whisper::safetensorsBytes(padded, data);
  asr::TensorFile tensors;
  ASSERT_EQ(tensors.openBytes(bytes), "");
  const asr::Tensor a = tensors.get("a");
  EXPECT_EQ(reinterpret_cast<const char*>(a.data), bytes.data() + 8 + padded.size()) << "F32 is used where it is";
  EXPECT_EQ(a.data[1], -2.25f);
  const asr::Tensor h = tensors.get("h");
  EXPECT_EQ(h.data[0], 1.0f);
  EXPECT_EQ(h.data[1], -2.0f);
  // 0x0001 is 1/1024 of 2^-14, that is 2^-24. A conversion that flushed subnormals to zero would
  // fail here.
  EXPECT_FLOAT_EQ(h.data[2], std::ldexp(1.0f, -24));
  const asr::Tensor b = tensors.get("b");
  EXPECT_EQ(b.data[0], 1.0f);
  EXPECT_EQ(b.data[1], -10.0f);
  EXPECT_EQ(tensors.get("m").data[0], 3.0f) << "copied, being misaligned";
  // An unknown name gives a tensor with null data, which is how a caller tells that it is absent.
  EXPECT_EQ(tensors.get("none").data, nullptr);
}

// Takes a good checkpoint apart into header and data, edits the header for each case and puts the
// two together again. An edit must still satisfy openBytes, or the file is refused there and
// bindWeights is never reached. Hence the extra tensor is empty, with the range [0,0] that neither
// overlaps another nor leaves the data.
TEST(WhisperWeights, EveryTensorOfTheConfigurationAndNoOther) {
  asr::ModelConfig config;
  ASSERT_EQ(asr::readModelConfig(tiny_whisper::config().dump(), tiny_whisper::generation().dump(), config), "");
  struct Case {
    const char* what;
    std::function<void(json&)> change;
    const char* error;
  };
  const std::vector<Case> cases = {
      {"as made", [](json&) {}, ""},
      {"a tensor missing", [](json& h) { h.erase("model.decoder.layers.1.fc2.bias"); }, "lacks the tensor model.decoder.layers.1.fc2.bias"},
      {"an extra tensor",
       [](json& h) { h["model.encoder.extra"] = {{"dtype", "F32"}, {"shape", {0}}, {"data_offsets", {0, 0}}}; },
       "has the tensor model.encoder.extra"},
      {"a shape the configuration does not give",
       [](json& h) { h["model.encoder.conv1.bias"]["shape"] = {16, 4}; }, "in a shape its configuration does not give"},
  };
  const std::string good = tiny_whisper::checkpoint();
  std::uint64_t length = 0;
  // Reads the little-endian length from its highest byte down. The cast keeps a byte of 0x80 or
  // more from being sign-extended and setting all the bits above it.
  for (int n = 7; n >= 0; --n) length = (length << 8) | static_cast<unsigned char>(good[n]);
  const json header = json::parse(good.substr(8, length));
  const std::string data = good.substr(8 + length);
  for (const Case& c : cases) {
    json changed = header;
    c.change(changed);
    asr::TensorFile tensors;
    // The bytes are built anew from the edited header, so the length in front is right again
    // although the text has grown or shrunk; the offsets count from the start of the data and stay
    // valid.
    const std::string bytes = tiny_whisper::safetensorsBytes(changed.dump(), data);
    std::string error = tensors.openBytes(bytes);
    // Two results, so that what the check without resolving leaves in its own can be looked at
    // apart from the resolved pointers.
    asr::Weights weights, checked;
    if (error.empty()) {
      // The check before "ready" reads the header alone and finds the same.
      EXPECT_EQ(asr::bindWeights(tensors, config, checked, /*resolve=*/false), asr::bindWeights(tensors, config, weights)) << c.what;
      EXPECT_EQ(checked.tokens, nullptr) << "no data is touched by the check";
      error = asr::bindWeights(tensors, config, weights);
    }
    // An empty expected text means that the case must be accepted; otherwise it is a part of the
    // error to look for.
    if (*c.error) {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": \"" << error << "\"";
    } else {
      EXPECT_EQ(error, "") << c.what;
    }
  }
}

TEST(WhisperConfig, WhatTheRecogniserCannotComputeIsRefused) {
  struct Case {
    const char* what;
    std::function<void(json&, json&)> change;
    const char* error;
  };
  // Each change touches the configuration or the generation settings, and the expected text names
  // the field or the rule. The last case drops the languages as an earlier one does, but clears
  // the multilingual flag too: languages are asked of a multilingual model alone.
  const std::vector<Case> cases = {
      {"as made", [](json&, json&) {}, ""},
      {"128 mel bins", [](json& c, json&) { c["num_mel_bins"] = 128; }, "mel bins"},
      {"another activation", [](json& c, json&) { c["activation_function"] = "relu"; }, "GELU"},
      {"scaled embeddings", [](json& c, json&) { c["scale_embedding"] = true; }, "scaled"},
      {"heads that do not divide the width", [](json& c, json&) { c["decoder_attention_heads"] = 3; }, "heads"},
      {"a width that is a string", [](json& c, json&) { c["d_model"] = "64"; }, "d_model"},
      {"a width of zero", [](json& c, json&) { c["d_model"] = 0; }, "d_model"},
      {"an end token outside the vocabulary", [](json&, json& g) { g["eos_token_id"] = 5000; }, "end"},
      {"a suppressed token outside it", [](json&, json& g) { g["suppress_tokens"] = {1, 99999}; }, "suppressed"},
      {"a multilingual model without languages", [](json&, json& g) { g.erase("lang_to_id"); }, "languages"},
      {"an English model needs none", [](json&, json& g) { g["is_multilingual"] = false; g.erase("lang_to_id"); }, ""},
  };
  for (const Case& c : cases) {
    // Fresh copies for each case, so that one case's change does not carry over to the next.
    json config = tiny_whisper::config(), generation = tiny_whisper::generation();
    c.change(config, generation);
    asr::ModelConfig out;
    const std::string error = asr::readModelConfig(config.dump(), generation.dump(), out);
    if (*c.error) {
      EXPECT_NE(error.find(c.error), std::string::npos) << c.what << ": \"" << error << "\"";
    } else {
      EXPECT_EQ(error, "") << c.what;
    }
  }
  asr::ModelConfig out;
  // Broken JSON in either argument must come back as an error text and not as an exception.
  EXPECT_NE(asr::readModelConfig("{", "{}", out), "");
  EXPECT_NE(asr::readModelConfig("{}", "not json", out), "");
}

// --- the front end ---

TEST(LogMel, MatchesTheReferenceOnAToneAndOnSpeech) {
  // One second of a 440 Hz tone and 2.5 s of speech, at 16,000 samples a second.
  std::vector<float> tone(16000), speech(40000);
  for (int n = 0; n < 16000; ++n) tone[n] = static_cast<float>(0.5 * std::sin(2 * M_PI * 440 * n / 16000.0));
  std::ifstream raw("/usr/share/pocketsphinx/test/data/goforward.raw", std::ios::binary);
  // The file is bare 16-bit samples with no header; dividing by 32768 brings them into [-1, 1).
  for (float& s : speech) {
    std::int16_t v = 0;
    raw.read(reinterpret_cast<char*>(&v), 2);
    s = v / 32768.0f;
  }
  // A stream that has failed stays failed, so this one check after the loop covers a file that is
  // absent and one shorter than 40,000 samples.
  ASSERT_TRUE(raw) << "pocketsphinx-testdata's goforward.raw";
  asr::LogMel mel;
  std::vector<float> out;
  for (const auto& [name, audio, reference] : {std::tuple{"tone", &tone, mel_reference::tone},
                                               std::tuple{"speech", &speech, mel_reference::speech}}) {
    mel.compute(audio->data(), audio->size(), asr::windowFrames, out);
    ASSERT_EQ(out.size(), 3000u * 80);
    double worst = 0;
    std::size_t at = 0;
    // The output is laid out frame by frame with 80 bins each. The reference holds the chosen
    // frames alone, one after another in the same order, so its index simply counts up.
    for (int frame : mel_reference::frames)
      for (int bin = 0; bin < 80; ++bin) worst = std::max(worst, std::abs(double(out[frame * 80 + bin]) - reference[at++]));
    EXPECT_LT(worst, 1e-4) << name;
  }
  // A window cut short is the full window's first frames, normalised alike.
  std::vector<float> cut;
  // 1000 frames are 10 s, more than the 2.5 s of speech, so both windows hold all the sound and
  // its loudest value. That is why the values can be compared exactly and not within a tolerance.
  mel.compute(speech.data(), speech.size(), 1000, cut);
  mel.compute(speech.data(), speech.size(), asr::windowFrames, out);
  ASSERT_EQ(cut.size(), 1000u * 80);
  for (std::size_t n = 0; n < cut.size(); ++n) ASSERT_EQ(cut[n], out[n]) << n;
}

// --- the vocabulary ---

TEST(Tokenizer, BytesJoinAcrossTokensAndSpecialTokensGiveNoText) {
  // "Ġ" stands for the space; "Ã" and "©" for the two bytes of "é".
  const json vocab = {{"Ġcaf", 0}, {"Ã", 1}, {"©", 2}, {".", 3}, {"<|endoftext|>", 7}, {"Ġ", 5}, {"\xC3\xBF", 6}};
  asr::Tokenizer tokenizer;
  ASSERT_EQ(tokenizer.readVocabulary(vocab.dump()), "");
  struct Case {
    std::vector<int> ids;
    std::string text;
  };
  // In the third case the ids give a space, " caf", the byte 0xC3 and a space. The space cannot
  // complete the character that 0xC3 begins, so that byte is replaced and the outer spaces are
  // trimmed.
  const std::vector<Case> cases = {
      {{0, 1, 2, 3}, "caf\xC3\xA9."},
      {{0, 1, 2, 7, 3}, "caf\xC3\xA9."},            // a special token in the middle says nothing
      {{5, 0, 1, 5}, "caf\xEF\xBF\xBD"},          // half a character: the replacement character, spaces trimmed
      {{6}, "\xEF\xBF\xBD"},                       // "ÿ" stands for the byte 0xFF, never UTF-8 alone
      {{99, -1}, ""},                              // ids outside the vocabulary
  };
  // The 7 is the id of the end token in this vocabulary: it gives no text, while 6 just below it
  // still does.
  for (const Case& c : cases) EXPECT_EQ(tokenizer.text(c.ids, 7), c.text);
  EXPECT_NE(tokenizer.readVocabulary("[]"), "");
  // The same vocabulary as tokenizer.json nests it, under "model" and then "vocab"; both readers
  // must lead to the same text.
  asr::Tokenizer fromJson;
  ASSERT_EQ(fromJson.readTokenizerJson(json({{"model", {{"vocab", vocab}}}}).dump()), "");
  EXPECT_EQ(fromJson.text({0, 1, 2}, 7), "caf\xC3\xA9");
}

TEST(Tokenizer, InvalidUtf8BecomesTheReplacementCharacter) {
  // The literal is split because "b" is a hexadecimal digit and would otherwise be taken into the
  // escape before it.
  EXPECT_EQ(asr::validUtf8("a\x80" "b"), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(asr::validUtf8("\xC0\xAF"), "\xEF\xBF\xBD\xEF\xBF\xBD") << "an overlong slash";
  // Replacement goes byte by byte here: the three bytes that would encode a surrogate give three
  // replacement characters, not one for the whole sequence.
  EXPECT_EQ(asr::validUtf8("\xED\xA0\x80"), "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD") << "a surrogate";
  EXPECT_EQ(asr::validUtf8("\xF0\x9F\x98\x80"), "\xF0\x9F\x98\x80");
}

// --- the search ---

// Logits scripted per step: the listed tokens get the listed values, the
// rest -10; the start position's logits give p(no speech).
struct ScriptedLogits final : asr::LogitsSource {
  // Has to be set before decoding, as it is the number of floats written into the caller's
  // buffers.
  int vocab;
  // Entry 0 answers the prompt and entry n the nth token fed after it. Past the end of the script
  // all tokens tie at -10.
  std::vector<std::map<int, float>> steps;
  float noSpeechLogit = -10;
  std::size_t step = 0;
  std::vector<int> fed;
  void fill(float* logits) {
    std::fill(logits, logits + vocab, -10.0f);
    if (step < steps.size())
      for (const auto& [id, v] : steps[step]) logits[id] = v;
    ++step;
  }
  // Begins a decode: rewinds the script, so that a second prompt replays it, and fills two rows,
  // the one at the start position and the one after the prompt's last token. The search picks its
  // first token from the latter.
  bool prompt(const std::vector<int>& tokens, int, float* start, float* last) override {
    fed = tokens;
    std::fill(start, start + vocab, -10.0f);
    // The no-speech token has the id just below the no-timestamps one. With the default of -10 it
    // is no likelier than the rest, about 1 in 300.
    start[tiny_whisper::noTimestamps - 1] = noSpeechLogit;
    step = 0;
    fill(last);
    return true;
  }
  bool next(int token, float* logits) override {
    fed.push_back(token);
    fill(logits);
    return true;
  }
};

asr::ModelConfig tinyConfig() {
  asr::ModelConfig config;
  // EXPECT and not ASSERT, since a fatal assertion returns without a value and cannot stand in a
  // function that returns one.
  EXPECT_EQ(asr::readModelConfig(tiny_whisper::config().dump(), tiny_whisper::generation().dump(), config), "");
  return config;
}

TEST(Decoding, PromptsForTheLanguageWithTheEarlierWords) {
  const asr::ModelConfig c = tinyConfig();
  using V = std::vector<int>;
  // In order: start of transcript (257), the language (258), the task (261) and no timestamps
  // (265).
  EXPECT_EQ(asr::promptFor(c, "en", {}), (V{257, 258, 261, 265}));
  // Earlier words go in front, behind their own marker 263, so the transcript's start token moves
  // from index 0 to 3. That is the row startRowOf must name, for p(no speech) is read there.
  EXPECT_EQ(asr::promptFor(c, "de", {65, 66}), (V{263, 65, 66, 257, 259, 261, 265}));
  EXPECT_EQ(asr::startRowOf(c, asr::promptFor(c, "de", {65, 66})), 3);
  EXPECT_EQ(asr::promptFor(c, "fr", {}), V{}) << "a language the model lacks";
  const V long_(300, 65);
  // One marker, the 223 tokens kept and the four of the plain prompt: 228 in all.
  EXPECT_EQ(asr::promptFor(c, "en", long_).size(), 1 + 223 + 4u) << "the last 223 earlier tokens";
  asr::ModelConfig english = c;
  english.multilingual = false;
  // An English-only model has no language or task tokens, so its prompt goes straight from the
  // start to no timestamps.
  EXPECT_EQ(asr::promptFor(english, "en", {}), (V{257, 265}));
}

TEST(Decoding, SuppressedTokensTimestampsAndAnEarlyEndAreNeverChosen) {
  const asr::ModelConfig c = tinyConfig();
  ScriptedLogits model;
  model.vocab = c.vocabSize;
  // Step 0: the end and the bare space (begun-suppressed), a suppressed
  // token and a timestamp all beat "H"; later the end is allowed.
  model.steps = {{{256, 9}, {32, 8}, {1, 7}, {280, 6}, {'H', 5}}, {{280, 9}, {2, 8}, {'i', 5}}, {{256, 5}, {32, 4}}};
  // At step 0 the values 9, 8, 7 and 6 are all ruled out, which leaves "H" at 5. At step 1 the
  // timestamp and the suppressed token 2 fall away and "i" remains. At step 2 the end token wins
  // with 5 against 4; it sets the ended flag and is not among the tokens. The limit of 20 is never
  // reached.
  const asr::Decoded d = asr::decodeWindow(model, c, asr::promptFor(c, "en", {}), 20);
  EXPECT_EQ(d.tokens, (std::vector<int>{'H', 'i'}));
  EXPECT_TRUE(d.ended);
  EXPECT_FALSE(d.stopped);
  EXPECT_LT(d.averageLogProb(), 0);
}

TEST(Decoding, TheGuardEndsALoop) {
  const asr::ModelConfig c = tinyConfig();
  ScriptedLogits model;
  model.vocab = c.vocabSize;
  // The script offers "a" at every step and never the end token, so nothing but the limit of 7 can
  // finish the decode.
  model.steps.assign(100, {{'a', 5}});
  const asr::Decoded d = asr::decodeWindow(model, c, asr::promptFor(c, "en", {}), 7);
  EXPECT_EQ(d.tokens.size(), 7u);
  EXPECT_FALSE(d.ended);
  EXPECT_EQ(asr::tokenGuard(c, 1.0, 4), 10) << "4 + 6 a second";
  // 4 + 6 × 29 would be 178, but the prompt's 4 tokens leave 60 of the 64 positions.
  EXPECT_EQ(asr::tokenGuard(c, 29.0, 4), 60) << "no more than the context leaves (64 - 4)";
  // Text that repeats itself compresses far better than ordinary prose; 2.4 is the ratio that
  // Whisper decoders commonly use to tell a loop from speech.
  EXPECT_GT(asr::compressionRatio(std::string(200, 'a') + " and again and again and again and again"), 2.4);
  EXPECT_LT(asr::compressionRatio("He was not an ill-disposed young man."), 2.4);
}

TEST(Decoding, TheNoSpeechRuleNeedsBothALikelyNoSpeechAndAnUnlikelyText) {
  const asr::ModelConfig c = tinyConfig();
  struct Case {
    float noSpeechLogit;  // against 299 others at -10
    float textLogit;      // of the one token, against the rest at -10
    bool silence;
  };
  // A text logit of -9 is one above the rest, which gives the token about one chance in a hundred
  // and a log probability near -4.6; at 5 it is near 0. A no-speech logit of 10 gives nearly 1,
  // and -10 gives 1/300.
  const std::vector<Case> cases = {
      {10, -9, true},   // p(no speech) ≈ 1, the text unlikely
      {10, 5, false},   // p(no speech) ≈ 1, the text likely
      {-10, -9, false}, // the text unlikely, but speech likely
      {-10, 5, false},
  };
  for (const Case& k : cases) {
    ScriptedLogits model;
    model.vocab = c.vocabSize;
    model.noSpeechLogit = k.noSpeechLogit;
    // One "a" and then the end token at the same logit, so that both steps are equally likely or
    // unlikely and the average reflects the case's value.
    model.steps = {{{'a', k.textLogit}}, {{256, k.textLogit}}};
    const asr::Decoded d = asr::decodeWindow(model, c, asr::promptFor(c, "en", {}), 20);
    EXPECT_EQ(asr::isNoSpeech(d), k.silence) << k.noSpeechLogit << " " << k.textLogit << ": p " << d.noSpeech
                                             << ", average " << d.averageLogProb();
  }
}

// --- the whole network, on the toy model ---

struct TinyModel : ::testing::Test {
  // Declared first and so destroyed last: the opened files go before the directory they were read
  // from is removed.
  TempDir dir;
  asr::WhisperFiles files;
  asr::Tokenizer tokenizer;
  // Writes the toy model to disk and opens it from there. A fatal failure here keeps the test's
  // body from running on a model that was never loaded.
  void SetUp() override {
    tiny_whisper::writeModel(dir.str());
    ASSERT_EQ(asr::openWhisperFiles(dir.str(), files), "");
    ASSERT_EQ(asr::readTokenizer(dir.str(), tokenizer), "");
  }
};

// A tone whose pitch rises, so that successive frames differ. The phase is 2π(200t + 400t²), hence
// the frequency at t is 200 + 800t: 200 Hz at the start and 1800 Hz after 2 s.
std::vector<float> chirp(double seconds) {
  std::vector<float> out(static_cast<std::size_t>(seconds * 16000));
  for (std::size_t n = 0; n < out.size(); ++n) {
    const double t = static_cast<double>(n) / 16000;
    out[n] = static_cast<float>(0.3 * std::sin(2 * M_PI * (200 + 400 * t) * t));
  }
  return out;
}

TEST_F(TinyModel, TranscribesWithinItsGuardTheSameTwiceAndStopsWhenAsked) {
  asr::Transcriber transcriber(files, tokenizer, "en");
  const std::vector<float> audio = chirp(2.0);
  asr::Window window;
  const asr::Transcript first = transcriber.run(audio.data(), audio.size(), window);
  // The same object runs again, so a cache or a position left over from the first run would show
  // as different tokens.
  const asr::Transcript second = transcriber.run(audio.data(), audio.size(), window);
  EXPECT_FALSE(first.stopped);
  EXPECT_EQ(first.tokens, second.tokens) << "a decode depends on nothing but its input";
  // For 2 s after a prompt of 4 the limit is 4 + 6 × 2 = 16 tokens.
  EXPECT_LE(first.tokens.size(), static_cast<std::size_t>(asr::tokenGuard(transcriber.config(), 2.0, 4)));
  for (int id : first.tokens) EXPECT_LT(id, tiny_whisper::endToken);
  window.frames = 1000;  // a quick look's cut window
  window.retry = false;
  EXPECT_FALSE(transcriber.run(audio.data(), audio.size(), window).stopped);
  // The window holds just a pointer to the flag, which therefore has to live until the run
  // returns. It is raised beforehand, so the run must notice it without any timing involved.
  std::atomic<bool> stop{true};
  window.stop = &stop;
  EXPECT_TRUE(transcriber.run(audio.data(), audio.size(), window).stopped);
}

TEST_F(TinyModel, TheDecoderAnswersTheSameForAPromptWholeOrTokenByToken) {
  asr::WhisperModel model(files.config, files.weights);
  asr::LogMel mel;
  std::vector<float> features;
  const std::vector<float> audio = chirp(1.0);
  // 200 frames are 2 s, of which the audio fills the first; the encoder halves the frames, hence
  // the 100 positions below.
  mel.compute(audio.data(), audio.size(), 200, features);
  asr::DecoderState state;
  ASSERT_TRUE(model.encode(features.data(), 200, state));
  EXPECT_EQ(state.positions, 100);
  const std::vector<int> tokens = {257, 258, 261, 265, 'a'};
  std::vector<float> whole(300), single(300);
  // Row 4 is the one after the fifth token, the last of those fed.
  ASSERT_TRUE(model.decode(tokens.data(), 5, state, {4}, whole.data()));
  // Forgets the decoded tokens but keeps the encoded audio, so the second pass starts over on the
  // same sound.
  state.length = 0;
  // With one token fed, row 0 is the row after it. Each call overwrites the last, so what remains
  // answers the fifth token, as the whole pass does.
  for (int n = 0; n < 5; ++n) ASSERT_TRUE(model.decode(&tokens[n], 1, state, {0}, single.data()));
  for (int v = 0; v < 300; ++v) EXPECT_NEAR(whole[v], single[v], 1e-4) << v;
  // The context ends at the model's 64 positions.
  state.length = 62;
  // 62 positions used and 3 more make 65, one too many; the decoder has to refuse this before it
  // writes past its cache.
  EXPECT_FALSE(model.decode(tokens.data(), 3, state, {2}, whole.data()));
  const int outside = 300;
  // Back to an empty context, so that the refusal is due to the id: 300 is the first beyond 0 to
  // 299.
  state.length = 0;
  EXPECT_FALSE(model.decode(&outside, 1, state, {0}, whole.data()));
}

// --- the window decoder's schedule ---

// Audio whose every sample says where it is: sample n of the dictation is
// loud speech-like noise, or silence in the pauses; the fake model records
// what it was given.
struct FakeModel {
  struct Call {
    std::size_t samples;
    int frames;
    std::size_t previous;
    float first;  // the first sample it saw
  };
  std::vector<Call> calls;
  std::string answer = "words";
  // The callback keeps a pointer to this object, so the fake must be declared before the decoder
  // that calls it and must not be moved.
  asr::WindowDecoder::Transcribe transcribe() {
    return [this](const float* samples, std::size_t count, const asr::Window& w) {
      calls.push_back({count, w.frames, w.previous.size(), count ? samples[0] : 0.0f});
      asr::Transcript t;
      // The text carries the call's number, by which a test can tell which decode a result came
      // from.
      t.text = answer + std::to_string(calls.size());
      // Three tokens whatever the audio, which is what the next request should report as its
      // earlier words.
      t.tokens = {1, 2, 3};
      return t;
    };
  }
};

// Speech-like noise: syllables of 150 ms with 50 ms 20 dB quieter between them.
std::vector<std::int16_t> speechThenPause(double speech, double pause, std::uint32_t seed) {
  // A fixed seed makes the noise the same on every run.
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> noise(-8000, 8000);
  std::vector<std::int16_t> out;
  for (std::size_t n = 0; n < static_cast<std::size_t>(speech * 16000); ++n)
    out.push_back(static_cast<std::int16_t>(noise(random) / (n % 3200 < 2400 ? 1 : 10)));
  // The pause is digital silence, well below even the quieter 50 ms between syllables, so the two
  // can be told apart.
  out.resize(out.size() + static_cast<std::size_t>(pause * 16000), 0);
  return out;
}

TEST(WindowDecoder, QuickLooksAtMostOnceASecondOfAudioAndNotWhileTheEndIsComing) {
  FakeModel fake;
  asr::WindowDecoder decoder(fake.transcribe(), /*partials=*/true);
  std::atomic<bool> hurry{false}, stop{false};
  // The decoder reads both flags through these pointers, so the test can change them between
  // calls.
  decoder.interruptWith(&hurry, &stop);
  decoder.start();
  const std::vector<std::int16_t> audio = speechThenPause(5.0, 0.5, 1);
  // Pieces of 1024 samples, 64 ms each, stand in for live audio; the 88,000 samples end in a
  // shorter piece of 960.
  for (std::size_t at = 0; at < audio.size(); at += 1024) decoder.add(&audio[at], std::min<std::size_t>(1024, audio.size() - at));
  EXPECT_EQ(fake.calls.size(), 5u) << "one look a second of 5.5 s";
  for (const auto& call : fake.calls) {
    EXPECT_GE(call.frames, 1000) << "at least 10 s";
    EXPECT_LE(call.frames, 3000);
  }
  EXPECT_EQ(decoder.partial(), "words5");
  hurry = true;  // the end of the request's audio is queued
  const std::vector<std::int16_t> more = speechThenPause(3.0, 0, 2);
  decoder.add(more.data(), more.size());
  EXPECT_EQ(fake.calls.size(), 5u) << "no look once the end is coming";
  // The sixth call is the final decode itself: the 3 s added meanwhile have caused none.
  EXPECT_EQ(decoder.finish(), "words6");
  EXPECT_EQ(fake.calls.back().frames, 3000) << "the final result sees the full window";
  EXPECT_EQ(fake.calls.back().samples, audio.size() + more.size()) << "and every sample";
}

TEST(WindowDecoder, WithoutPartialsOnlyTheEndDecodesAndSilenceNotEvenThat) {
  FakeModel fake;
  asr::WindowDecoder decoder(fake.transcribe(), /*partials=*/false);
  decoder.start();
  const std::vector<std::int16_t> audio = speechThenPause(4.0, 0.5, 3);
  decoder.add(audio.data(), audio.size());
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_EQ(decoder.finish(), "words1");
  // The same decoder begins a second request, so nothing of the first one's speech may count for
  // the silent one.
  decoder.start();
  const std::vector<std::int16_t> silence(5 * 16000, 0);
  decoder.add(silence.data(), silence.size());
  EXPECT_EQ(decoder.finish(), "") << "the gate: not decoded at all";
  EXPECT_EQ(fake.calls.size(), 1u);
}

TEST(WindowDecoder, ALongDictationIsCutAtItsFirstPauseFrom20sWithNoSampleLostOrDoubled) {
  struct Case {
    const char* what;
    std::vector<std::pair<double, double>> parts;  // speech, then pause, in seconds
    double cutLeast, cutMost;                        // where the first request must end
  };
  // In the first case the pause at 12 s comes too early to cut at, and the next begins at 12 + 0.2
  // + 9 = 21.2 s. In the second, 29 s of unbroken speech force a cut, which may fall anywhere from
  // 25 to 28 s.
  const std::vector<Case> cases = {
      {"a pause after 20 s", {{12, 0.2}, {9, 0.6}, {10, 0.5}}, 21.2, 21.6},
      {"no pause before 28 s", {{29, 0}, {5, 0.5}}, 25.0, 28.0},
  };
  for (const Case& c : cases) {
    FakeModel fake;
    asr::WindowDecoder decoder(fake.transcribe(), false);
    decoder.start();
    std::vector<std::int16_t> audio;
    // A new seed for each part, so that the parts are not copies of the same noise.
    std::uint32_t seed = 10;
    for (const auto& [speech, pause] : c.parts) {
      const auto part = speechThenPause(speech, pause, seed++);
      audio.insert(audio.end(), part.begin(), part.end());
    }
    std::size_t fed = 0;
    // Stops feeding as soon as a cut is due. By then the decoder usually holds samples beyond the
    // cut, as it sees a pause only after some of it has passed.
    while (fed < audio.size() && !decoder.cutDue()) {
      const std::size_t n = std::min<std::size_t>(1024, audio.size() - fed);
      decoder.add(&audio[fed], n);
      fed += n;
    }
    ASSERT_TRUE(decoder.cutDue()) << c.what;
    EXPECT_EQ(decoder.finish(), "words1");
    const std::size_t cut = fake.calls[0].samples;
    EXPECT_GE(cut, c.cutLeast * 16000) << c.what;
    EXPECT_LE(cut, c.cutMost * 16000) << c.what;
    // The rest of the dictation is the next request's: it begins with the sample after the cut.
    decoder.start();
    // Feeding resumes at what was last given, not at the cut: the decoder itself carries the
    // samples between the two into the new request. The counts below would differ by that stretch
    // if it were dropped or given twice.
    decoder.add(&audio[fed], audio.size() - fed);
    // At most 32.3 - 21.2 = 11.1 s are left, short of the 20 s from which a pause may cut.
    EXPECT_FALSE(decoder.cutDue());
    EXPECT_EQ(decoder.finish(), "words2");
    EXPECT_EQ(fake.calls[1].samples, audio.size() - cut) << c.what << ": every sample once";
    EXPECT_EQ(fake.calls[1].first, audio[cut] / 32768.0f) << c.what;
    EXPECT_EQ(fake.calls[1].previous, 3u) << "the earlier words as context";
  }
}

// --- the cache ---

TEST(ModelCache, TheRootFollowsTheToolsPrecedence) {
  struct Case {
    std::map<std::string, std::string> env;
    std::string root;
  };
  const std::vector<Case> cases = {
      {{{"HF_HUB_CACHE", "/a"}, {"HF_HOME", "/b"}, {"XDG_CACHE_HOME", "/c"}, {"HOME", "/h"}}, "/a"},
      {{{"HUGGINGFACE_HUB_CACHE", "/old"}, {"HF_HOME", "/b"}}, "/old"},
      {{{"HF_HOME", "/b"}, {"XDG_CACHE_HOME", "/c"}, {"HOME", "/h"}}, "/b/hub"},
      {{{"HF_HUB_CACHE", ""}, {"XDG_CACHE_HOME", "/c"}, {"HOME", "/h"}}, "/c/huggingface/hub"},
      {{{"HOME", "/h"}}, "/h/.cache/huggingface/hub"},
      {{}, ""},
  };
  for (const Case& c : cases) {
    // The environment comes in as a function, so the cases need not change the real one of the
    // test process. Like getenv it answers null for a variable that is not set.
    EXPECT_EQ(asr::hubCacheRoot([&](const char* name) -> const char* {
                const auto found = c.env.find(name);
                return found == c.env.end() ? nullptr : found->second.c_str();
              }),
              c.root);
  }
}

TEST(ModelCache, RepositoryNamesThatCanOnlyBeAFolderOfTheCache) {
  for (const char* good : {"openai/whisper-tiny", "openai/whisper-base.en", "Systran/faster-whisper-tiny", "a_b/c.d"})
    EXPECT_TRUE(asr::isRepositoryName(good)) << good;
  // The name becomes part of a path, so it must be exactly two plain parts: dots that climb, a
  // leading or trailing slash, a third part, a space or a newline are all refused.
  for (const char* bad : {"whisper-tiny", "a/b/c", "../x", "a/..", "a/.hidden", "/abs/path", "a/", "/b", "a b/c", "a/b\n"})
    EXPECT_FALSE(asr::isRepositoryName(bad)) << bad;
}

TEST(ModelCache, ASnapshotIsFoundThroughRefsMainWhenItHoldsEveryFile) {
  TempDir root;
  // The cache's layout: "models--", then the name with its slash written as two hyphens.
  const fs::path repo = root.path / "models--openai--whisper-tiny";
  const std::string commit = "169d4a4341b33bc18d8881c4b69c2e104e1cc0af";
  fs::create_directories(repo / "refs");
  fs::create_directories(repo / "blobs");
  fs::create_directories(repo / "snapshots" / commit);
  // Puts a file into the snapshot as the hub's tools do, as a link to a blob. The link's target is
  // relative to the snapshot's own folder, so two steps up lead to the repository.
  const auto blob = [&](const std::string& file, const std::string& etag) {
    std::ofstream(repo / "blobs" / etag) << "{}";
    fs::create_symlink("../../blobs/" + etag, repo / "snapshots" / commit / file);
  };
  const std::string name = "openai/whisper-tiny";
  EXPECT_EQ(asr::modelDirectory(name, root.str()), "") << "no ref";
  // The stream is a temporary that closes at the end of the statement, so the commit is on disk
  // before the next lookup.
  std::ofstream(repo / "refs" / "main") << commit;
  blob("config.json", "e1");
  blob("generation_config.json", "e2");
  blob("vocab.json", "e3");
  EXPECT_EQ(asr::modelDirectory(name, root.str()), "") << "no weights yet";
  // The hub's tools note here the files that a repository lacks. An empty file of the right name
  // in this folder must not pass for the weights.
  fs::create_directories(repo / ".no_exist" / commit);
  std::ofstream(repo / ".no_exist" / commit / "model.safetensors");
  EXPECT_EQ(asr::modelDirectory(name, root.str()), "") << "recorded as missing is missing";
  blob("model.safetensors", "7ebd0e69e78190ffe1438491fa05cc1f5c1aa3a4c4db3bc1723adbb551ea2395");
  const std::string snapshot = (repo / "snapshots" / commit).string();
  EXPECT_EQ(asr::modelDirectory(name, root.str()), snapshot);
  EXPECT_EQ(asr::modelDirectory(snapshot, ""), snapshot) << "a directory as it stands";
  EXPECT_EQ(asr::modelDirectory("openai/whisper-base", root.str()), "");
  // A ref that is not a commit names nothing, wherever it would lead.
  fs::create_directories(root.path / "elsewhere");
  std::ofstream(repo / "refs" / "main", std::ios::trunc) << "../../elsewhere";
  EXPECT_EQ(asr::modelDirectory(name, root.str()), "");
  fs::remove(repo / "blobs" / "e3");  // a dangling link is no file
  // The good ref is put back, so that the vocabulary's dangling link is all that keeps the
  // snapshot from being found.
  std::ofstream(repo / "refs" / "main", std::ios::trunc) << commit;
  EXPECT_EQ(asr::modelDirectory(name, root.str()), "");
}

// --- the gate ---

TEST(SpeechGate, SilenceNoiseAndQuietSoundsAreNotSpeech) {
  struct Case {
    const char* what;
    std::function<float(std::size_t)> sample;  // at n of 3 s
    bool speech;
  };
  std::mt19937 random(5);
  std::normal_distribution<float> white(0, 1);
  std::vector<float> noise(48000);
  for (float& v : noise) v = white(random);
  // The middle second of the three, with quiet on both sides to compare it with.
  const auto burst = [](std::size_t n) { return n > 16000 && n < 32000; };
  // The factors are RMS levels: 0.2 is about -14 dBFS, 0.05 is -26, 0.002 is -54 and 0.00002 is
  // -94. Both bursts stand 40 dB above their background, so the last case can be refused by the
  // absolute floor of -50 dBFS alone; the steady noise is loud enough but never rises above
  // itself.
  const std::vector<Case> cases = {
      {"digital silence", [](std::size_t) { return 0.0f; }, false},
      {"steady noise", [&](std::size_t n) { return 0.05f * noise[n]; }, false},
      {"a loud burst over quiet noise", [&](std::size_t n) { return (burst(n) ? 0.2f : 0.002f) * noise[n]; }, true},
      {"a burst below -50 dBFS", [&](std::size_t n) { return (burst(n) ? 0.002f : 0.00002f) * noise[n]; }, false},
  };
  for (const Case& c : cases) {
    asr::SpeechGate gate;
    std::vector<float> audio(48000);
    for (std::size_t n = 0; n < audio.size(); ++n) audio[n] = c.sample(n);
    gate.add(audio.data(), audio.size());
    EXPECT_EQ(gate.heardSpeech(), c.speech) << c.what;
    // One level for each 20 ms: 48,000 samples in blocks of 320 make 150.
    EXPECT_EQ(gate.levels().size(), 150u);
  }
}

}  // namespace
