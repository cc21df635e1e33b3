// dictate --download-model against an HTTP server of the test's own on
// loopback, standing for the model hub and its storage host (the same
// server as "localhost", which to libcurl is another host): the cache's
// layout as Python's tools write it and read it, resuming, the checks on
// what arrives, the hub's refusals, a lock another download holds, offline
// mode, a cache that cannot be written, and the token kept to the hub.

#include "model_download.h"

#include "asr/model_cache.h"
#include "asr/whisper_files.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <arpa/inet.h>
#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <netinet/in.h>
#include <sstream>
#include <sched.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// What the server keeps of a request: the first line's method and path, and the headers. A body is
// not kept, and a header sent twice keeps its last value.
struct Request {
  std::string method, path;
  std::map<std::string, std::string> headers;  // names in lower case
};

struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::size_t cutAfter = std::string::npos;  // close the connection after this many bytes of the body
  long long length = -1;                     // Content-Length, when not the body's
};

// A response with no body, for refusals. The status alone is enough where the hub gives no further
// reason in a header.
Response answer(int status, std::vector<std::pair<std::string, std::string>> headers = {}) {
  Response r;
  r.status = status;
  r.headers = std::move(headers);
  return r;
}

// A missing header and an empty one both give "", so comparing with "" is how the tests say that
// no token or no range was sent. The name must be given in lower case, as the parser stores it.
std::string header(const Request& r, const std::string& name) {
  const auto found = r.headers.find(name);
  return found == r.headers.end() ? "" : found->second;
}

// One connection at a time, each closed after its answer.
class LoopbackHttp {
 public:
  using Handler = std::function<Response(const Request&)>;
  // The port is left at 0, so the system picks a free one and getsockname reads it back for url().
  // The socket listens before the constructor returns, so a client may connect at once, even if
  // the thread has not yet reached accept4.
  explicit LoopbackHttp(Handler handler) : handler_(std::move(handler)) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener_, 16);
    socklen_t size = sizeof address;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size);
    port_ = ntohs(address.sin_port);
    // Started in the body and not in the initialiser list: thread_ is declared before the mutex,
    // the condition variable and the request list that serve() uses, and here they are all
    // constructed.
    thread_ = std::thread([this] { serve(); });
  }
  // The flag goes up first, then shutdown makes a blocked accept4 fail, and the loop finds the
  // flag set and ends. The join waits for an answer still being sent, so the handler is not
  // running once the destructor is done.
  ~LoopbackHttp() {
    stopping_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    thread_.join();
  }
  // The host changes only the name the client sees, the port stays the same. A request made by the
  // name "localhost" carries it in its Host header, which is how a test tells storage from hub.
  std::string url(const char* host = "127.0.0.1") const { return std::string("http://") + host + ":" + std::to_string(port_); }
  // Returns a copy made under the lock, so a test can walk through it while the serving thread
  // goes on adding requests.
  std::vector<Request> requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }
  // Changes what the handler answers, between requests.
  void change(const std::function<void()>& what) {
    // The lock is the one the handler runs under and it is not recursive: `what` must not call
    // requests(), waitFor() or change() itself.
    std::lock_guard lock(mutex_);
    what();
  }
  // Waits until a request matching `what` has come (a limit for a downloader that went wrong only).
  bool waitFor(const std::function<bool(const Request&)>& what) {
    std::unique_lock lock(mutex_);
    // The predicate looks through all requests since the server started, so one that came before
    // this call counts too. False means that 30 seconds passed without a match.
    return arrived_.wait_for(lock, std::chrono::seconds(30), [&] {
      return std::any_of(requests_.begin(), requests_.end(), what);
    });
  }

 private:
  void serve() {
    while (!stopping_) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) continue;
      answer(client);
      ::close(client);
    }
  }
  // Reads one request head, records it, lets the handler decide and sends the result. Inside this
  // class the name hides the free function answer(status, headers).
  void answer(int client) {
    std::string text;
    char buffer[4096];
    // The head may come in several pieces. The whole text is searched each time, so an empty line
    // split between two reads is still found.
    while (text.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::read(client, buffer, sizeof buffer);
      // A client that leaves before its head is complete is neither recorded nor answered.
      if (n <= 0) return;
      text.append(buffer, static_cast<std::size_t>(n));
    }
    Request request;
    std::istringstream lines(text.substr(0, text.find("\r\n\r\n")));
    std::string line;
    std::getline(lines, line);
    std::istringstream first(line);
    first >> request.method >> request.path;
    while (std::getline(lines, line)) {
      const auto colon = line.find(':');
      if (colon == std::string::npos) continue;
      std::string name = line.substr(0, colon);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      std::string value = line.substr(colon + 1);
      value.erase(0, value.find_first_not_of(' '));
      // getline leaves the '\r' of each line end in place, except on the last header, whose line
      // end was cut off with the empty line. Hence the test before the pop.
      if (!value.empty() && value.back() == '\r') value.pop_back();
      request.headers[name] = value;
    }
    Response r;
    {
      // The handler under the lock the test changes it under: the socket
      // that orders the two is nothing a race detector sees.
      std::lock_guard lock(mutex_);
      // Recorded before the handler runs and before anything is sent: a client that has its answer
      // is sure to have its request in the list.
      requests_.push_back(request);
      r = handler_(request);
    }
    // Wakes waitFor() before the answer is sent, so a test may go on while the downloader still
    // waits for that answer.
    arrived_.notify_all();
    std::string out = "HTTP/1.1 " + std::to_string(r.status) + " X\r\nConnection: close\r\n";
    for (const auto& [name, value] : r.headers) out += name + ": " + value + "\r\n";
    // The length announced is the body's full size even for HEAD, which gets no body, and for a
    // cut answer: with length 300000 and cutAfter 100000 the client sees the connection end 200000
    // bytes early.
    out += "Content-Length: " + std::to_string(r.length >= 0 ? r.length : static_cast<long long>(r.body.size())) + "\r\n\r\n";
    if (request.method != "HEAD") out += r.body.substr(0, r.cutAfter);
    for (std::size_t at = 0; at < out.size();) {
      // send may take only part of the bytes, hence the loop. A downloader may hang up in the
      // middle of a body; MSG_NOSIGNAL turns that into an error that ends the loop, where SIGPIPE
      // would end the whole test program.
      const ssize_t n = ::send(client, out.data() + at, out.size() - at, MSG_NOSIGNAL);
      if (n <= 0) break;
      at += static_cast<std::size_t>(n);
    }
  }

  Handler handler_;
  int listener_ = -1;
  int port_ = 0;
  // Atomic because the destructor sets it and the serving thread reads it, neither of them under
  // mutex_.
  std::atomic<bool> stopping_{false};
  std::thread thread_;
  // Guards requests_ and also whatever the handler reads, which the tests alter through change().
  std::mutex mutex_;
  std::condition_variable arrived_;
  std::vector<Request> requests_;
};

