#pragma once

// Shares one provider's credentials among many threads and renews them before they expire.
//
// Callers get the cached credentials while they are valid. Once a renewal is due (a margin
// before expiry: five minutes, or a quarter of the lifetime for credentials that live less than
// twenty minutes), the first caller to notice starts ONE renewal on a thread of its own and every
// caller keeps getting the still-valid credentials meanwhile; nobody waits. Callers block only
// when nothing valid is cached (the very first call, or after expiry), and then all of them wait
// for the same renewal. A failed early renewal keeps the old credentials until they expire and is
// tried again after a pause (half the remaining time, at most 30 s). Credentials without an
// expiration are fetched once and kept.
//
// It is the DynamoDB client's CredentialsSource for a side that uses the default chain: current()
// and renewAfterRejection() are get() and refreshAfterRejection() reduced to the keys.
//
// Thread-safe: every member may be called from any thread at any time.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>

#include "auth/credentials.h"
#include "common/clock.h"
#include "common/error.h"
#include "common/thread_annotations.h"
#include "dynamo/credentials_source.h"

namespace quorlet {

// Shared, immutable credentials: cheap to hand to every request, and identifiable, so that a
// caller can tell refreshAfterRejection which ones the service refused.
using CredentialsHandle = std::shared_ptr<const AwsCredentials>;

class CachingCredentialsProvider final : public CredentialsSource {
 public:
  // `clock` must outlive this object; its calendar time (wallNow) decides expiry.
  CachingCredentialsProvider(std::unique_ptr<CredentialsProvider> source, const Clock& clock)
      : source_(std::move(source)), clock_(clock) {}
  // Waits for a renewal in flight to end.
  ~CachingCredentialsProvider() override;
  CachingCredentialsProvider(const CachingCredentialsProvider&) = delete;
  CachingCredentialsProvider& operator=(const CachingCredentialsProvider&) = delete;

  // Valid credentials, or the error of the renewal that could not get any.
  Result<CredentialsHandle> get();

  // For a request refused with an expired-token error: `rejected` are the credentials it was
  // signed with. Returns newer valid ones when another caller has renewed meanwhile; otherwise
  // drops `rejected` and waits for a renewal. Many callers refused at once share one renewal.
  Result<CredentialsHandle> refreshAfterRejection(const CredentialsHandle& rejected);

  // CredentialsSource: the keys of get() and of refreshAfterRejection(). The handles share
  // ownership with, and so identify, the cached credentials they come from.
  Result<Handle> current() override;
  Result<Handle> renewAfterRejection(const Handle& rejected) override;

  // Returns once no renewal is in flight.
  void waitForRenewal();

  // How long before expiry renewal starts, for credentials that live `lifetime`.
  static std::chrono::system_clock::duration renewalMargin(
      std::chrono::system_clock::duration lifetime);

 private:
  using TimePoint = std::chrono::system_clock::time_point;

  bool usableLocked(TimePoint now) const QUORLET_REQUIRES(mutex_);
  // `lock` holds mutex_.
  Result<CredentialsHandle> renewUnlessNewerLocked(MutexLock& lock, bool rejectedIsCurrent)
      QUORLET_REQUIRES(mutex_);
  void startRenewalLocked() QUORLET_REQUIRES(mutex_);
  Result<CredentialsHandle> awaitRenewalLocked(MutexLock& lock) QUORLET_REQUIRES(mutex_);
  void renew() QUORLET_EXCLUDES(mutex_);  // the renewal thread's body

  // Only ever used by the one renewal in flight.
  const std::unique_ptr<CredentialsProvider> source_;
  const Clock& clock_;

  // renewed_ is signalled whenever a renewal ends.
  Mutex mutex_;
  std::condition_variable renewed_;
  CredentialsHandle current_ QUORLET_GUARDED_BY(mutex_);
  // When early renewal of current_ is due (if it expires).
  TimePoint renewAt_ QUORLET_GUARDED_BY(mutex_) = TimePoint{};
  // No early renewal before this, after one failed.
  TimePoint retryAt_ QUORLET_GUARDED_BY(mutex_) = TimePoint{};
  bool renewing_ QUORLET_GUARDED_BY(mutex_) = false;
  // Renewals ended so far, so waiters see theirs end.
  uint64_t renewals_ QUORLET_GUARDED_BY(mutex_) = 0;
  bool lastFailed_ QUORLET_GUARDED_BY(mutex_) = false;
  std::string lastError_ QUORLET_GUARDED_BY(mutex_);
  // The latest renewal's thread; joined before the next starts.
  std::thread renewer_ QUORLET_GUARDED_BY(mutex_);
};

}  // namespace quorlet
