#include "http_server.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/timerfd.h>
#include <sys/uio.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <deque>
#include <iterator>
#include <optional>

namespace {

constexpr size_t kReadChunk = 64 * 1024;
constexpr size_t kMaxHeaderBytes = 64 * 1024;
constexpr size_t kMaxBodyBytes = 64 << 20;
// A buffer grown past this for one large answer is given back once the answer is out, so that
// a thousand idle connections do not each hold the largest answer they ever sent.
constexpr size_t kKeptCapacity = 1 << 20;
constexpr int kBacklog = 4096;
constexpr int kEventsPerWait = 256;

bool equalsIgnoreCase(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return (x | 0x20) == (y | 0x20);
         });
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::string_view reasonOf(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 400:
      return "Bad Request";
    case 405:
      return "Method Not Allowed";
    case 411:
      return "Length Required";
    case 413:
      return "Payload Too Large";
    case 431:
      return "Request Header Fields Too Large";
    default:
      return "Error";
  }
}

void appendNumber(std::string& out, uint64_t value) {
  char digits[20];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

uint32_t crc32Of(std::string_view body) {
  uLong crc = crc32(0L, Z_NULL, 0);
  while (!body.empty()) {
    const auto chunk = static_cast<uInt>(std::min<size_t>(body.size(), 1u << 30));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(body.data()), chunk);
    body.remove_prefix(chunk);
  }
  return static_cast<uint32_t>(crc);
}

struct Connection {
  enum class State { Reading, Waiting, Writing };

  int fd = -1;
  uint64_t serial = 0;  // tells a queued deadline whether its connection is still this one
  State state = State::Reading;
  std::string in;  // bytes read and not yet answered

  // The request being read or answered; its bytes stay at the front of `in` until answered.
  bool headParsed = false;
  size_t bodyStart = 0;
  size_t bodyLength = 0;
  std::string target;
  bool expectContinue = false;
  bool continueSent = false;
  bool closeAfterAnswer = false;

  std::string head;
  std::string body;
  size_t written = 0;
  bool watchingWritable = false;
};

struct Deadline {
  std::chrono::steady_clock::time_point at;
  int fd;
  uint64_t serial;
};

