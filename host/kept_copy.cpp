#include "kept_copy.h"

#include "common/decimal.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace dictate {

// Each form as four lines (target, type, format, length) and its bytes.
std::string encodeKept(const std::vector<KeptForm>& forms) {
  std::string out;
  for (const KeptForm& form : forms)
    out += form.target + "\n" + form.type + "\n" + std::to_string(form.format) + "\n" + std::to_string(form.bytes.size()) + "\n" +
           form.bytes;
  return out;
}

namespace {

std::optional<std::string_view> line(std::string_view& bytes) {
  const auto end = bytes.find('\n');
  if (end == std::string_view::npos) return std::nullopt;
  const std::string_view text = bytes.substr(0, end);
  bytes.remove_prefix(end + 1);
  return text;
}

}  // namespace

std::optional<std::vector<KeptForm>> decodeKept(std::string_view bytes) {
  std::vector<KeptForm> forms;
  while (!bytes.empty()) {
    const auto target = line(bytes), type = line(bytes), format = line(bytes), length = line(bytes);
    if (!length) return std::nullopt;
    const auto bits = common::parseSignedDecimal<int>(*format);
    const auto size = common::parseSignedDecimal<std::int64_t>(*length);
    if (target->empty() || !bits || (*bits != 8 && *bits != 16 && *bits != 32) || !size || *size < 0 ||
        static_cast<std::uint64_t>(*size) > bytes.size())
      return std::nullopt;
    const auto count = static_cast<std::size_t>(*size);
    forms.push_back({std::string(*target), std::string(*type), *bits, std::string(bytes.substr(0, count))});
    bytes.remove_prefix(count);
  }
  return forms;
}

// Detached twice (a new session, and a parent that ends at once), so that
// it outlives dictate and is nobody's child to wait for. The copy goes over
// a socket, so that a keeper that fails to start is an error to see, not a
// SIGPIPE.
bool startKeeper(const std::string& program, const std::vector<std::string>& args, const std::vector<KeptForm>& forms) {
  int pair[2];
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return false;
  std::vector<std::string> all = {program, "--keep-clipboard"};
  all.insert(all.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& arg : all) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const pid_t child = ::fork();
  if (child < 0) {
    ::close(pair[0]);
    ::close(pair[1]);
    return false;
  }
  if (child == 0) {
    // Only async-signal-safe calls between fork and exec.
    ::setsid();
    if (::fork() != 0) ::_exit(0);
    const int null = ::open("/dev/null", O_RDWR | O_CLOEXEC);
    ::dup2(pair[1], 0);
    if (null >= 0) {
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    sigset_t none;
    sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    ::execv(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pair[1]);
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  const std::string bytes = encodeKept(forms);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t n = ::send(pair[0], bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    sent += static_cast<std::size_t>(n);
  }
  ::close(pair[0]);
  return sent == bytes.size();
}

}  // namespace dictate
