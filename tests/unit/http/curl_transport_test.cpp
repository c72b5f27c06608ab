// The transport over a small HTTP server of the test's own: requests spread over several I/O
// threads share the connections out and get their own answers; closing the transport ends every
// request still out.
#include "http/curl_transport.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "flow/thread_start.h"

namespace {

using namespace quorlet;

// Answers every request with its own body, over keep-alive connections, or never answers
// (`answer` false). Counts the connections it accepted. One thread, polling.
class EchoServer {
 public:
  explicit EchoServer(bool answer) : answer_(answer) {
    listen_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address);
    listen(listen_, 64);
    socklen_t length = sizeof address;
    getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    pipe(stop_);
    thread_ = std::thread([this] { serve(); });
  }
  ~EchoServer() {
    [[maybe_unused]] const ssize_t written = write(stop_[1], "x", 1);
    thread_.join();
    for (const auto& [fd, buffer] : clients_) close(fd);
    close(listen_);
    close(stop_[0]);
    close(stop_[1]);
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/"; }
  int accepted() const { return accepted_.load(); }

 private:
  void serve() {
    while (true) {
      std::vector<pollfd> fds = {{stop_[0], POLLIN, 0}, {listen_, POLLIN, 0}};
      for (const auto& [fd, buffer] : clients_) fds.push_back({fd, POLLIN, 0});
      if (poll(fds.data(), fds.size(), -1) < 0) continue;
      if (fds[0].revents != 0) return;
      if (fds[1].revents != 0) {
        const int client = accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client >= 0) {
          clients_[client];
          accepted_.fetch_add(1);
        }
      }
      for (size_t i = 2; i < fds.size(); ++i) {
        if (fds[i].revents != 0) readFrom(fds[i].fd);
      }
    }
  }

  void readFrom(int fd) {
    char chunk[4096];
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got <= 0) {
      close(fd);
      clients_.erase(fd);
      return;
    }
    std::string& buffer = clients_[fd];
    buffer.append(chunk, static_cast<size_t>(got));
    while (true) {
      const size_t end = buffer.find("\r\n\r\n");
      if (end == std::string::npos) return;
      size_t length = 0;
      const size_t field = buffer.find("Content-Length: ");
      if (field != std::string::npos && field < end) length = std::stoul(buffer.substr(field + 16));
      if (buffer.size() < end + 4 + length) return;
      const std::string body = buffer.substr(end + 4, length);
      buffer.erase(0, end + 4 + length);
      if (!answer_) continue;
      const std::string reply =
          "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
      [[maybe_unused]] const ssize_t sent = write(fd, reply.data(), reply.size());
    }
  }

  const bool answer_;
  int listen_ = -1;
  int port_ = 0;
  int stop_[2] = {-1, -1};
  std::atomic<int> accepted_{0};
  std::map<int, std::string> clients_;  // the server's thread alone uses it
  std::thread thread_;
};

// Collects outcomes from whichever threads deliver them.
class Outcomes {
 public:
  void add(const std::string& sent, const HttpResult& result) {
    std::lock_guard lock(mutex_);
    if (!result) {
      failures_.push_back(result.error().text);
    } else if (result->status != 200 || result->body != sent) {
      mismatches_.push_back(sent + " got " + result->body);
    }
    ++count_;
    changed_.notify_all();
  }
  void waitFor(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return count_ >= count; });
  }
  int count() {
    std::lock_guard lock(mutex_);
    return count_;
  }
  std::vector<std::string> failures() {
    std::lock_guard lock(mutex_);
    return failures_;
  }
  std::vector<std::string> mismatches() {
    std::lock_guard lock(mutex_);
    return mismatches_;
  }

 private:
  std::mutex mutex_;  // guards everything below
  std::condition_variable changed_;
  int count_ = 0;
  std::vector<std::string> failures_;
  std::vector<std::string> mismatches_;
};

HttpRequest post(const std::string& url, const std::string& body) {
  HttpRequest request;
  request.url = url;
  request.body = body;
  request.headers = {{"Content-Type", "text/plain"}};
  return request;
}

CurlSettings settings(int64_t connections, int ioThreads) {
  CurlSettings s;
  s.maxConnections = connections;
  s.ioThreads = ioThreads;
  s.requestTimeoutMs = 20000;
  s.connectTimeoutMs = 5000;
  return s;
}