int openListener(uint16_t port, std::string& error) {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    error = fmt::format("socket: {}", std::strerror(errno));
    return -1;
  }
  const int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, kBacklog) != 0) {
    error = fmt::format("bind 127.0.0.1:{}: {}", port, std::strerror(errno));
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

struct HttpServer::Loop {
  int id = 0;
  int listenFd = -1;
  int epollFd = -1;
  int wakeFd = -1;   // written by stop()
  int timerFd = -1;  // fires at the earliest deadline
  std::chrono::nanoseconds latency{0};
  std::unique_ptr<RequestHandler> handler;
  std::vector<std::unique_ptr<Connection>> connections;  // by file descriptor
  std::deque<Deadline> deadlines;                        // in arrival order, so in time order
  uint64_t nextSerial = 1;
  uint64_t answered = 0;
  std::array<char, kReadChunk> readBuffer;

  ~Loop() {
    for (auto& c : connections) {
      if (c) close(c->fd);
    }
    for (const int fd : {listenFd, epollFd, wakeFd, timerFd}) {
      if (fd >= 0) close(fd);
    }
  }

  bool setUp(std::string& error) {
    epollFd = epoll_create1(EPOLL_CLOEXEC);
    wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    timerFd = timerfd_create(CLOCK_MONOTONIC, TFD_NONBLOCK | TFD_CLOEXEC);
    if (epollFd < 0 || wakeFd < 0 || timerFd < 0) {
      error = fmt::format("event loop set-up: {}", std::strerror(errno));
      return false;
    }
    for (const int fd : {listenFd, wakeFd, timerFd}) watch(fd, EPOLLIN);
    return true;
  }

  void watch(int fd, uint32_t events) {
    epoll_event event{};
    event.events = events;
    event.data.fd = fd;
    epoll_ctl(epollFd, EPOLL_CTL_ADD, fd, &event);
  }

  void run() {
    std::array<epoll_event, kEventsPerWait> events;
    for (;;) {
      const int ready = epoll_wait(epollFd, events.data(), kEventsPerWait, -1);
      if (ready < 0) {
        if (errno == EINTR) continue;
        return;
      }
      for (int i = 0; i < ready; ++i) {
        const int fd = events[i].data.fd;
        if (fd == wakeFd) return;
        if (fd == listenFd) {
          acceptAll();
        } else if (fd == timerFd) {
          onTimer();
        } else {
          onConnectionEvent(fd, events[i].events);
        }
      }
    }
  }

  void acceptAll() {
    for (;;) {
      const int fd = accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;  // EAGAIN, or out of descriptors: the backlog keeps the rest
      const int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      if (static_cast<size_t>(fd) >= connections.size()) connections.resize(fd + 1);
      auto c = std::make_unique<Connection>();
      c->fd = fd;
      c->serial = nextSerial++;
      connections[fd] = std::move(c);
      watch(fd, EPOLLIN);
    }
  }

  void drop(Connection& c) {
    const int fd = c.fd;
    epoll_ctl(epollFd, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
    connections[fd].reset();
  }

  void onConnectionEvent(int fd, uint32_t events) {
    if (static_cast<size_t>(fd) >= connections.size() || !connections[fd]) return;
    Connection& c = *connections[fd];
    if (events & (EPOLLERR | EPOLLHUP)) {
      drop(c);
      return;
    }
    if (events & EPOLLOUT) {
      if (!flush(c)) return;
      if (c.state == Connection::State::Reading && !takeRequests(c)) return;
    }
    if (events & EPOLLIN) {
      const ssize_t n = recv(fd, readBuffer.data(), readBuffer.size(), 0);
      if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        drop(c);
        return;
      }
      if (n < 0) return;
      c.in.append(readBuffer.data(), static_cast<size_t>(n));
      if (c.in.size() > kMaxHeaderBytes + kMaxBodyBytes) {
        drop(c);
        return;
      }
      if (c.state == Connection::State::Reading) takeRequests(c);
    }
  }

  // Takes complete requests from the front of `in` while the connection is free to answer.
  // Returns false when the connection was closed.
  bool takeRequests(Connection& c) {
    while (c.state == Connection::State::Reading) {
      if (!c.headParsed) {
        const size_t end = c.in.find("\r\n\r\n");
        if (end == std::string::npos) {
          if (c.in.size() > kMaxHeaderBytes) return reject(c, 431, "request head too large");
          return true;
        }
        if (const auto problem = parseHead(c, std::string_view(c.in).substr(0, end)); problem) {
          return reject(c, problem->first, problem->second);
        }
        c.bodyStart = end + 4;
        c.headParsed = true;
        c.continueSent = false;
      }
      if (c.in.size() < c.bodyStart + c.bodyLength) {
        if (c.expectContinue && !c.continueSent) {
          // curl sends larger bodies (a BatchGetItem of 100 keys) only after this, or after a
          // second's wait without it.
          constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
          if (::send(c.fd, kContinue.data(), kContinue.size(), MSG_NOSIGNAL) !=
              static_cast<ssize_t>(kContinue.size())) {
            drop(c);
            return false;
          }
          c.continueSent = true;
        }
        return true;
      }
      c.headParsed = false;
      c.state = Connection::State::Waiting;
      if (latency.count() == 0) {
        if (!answer(c)) return false;
      } else {
        deadlines.push_back({std::chrono::steady_clock::now() + latency, c.fd, c.serial});
        if (deadlines.size() == 1) armTimer();
      }
    }
    return true;
  }

  // Reads the request line and the headers this server needs. Returns a status and message
  // when the request cannot be served.
  std::optional<std::pair<int, std::string>> parseHead(Connection& c, std::string_view head) {
    const size_t lineEnd = std::min(head.find("\r\n"), head.size());
    const std::string_view requestLine = head.substr(0, lineEnd);
    c.bodyLength = 0;
    c.target.clear();
    c.expectContinue = false;
    c.closeAfterAnswer = false;
    bool http10 = requestLine.ends_with("HTTP/1.0");
    bool lengthGiven = false;
    for (size_t at = lineEnd; at < head.size();) {
      const size_t from = at + 2;
      size_t to = head.find("\r\n", from);
      if (to == std::string_view::npos) to = head.size();
      const std::string_view line = head.substr(from, to - from);
      at = to;
      const size_t colon = line.find(':');
      if (colon == std::string_view::npos) continue;
      const std::string_view name = trim(line.substr(0, colon));
      const std::string_view value = trim(line.substr(colon + 1));
      if (equalsIgnoreCase(name, "Content-Length")) {
        const auto [end, error] =
            std::from_chars(value.data(), value.data() + value.size(), c.bodyLength);
        if (error != std::errc() || end != value.data() + value.size()) {
          return std::pair{400, std::string("bad Content-Length")};
        }
        lengthGiven = true;
      } else if (equalsIgnoreCase(name, "X-Amz-Target")) {
        c.target = value;
      } else if (equalsIgnoreCase(name, "Expect")) {
        c.expectContinue = equalsIgnoreCase(value, "100-continue");
      } else if (equalsIgnoreCase(name, "Connection")) {
        if (equalsIgnoreCase(value, "close")) c.closeAfterAnswer = true;
        if (equalsIgnoreCase(value, "keep-alive")) http10 = false;
      } else if (equalsIgnoreCase(name, "Transfer-Encoding")) {
        return std::pair{411, std::string("only Content-Length bodies are read")};
      }
    }
    if (http10) c.closeAfterAnswer = true;
    if (!requestLine.starts_with("POST ")) {
      return std::pair{405, std::string("only POST / is served")};
    }
    if (!lengthGiven) return std::pair{411, std::string("Content-Length is required")};
    if (c.bodyLength > kMaxBodyBytes) return std::pair{413, std::string("request body too large")};
    return std::nullopt;
  }

  bool reject(Connection& c, int status, std::string_view message) {
    c.body.clear();
    fmt::format_to(
        std::back_inserter(c.body),
        R"({{"__type":"com.amazon.coral.service#SerializationException","message":"{}"}})",
        message);
    c.closeAfterAnswer = true;
    c.in.clear();
    c.headParsed = false;
    return sendAnswer(c, status);
  }

  bool answer(Connection& c) {
    const int status =
        handler->handle(c.target, std::string_view(c.in).substr(c.bodyStart, c.bodyLength), c.body);
    c.in.erase(0, c.bodyStart + c.bodyLength);
    if (c.in.capacity() > kKeptCapacity && c.in.size() < kKeptCapacity) c.in.shrink_to_fit();
    return sendAnswer(c, status);
  }

  bool sendAnswer(Connection& c, int status) {
    ++answered;
    c.head.clear();
    c.head += "HTTP/1.1 ";
    appendNumber(c.head, static_cast<uint64_t>(status));
    c.head += ' ';
    c.head += reasonOf(status);
    c.head += "\r\nContent-Type: application/x-amz-json-1.0\r\nContent-Length: ";
    appendNumber(c.head, c.body.size());
    c.head += "\r\nx-amzn-RequestId: BENCH";
    appendNumber(c.head, static_cast<uint64_t>(id));
    c.head += '-';
    appendNumber(c.head, answered);
    c.head += "\r\nX-Amz-Crc32: ";
    appendNumber(c.head, crc32Of(c.body));
    c.head += c.closeAfterAnswer ? "\r\nConnection: close\r\n\r\n" : "\r\n\r\n";
    c.written = 0;
    c.state = Connection::State::Writing;
    if (!flush(c)) return false;
    return true;
  }

  // Writes what is left of the answer. Returns false when the connection was closed.
  bool flush(Connection& c) {
    if (c.state != Connection::State::Writing) return true;
    const size_t total = c.head.size() + c.body.size();
    while (c.written < total) {
      iovec parts[2];
      int count = 0;
      if (c.written < c.head.size()) {
        parts[count++] = {c.head.data() + c.written, c.head.size() - c.written};
        parts[count++] = {c.body.data(), c.body.size()};
      } else {
        const size_t offset = c.written - c.head.size();
        parts[count++] = {c.body.data() + offset, c.body.size() - offset};
      }
      msghdr message{};
      message.msg_iov = parts;
      message.msg_iovlen = count;
      const ssize_t n = sendmsg(c.fd, &message, MSG_NOSIGNAL);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN) {
          if (!c.watchingWritable) setWritableWatch(c, true);
          return true;
        }
        drop(c);
        return false;
      }
      c.written += static_cast<size_t>(n);
    }
    if (c.watchingWritable) setWritableWatch(c, false);
    if (c.body.capacity() > kKeptCapacity) std::string().swap(c.body);
    if (c.closeAfterAnswer) {
      drop(c);
      return false;
    }
    c.state = Connection::State::Reading;
    return true;
  }

  void setWritableWatch(Connection& c, bool on) {
    epoll_event event{};
    event.events = on ? (EPOLLIN | EPOLLOUT) : EPOLLIN;
    event.data.fd = c.fd;
    epoll_ctl(epollFd, EPOLL_CTL_MOD, c.fd, &event);
    c.watchingWritable = on;
  }

  void armTimer() {
    itimerspec spec{};
    if (!deadlines.empty()) {
      const auto since = deadlines.front().at.time_since_epoch();
      const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
      spec.it_value.tv_sec = seconds.count();
      spec.it_value.tv_nsec =
          std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count();
      // A zero it_value would disarm the timer instead of firing it at once.
      if (spec.it_value.tv_sec == 0 && spec.it_value.tv_nsec == 0) spec.it_value.tv_nsec = 1;
    }
    timerfd_settime(timerFd, TFD_TIMER_ABSTIME, &spec, nullptr);
  }

  void onTimer() {
    uint64_t expirations = 0;
    [[maybe_unused]] const ssize_t n = read(timerFd, &expirations, sizeof expirations);
    const auto now = std::chrono::steady_clock::now();
    while (!deadlines.empty() && deadlines.front().at <= now) {
      const Deadline due = deadlines.front();
      deadlines.pop_front();
      if (static_cast<size_t>(due.fd) >= connections.size()) continue;
      Connection* c = connections[due.fd].get();
      if (c == nullptr || c->serial != due.serial || c->state != Connection::State::Waiting) {
        continue;  // the client went away meanwhile
      }
      if (answer(*c) && c->state == Connection::State::Reading) takeRequests(*c);
    }
    armTimer();
  }
};

