/*
 * Checks whether a server answers by resolving its host and trying a TCP connection to each
 * resolved address in turn, stopping at the first that connects. probe_server does this on the
 * caller's thread. check_reachability checks the address rules at once and runs probe_target on a
 * detached thread. The worker and the caller share one Completion through a shared_ptr: its atomic
 * flag lets only the first deliver through, and its destructor reports kCheckImpossible when
 * nothing was delivered. Every delivered result reaches `done` through the caller's Post function.
 */
#include "settings/reachability.h"

#include <fcntl.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <thread>

#include "settings/server_address.h"

namespace quindo {
namespace {

using Clock = std::chrono::steady_clock;
using Result = std::optional<std::string>;

struct Target {
  std::string host;
  std::uint16_t port = 443;
};

// Brackets are stripped because getaddrinfo wants the bare IPv6 form, so "[::1]" becomes "::1". An
// explicit port wins, then the scheme's default port, and 443 stays when url::default_port gives
// none.
Target target_of(const url::Url& address) {
  Target target;
  target.host = address.host_text();
  // An IPv6 literal is looked up bare.
  while (target.host.starts_with('[')) target.host.erase(0, 1);
  while (target.host.ends_with(']')) target.host.pop_back();
  if (address.port) {
    target.port = *address.port;
  } else if (auto port = url::default_port(address.scheme)) {
    target.port = *port;
  }
  return target;
}

struct AddressListDeleter {
  void operator()(addrinfo* list) const { freeaddrinfo(list); }
};

// Owns the descriptor so that every return path in connects closes it; copying is deleted so the
// descriptor cannot be closed twice.
struct Socket {
  int fd;
  explicit Socket(int f) : fd(f) {}
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;
  ~Socket() {
    if (fd >= 0) ::close(fd);
  }
};

// One non-blocking connection attempt, waiting at most `limit` for the handshake.
bool connects(const addrinfo& address, std::chrono::milliseconds limit) {
  Socket socket(::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC,
                         address.ai_protocol));
  if (socket.fd < 0) return false;
  // An immediate success counts at once. EINTR is treated like EINPROGRESS: the connection goes on
  // in the background and is awaited by poll.
  if (::connect(socket.fd, address.ai_addr, address.ai_addrlen) == 0) return true;
  if (errno != EINPROGRESS && errno != EINTR) return false;

  const auto deadline = Clock::now() + limit;
  for (;;) {
    // The time left is rounded up, so 0.4 ms left still polls for 1 ms instead of truncating to 0
    // and failing early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd waiting{socket.fd, POLLOUT, 0};
    const int ready = ::poll(&waiting, 1, static_cast<int>(left));
    // After a signal the wait restarts, with the time left recomputed from the fixed deadline.
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    int error = 0;
    socklen_t size = sizeof error;
    // Writability only means the handshake ended; SO_ERROR tells whether it succeeded or was
    // refused.
    return ::getsockopt(socket.fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0;
  }
}

// AI_NUMERICSERV because the port is always digits, so no service lookup is needed. Any resolution
// failure gives kHostNotFound. Addresses are tried in resolver order, each with its own full
// limit, so three addresses can take up to three times `limit`.
Result probe_target(const Target& target, std::chrono::milliseconds limit) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(target.port);
  if (::getaddrinfo(target.host.c_str(), port.c_str(), &hints, &found) != 0) {
    return std::string(kHostNotFound);
  }
  // Takes ownership right after a successful lookup, so freeaddrinfo runs on every return path.
  const std::unique_ptr<addrinfo, AddressListDeleter> list(found);
  for (const addrinfo* address = list.get(); address; address = address->ai_next) {
    if (connects(*address, limit)) return std::nullopt;
  }
  return std::string(kServerSilent);
}

// Delivers the one result of a check. When the last holder lets go without a result (a worker
// that died or never started), the caller still hears back.
class Completion {
 public:
  Completion(Post post, std::function<void(Result)> done)
      : post_(std::move(post)), done_(std::move(done)) {}
  Completion(const Completion&) = delete;
  Completion& operator=(const Completion&) = delete;
  // Runs when the last shared_ptr owner lets go; after an earlier deliver this call does nothing.
  ~Completion() { deliver(std::string(kCheckImpossible)); }

  void deliver(Result result) noexcept {
    // The first call to deliver wins; every later call, the destructor's included, returns at
    // once.
    if (delivered_.exchange(true)) return;
    try {
      // done_ is moved into the job, so the first delivery consumes it, and `done` runs on the
      // caller's loop rather than on the worker.
      post_([done = std::move(done_), result = std::move(result)]() { done(result); });
    } catch (...) {
      // Nothing can reach the caller without its event loop.
    }
  }

 private:
  Post post_;
  std::function<void(Result)> done_;
  std::atomic<bool> delivered_{false};
};

}  // namespace

std::optional<std::string> probe_server(std::string_view address_text,
                                        std::chrono::milliseconds per_address_limit) {
  const AddressCheck check = check_server_address(address_text);
  if (!check.ok()) return check.error;
  return probe_target(target_of(*check.address), per_address_limit);
}

void check_reachability(std::string text, Post post,
                        std::function<void(std::optional<std::string>)> done) {
  std::shared_ptr<Completion> completion;
  try {
    completion = std::make_shared<Completion>(std::move(post), std::move(done));
  } catch (...) {
    // Without a Completion there is nothing to call `done` through, so the function returns
    // without an answer.
    return;
  }
  try {
    // The rules are checked synchronously, so a refused text is answered without starting a
    // thread.
    const AddressCheck check = check_server_address(text);
    if (!check.ok()) {
      completion->deliver(check.error);
      return;
    }
    // The thread holds its own copy of the shared_ptr. If starting the thread throws, that copy is
    // destroyed and the outer catch delivers kCheckImpossible.
    std::thread([completion, target = target_of(*check.address)]() {
      try {
        completion->deliver(probe_target(target, kConnectLimit));
      } catch (...) {
        completion->deliver(std::string(kCheckImpossible));
      }
    }).detach();
  } catch (...) {
    completion->deliver(std::string(kCheckImpossible));
  }
}

}  // namespace quindo
