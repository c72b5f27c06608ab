// Renewal of temporary credentials shared by many threads: early, once, without stalling callers
// while valid credentials exist.

#include <gtest/gtest.h>

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "auth/caching_provider.h"
#include "fakes.h"

namespace quorlet {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::kStart;
using testing::TimePoint;

AwsCredentials temporary(const std::string& keyId, std::optional<TimePoint> expiration) {
  return AwsCredentials{Credentials{keyId, "zq9-" + keyId, "zq9-session-" + keyId}, expiration};
}

// Hands out scripted results in order (the last repeats). While the gate is closed, fetch() waits
// in the middle of its work, as a slow STS call would.
class ScriptedProvider final : public CredentialsProvider {
 public:
  void push(ProviderResult result) {
    std::lock_guard<std::mutex> lock(mutex_);
    results_.push_back(std::move(result));
  }
  void closeGate() {
    std::lock_guard<std::mutex> lock(mutex_);
    open_ = false;
  }
  void openGate() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  int fetches() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return fetches_;
  }
  void waitForFetches(int count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return fetches_ >= count; });
  }

  ProviderResult fetch() override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++fetches_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
    ProviderResult result = results_.front();
    if (results_.size() > 1) results_.pop_front();
    return result;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<ProviderResult> results_;
  bool open_ = true;
  int fetches_ = 0;
};

// Lets the test keep the scripted provider beyond the cache's life.
class Forwarding final : public CredentialsProvider {
 public:
  explicit Forwarding(std::shared_ptr<ScriptedProvider> target) : target_(std::move(target)) {}
  ProviderResult fetch() override { return target_->fetch(); }

 private:
  std::shared_ptr<ScriptedProvider> target_;
};

struct Cache {
  Cache()
      : provider(std::make_shared<ScriptedProvider>()),
        cache(std::make_unique<CachingCredentialsProvider>(std::make_unique<Forwarding>(provider),
                                                           clock)) {}
  FakeClock clock;
  std::shared_ptr<ScriptedProvider> provider;
  std::unique_ptr<CachingCredentialsProvider> cache;
};

CredentialsHandle mustGet(CachingCredentialsProvider& cache) {
  auto handle = cache.get();
  EXPECT_TRUE(handle) << handle.error().message;
  return handle ? *handle : nullptr;
}

TEST(CachingCredentials, RenewalMarginScalesWithTheLifetime) {
  EXPECT_EQ(CachingCredentialsProvider::renewalMargin(1h), 5min);
  EXPECT_EQ(CachingCredentialsProvider::renewalMargin(6h), 5min);
  EXPECT_EQ(CachingCredentialsProvider::renewalMargin(12min), 3min);
  EXPECT_EQ(CachingCredentialsProvider::renewalMargin(4s), 1s);
}

TEST(CachingCredentials, ServesTheCacheUntilRenewalIsDue) {
  Cache c;
  c.provider->push(temporary("A", kStart + 1h));
  c.provider->push(temporary("B", kStart + 2h));
  const CredentialsHandle a = mustGet(*c.cache);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->keys.accessKeyId, "A");
  EXPECT_EQ(mustGet(*c.cache), a);
  c.clock.advance(55min - 1s);
  EXPECT_EQ(mustGet(*c.cache), a);
  c.cache->waitForRenewal();
  EXPECT_EQ(c.provider->fetches(), 1);

  // Four-second credentials, as the end-to-end fake hands out, renew one second early.
  Cache s;
  s.provider->push(temporary("A", kStart + 4s));
  s.provider->push(temporary("B", kStart + 8s));
  const CredentialsHandle shortA = mustGet(*s.cache);
  s.clock.advance(2900ms);
  EXPECT_EQ(mustGet(*s.cache), shortA);
  s.cache->waitForRenewal();
  EXPECT_EQ(s.provider->fetches(), 1);
  s.clock.advance(200ms);
  EXPECT_EQ(mustGet(*s.cache), shortA);
  s.cache->waitForRenewal();
  EXPECT_EQ(s.provider->fetches(), 2);
  EXPECT_EQ(mustGet(*s.cache)->keys.accessKeyId, "B");
}

