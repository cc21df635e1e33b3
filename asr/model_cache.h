#pragma once
// Finding a model on this machine, never on the network: a hub repository
// name ("org/name") in the cache Hugging Face's Python tools share, or a
// directory that holds the files.
//
// The cache: HF_HUB_CACHE, else HUGGINGFACE_HUB_CACHE, else HF_HOME/hub,
// else $XDG_CACHE_HOME/huggingface/hub, else ~/.cache/huggingface/hub. A
// repository lives in models--ORG--NAME/, whose refs/main names the commit
// whose files are in snapshots/COMMIT/ (links into blobs/).

#include <functional>
#include <string>
#include <string_view>

namespace asr {

using Environment = std::function<const char*(const char*)>;

std::string hubCacheRoot(const Environment& env);

// "org/name", each part letters, digits, '-', '_' and '.', neither starting
// with '.' nor holding "..": a name that can only ever mean a folder of the cache.
bool isRepositoryName(std::string_view name);

// The files a Whisper model is read from.
inline constexpr const char* modelFiles[] = {"config.json", "generation_config.json", "model.safetensors"};

// The directory the model's files are read from, or empty when the model is
// not there: a value that starts with '/' or '.' is a directory as it
// stands; a repository name is the snapshot refs/main names, when it holds
// every file (and vocab.json or tokenizer.json).
std::string modelDirectory(const std::string& value, const std::string& cacheRoot);

// The cache folder of a repository: ROOT/models--ORG--NAME.
std::string repositoryFolder(const std::string& cacheRoot, const std::string& repository);

// A commit as refs/main may hold it: letters and digits only.
bool isCommitName(std::string_view commit);

}  // namespace asr
