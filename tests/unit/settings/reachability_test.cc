#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "settings/reachability.h"
#include "settings/server_address.h"

namespace quindo {
namespace {

using namespace std::chrono_literals;

// A TCP socket on a loopback address, bound to a port of the system's choice (or a given one).
class LoopbackSocket {
 public:
  explicit LoopbackSocket(int family = AF_INET, std::uint16_t port = 0) {
    // SOCK_CLOEXEC keeps the socket out of any program the process later execs. A failed socket
    // call leaves fd_ at -1, which valid() reports.
    fd_ = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) return;
    const int yes = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_storage address{};
    // Each branch sets size to the exact length of its address struct, and getsockname then
    // overwrites it with the length it filled in.
    socklen_t size = 0;
    if (family == AF_INET) {
      auto* v4 = reinterpret_cast<sockaddr_in*>(&address);
      v4->sin_family = AF_INET;
      v4->sin_port = htons(port);
      v4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      size = sizeof *v4;
    } else {
      auto* v6 = reinterpret_cast<sockaddr_in6*>(&address);
      v6->sin6_family = AF_INET6;
      v6->sin6_port = htons(port);
      v6->sin6_addr = in6addr_loopback;
      size = sizeof *v6;
    }
    // Port 0 asks the kernel for a free port; getsockname reads back the one it chose, which is
    // what port() returns. On any failure the socket is closed, so valid() turns false.
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      close();
      return;
    }
    port_ = ntohs(family == AF_INET ? reinterpret_cast<sockaddr_in*>(&address)->sin_port
                                    : reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
  }
  ~LoopbackSocket() { close(); }
  LoopbackSocket(const LoopbackSocket&) = delete;
  LoopbackSocket& operator=(const LoopbackSocket&) = delete;

