/*
 * Fetches one repository's model files from the hub into the shared cache and returns an empty
 * string on success or a sentence for the user. For each name in the list a HEAD request gives the
 * commit, ETag and size; the body then goes to a partial file named after the ETag, is checked,
 * renamed to a blob and linked under the commit's snapshot. The commit named by the first file
 * must hold for the rest, and refs/main is written only after the last one. Transfers resume from
 * partial files, and a lock per blob keeps concurrent downloads apart. Progress goes to an object
 * chosen for a terminal or a log.
 */
#include "model_download.h"

#include "asr/model_cache.h"

#include <curl/curl.h>
#include <openssl/evp.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <sstream>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dictate {

// Required first: without any of these there is no model; then the vocabulary
// (vocab.json, or tokenizer.json), then what transformers reads beside.
const char* const modelFileNames[] = {"config.json",      "generation_config.json", "model.safetensors",
                                      "vocab.json",       "tokenizer.json",         "merges.txt",
                                      "added_tokens.json", "normalizer.json",       "preprocessor_config.json",
                                      "special_tokens_map.json", "tokenizer_config.json", nullptr};

namespace {

// Counts from the front of modelFileNames, so reordering that list changes which files a model
// cannot do without.
constexpr int requiredFiles = 3;

bool nonEmpty(const char* v) { return v && *v; }

// Rounds up to whole seconds and caps at a day: "0.5" gives 1, "90000" gives 86400. Trailing text
// ("10s"), zero, negative values and NaN all give the fallback.
long seconds(const char* value, long fallback) {
  if (!nonEmpty(value)) return fallback;
  char* end = nullptr;
  const double s = std::strtod(value, &end);
  if (*end || !(s > 0)) return fallback;
  return s > 86400 ? 86400 : std::lround(std::ceil(s));
}

// Takes the first line only. A file that cannot be read gives an empty token, and then no
// Authorization header is sent.
std::string readToken(const std::string& path) {
  std::ifstream in(path);
  std::string token;
  std::getline(in, token);
  while (!token.empty() && (token.back() == '\r' || token.back() == ' ')) token.pop_back();
  return token;
}

// Creates each level in turn, taking the path as absolute. A level that exists already, perhaps
// made by another process a moment ago, is no failure. On false, errno is still that of the
// failing mkdir, which callers put in their message.
bool makeDirectories(const std::string& path) {
  std::string at;
  std::stringstream parts(path);
  for (std::string part; std::getline(parts, part, '/');) {
    at += part.empty() && at.empty() ? "" : "/" + part;
    if (part.empty()) continue;
    if (::mkdir(at.c_str(), 0755) != 0 && errno != EEXIST) return false;
  }
  return true;
}

bool exists(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0;
}

// -1 means the file cannot be examined; writeBlob turns that into zero bytes already fetched.
long long fileSize(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 ? static_cast<long long>(info.st_size) : -1;
}

std::string lower(std::string s) {
  // The cast matters: tolower is undefined for a negative char.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// An ETag as a blob's name: quotes and W/ taken off; it names a file, so it
// must be letters and digits only (the hub's are hashes).
std::string blobName(std::string etag) {
  // W/"abc123" becomes "abc123" in quotes, then abc123. A name that fails the last test comes back
  // empty, and fetch refuses the file.
  if (etag.rfind("W/", 0) == 0) etag = etag.substr(2);
  if (etag.size() >= 2 && etag.front() == '"' && etag.back() == '"') etag = etag.substr(1, etag.size() - 2);
  return asr::isCommitName(etag) ? etag : "";
}

// Lower case only, to match the form sha256Of produces, so that the two strings can be compared
// directly.
bool isSha256(const std::string& etag) {
  return etag.size() == 64 && etag.find_first_not_of("0123456789abcdef") == std::string::npos;
}

// Reads in pieces of 1 MiB, so a large model is never held in memory whole. A file that cannot be
// opened gives an empty string, which equals no ETag and so counts as a mismatch.
std::string sha256Of(const std::string& path) {
  std::FILE* in = std::fopen(path.c_str(), "rb");
  if (!in) return "";
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  std::vector<unsigned char> buffer(1 << 20);
  for (std::size_t n; (n = std::fread(buffer.data(), 1, buffer.size(), in)) > 0;) EVP_DigestUpdate(context.get(), buffer.data(), n);
  std::fclose(in);
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_DigestFinal_ex(context.get(), digest, &length);
  std::string hex;
  char two[3];
  for (unsigned n = 0; n < length; ++n) {
    std::snprintf(two, sizeof two, "%02x", digest[n]);
    hex += two;
  }
  return hex;
}

// Decimal units: 1500000 gives "1.5 MB", 1500 gives "1.5 kB", 999 gives "999 B".
std::string sizeText(long long bytes) {
  char text[32];
  if (bytes >= 1000 * 1000) std::snprintf(text, sizeof text, "%.1f MB", bytes / 1e6);
  else if (bytes >= 1000) std::snprintf(text, sizeof text, "%.1f kB", bytes / 1e3);
  else std::snprintf(text, sizeof text, "%lld B", bytes);
  return text;
}

// What one HEAD learned. The -1 sizes mean "not announced", which differs from an empty file's 0;
// fetch prefers the linked ETag and size to the plain ones.
struct Answer {
  long status = 0;
  CURLcode code = CURLE_OK;
  std::string error;
  std::string location, commit, etag, linkedEtag, errorCode;
  long long length = -1, linkedSize = -1;
};

// libcurl calls this once per header line, status lines included, with data that has no
// terminating null. Returning anything but the full byte count would abort the transfer.
std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto& a = *static_cast<Answer*>(user);
  const std::string line(data, size * count);
  const auto colon = line.find(':');
  if (line.rfind("HTTP/", 0) == 0) {
    a.location.clear();  // a new response (after a redirect): its own headers
    a.length = -1;
  }
  // Status lines and the blank line that ends the headers usually have no colon and carry no
  // field.
  if (colon == std::string::npos) return size * count;
  // Header names are case-insensitive, and HTTP/2 sends them in lower case.
  const std::string name = lower(line.substr(0, colon));
  std::string value = line.substr(colon + 1);
  const auto first = value.find_first_not_of(" \t");
  const auto last = value.find_last_not_of(" \t\r\n");
  value = first == std::string::npos ? "" : value.substr(first, last - first + 1);
  if (name == "location") a.location = value;
  else if (name == "x-repo-commit") a.commit = value;
  else if (name == "etag") a.etag = value;
  else if (name == "x-linked-etag") a.linkedEtag = value;
  else if (name == "x-error-code") a.errorCode = value;
  else if (name == "content-length") a.length = std::atoll(value.c_str());
  else if (name == "x-linked-size") a.linkedSize = std::atoll(value.c_str());
  return size * count;
}

// Owns a handle and its header list for one request or a chain of them. libcurl does not copy the
// list, so it must live until the last transfer is over; the destructor frees both.
struct Curl {
  CURL* handle = curl_easy_init();
  curl_slist* headers = nullptr;
  char error[CURL_ERROR_SIZE] = {};
  ~Curl() {
    curl_slist_free_all(headers);
    curl_easy_cleanup(handle);
  }
  // To be called once per object: a second call would append the Authorization header again.
  void common(const HubSettings& s, const std::string& url) {
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT, s.connectSeconds);
    // Keeps libcurl from using signals for its timeouts, which would disturb a program with
    // several threads.
    curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(handle, CURLOPT_USERAGENT, "dictate/1");
    curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
    // A redirect may not lead to another scheme, such as file.
    curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // The token goes to the endpoint's host alone: libcurl drops a header of
    // our own called Authorization when a redirect leads to another host.
    if (!s.token.empty()) headers = curl_slist_append(headers, ("Authorization: Bearer " + s.token).c_str());
    curl_easy_setopt(handle, CURLOPT_HTTPHEADER, headers);
  }
};