HttpServer::HttpServer(int threads, std::chrono::milliseconds latency, HandlerFactory factory)
    : threads_(std::max(threads, 1)), latency_(latency), factory_(std::move(factory)) {}

HttpServer::~HttpServer() {
  stop();
}

uint16_t HttpServer::listen(uint16_t port, std::string& error) {
  for (int i = 0; i < threads_; ++i) {
    auto loop = std::make_unique<Loop>();
    loop->id = i;
    loop->latency = latency_;
    loop->listenFd = openListener(port, error);
    if (loop->listenFd < 0) return 0;
    if (port == 0) {
      // The other threads' sockets join the port the kernel picked for the first.
      sockaddr_in bound{};
      socklen_t length = sizeof bound;
      getsockname(loop->listenFd, reinterpret_cast<sockaddr*>(&bound), &length);
      port = ntohs(bound.sin_port);
    }
    if (!loop->setUp(error)) return 0;
    loop->handler = factory_();
    loops_.push_back(std::move(loop));
  }
  return port;
}

void HttpServer::start() {
  for (auto& loop : loops_) running_.emplace_back([l = loop.get()] { l->run(); });
}

void HttpServer::stop() {
  for (auto& loop : loops_) {
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t n = write(loop->wakeFd, &one, sizeof one);
  }
  for (auto& t : running_) t.join();
  running_.clear();
  loops_.clear();
}