TEST(CachingCredentials, OneEarlyRenewalWhileEveryoneKeepsTheValidCredentials) {
  Cache c;
  c.provider->push(temporary("A", kStart + 1h));
  c.provider->push(temporary("B", kStart + 2h));
  const CredentialsHandle a = mustGet(*c.cache);
  c.provider->closeGate();
  c.clock.advance(56min);

  std::vector<std::thread> callers;
  std::vector<int> servedA(8, 0);
  for (size_t t = 0; t < servedA.size(); ++t) {
    callers.emplace_back([&, t] {
      for (int i = 0; i < 200; ++i) {
        if (mustGet(*c.cache) == a) ++servedA[t];
      }
    });
  }
  for (auto& caller : callers) caller.join();
  // Every call got the still-valid credentials although the renewal has not come back.
  for (int served : servedA) EXPECT_EQ(served, 200);
  c.provider->waitForFetches(2);
  EXPECT_EQ(c.provider->fetches(), 2);

  c.provider->openGate();
  c.cache->waitForRenewal();
  const CredentialsHandle b = mustGet(*c.cache);
  EXPECT_EQ(b->keys.accessKeyId, "B");
  EXPECT_EQ(c.provider->fetches(), 2);
}

TEST(CachingCredentials, CallersWaitForOneRenewalOnlyWhenNothingValidIsLeft) {
  Cache c;
  c.provider->push(temporary("A", kStart + 1h));
  c.provider->push(temporary("B", kStart + 3h));
  mustGet(*c.cache);
  c.provider->closeGate();
  c.clock.advance(2h);

  std::vector<std::thread> callers;
  std::vector<CredentialsHandle> got(6);
  for (size_t t = 0; t < got.size(); ++t) {
    callers.emplace_back([&, t] { got[t] = mustGet(*c.cache); });
  }
  c.provider->waitForFetches(2);
  c.provider->openGate();
  for (auto& caller : callers) caller.join();
  for (const auto& handle : got) {
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->keys.accessKeyId, "B");
    EXPECT_EQ(handle, got.front());
  }
  EXPECT_EQ(c.provider->fetches(), 2);
}

TEST(CachingCredentials, FailedEarlyRenewalKeepsTheOldCredentialsAndTriesAgainLater) {
  Cache c;
  c.provider->push(temporary("A", kStart + 1h));
  c.provider->push(providerFailed("web identity: STS AssumeRoleWithWebIdentity answered HTTP 503"));
  c.provider->push(temporary("B", kStart + 2h));
  const CredentialsHandle a = mustGet(*c.cache);
  c.clock.advance(56min);
  EXPECT_EQ(mustGet(*c.cache), a);
  c.cache->waitForRenewal();
  EXPECT_EQ(c.provider->fetches(), 2);

  // The pause after a failure: min(30 s, half the 4 minutes left).
  EXPECT_EQ(mustGet(*c.cache), a);
  c.clock.advance(29s);
  EXPECT_EQ(mustGet(*c.cache), a);
  c.cache->waitForRenewal();
  EXPECT_EQ(c.provider->fetches(), 2);
  c.clock.advance(2s);
  EXPECT_EQ(mustGet(*c.cache), a);
  c.cache->waitForRenewal();
  EXPECT_EQ(c.provider->fetches(), 3);
  EXPECT_EQ(mustGet(*c.cache)->keys.accessKeyId, "B");
}

TEST(CachingCredentials, ExpiredAndNotRenewableGivesTheProvidersError) {
  Cache c;
  c.provider->push(temporary("A", kStart + 1h));
  c.provider->push(providerFailed("instance metadata unreachable"));
  mustGet(*c.cache);
  c.clock.advance(1h);
  auto expired = c.cache->get();
  ASSERT_FALSE(expired);
  EXPECT_EQ(expired.error().message, "instance metadata unreachable");
}