// The HEAD of a file's URL; a redirect to the same host (a renamed
// repository) is followed, one to another host (the storage) is not: its
// headers are what is wanted.
Answer head(const HubSettings& s, const std::string& url) {
  Answer a;
  Curl curl;
  curl.common(s, url);
  curl_easy_setopt(curl.handle, CURLOPT_NOBODY, 1L);
  curl_easy_setopt(curl.handle, CURLOPT_TIMEOUT, s.headSeconds);
  curl_easy_setopt(curl.handle, CURLOPT_HEADERFUNCTION, onHeader);
  curl_easy_setopt(curl.handle, CURLOPT_HEADERDATA, &a);
  // libcurl is not told to follow redirects here, so each hop is decided below; five requests at
  // most.
  for (int hop = 0; hop < 5; ++hop) {
    a.code = curl_easy_perform(curl.handle);
    if (a.code != CURLE_OK) {
      // The buffer holds the more precise text but can be empty; then the code's general
      // description serves.
      a.error = curl.error[0] ? curl.error : curl_easy_strerror(a.code);
      return a;
    }
    curl_easy_getinfo(curl.handle, CURLINFO_RESPONSE_CODE, &a.status);
    // Only a Location that starts with a slash is followed. A full URL ends the loop with its 3xx
    // status, which fetch accepts.
    if (a.status < 300 || a.status >= 400 || a.location.empty() || a.location[0] != '/') return a;
    const auto scheme = url.find("://");
    // The search starts after "://", so the slash found is the one that ends the host.
    const std::string origin = url.substr(0, url.find('/', scheme + 3));
    curl_easy_setopt(curl.handle, CURLOPT_URL, (origin + a.location).c_str());
  }
  return a;
}

