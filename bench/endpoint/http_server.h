#pragma once

// A small HTTP/1.1 server for loopback benchmarks: keep-alive connections, Content-Length
// bodies (answering "Expect: 100-continue"), one request at a time per connection. Each of its
// threads runs an epoll loop of its own over its own SO_REUSEPORT listening socket, so threads
// share nothing but the handlers' read-only data. An answer is sent `latency` after its request
// was read, by a timer of the loop (no thread ever sleeps per request); requests of one loop
// share that one latency, so their deadlines come in arrival order and a FIFO queue is the timer.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

// Turns one request into an answer. Each loop thread owns its own handler; a handler is never
// called from two threads.
class RequestHandler {
 public:
  virtual ~RequestHandler() = default;
  // Writes the answer body into `out` and returns its HTTP status. `target` is the value of the
  // X-Amz-Target header (empty when absent).
  virtual int handle(std::string_view target, std::string_view body, std::string& out) = 0;
};

class HttpServer {
 public:
  using HandlerFactory = std::function<std::unique_ptr<RequestHandler>()>;

  HttpServer(int threads, std::chrono::milliseconds latency, HandlerFactory factory);
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds 127.0.0.1:port (0: a free port) for every thread; returns the port, or 0 with
  // `error` set.
  uint16_t listen(uint16_t port, std::string& error);

  // Starts the loops. Call once, after listen.
  void start();

  // Ends the loops and waits for them; open connections are closed. Safe to call once from any
  // thread other than the loops'.
  void stop();

 private:
  struct Loop;

  int threads_;
  std::chrono::milliseconds latency_;
  HandlerFactory factory_;
  std::vector<std::unique_ptr<Loop>> loops_;
  std::vector<std::thread> running_;
};