// The digest as 64 lower-case hex digits, the form used in the ETags and the blob names. `two` has
// room for two digits and the closing zero that snprintf writes.
std::string sha256(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  std::string hex;
  char two[3];
  for (unsigned n = 0; n < length; ++n) {
    std::snprintf(two, sizeof two, "%02x", digest[n]);
    hex += two;
  }
  return hex;
}

// Follows symbolic links, so reading a file in snapshots/ gives the bytes of its blob. A file that
// cannot be opened gives "", so a comparison with non-empty content also proves that it exists.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

// In the cache's folder name the slash becomes two dashes: models--openai--whisper-toy.
const std::string repo = "openai/whisper-toy";
const std::string commit = "0123456789abcdef0123456789abcdef01234567";

// A repository of the three files the recogniser needs and a vocabulary;
// the weights on "storage" (another host), the small files from the hub.
struct Hub {
  // The weights' size matters to the tests: 300000 bytes is more than the 100000 after which a
  // transfer is cut and more than the 204800 the small disk holds. There is no tokenizer.json,
  // which gives the tests a file the repository lacks.
  std::map<std::string, std::string> files = {
      {"config.json", "{\"d_model\": 64}"},
      {"generation_config.json", "{}"},
      {"model.safetensors", std::string(300000, 'w')},
      {"vocab.json", "{\"a\": 0}"},
  };
  // Has the last word on each answer: it gets the request and the normal response and returns what
  // is sent. It runs on the serving thread under the server's lock, so replace it through
  // LoopbackHttp::change().
  std::function<Response(const Request&, Response)> change = [](const Request&, Response r) { return r; };
  std::string storage;  // the storage host's URL