// The state of one blob's transfer, kept across both attempts. done is the number of bytes in the
// partial file, and a status of 0 means the current response's status has not been read yet.
// writeBlob fills the fields by position, so their order matters.
struct Sink {
  std::FILE* file;
  long long done, total;
  DownloadProgress& progress;
  bool restarted = false;  // the server sent the whole file where a range was asked for
  bool failedWrite = false;
  int writeErrno = 0;
  long status = 0;
  CURL* handle;
};

// Receives the body piece by piece. Returning less than the piece's size makes libcurl stop with a
// write error.
std::size_t onData(char* data, std::size_t size, std::size_t count, void* user) {
  auto& s = *static_cast<Sink*>(user);
  // Read at the first piece of each response, before anything is written, because the status
  // decides whether the bytes belong in the file.
  if (s.status == 0) {
    curl_easy_getinfo(s.handle, CURLINFO_RESPONSE_CODE, &s.status);
    if (s.status == 200 && s.done > 0) {  // no range: start again from the first byte
      if (::ftruncate(::fileno(s.file), 0) != 0 || std::fseek(s.file, 0, SEEK_SET) != 0) return 0;
      s.done = 0;
    }
  }
  // Reported as consumed, so that the transfer ends normally and writeBlob can name the status
  // instead of a write error.
  if (s.status != 200 && s.status != 206) return size * count;  // an error's body: not the file's
  // Flushing each piece makes a full disk show here, while errno still tells why, and keeps the
  // partial file's size in step with done for a later resume.
  if (std::fwrite(data, size, count, s.file) != count || std::fflush(s.file) != 0) {
    s.failedWrite = true;
    s.writeErrno = errno;
    return 0;
  }
  s.done += static_cast<long long>(size * count);
  s.progress.advanced(s.done, s.total);
  return size * count;
}

std::string unreachable(const std::string& why) { return "cannot reach the model hub: " + why + "; the model is not downloaded"; }

// Serves one run: commit_ is set by the first file and never reset. The settings and the progress
// object are held by reference and must outlive it.
class Download {
 public:
  Download(const std::string& repo, const HubSettings& s, DownloadProgress& p)
      : repo_(repo), s_(s), progress_(p), folder_(asr::repositoryFolder(s.cacheRoot, repo)) {}