TEST(CachingCredentials, CredentialsThatArriveExpiredAreRefused) {
  Cache c;
  c.provider->push(temporary("A", kStart - 1s));
  auto handle = c.cache->get();
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error().message,
            "the credentials received had already expired (at 2025-12-31T23:59:59Z)");
}

TEST(CachingCredentials, RefusedCredentialsAreRenewedOnceForAllCallers) {
  Cache c;
  c.provider->push(temporary("A", kStart + 1h));
  c.provider->push(temporary("B", kStart + 2h));
  c.provider->push(temporary("C", kStart + 3h));
  const CredentialsHandle a = mustGet(*c.cache);
  c.provider->closeGate();

  std::vector<std::thread> callers;
  std::vector<CredentialsHandle> got(6);
  for (size_t t = 0; t < got.size(); ++t) {
    callers.emplace_back([&, t] {
      auto handle = c.cache->refreshAfterRejection(a);
      EXPECT_TRUE(handle) << handle.error().message;
      if (handle) got[t] = *handle;
    });
  }
  c.provider->waitForFetches(2);
  c.provider->openGate();
  for (auto& caller : callers) caller.join();
  for (const auto& handle : got) {
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->keys.accessKeyId, "B");
  }
  EXPECT_EQ(c.provider->fetches(), 2);

  // A latecomer refused with the old credentials gets the renewed ones without another call.
  auto late = c.cache->refreshAfterRejection(a);
  ASSERT_TRUE(late);
  EXPECT_EQ((*late)->keys.accessKeyId, "B");
  EXPECT_EQ(c.provider->fetches(), 2);
}

// The DynamoDB client sees only keys; a refused set must still be recognised as the cached one,
// and a set refused after a renewal must not cost another.
TEST(CachingCredentials, AsTheClientsSourceOfKeys) {
  Cache c;
  c.provider->push(temporary("A", kStart + 1h));
  c.provider->push(temporary("B", kStart + 2h));
  c.provider->push(temporary("C", kStart + 3h));
  CredentialsSource& source = *c.cache;
  auto a = source.current();
  ASSERT_TRUE(a) << a.error().message;
  EXPECT_EQ((*a)->accessKeyId, "A");
  EXPECT_EQ((*a)->sessionToken, "zq9-session-A");
  EXPECT_EQ(source.current().value(), *a);

  auto b = source.renewAfterRejection(*a);
  ASSERT_TRUE(b) << b.error().message;
  EXPECT_EQ((*b)->accessKeyId, "B");
  EXPECT_EQ(c.provider->fetches(), 2);
  EXPECT_EQ(source.renewAfterRejection(*a).value(), *b);
  EXPECT_EQ(source.current().value(), *b);
  EXPECT_EQ(c.provider->fetches(), 2);

  // Refusing the current set renews it.
  EXPECT_EQ(source.renewAfterRejection(*b).value()->accessKeyId, "C");
  EXPECT_EQ(c.provider->fetches(), 3);
}

TEST(CachingCredentials, LongLivedKeysAreFetchedOnceUnlessRefused) {
  Cache c;
  c.provider->push(temporary("A", std::nullopt));
  const CredentialsHandle a = mustGet(*c.cache);
  c.clock.advance(24h * 3650);
  EXPECT_EQ(mustGet(*c.cache), a);
  c.cache->waitForRenewal();
  EXPECT_EQ(c.provider->fetches(), 1);
  auto again = c.cache->refreshAfterRejection(a);
  ASSERT_TRUE(again);
  EXPECT_NE(*again, a);
  EXPECT_EQ(c.provider->fetches(), 2);
}

TEST(CachingCredentials, DestructionWaitsForARenewalInFlight) {
  Cache c;
  c.provider->push(temporary("A", kStart + 1h));
  mustGet(*c.cache);
  c.provider->closeGate();
  c.clock.advance(56min);
  mustGet(*c.cache);
  c.provider->waitForFetches(2);
  std::thread release([&] { c.provider->openGate(); });
  c.cache.reset();
  release.join();
  EXPECT_EQ(c.provider->fetches(), 2);
}

}  // namespace
}  // namespace quorlet