  Response operator()(const Request& request) {
    Response r;
    const std::string prefix = "/" + repo + "/resolve/main/";
    if (request.path.rfind("/storage/", 0) == 0) {
      r.body = files.at(request.path.substr(9));
      if (const auto range = request.headers.find("range"); range != request.headers.end()) {
        // "bytes=100000-" without its first six characters is "100000-", and stoul stops at the
        // dash. For the weights the answer is then "bytes 100000-299999/300000" with a body of
        // 200000 bytes.
        const std::size_t from = std::stoul(range->second.substr(6)), size = r.body.size();
        r.status = 206;
        r.headers = {{"Content-Range", "bytes " + std::to_string(from) + "-" + std::to_string(size - 1) + "/" + std::to_string(size)}};
        r.body = r.body.substr(from);
      }
      return change(request, r);
    }
    if (request.path.rfind(prefix, 0) != 0) return change(request, answer(404));
    const std::string file = request.path.substr(prefix.size());
    const auto found = files.find(file);
    if (found == files.end()) {
      r.status = 404;
      // This code tells a file missing from the repository apart from a missing repository, which
      // has the same status 404 but the code RepoNotFound.
      r.headers = {{"X-Error-Code", "EntryNotFound"}};
      return change(request, r);
    }
    r.headers = {{"X-Repo-Commit", commit}};
    if (file == "model.safetensors") {  // large: on the storage host, named by its SHA-256
      r.status = 302;
      // Storage goes by another host name than the endpoint, so following this redirect is a
      // change of host, on which the token must be left behind.
      r.headers.push_back({"Location", storage + "/storage/" + file});
      r.headers.push_back({"X-Linked-Etag", "\"" + sha256(found->second) + "\""});
      // The redirect itself has an empty body and Content-Length 0, so the weights' real size can
      // only come from this header.
      r.headers.push_back({"X-Linked-Size", std::to_string(found->second.size())});
      return change(request, r);
    }
    // A weak ETag: the W/ and the quotes are not part of the name. It has 40 digits, not the 64 of
    // a SHA-256, so it cannot be compared with the digest of the content.
    r.headers.push_back({"ETag", "W/\"" + sha256(found->second).substr(0, 40) + "\""});
    r.body = found->second;
    return change(request, r);
  }
};

// Keeps only how each file ended, in order, as in "config.json: fetched".
struct Recorded final : dictate::DownloadProgress {
  std::vector<std::string> lines;
  void started(const std::string&, long long) override {}
  void advanced(long long, long long) override {}
  void finished(const std::string& file, long long, const std::string& how) override { lines.push_back(file + ": " + how); }
};

