#pragma once

// Stand-ins for the credential providers' services: a clock the test moves, an HTTP transport
// that answers from a script, a process runner with canned results, and a scratch directory.

#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "auth/clock.h"
#include "auth/process_runner.h"
#include "auth/transport.h"

namespace quorlet::testing {

using TimePoint = std::chrono::system_clock::time_point;

// 2026-01-01T00:00:00Z
inline TimePoint kStart = TimePoint(std::chrono::seconds(1767225600));

class FakeClock final : public Clock {
 public:
  explicit FakeClock(TimePoint start = kStart) : now_(start.time_since_epoch().count()) {}
  TimePoint now() const override {
    return TimePoint(TimePoint::duration(now_.load(std::memory_order_relaxed)));
  }
  void advance(std::chrono::system_clock::duration by) { now_ += by.count(); }
  void set(TimePoint to) { now_ = to.time_since_epoch().count(); }

 private:
  std::atomic<TimePoint::duration::rep> now_;
};

// Answers by method and URL. Each route holds a queue of answers; the last one repeats. A request
// without a route fails as an unreachable host would.
class ScriptedTransport final : public AuthTransport {
 public:
  void on(const std::string& method, const std::string& url, AuthTransportResult answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    routes_[{method, url}].push_back(std::move(answer));
  }
  void respond(const std::string& method, const std::string& url, long status, std::string body) {
    on(method, url, AuthResponse{status, {}, std::move(body)});
  }

  AuthTransportResult send(const AuthRequest& request) override {
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.push_back(request);
    auto it = routes_.find({request.method, request.url});
    if (it == routes_.end()) return tl::unexpected(std::string("Couldn't connect to server"));
    AuthTransportResult answer = it->second.front();
    if (it->second.size() > 1) it->second.pop_front();
    return answer;
  }

  std::vector<AuthRequest> requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::pair<std::string, std::string>, std::deque<AuthTransportResult>> routes_;
  std::vector<AuthRequest> requests_;
};

class FakeProcessRunner final : public ProcessRunner {
 public:
  Result<ProcessOutput> result = ProcessOutput{};
  std::vector<std::string> commands;

  Result<ProcessOutput> run(const std::string& command, std::chrono::milliseconds) override {
    commands.push_back(command);
    return result;
  }
};

// A fresh directory, removed with everything in it at the end of the test.
class ScratchDir {
 public:
  ScratchDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "auth-test-XXXXXX").string();
    path_ = ::mkdtemp(pattern.data());
  }
  ~ScratchDir() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }

  // Writes `content` to NAME inside the directory and returns the file's path.
  std::string write(const std::string& name, const std::string& content) const {
    const std::string file = path_ + "/" + name;
    std::ofstream(file, std::ios::binary) << content;
    return file;
  }

 private:
  std::string path_;
};

}  // namespace quorlet::testing