// Each answer sends the next request of its chain from the I/O thread that delivered it, as the
// lookups do; the first requests come from the test's thread. Every request gets its own answer,
// and the connections never exceed max_connections however they are shared out.
TEST(CurlTransportTest, SeveralIoThreadsShareTheConnectionsAndAnswerEveryRequest) {
  struct Case {
    int64_t connections;
    int ioThreads;
  };
  for (const Case c : {Case{4, 1}, Case{5, 3}, Case{2, 2}, Case{3, 8}}) {
    SCOPED_TRACE(std::to_string(c.connections) + " connections, " + std::to_string(c.ioThreads) +
                 " threads");
    EchoServer server(true);
    Outcomes outcomes;
    constexpr int kChains = 40;
    constexpr int kLength = 5;
    {
      CurlTransport transport(settings(c.connections, c.ioThreads));
      std::function<void(int, int)> send = [&](int chain, int step) {
        const std::string body = std::to_string(chain) + "/" + std::to_string(step);
        transport.sendAsync(post(server.url(), body), [&, body, chain, step](HttpResult result) {
          outcomes.add(body, result);
          if (step + 1 < kLength) send(chain, step + 1);
        });
      };
      for (int chain = 0; chain < kChains; ++chain) send(chain, 0);
      outcomes.waitFor(kChains * kLength);
    }
    EXPECT_EQ(outcomes.count(), kChains * kLength);
    EXPECT_EQ(outcomes.failures(), std::vector<std::string>{});
    EXPECT_EQ(outcomes.mismatches(), std::vector<std::string>{});
    EXPECT_LE(server.accepted(), c.connections);
    EXPECT_GE(server.accepted(), 1);
  }
}

// Requests waiting for a connection and requests in flight on every thread each end once, with
// the transport's closing failure; a request sent again from such an ending fails at once too,
// whichever thread it would have gone to.
TEST(CurlTransportTest, ClosingEndsEveryRequestOfEveryIoThread) {
  EchoServer server(false);
  Outcomes outcomes;
  constexpr int kRequests = 30;
  const std::string closing = "Request canceled: the HTTP transport is closing";
  {
    CurlTransport transport(settings(4, 2));
    for (int i = 0; i < kRequests; ++i) {
      const std::string body = std::to_string(i);
      transport.sendAsync(post(server.url(), body), [&, body](HttpResult result) {
        outcomes.add(body, result);
        transport.sendAsync(post(server.url(), body + " again"),
                            [&, body](HttpResult again) { outcomes.add(body + " again", again); });
      });
    }
    // Let the first requests reach the server, so that some are in flight when it closes.
    while (server.accepted() < 4) std::this_thread::yield();
  }
  EXPECT_EQ(outcomes.count(), 2 * kRequests);
  EXPECT_EQ(outcomes.failures(), std::vector<std::string>(2 * kRequests, closing));
}

// A loop whose thread the system will not start makes the transport's error, and refuses its
// requests at once, as a closing transport does, instead of keeping them for ever.
TEST(CurlTransportTest, AnIoThreadThatCannotStartIsItsErrorAndRefusesItsRequests) {
  for (int ioThreads : {1, 3}) {
    SCOPED_TRACE(ioThreads);
    std::atomic<int> starts{0};
    ThreadStartFault fault([&](std::string_view role) { return role == "I/O" && starts++ == 0; });
    CurlTransport transport(settings(4, ioThreads));
    Status started = transport.started();
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().message, "start I/O thread failed[resource temporarily unavailable]");
    EXPECT_EQ(fault.refused(), 1);
    if (ioThreads > 1) continue;
    // Answered before sendAsync returns.
    Outcomes outcomes;
    for (int i = 0; i < 3; ++i) {
      transport.sendAsync(post("http://127.0.0.1:9/", std::to_string(i)),
                          [&, i](HttpResult result) { outcomes.add(std::to_string(i), result); });
      EXPECT_EQ(outcomes.count(), i + 1);
    }
    EXPECT_EQ(outcomes.failures(),
              std::vector<std::string>(3, "Request canceled: the HTTP transport is closing"));
  }
}

}  // namespace
