#pragma once

// The rate limiter of one worker: a bucket of at most `limit` tokens, refilled to the brim once
// per tick by a ticker thread of its own. The worker takes one token before each request.

#include <chrono>
#include <cstdint>
#include <memory>

class Qos {
 public:
  struct State;

  explicit Qos(std::shared_ptr<State> state);
  ~Qos();
  Qos(const Qos&) = delete;
  Qos& operator=(const Qos&) = delete;

  // Waits until a token is in the bucket and takes it. Only the owning worker calls this.
  void take();

  // Takes a token when one is waiting; never waits.
  bool tryTake();

  // Asks the ticker to stop; it ends at its next tick without offering anything. Never waits.
  // A worker calls this only when it will take no more tokens.
  void Close();

  // Tokens waiting in the bucket now.
  int64_t available() const;

  // True once the ticker thread has returned.
  bool tickerEnded() const;

 private:
  std::shared_ptr<State> state_;
};

// Starts a limiter whose bucket begins empty; the first tick comes one period after the start.
// A limit below 1 is raised to 1 so that the worker is never left without tokens.
std::unique_ptr<Qos> StartQoS(int64_t limit,
                              std::chrono::milliseconds tick = std::chrono::seconds(1));