  bool valid() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  std::uint16_t port() const { return port_; }
  bool listen(int backlog) { return ::listen(fd_, backlog) == 0; }
  // fd_ goes back to -1 so the destructor does not close it a second time. Tests that need a
  // closed port rely on leaving the scope to release it.
  void close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  // A connection already queued by the kernel, if any; what it sends before closing is returned.
  std::optional<std::string> accept_and_read() {
    // The listener is non-blocking only for this accept, so that with nothing queued accept fails
    // at once and nullopt comes back instead of the test hanging. The original flags are restored
    // straight after.
    const int flags = ::fcntl(fd_, F_GETFL);
    ::fcntl(fd_, F_SETFL, flags | O_NONBLOCK);
    const int peer = ::accept(fd_, nullptr, nullptr);
    ::fcntl(fd_, F_SETFL, flags);
    if (peer < 0) return std::nullopt;
    std::string received;
    char buffer[256];
    ssize_t got;
    pollfd waiting{peer, POLLIN, 0};
    // Reading stops when the peer closes (read returns 0), when read fails, or after 2 s with no
    // data. An empty string therefore means the probe connected and closed without sending
    // anything.
    while (::poll(&waiting, 1, 2000) > 0 && (got = ::read(peer, buffer, sizeof buffer)) > 0) {
      received.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(peer);
    return received;
  }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

std::string local(std::string_view scheme, std::string_view host, std::uint16_t port) {
  return std::string(scheme) + "://" + std::string(host) + ":" + std::to_string(port);
}

TEST(ProbeServer, ListeningPortAnswersAndReceivesNothing) {
  LoopbackSocket server;
  ASSERT_TRUE(server.valid() && server.listen(16));
  EXPECT_EQ(probe_server(local("http", "127.0.0.1", server.port())), std::nullopt);
  // This must run after probe_server has returned, because accept_and_read only takes a connection
  // the kernel has already queued.
  EXPECT_EQ(server.accept_and_read(), "") << "one connection, closed without a byte sent";

  // No TLS is attempted: an https address on a plain TCP port passes too.
  EXPECT_EQ(probe_server(local("https", "127.0.0.1", server.port()) + "/quindo/"), std::nullopt);
  EXPECT_EQ(server.accept_and_read(), "");

  // "localhost" goes through the resolver; an address that refuses is skipped for the next.
  EXPECT_EQ(probe_server(local("http", "localhost", server.port())), std::nullopt);
}

TEST(ProbeServer, Ipv6LiteralConnectsToTheBareAddress) {
  LoopbackSocket server(AF_INET6);
  if (!server.valid() || !server.listen(16)) GTEST_SKIP() << "no IPv6 loopback here";
  EXPECT_EQ(probe_server(local("https", "[::1]", server.port())), std::nullopt);
  EXPECT_EQ(server.accept_and_read(), "");
}

TEST(ProbeServer, DefaultPortsOfTheScheme) {
  struct Case {
    const char* address;
    std::uint16_t port;
  };
  // Binding 80 or 443 usually needs privileges; when bind or listen fails, the test is skipped
  // rather than failed.
  for (const Case& c : {Case{"http://127.0.0.1", 80}, Case{"https://127.0.0.1", 443}}) {
    LoopbackSocket server(AF_INET, c.port);
    if (!server.valid() || !server.listen(16)) {
      GTEST_SKIP() << "port " << c.port << " cannot be bound here";
    }
    EXPECT_EQ(probe_server(c.address), std::nullopt) << c.address;
    EXPECT_EQ(server.accept_and_read(), "") << c.address;
  }
}

TEST(ProbeServer, ClosedPortIsRefusedWithoutWaiting) {
  std::uint16_t port = 0;
  {
    LoopbackSocket unused;
    ASSERT_TRUE(unused.valid());
    port = unused.port();
  }
  // Nothing listens on a port just released by a closed socket, so the connect is refused. That
  // refusal yields kServerSilent, the same sentence an unanswered connection gets.
  EXPECT_EQ(probe_server(local("http", "127.0.0.1", port)), std::string(kServerSilent));
}

TEST(ProbeServer, RefusalsFromTheRulesAndTheResolver) {
  struct Case {
    const char* address;
    std::string_view expected;
  };
  // The first four are refused by the address rules before any lookup. The .invalid name never
  // resolves, so with or without a port and path the resolver's failure gives kHostNotFound.
  const Case cases[] = {
      {"", kAddressEmpty},
      {"  / ", kAddressEmpty},
      {"http://host.example", kAddressNeedsHttps},
      {"https://host.example/?x", kAddressInvalid},
      {"https://quindo-check.invalid", kHostNotFound},
      {"https://quindo-check.invalid:8443/x", kHostNotFound},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(probe_server(c.address), std::string(c.expected)) << c.address;
  }
}

// A listener whose accept queue is full drops new handshakes: the connection gets no answer at
// all, as behind a firewall that drops packets, so the full connection limit must run out.
TEST(ProbeServer, UnansweredConnectionWaitsOutTheLimit) {
  LoopbackSocket server;
  // With backlog 0 and nothing ever accepted, the accept queue fills after a few connections. How
  // many it takes depends on the kernel, so three are started and a fourth is then checked to
  // hang.
  ASSERT_TRUE(server.valid() && server.listen(0));
  sockaddr_in target{};
  target.sin_family = AF_INET;
  target.sin_port = htons(server.port());
  target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::deque<LoopbackSocket> queued;
  // Each attempt binds a fresh LoopbackSocket to an ephemeral port and is made non-blocking, so
  // connect returns at once. A deque is used because emplace_back never moves existing elements,
  // which a non-copyable, non-movable LoopbackSocket requires, and it keeps every attempt open so
  // the queue stays full.
  const auto start_connecting = [&] {
    queued.emplace_back();
    const int fd = queued.back().fd();
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&target), sizeof target);
    return fd;
  };
  for (int i = 0; i < 3; ++i) start_connecting();
  std::this_thread::sleep_for(100ms);
  // The fixture holds only if one more attempt now hangs.
  pollfd hanging{start_connecting(), POLLOUT, 0};
  // POLLOUT is raised once a connect completes or fails; no event within 300 ms means the
  // handshake went unanswered.
  ASSERT_EQ(::poll(&hanging, 1, 300), 0) << "the accept queue did not fill up";

  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(probe_server(local("http", "127.0.0.1", server.port())), std::string(kServerSilent));
  // The answer came from the time limit, not from a refusal.
  EXPECT_GE(std::chrono::steady_clock::now() - started, kConnectLimit - 100ms);
}

// Runs posted jobs on the test's own thread, as the shell's main context would.
class EventLoop {
 public:
  // The returned function captures this, so the loop must outlive any check still running. Each
  // job is pushed under the mutex and wake_ is notified so that run_until wakes.
  Post post() {
    return [this](std::function<void()> job) {
      std::lock_guard lock(mutex_);
      jobs_.push_back(std::move(job));
      wake_.notify_one();
    };
  }
  // Runs jobs until `finished` holds or the wait is clearly stuck.
  bool run_until(const std::function<bool()>& finished) {
    // A single deadline for the whole run: once it passes with the queue empty, wait_until returns
    // false, run_until returns false, and the ASSERT fails instead of hanging the test.
    const auto give_up = std::chrono::steady_clock::now() + 60s;
    while (!finished()) {
      std::unique_lock lock(mutex_);
      if (!wake_.wait_until(lock, give_up, [&] { return !jobs_.empty(); })) return false;
      auto job = std::move(jobs_.front());
      jobs_.pop_front();
      // The lock is released before the job runs, so a job can post further jobs without
      // deadlocking on mutex_.
      lock.unlock();
      job();
    }
    return true;
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
};

TEST(CheckReachability, ConcurrentChecksEachAnswerOnceOnTheCallersLoop) {
  LoopbackSocket server;
  ASSERT_TRUE(server.valid() && server.listen(16));
  std::uint16_t closed_port = 0;
  {
    LoopbackSocket unused;
    closed_port = unused.port();
  }
  const std::map<std::string, std::optional<std::string>> expected = {
      {local("http", "127.0.0.1", server.port()), std::nullopt},
      {local("http", "127.0.0.1", closed_port), std::string(kServerSilent)},
      {"https://quindo-check.invalid", std::string(kHostNotFound)},
      {"http://host.example", std::string(kAddressNeedsHttps)},
      {"", std::string(kAddressEmpty)},
  };

  EventLoop loop;
  const auto caller = std::this_thread::get_id();
  std::map<std::string, std::vector<std::optional<std::string>>> answers;
  bool every_answer_on_caller = true;
  for (const auto& [address, result] : expected) {
    // Answers are stored per address, so a second answer for the same address would show up as a
    // second vector element.
    check_reachability(address, loop.post(), [&, address = address](std::optional<std::string> r) {
      every_answer_on_caller = every_answer_on_caller && std::this_thread::get_id() == caller;
      answers[address].push_back(std::move(r));
    });
  }
  // All five checks have been started before any job runs, so an empty map shows that none of them
  // answered from inside check_reachability.
  EXPECT_TRUE(answers.empty()) << "answers arrive through the loop, never during the call";
  // Stops as soon as every address has at least one answer. The later comparison against a
  // one-element vector still catches a duplicate answer that arrived before this condition was
  // checked.
  ASSERT_TRUE(loop.run_until([&] { return answers.size() == expected.size(); }));
  EXPECT_TRUE(every_answer_on_caller);
  for (const auto& [address, result] : expected) {
    EXPECT_EQ(answers[address], std::vector<std::optional<std::string>>{result}) << address;
  }
}

}  // namespace
}  // namespace quindo