  // The name, the cache root and the offline setting are checked before any folder is made or
  // request sent.
  std::string run() {
    if (!asr::isRepositoryName(repo_)) return "\"" + repo_ + "\" is not a model hub repository (ORG/NAME)";
    if (s_.cacheRoot.empty()) return "there is no model cache: set HF_HUB_CACHE or HOME";
    if (s_.offline) return unreachable("HF_HUB_OFFLINE is set");
    // The lock folder takes the last component of the repository's cache folder as its name.
    const std::string lockDir = s_.cacheRoot + "/.locks/" + folder_.substr(folder_.rfind('/') + 1);
    if (!makeDirectories(folder_ + "/blobs") || !makeDirectories(lockDir)) {
      return "the model cache " + s_.cacheRoot + " cannot be written (" + std::strerror(errno) + "); the model is not downloaded";
    }
    lockDir_ = lockDir;
    bool vocabulary = false;
    for (int n = 0; modelFileNames[n]; ++n) {
      const std::string file = modelFileNames[n];
      bool missing = false;
      if (std::string error = fetch(file, missing); !error.empty()) return error;
      // A missing config.json never gets here: fetch already reports it as a model that does not
      // exist.
      if (missing && n < requiredFiles) return "the model " + repo_ + " has no " + file + ": it is no Whisper model the recogniser reads";
      // Either file is enough, so neither is required by itself; the check comes after the loop.
      if (!missing && (file == "vocab.json" || file == "tokenizer.json")) vocabulary = true;
    }
    if (!vocabulary) return "the model " + repo_ + " has neither vocab.json nor tokenizer.json";
    // refs/main last, through a rename: a reader sees the old commit or the new, whole.
    const std::string ref = folder_ + "/refs/main";
    if (!makeDirectories(folder_ + "/refs")) return "the model cache cannot be written";
    // The process id keeps two downloads from writing the same temporary file.
    const std::string temporary = ref + ".tmp" + std::to_string(::getpid());
    {
      // The inner block closes the stream before the rename. commit_ is set by now, since
      // config.json cannot have been skipped.
      std::ofstream out(temporary, std::ios::trunc);
      out << commit_;
      if (!out.flush()) return "the model cache cannot be written (" + std::string(std::strerror(errno)) + ")";
    }
    if (std::rename(temporary.c_str(), ref.c_str()) != 0) return "the model cache cannot be written";
    return "";
  }

 private:
  // Asks for main, not a fixed commit, so the branch can move between two files; fetch compares
  // commits for that reason.
  std::string url(const std::string& file) const { return s_.endpoint + "/" + repo_ + "/resolve/main/" + file; }

  // Brings one file into the cache. missing is set only for an absent file that may be optional,
  // and then the return is empty too; run decides whether the model can do without it.
  std::string fetch(const std::string& file, bool& missing) {
    const Answer a = head(s_, url(file));
    if (a.code != CURLE_OK) return unreachable(a.error);
    if (a.status == 401 || a.status == 403) {
      return "the model hub refuses " + repo_ + " (" + std::to_string(a.status) +
             "): it may need a token (put one in HF_TOKEN, or in HF_HOME/token with huggingface-cli login), or it is not served here";
    }
    // Every model has a config.json, so its absence is taken as the repository's.
    if (a.status == 404 && (a.errorCode == "RepoNotFound" || file == "config.json")) return "there is no model " + repo_ + " on the model hub";
    if (a.status == 404) {
      missing = true;
      // An empty file under .no_exist is how the hub's cache layout records that this commit lacks
      // the file. Failing to write it does not fail the download.
      if (!commit_.empty()) {
        const std::string dir = folder_ + "/.no_exist/" + commit_;
        if (makeDirectories(dir)) std::ofstream(dir + "/" + file);
      }
      progress_.finished(file, 0, "not in the repository");
      return "";
    }
    // 3xx passes: a redirect to the storage is left unfollowed by head, and its own headers hold
    // the commit, ETag and size.
    if (a.status >= 400 || a.status < 200) return unreachable("the answer to " + file + " was " + std::to_string(a.status));
    const std::string commit = a.commit;
    // On a redirect the plain ETag and length can describe the redirect itself; the linked ones
    // describe the file it leads to.
    const std::string etag = blobName(!a.linkedEtag.empty() ? a.linkedEtag : a.etag);
    const long long size = a.linkedSize >= 0 ? a.linkedSize : a.length;
    if (!asr::isCommitName(commit) || etag.empty() || size < 0)
      return "the model hub's answer for " + file + " names no commit, ETag or size; the model is not downloaded";
    if (commit_.empty()) commit_ = commit;
    // Files of two commits must not be mixed in one snapshot.
    if (commit != commit_) return "the model " + repo_ + " changed while it was being downloaded: try again";
    const std::string blob = folder_ + "/blobs/" + etag;
    // No lock is needed to look: a blob gets its final name only by rename, once complete.
    // fetchBlob looks again under the lock.
    if (!exists(blob)) {
      if (std::string error = fetchBlob(file, etag, size); !error.empty()) return error;
    } else {
      progress_.finished(file, size, "already in the cache");
    }
    const std::string dir = folder_ + "/snapshots/" + commit_;
    if (!makeDirectories(dir)) return "the model cache cannot be written (" + std::string(std::strerror(errno)) + ")";
    // The link is relative, two levels up from snapshots/COMMIT, so the cache folder can be moved
    // as a whole. An old link is removed first because symlink fails on an existing name.
    const std::string link = dir + "/" + file;
    ::unlink(link.c_str());
    if (::symlink(("../../blobs/" + etag).c_str(), link.c_str()) != 0)
      return "the model cache cannot be written (" + std::string(std::strerror(errno)) + ")";
    return "";
  }

