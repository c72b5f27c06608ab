#include "check/error_limit.h"

namespace quorlet {

void ErrorLimit::count(std::string_view error) {
  bool reached = false;
  {
    MutexLock lock(mutex_);
    ++count_;
    last_.assign(error);
    reached = count_ >= limit_;
  }
  // Outside the lock: the stop's callbacks close the pipeline's queues.
  if (reached) stop_.request(StopReason::Aborted);
}

bool ErrorLimit::reached() const {
  MutexLock lock(mutex_);
  return count_ >= limit_;
}

ErrorLimit::Tally ErrorLimit::tally() const {
  MutexLock lock(mutex_);
  return {count_, last_};
}

Outcome ErrorCountingCheck::settle(ScannedItem& item, const PeerAnswer& answer) {
  const Outcome outcome = inner_.settle(item, answer);
  if (outcome == Outcome::Error) {
    // An error with an answer in hand is a peer item that could not be decoded.
    limit_.count(answer.error ? std::string_view(*answer.error)
                              : std::string_view("unmarshal peer dynamodb result failed"));
  }
  return outcome;
}

}  // namespace quorlet
