#pragma once

// An HTTP transport for tests that answers from a script and records every request. It answers
// at once, on the caller's thread, before sendAsync returns. Safe for concurrent use.

#include <deque>
#include <utility>
#include <vector>

#include "common/thread_annotations.h"
#include "http/http_transport.h"

namespace quorlet::test {

class ScriptedTransport final : public HttpTransport {
 public:
  // Answers, in order; once they run out, every request gets the last one again.
  void script(std::vector<HttpResult> answers) {
    MutexLock lock(mutex_);
    answers_.assign(answers.begin(), answers.end());
  }

  void sendAsync(HttpRequest request, HttpDone done) override { done(next(std::move(request))); }

  std::vector<HttpRequest> requests() const {
    MutexLock lock(mutex_);
    return requests_;
  }

 private:
  HttpResult next(HttpRequest request) {
    MutexLock lock(mutex_);
    requests_.push_back(std::move(request));
    if (answers_.empty()) {
      HttpFailure failure;
      failure.text = "no answer scripted";
      return tl::unexpected(std::move(failure));
    }
    HttpResult answer = answers_.front();
    if (answers_.size() > 1) answers_.pop_front();
    return answer;
  }

  mutable Mutex mutex_;
  std::deque<HttpResult> answers_ QUORLET_GUARDED_BY(mutex_);
  std::vector<HttpRequest> requests_ QUORLET_GUARDED_BY(mutex_);
};

// An answer of the service: status, headers and body.
inline HttpResult answer(long status, std::string body, HttpHeaders headers = {},
                         std::string reason = "") {
  HttpResponse response;
  response.status = status;
  response.reason = std::move(reason);
  response.headers = std::move(headers);
  response.body = std::move(body);
  return response;
}

// A request that got no complete answer.
inline HttpResult failure(std::string text, bool transient, long status = 0,
                          HttpHeaders headers = {}) {
  HttpFailure f;
  f.text = std::move(text);
  f.transient = transient;
  f.status = status;
  f.headers = std::move(headers);
  return tl::unexpected(std::move(f));
}

}  // namespace quorlet::test
