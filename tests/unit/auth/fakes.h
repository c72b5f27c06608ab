#pragma once

// Stand-ins for the credential providers' services: an HTTP transport that answers from a script,
// a process runner with canned results, and a scratch directory. The clock is the shared fake
// (support/fake_clock.h), whose calendar time starts at kStart.

#include <stdlib.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "auth/process_runner.h"
#include "auth/transport.h"
#include "support/fake_clock.h"

namespace quorlet::testing {

using TimePoint = std::chrono::system_clock::time_point;
using test::FakeClock;

// 2026-01-01T00:00:00Z, the fake clock's calendar time at its start.
inline constexpr TimePoint kStart = FakeClock::kWallStart;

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