  std::string fetchBlob(const std::string& file, const std::string& etag, long long size) {
    // One writer of a blob at a time, as Python's filelock: another download
    // of the same file is waited for, and its result used.
    const std::string lockPath = lockDir_ + "/" + etag + ".lock";
    // The lock file stays after use: deleting it would let a newcomer lock a new file while a
    // waiter holds the old one. Close-on-exec keeps a child program from inheriting the descriptor
    // and with it the lock.
    const int lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (lock < 0 || ::flock(lock, LOCK_EX) != 0) {
      if (lock >= 0) ::close(lock);
      return "the model cache cannot be written (" + std::string(std::strerror(errno)) + ")";
    }
    std::string error;
    const std::string blob = folder_ + "/blobs/" + etag;
    // Another process may have finished this blob while the lock was awaited.
    if (exists(blob)) {
      progress_.finished(file, size, "already in the cache");
    } else {
      error = writeBlob(file, etag, size, blob);
    }
    ::close(lock);
    return error;
  }

  // Fetches into BLOB.incomplete, continuing what an earlier run left, and renames it once size
  // and digest agree. The caller must hold the blob's lock, since the partial name is shared by
  // all downloads of that ETag.
  std::string writeBlob(const std::string& file, const std::string& etag, long long size, const std::string& blob) {
    const std::string partial = blob + ".incomplete";
    long long have = std::max(0LL, fileSize(partial));
    if (have > size) {  // not this file's beginning
      ::unlink(partial.c_str());
      have = 0;
    }
    // In append mode writes land at the file's end: after the kept part on a resume, at byte 0
    // after a truncation.
    std::FILE* out = std::fopen(partial.c_str(), "ab");
    if (!out) return "the model cache cannot be written (" + std::string(std::strerror(errno)) + ")";
    progress_.started(file, size);
    Sink sink{out, have, size, progress_, false, false, 0, 0, nullptr};
    CURLcode code = CURLE_OK;
    char error[CURL_ERROR_SIZE] = {};
    // With 300 of 1000 bytes present, the first attempt asks for byte 300 onwards. The second runs
    // only if the server cannot do that. When the partial file is already full, no request is made
    // and the checks below decide.
    for (int attempt = 0; attempt < 2 && sink.done < size; ++attempt) {
      Curl curl;
      curl.common(s_, url(file));
      sink.handle = curl.handle;
      sink.status = 0;
      // Replaces the buffer set in common, which dies with curl at the end of each pass; the
      // message is needed after the loop.
      curl_easy_setopt(curl.handle, CURLOPT_ERRORBUFFER, error);
      curl_easy_setopt(curl.handle, CURLOPT_FOLLOWLOCATION, 1L);
      curl_easy_setopt(curl.handle, CURLOPT_MAXREDIRS, 5L);
      curl_easy_setopt(curl.handle, CURLOPT_RESUME_FROM_LARGE, static_cast<curl_off_t>(sink.done));
      // A stalled transfer ends; a slow one goes on.
      curl_easy_setopt(curl.handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
      curl_easy_setopt(curl.handle, CURLOPT_LOW_SPEED_TIME, s_.stallSeconds);
      curl_easy_setopt(curl.handle, CURLOPT_WRITEFUNCTION, onData);
      curl_easy_setopt(curl.handle, CURLOPT_WRITEDATA, &sink);
      code = curl_easy_perform(curl.handle);
      // A response without a body never calls onData, so its status is still unread.
      if (sink.status == 0) curl_easy_getinfo(curl.handle, CURLINFO_RESPONSE_CODE, &sink.status);
      if (code != CURLE_RANGE_ERROR || sink.done == 0) break;
      // A server that cannot resume: the file once more from its first byte.
      if (::ftruncate(::fileno(out), 0) != 0 || std::fseek(out, 0, SEEK_SET) != 0) break;
      sink.done = 0;
    }
    // Closing can fail too, when the last bytes cannot be written.
    const bool closed = std::fclose(out) == 0;
    // Tested before code, because a failed write also reaches libcurl as an error and would
    // otherwise be reported as an unreachable hub.
    if (sink.failedWrite || !closed) {
      const int why = sink.writeErrno ? sink.writeErrno : errno;
      if (why == ENOSPC) return "there is no room left on the disk for " + file + " (" + sizeText(size) + "): the part fetched is kept, to be resumed";
      return "the model cache cannot be written (" + std::string(std::strerror(why)) + "): the part fetched is kept, to be resumed";
    }
    if (code != CURLE_OK) return unreachable(std::string(error[0] ? error : curl_easy_strerror(code)) + " while fetching " + file + " (the part fetched is kept, to be resumed)");
    // With have equal to size nothing was requested and the status is still 0, hence the first
    // condition. 416, a range the server cannot serve, is left to the size check.
    if (have < size && sink.status != 200 && sink.status != 206 && sink.status != 416) {
      return unreachable("the answer to " + file + " was " + std::to_string(sink.status));
    }
    const long long got = fileSize(partial);
    // Size comes before the digest: a short file would fail the digest as well and be deleted,
    // though it can still be resumed. One that is too long cannot be, so it goes.
    if (got != size) {
      if (got > size) ::unlink(partial.c_str());
      return "the model hub sent " + sizeText(got) + " of " + file + " where it announced " + sizeText(size) +
             (got > size ? "; the file is dropped, try again" : "; the part fetched is kept, to be resumed");
    }
    // Other ETags are no digest of this kind, so there is nothing to compare them with.
    if (isSha256(etag) && sha256Of(partial) != etag) {
      ::unlink(partial.c_str());
      return "the model hub sent a " + file + " whose SHA-256 is not its ETag's: the file is dropped; the model is not downloaded";
    }
    if (std::rename(partial.c_str(), blob.c_str()) != 0) return "the model cache cannot be written (" + std::string(std::strerror(errno)) + ")";
    progress_.finished(file, size, "fetched");
    return "";
  }

  std::string repo_;
  const HubSettings& s_;
  DownloadProgress& progress_;
  std::string folder_, lockDir_, commit_;
};

// Keeps one line up to date: each redraw returns to the line's start and erases it, and only
// finished ends it with a newline. The clock gives seconds.
class TerminalProgress final : public DownloadProgress {
 public:
  TerminalProgress(std::FILE* out, std::function<double()> clock) : out_(out), clock_(std::move(clock)) {}
  void started(const std::string& file, long long total) override {
    file_ = file;
    start_ = clock_();
    from_ = -1;
    drawn_ = -1;
    advanced(0, total);
  }
  void advanced(long long done, long long total) override {
    const double now = clock_();
    if (from_ < 0) from_ = done;  // a resumed file's rate counts from where it resumed
    // The final call is drawn whatever the interval, so the line does not stop short of the total.
    if (done != total && now - drawn_ < 0.2) return;  // five redraws a second at most
    drawn_ = now;
    const double rate = now > start_ ? static_cast<double>(done - from_) / (now - start_) : 0;
    std::string left = "";
    if (rate > 0 && done < total) {
      // 150 MB left at 2 MB/s is 75 seconds, shown as "1:15 left"; past an hour the minutes go on
      // counting, as in 61:40.
      const long s = std::lround(static_cast<double>(total - done) / rate);
      char text[32];
      std::snprintf(text, sizeof text, ", %ld:%02ld left", s / 60, s % 60);
      left = text;
    }
    std::fprintf(out_, "\r\x1b[K%s  %s of %s, %s/s%s", file_.c_str(), sizeText(done).c_str(), sizeText(total).c_str(),
                 sizeText(static_cast<long long>(rate)).c_str(), left.c_str());
    std::fflush(out_);
  }
  void finished(const std::string& file, long long size, const std::string& how) override {
    // A size of 0, as for a file the repository lacks, is left out of the line.
    std::fprintf(out_, "\r\x1b[K%s: %s%s\n", file.c_str(), size ? (sizeText(size) + ", ").c_str() : "", how.c_str());
    std::fflush(out_);
  }

