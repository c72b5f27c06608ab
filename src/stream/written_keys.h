#pragma once

// The keys the followed stream showed written, bounded in bytes. Each key is held as the first
// 16 bytes of the SHA-256 of its canonical text (the caller's: the same text for the same key
// however its values were sent), with the number of records seen for it and when the last one was
// read. Once the budget is spent, keys not yet held are refused: full() says so from then on and
// takeFullNotice() returns true exactly once, for the caller's one warning. A refused key is one
// the stream never wrote as far as find() can tell, which errs towards reporting a difference,
// never towards passing one. Keys already held keep counting. Thread-safe.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "common/clock.h"
#include "common/thread_annotations.h"

namespace quorlet {

using KeyDigest = std::array<unsigned char, 16>;

// The first 16 bytes of SHA-256(canonicalKey).
KeyDigest keyDigest(std::string_view canonicalKey);

struct KeyWrites {
  int64_t records = 0;
  Clock::TimePoint lastReadAt{};
};

class WrittenKeys {
 public:
  // What one held key costs of the budget: the digest, its counters and the hash table's share
  // (node, bucket, allocator overhead), rounded up.
  static constexpr size_t kBytesPerKey = 80;
  static constexpr size_t kDefaultBudgetBytes = size_t{64} << 20;

  explicit WrittenKeys(size_t budgetBytes = kDefaultBudgetBytes);

  // Counts one record for the key, read at `readAt`; false when the key is not held (the set is
  // full and did not hold it before).
  bool record(std::string_view canonicalKey, Clock::TimePoint readAt);
  bool record(const KeyDigest& digest, Clock::TimePoint readAt);

  // The key's records so far; nullopt for a key the set does not hold.
  std::optional<KeyWrites> find(std::string_view canonicalKey) const;
  std::optional<KeyWrites> find(const KeyDigest& digest) const;

  // The set has refused a key.
  bool full() const;
  // True the first time it is called after the set refused a key, false ever after.
  bool takeFullNotice();

  size_t size() const;
  size_t capacity() const { return capacity_; }  // keys the budget holds

 private:
  struct DigestHash {
    size_t operator()(const KeyDigest& digest) const;
  };

  const size_t capacity_;
  mutable Mutex mu_;
  std::unordered_map<KeyDigest, KeyWrites, DigestHash> keys_ QUORLET_GUARDED_BY(mu_);
  bool full_ QUORLET_GUARDED_BY(mu_) = false;
  bool noticed_ QUORLET_GUARDED_BY(mu_) = false;
};

}  // namespace quorlet