// Gives each test its own temporary folder, hub and server, so nothing carries over between tests.
struct Download : ::testing::Test {
  fs::path root;
  Hub hub;
  // Declared after hub, so destroyed before it: the serving thread, whose handler calls hub, has
  // been joined by the time hub goes.
  std::unique_ptr<LoopbackHttp> server;
  dictate::HubSettings settings;
  void SetUp() override {
    // mkdtemp writes the name it chose over the X's, so it needs a string of its own that can be
    // changed.
    std::string pattern = (fs::temp_directory_path() / "hub-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
    server = std::make_unique<LoopbackHttp>([this](const Request& r) { return hub(r); });
    // The port is known only once the server exists, so the storage URL is filled in afterwards,
    // under the lock because the serving thread reads it.
    server->change([&] { hub.storage = server->url("localhost"); });
    settings.endpoint = server->url();
    settings.cacheRoot = (root / "hub").string();
    settings.stallSeconds = 5;
  }
  void TearDown() override { fs::remove_all(root); }
  fs::path folder() const { return root / "hub" / "models--openai--whisper-toy"; }
  // Returns "" on success and otherwise the sentence that tells the user what went wrong.
  std::string download(Recorded* progress = nullptr) {
    Recorded none;
    return dictate::downloadModel(repo, settings, progress ? *progress : none);
  }
  // Nothing of the model is in snapshots/ or refs/.
  void expectNoModel() {
    EXPECT_FALSE(fs::exists(folder() / "refs" / "main"));
    // Asks the helper's own lookup too: "" means that it would find no model to load.
    EXPECT_EQ(asr::modelDirectory(repo, settings.cacheRoot), "");
  }
};

TEST_F(Download, TheCacheLayoutOfPythonsToolsAndEveryFileChecked) {
  settings.token = "secret";
  Recorded progress;
  ASSERT_EQ(download(&progress), "");
  // The link is relative: from snapshots/<commit>/ two steps up is the model's folder, so the link
  // still holds if the cache is moved.
  EXPECT_EQ(fs::read_symlink(folder() / "snapshots" / commit / "model.safetensors"),
            "../../blobs/" + sha256(hub.files["model.safetensors"]));
  EXPECT_EQ(readFile(folder() / "refs" / "main"), commit);
  for (const auto& [file, bytes] : hub.files) EXPECT_EQ(readFile(folder() / "snapshots" / commit / file), bytes) << file;
  EXPECT_TRUE(fs::exists(folder() / ".no_exist" / commit / "tokenizer.json")) << "a file the repository lacks is recorded";
  EXPECT_TRUE(fs::exists(root / "hub" / ".locks" / "models--openai--whisper-toy"));
  EXPECT_FALSE(fs::exists(folder() / "snapshots" / commit / "pytorch_model.bin"));
  EXPECT_EQ(asr::modelDirectory(repo, settings.cacheRoot), (folder() / "snapshots" / commit).string());
  EXPECT_EQ(progress.lines.front(), "config.json: fetched");
  // The token went to the hub, never to the storage host the weights came from.
  std::size_t before = 0;
  for (const Request& r : server->requests()) {
    ++before;
    // The Host header is "localhost:" and the port for storage, and the numeric address for the
    // hub.
    const bool storage = header(r, "host").rfind("localhost", 0) == 0;
    EXPECT_EQ(header(r, "authorization"), storage ? "" : "Bearer secret") << r.method << " " << header(r, "host") << r.path;
  }
  // Again: every blob is there, nothing is fetched, only asked about.
  Recorded again;
  ASSERT_EQ(download(&again), "");
  EXPECT_EQ(again.lines.front(), "config.json: already in the cache");
  const auto requests = server->requests();
  // Starts at the first request of the second download. HEAD alone shows that no content was asked
  // for again.
  for (std::size_t n = before; n < requests.size(); ++n) EXPECT_EQ(requests[n].method, "HEAD") << requests[n].path;
}

TEST_F(Download, ACutTransferResumesWhereItStopped) {
  const std::string& weights = hub.files["model.safetensors"];
  bool cut = true;
  server->change([&] {
    hub.change = [&](const Request& r, Response response) {
      if (r.path == "/storage/model.safetensors" && cut) {
        // The full length is still announced, or the client would take the 100000 bytes for the
        // whole file.
        response.cutAfter = 100000;
        response.length = static_cast<long long>(weights.size());
      }
      return response;
    };
  });
  const std::string problem = download();
  EXPECT_NE(problem.find("the part fetched is kept, to be resumed"), std::string::npos) << problem;
  // The part is named by the hash of the whole file, so a later run goes on with it only for the
  // same content.
  const fs::path partial = folder() / "blobs" / (sha256(weights) + ".incomplete");
  EXPECT_EQ(fs::file_size(partial), 100000u);
  expectNoModel();
  server->change([&] { cut = false; });
  ASSERT_EQ(download(), "");
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_EQ(readFile(folder() / "snapshots" / commit / "model.safetensors"), weights);
  const auto requests = server->requests();
  // The second GET of the weights asked for the rest only.
  std::vector<std::string> ranges;
  for (const Request& r : requests)
    if (r.path == "/storage/model.safetensors") ranges.push_back(header(r, "range"));
  // The first GET had no Range header, shown as "". The second starts at byte 100000, the first
  // one missing from a part that holds bytes 0 to 99999.
  EXPECT_EQ(ranges, (std::vector<std::string>{"", "bytes=100000-"}));
}

TEST_F(Download, WhatTheHubRefusesOrGetsWrongIsNamedAndNothingHalfWritten) {
  struct Case {
    const char* what;
    std::function<Response(const Request&, Response)> change;
    const char* problem;
  };
  // Limits a change to the storage host's answer for the weights; the hub's answers stay correct.
  const auto onWeights = [](std::function<void(Response&)> f) {
    return [f](const Request& r, Response response) {
      if (r.path == "/storage/model.safetensors") f(response);
      return response;
    };
  };
  const std::vector<Case> cases = {
      {"no such repository", [](const Request&, Response) { return answer(404, {{"X-Error-Code", "RepoNotFound"}}); },
       "there is no model openai/whisper-toy on the model hub"},
      {"a token needed", [](const Request&, Response) { return answer(401); }, "it may need a token (put one in HF_TOKEN"},
      {"refused", [](const Request&, Response) { return answer(403); }, "the model hub refuses openai/whisper-toy (403)"},
      {"more bytes than announced", onWeights([](Response& r) { r.body += "extra"; }), "where it announced"},
      {"a wrong hash", onWeights([](Response& r) { r.body[7] = 'x'; }), "whose SHA-256 is not its ETag's"},
      {"an ETag that is no file name",
       [](const Request& r, Response response) {
         // Also matches generation_config.json. The value is added after the good ETag, and as a
         // blob's file name it would lead out of blobs/.
         if (r.method == "HEAD" && r.path.find("config.json") != std::string::npos) response.headers.push_back({"ETag", "\"../../x\""});
         return response;
       },
       "names no commit, ETag or size"},
      {"no weights in the repository",
       [](const Request& r, Response response) {
         return r.path.find("model.safetensors") != std::string::npos ? answer(404, {{"X-Error-Code", "EntryNotFound"}}) : response;
       },
       "has no model.safetensors"},
  };
  for (const Case& c : cases) {
    // Each case starts with no cache, or blobs fetched in an earlier case would be used and the
    // answers under test never asked for.
    fs::remove_all(root / "hub");
    server->change([&] { hub.change = c.change; });
    const std::string problem = download();
    EXPECT_NE(problem.find(c.problem), std::string::npos) << c.what << ": \"" << problem << "\"";
    expectNoModel();
    // The iterator throws if the folder does not exist, so this also requires that even a refused
    // download has made the cache's root.
    for (const auto& entry : fs::recursive_directory_iterator(root / "hub"))
      EXPECT_EQ(entry.path().string().find(".incomplete"), std::string::npos) << c.what << ": a bad file is not kept";
  }
}

TEST_F(Download, NoRequestOfflineAndACacheThatCannotBeWritten) {
  settings.offline = true;
  EXPECT_EQ(download(), "cannot reach the model hub: HF_HUB_OFFLINE is set; the model is not downloaded");
  settings.offline = false;
  std::ofstream(root / "file");
  settings.cacheRoot = (root / "file" / "hub").string();  // under a file: no directory can be made there, even by root
  EXPECT_NE(download().find("cannot be written"), std::string::npos);
  settings.endpoint = "http://127.0.0.1:9";  // nothing listens on the discard port here
  settings.cacheRoot = (root / "hub").string();
  EXPECT_NE(download().find("cannot reach the model hub: "), std::string::npos);
  // Holds for the third download as well, since that one was sent to another port.
  EXPECT_TRUE(server->requests().empty()) << "offline, and a cache that cannot be written, ask nothing of the hub";
}

// A disk that fills up while the weights come: the sentence says so, the
// part fetched stays to be resumed, and nothing is in snapshots/. The disk is
// a 200 KiB tmpfs in a mount namespace of this thread's own (root only:
// skipped elsewhere).
TEST_F(Download, AFullDiskIsNamedAndThePartKept) {
  const fs::path small = root / "small";
  fs::create_directories(small);
  // The order counts: first a namespace of this thread's own, then every mount made private so
  // that the next one does not spread to the rest of the system, then the tmpfs. The download must
  // run on this same thread to see the small disk.
  if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=200k") != 0)
    GTEST_SKIP() << "no mount namespace and tmpfs here (root only)";
  settings.cacheRoot = (small / "hub").string();
  const std::string problem = download();
  EXPECT_NE(problem.find("there is no room left on the disk for model.safetensors"), std::string::npos) << problem;
  const fs::path repository = small / "hub" / "models--openai--whisper-toy";
  // The 300000 bytes cannot fit in 204800, so the write fails partway and what had arrived is left
  // under the .incomplete name.
  EXPECT_TRUE(fs::exists(repository / "blobs" / (sha256(hub.files["model.safetensors"]) + ".incomplete")));
  EXPECT_FALSE(fs::exists(repository / "refs" / "main"));
  EXPECT_FALSE(fs::exists(repository / "snapshots" / commit / "model.safetensors"));
  ::umount(small.c_str());
}

// Another download holds a blob's lock: this one waits for it, then uses
// what it wrote instead of fetching it again.
TEST_F(Download, AnotherDownloadsLockIsWaitedForAndItsResultUsed) {
  const std::string& weights = hub.files["model.safetensors"];
  const fs::path locks = root / "hub" / ".locks" / "models--openai--whisper-toy";
  fs::create_directories(locks);
  fs::create_directories(folder() / "blobs");
  // flock belongs to the open file, not to the process, so the downloader's own open of this file
  // is kept out although it is a thread of the same program.
  const int lock = ::open((locks / (sha256(weights) + ".lock")).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  // Not "", so the check after the join passes only if download() has returned success.
  std::string problem = "not finished";
  std::thread downloader([&] { problem = download(); });
  // It has asked where the weights are and now waits on the lock.
  ASSERT_TRUE(server->waitFor([](const Request& r) { return r.method == "HEAD" && r.path.find("model.safetensors") != std::string::npos; }));
  // The temporary stream is closed at the end of this statement, so the blob is complete before
  // the lock is released. The downloader finds it whole whether it was already waiting or comes to
  // the lock later.
  std::ofstream(folder() / "blobs" / sha256(weights), std::ios::binary) << weights;
  ::flock(lock, LOCK_UN);
  ::close(lock);
  downloader.join();
  EXPECT_EQ(problem, "");
  for (const Request& r : server->requests()) EXPECT_NE(r.path, "/storage/model.safetensors") << "fetched again";
  EXPECT_EQ(readFile(folder() / "snapshots" / commit / "model.safetensors"), weights);
}

TEST(DownloadSettings, FromTheVariablesPythonsToolsRead) {
  const std::string dir = ::testing::TempDir() + "/token-home";
  fs::create_directories(dir);
  // The line end is there on purpose: the token expected below is "from-file" without it.
  std::ofstream(dir + "/token") << "from-file\n";
  struct Case {
    std::map<std::string, std::string> env;
    std::string endpoint, token;
    bool offline;
  };
  // The second case also shows that the slash at the end of the endpoint is dropped, the third
  // that HF_HUB_OFFLINE set to "0" does not mean offline and that the token is read from the file
  // in HF_HOME when HF_TOKEN is not set.
  const std::vector<Case> cases = {
      {{}, "https://huggingface.co", "", false},
      {{{"HF_ENDPOINT", "http://mirror.test/"}, {"HF_TOKEN", "t"}, {"HF_HUB_OFFLINE", "1"}}, "http://mirror.test", "t", true},
      {{{"HF_HOME", dir}, {"HF_HUB_OFFLINE", "0"}}, "https://huggingface.co", "from-file", false},
  };
  for (const Case& c : cases) {
    // The lookup is passed in, so the test need not touch the real environment. Like getenv it
    // gives nullptr for a variable that is not set; the pointers stay valid because c outlives the
    // call.
    const dictate::HubSettings s = dictate::hubSettings([&](const char* name) -> const char* {
      const auto found = c.env.find(name);
      return found == c.env.end() ? nullptr : found->second.c_str();
    });
    EXPECT_EQ(s.endpoint, c.endpoint);
    EXPECT_EQ(s.token, c.token);
    EXPECT_EQ(s.offline, c.offline);
  }
}

TEST(DownloadProgress, ALineRedrawnOnATerminalALinePerFileElsewhere) {
  char* text = nullptr;
  std::size_t size = 0;
  // The clock the progress reads, captured by reference, so the test moves time by assigning to
  // it.
  double now = 0;
  {
    std::FILE* out = ::open_memstream(&text, &size);
    auto progress = dictate::progressFor(out, true, [&] { return now; });
    progress->started("model.safetensors", 150'000'000);
    // Two seconds for 50 MB is 25 MB/s, and the 100 MB left take 4 more seconds: "0:04 left". At
    // the start no time has passed, so the rate is 0 and no time left is shown.
    now = 2;
    progress->advanced(50'000'000, 150'000'000);
    progress->finished("model.safetensors", 150'000'000, "fetched");
    std::fclose(out);
  }
  // Each update goes back to the start of the line and erases it; only the finished line ends with
  // a line break. text and size are valid because fclose has brought them up to date, and text is
  // the test's to free.
  EXPECT_EQ(std::string(text, size),
            "\r\x1b[Kmodel.safetensors  0 B of 150.0 MB, 0 B/s"
            "\r\x1b[Kmodel.safetensors  50.0 MB of 150.0 MB, 25.0 MB/s, 0:04 left"
            "\r\x1b[Kmodel.safetensors: 150.0 MB, fetched\n");
  std::free(text);
  {
    std::FILE* out = ::open_memstream(&text, &size);
    auto progress = dictate::progressFor(out, false);
    progress->started("config.json", 1900);
    progress->advanced(1900, 1900);
    progress->finished("config.json", 1900, "fetched");
    progress->finished("tokenizer.json", 0, "not in the repository");
    std::fclose(out);
  }
  // Without a terminal, started and advanced write nothing, and each finished file gets one line.
  // Sizes are decimal: 1900 bytes are 1.9 kB.
  EXPECT_EQ(std::string(text, size), "config.json: 1.9 kB, fetched\ntokenizer.json: not in the repository\n");
  std::free(text);
}

// What dictate wrote, Python's huggingface_hub finds without the network.
TEST_F(Download, PythonsClientFindsWhatWasWritten) {
  const std::string python = HUB_PYTHON;
  if (::access(python.c_str(), X_OK) != 0) GTEST_SKIP() << "no huggingface_hub here (scripts/fetch-test-model.sh installs it)";
  ASSERT_EQ(download(), "");
  // Both the variable and local_files_only keep Python off the network, so the paths it prints can
  // only come from the cache. Its error output is joined in so that a failure shows the reason.
  const std::string command = "HF_HUB_OFFLINE=1 " + python + " -c \"import sys; from huggingface_hub import snapshot_download, hf_hub_download; "
                              "print(snapshot_download(sys.argv[1], cache_dir=sys.argv[2], local_files_only=True)); "
                              "print(hf_hub_download(sys.argv[1], 'model.safetensors', cache_dir=sys.argv[2], local_files_only=True))\" " +
                              repo + " " + settings.cacheRoot + " 2>&1";
  std::FILE* run = ::popen(command.c_str(), "r");
  std::string out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, run)) out += buffer;
  EXPECT_EQ(::pclose(run), 0) << out;
  const std::string snapshot = (folder() / "snapshots" / commit).string();
  EXPECT_EQ(out, snapshot + "\n" + snapshot + "/model.safetensors\n");
}

}  // namespace

