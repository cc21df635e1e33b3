#pragma once
// dictate --download-model: a model's files from the Hugging Face hub into
// the cache Hugging Face's Python tools share, with their layout, so that a
// model fetched by them is found here and one fetched here by them:
//
//   ROOT/models--ORG--NAME/blobs/ETAG            the bytes of each file
//   ROOT/models--ORG--NAME/snapshots/COMMIT/FILE a relative link to ../../blobs/ETAG
//   ROOT/models--ORG--NAME/refs/main             the commit
//   ROOT/models--ORG--NAME/.no_exist/COMMIT/FILE a file the repository does not have
//   ROOT/.locks/models--ORG--NAME/ETAG.lock      flock'd while a blob is written
//
// For each file a HEAD (never following a redirect to another host) gives
// the commit, the ETag and the size; the GET writes blobs/ETAG.incomplete,
// resumed with Range after a cut, then checked (the size; the SHA-256 where
// the ETag is one) and renamed. A file is in snapshots/ only once it is
// whole: an interrupted download leaves a resumable .incomplete, nothing else.

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace dictate {

struct HubSettings {
  std::string endpoint = "https://huggingface.co";  // HF_ENDPOINT
  std::string token;                                // HF_TOKEN, else the token file
  bool offline = false;                             // HF_HUB_OFFLINE: no request at all
  long headSeconds = 10;                            // HF_HUB_ETAG_TIMEOUT
  long connectSeconds = 10;
  long stallSeconds = 10;                           // HF_HUB_DOWNLOAD_TIMEOUT: no byte for this long
  std::string cacheRoot;
};

using Environment = std::function<const char*(const char*)>;
// From HF_ENDPOINT, HF_TOKEN (else HF_TOKEN_PATH, HF_HOME/token or
// ~/.cache/huggingface/token), HF_HUB_OFFLINE, the timeouts and the cache's
// own variables, as huggingface_hub reads them.
HubSettings hubSettings(const Environment& env);

// What the user sees while files come.
struct DownloadProgress {
  virtual ~DownloadProgress() = default;
  virtual void started(const std::string& file, long long total) = 0;
  virtual void advanced(long long done, long long total) = 0;
  // `how`: "fetched", "already in the cache", "not in the repository".
  virtual void finished(const std::string& file, long long size, const std::string& how) = 0;
};

// Progress on a terminal: one line redrawn in place (file, bytes of total,
// rate, time left); elsewhere a line per file and its result. Writes to `out`.
std::unique_ptr<DownloadProgress> progressFor(std::FILE* out, bool terminal,
                                              std::function<double()> clock = nullptr);

// The files of `repository` the recogniser (and Python's tools loading the
// same model) read, never the repository's other weights. Returns what went
// wrong as one sentence, empty when the model is whole in the cache.
std::string downloadModel(const std::string& repository, const HubSettings& settings, DownloadProgress& progress);

// The files fetched: the recogniser's, then those Python's tools read too.
extern const char* const modelFileNames[];

}  // namespace dictate
