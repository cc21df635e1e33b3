/*
 * Resolves a model setting to a local directory that holds the files needed to load it.
 * hubCacheRoot picks the cache from the environment; modelDirectory either checks a path as given
 * or follows a repository's refs/main to a snapshot folder. Names and commits are checked before
 * they become part of a path, and failure is an empty string, with no reason given.
 */
#include "model_cache.h"

#include <algorithm>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace asr {

namespace {

bool nonEmpty(const char* value) { return value && *value; }

// stat follows links, so a snapshot entry that links to a blob counts as a file and a dangling
// link does not.
bool isFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

bool isDirectory(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

bool holdsModel(const std::string& dir) {
  for (const char* file : modelFiles)
    if (!isFile(dir + "/" + file)) return false;
  return isFile(dir + "/vocab.json") || isFile(dir + "/tokenizer.json");
}

// Compares ASCII ranges directly, so the locale has no say. A slash is not in the set, which is
// how isRepositoryName refuses "a/b/c": its second part would be "b/c".
bool namePart(std::string_view part) {
  if (part.empty() || part.size() > 96 || part.front() == '.' || part.find("..") != std::string_view::npos) return false;
  return std::all_of(part.begin(), part.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
  });
}

}  // namespace

// The first variable that is set and not empty wins; an empty one counts as unset.
std::string hubCacheRoot(const Environment& env) {
  if (nonEmpty(env("HF_HUB_CACHE"))) return env("HF_HUB_CACHE");
  if (nonEmpty(env("HUGGINGFACE_HUB_CACHE"))) return env("HUGGINGFACE_HUB_CACHE");
  if (nonEmpty(env("HF_HOME"))) return std::string(env("HF_HOME")) + "/hub";
  if (nonEmpty(env("XDG_CACHE_HOME"))) return std::string(env("XDG_CACHE_HOME")) + "/huggingface/hub";
  if (nonEmpty(env("HOME"))) return std::string(env("HOME")) + "/.cache/huggingface/hub";
  return "";
}

bool isRepositoryName(std::string_view name) {
  const auto slash = name.find('/');
  if (slash == std::string_view::npos) return false;
  return namePart(name.substr(0, slash)) && namePart(name.substr(slash + 1));
}

// With no dots or slashes a commit is one plain folder name. The limit of 64 fits both SHA-1 (40
// hex digits) and SHA-256 (64).
bool isCommitName(std::string_view commit) {
  return !commit.empty() && commit.size() <= 64 && std::all_of(commit.begin(), commit.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
  });
}

// The repository must contain a slash, as isRepositoryName ensures; without one, replace would
// throw.
std::string repositoryFolder(const std::string& cacheRoot, const std::string& repository) {
  std::string folder = "models--" + repository;
  const auto slash = folder.find('/');
  folder.replace(slash, 1, "--");
  return cacheRoot + "/" + folder;
}

std::string modelDirectory(const std::string& value, const std::string& cacheRoot) {
  if (value.empty()) return "";
  // A relative path needs its leading dot: "models/tiny" is taken as a repository name.
  if (value.front() == '/' || value.front() == '.') return holdsModel(value) ? value : "";
  // An empty root would otherwise give a path starting at the filesystem root.
  if (!isRepositoryName(value) || cacheRoot.empty()) return "";
  const std::string repo = repositoryFolder(cacheRoot, value);
  std::ifstream ref(repo + "/refs/main");
  std::string commit;
  // Fails for a missing or empty ref; the line's newline is already removed.
  if (!std::getline(ref, commit)) return "";
  // The ref comes from a cache that other programs write: it names a folder only when it is a commit.
  if (!isCommitName(commit)) return "";
  const std::string snapshot = repo + "/snapshots/" + commit;
  return isDirectory(snapshot) && holdsModel(snapshot) ? snapshot : "";
}

}  // namespace asr