namespace {

// One real download from the model hub (the machines' cache serves it), into
// a cache of the test's own, found by the helper's lookup and whole by its
// checks. Only in the default build, and skipped where the hub is out of reach.
TEST(RealHub, WhisperTinyIsDownloadedWholeAndFound) {
#ifndef REAL_HUB_TEST
  GTEST_SKIP() << "the sanitizer builds do not download models";
#else
  std::string pattern = (fs::temp_directory_path() / "real-hub-XXXXXX").string();
  const fs::path root = ::mkdtemp(pattern.data());
  // Takes the endpoint, token and offline setting from the real environment; only the cache is
  // replaced, so the user's own is left alone.
  dictate::HubSettings settings = dictate::hubSettings(std::getenv);
  settings.cacheRoot = (root / "hub").string();
  Recorded progress;
  const std::string problem = dictate::downloadModel("openai/whisper-tiny", settings, progress);
  // Offline mode gives a sentence with the same beginning, so it skips the test too. Any other
  // problem fails it below.
  if (problem.rfind("cannot reach the model hub", 0) == 0) {
    fs::remove_all(root);
    GTEST_SKIP() << problem;
  }
  EXPECT_EQ(problem, "");
  const std::string directory = asr::modelDirectory("openai/whisper-tiny", settings.cacheRoot);
  ASSERT_NE(directory, "");
  asr::WhisperFiles files;
  EXPECT_EQ(asr::openWhisperFiles(directory, files), "");
  EXPECT_EQ(files.config.vocabSize, 51865);
  fs::remove_all(root);
#endif
}

}  // namespace