 private:
  std::FILE* out_;
  std::function<double()> clock_;
  std::string file_;
  double start_ = 0, drawn_ = -1;
  long long from_ = -1;
};

// For output that is not a terminal: one plain line per finished file, without control characters
// or intermediate states.
class LineProgress final : public DownloadProgress {
 public:
  explicit LineProgress(std::FILE* out) : out_(out) {}
  void started(const std::string&, long long) override {}
  void advanced(long long, long long) override {}
  void finished(const std::string& file, long long size, const std::string& how) override {
    std::fprintf(out_, "%s: %s%s\n", file.c_str(), size ? (sizeText(size) + ", ").c_str() : "", how.c_str());
    std::fflush(out_);
  }

 private:
  std::FILE* out_;
};

}  // namespace

// An empty variable counts as unset throughout. HF_TOKEN wins over a token file, and only the
// first path that applies is tried: if HF_TOKEN_PATH names an unreadable file, the other places
// are not searched.
HubSettings hubSettings(const Environment& env) {
  HubSettings s;
  if (nonEmpty(env("HF_ENDPOINT"))) s.endpoint = env("HF_ENDPOINT");
  while (!s.endpoint.empty() && s.endpoint.back() == '/') s.endpoint.pop_back();
  if (nonEmpty(env("HF_TOKEN"))) {
    s.token = env("HF_TOKEN");
  } else {
    std::string path;
    if (nonEmpty(env("HF_TOKEN_PATH"))) path = env("HF_TOKEN_PATH");
    else if (nonEmpty(env("HF_HOME"))) path = std::string(env("HF_HOME")) + "/token";
    else if (nonEmpty(env("XDG_CACHE_HOME"))) path = std::string(env("XDG_CACHE_HOME")) + "/huggingface/token";
    else if (nonEmpty(env("HOME"))) path = std::string(env("HOME")) + "/.cache/huggingface/token";
    if (!path.empty()) s.token = readToken(path);
  }
  const std::string offline = lower(nonEmpty(env("HF_HUB_OFFLINE")) ? env("HF_HUB_OFFLINE") : "");
  s.offline = offline == "1" || offline == "true" || offline == "yes" || offline == "on";
  s.headSeconds = seconds(env("HF_HUB_ETAG_TIMEOUT"), 10);
  // Limits how long a transfer may stall, not how long it may take.
  s.stallSeconds = seconds(env("HF_HUB_DOWNLOAD_TIMEOUT"), 10);
  s.cacheRoot = asr::hubCacheRoot(env);
  return s;
}

std::unique_ptr<DownloadProgress> progressFor(std::FILE* out, bool terminal, std::function<double()> clock) {
  if (!clock) {
    // A steady clock, so that a change of the system's time does not distort the rate.
    clock = [] { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); };
  }
  if (terminal) return std::make_unique<TerminalProgress>(out, std::move(clock));
  return std::make_unique<LineProgress>(out);
}

std::string downloadModel(const std::string& repository, const HubSettings& settings, DownloadProgress& progress) {
  // Initialised once per process, on the first call; the result is kept, so a failure to start is
  // not retried.
  static const bool ready = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!ready) return unreachable("libcurl cannot start");
  return Download(repository, settings, progress).run();
}

}  // namespace dictate
