#include "auth/caching_provider.h"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "auth/timestamp.h"

namespace quorlet {
namespace {

constexpr auto kLongMargin = std::chrono::minutes(5);
constexpr auto kMaxRetryPause = std::chrono::seconds(30);

CredentialsSource::Handle keysOf(const CredentialsHandle& credentials) {
  return CredentialsSource::Handle(credentials, &credentials->keys);
}

}  // namespace

std::chrono::system_clock::duration CachingCredentialsProvider::renewalMargin(
    std::chrono::system_clock::duration lifetime) {
  return std::min<std::chrono::system_clock::duration>(kLongMargin, lifetime / 4);
}

CachingCredentialsProvider::~CachingCredentialsProvider() {
  std::thread last;
  {
    MutexLock lock(mutex_);
    last = std::move(renewer_);
  }
  if (last.joinable()) last.join();
}

bool CachingCredentialsProvider::usableLocked(TimePoint now) const {
  return current_ && (!current_->expiration || now < *current_->expiration);
}

Result<CredentialsHandle> CachingCredentialsProvider::get() {
  MutexLock lock(mutex_);
  const TimePoint now = clock_.wallNow();
  if (usableLocked(now)) {
    if (current_->expiration && now >= renewAt_ && now >= retryAt_ && !renewing_) {
      startRenewalLocked();
    }
    return current_;
  }
  return awaitRenewalLocked(lock);
}

Result<CredentialsHandle> CachingCredentialsProvider::refreshAfterRejection(
    const CredentialsHandle& rejected) {
  MutexLock lock(mutex_);
  return renewUnlessNewerLocked(lock, current_ != nullptr && current_ == rejected);
}

Result<CredentialsSource::Handle> CachingCredentialsProvider::current() {
  return get().map(keysOf);
}

Result<CredentialsSource::Handle> CachingCredentialsProvider::renewAfterRejection(
    const Handle& rejected) {
  MutexLock lock(mutex_);
  const bool rejectedIsCurrent = current_ != nullptr && &current_->keys == rejected.get();
  return renewUnlessNewerLocked(lock, rejectedIsCurrent).map(keysOf);
}

// Newer valid credentials than the rejected ones are handed out as they are; otherwise the
// rejected ones are dropped and the caller waits for a renewal.
Result<CredentialsHandle> CachingCredentialsProvider::renewUnlessNewerLocked(
    MutexLock& lock, bool rejectedIsCurrent) {
  if (rejectedIsCurrent) {
    current_.reset();
  } else if (usableLocked(clock_.wallNow())) {
    return current_;
  }
  return awaitRenewalLocked(lock);
}

void CachingCredentialsProvider::waitForRenewal() {
  MutexLock lock(mutex_);
  lock.wait(renewed_, [this]() QUORLET_REQUIRES(mutex_) { return !renewing_; });
}

Result<CredentialsHandle> CachingCredentialsProvider::awaitRenewalLocked(MutexLock& lock) {
  for (;;) {
    const uint64_t seen = renewals_;
    if (!renewing_) startRenewalLocked();
    // Whichever renewal ends next was in flight or started after this caller found nothing valid.
    lock.wait(renewed_, [&]() QUORLET_REQUIRES(mutex_) { return renewals_ != seen; });
    if (lastFailed_) return fail(ErrorCode::Refused, lastError_);
    // Another caller may have had the fresh credentials refused and dropped them already.
    if (current_) return current_;
  }
}

void CachingCredentialsProvider::startRenewalLocked() {
  renewing_ = true;
  // The previous renewal has ended (renewing_ was false): its thread is at most returning.
  if (renewer_.joinable()) renewer_.join();
  try {
    renewer_ = std::thread([this] { renew(); });
  } catch (const std::system_error& e) {
    renewing_ = false;
    ++renewals_;
    lastFailed_ = true;
    lastError_ = fmt::format("could not start renewing credentials: {}", e.what());
    renewed_.notify_all();
  }
}

void CachingCredentialsProvider::renew() {
  ProviderResult fetched = source_->fetch();
  const TimePoint now = clock_.wallNow();
  {
    MutexLock lock(mutex_);
    if (fetched && fetched->expiration && *fetched->expiration <= now) {
      fetched = providerFailed(fmt::format("the credentials received had already expired (at {})",
                                           formatTimestamp(*fetched->expiration)));
    }
    if (fetched) {
      lastFailed_ = false;
      lastError_.clear();
      if (fetched->expiration) {
        renewAt_ = *fetched->expiration - renewalMargin(*fetched->expiration - now);
      }
      retryAt_ = TimePoint{};
      current_ = std::make_shared<const AwsCredentials>(std::move(*fetched));
    } else {
      lastFailed_ = true;
      lastError_ = std::move(fetched.error().message);
      if (current_ && current_->expiration && *current_->expiration > now) {
        retryAt_ = now + std::min<std::chrono::system_clock::duration>(
                             kMaxRetryPause, (*current_->expiration - now) / 2);
      }
    }
    renewing_ = false;
    ++renewals_;
  }
  renewed_.notify_all();
}

}  // namespace quorlet
