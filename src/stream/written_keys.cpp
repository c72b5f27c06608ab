/*
 * Counts the records read for each key digest in a hash table and refuses new digests once it
 * holds its capacity. Callers with a key's text have it hashed before the mutex is taken, then
 * share the path of callers that bring a digest. Nothing is ever erased, so a key once held stays
 * held. Table and flags change only under the one mutex.
 */
#include "stream/written_keys.h"

#include <openssl/sha.h>

#include <cstring>

namespace quorlet {

KeyDigest keyDigest(std::string_view canonicalKey) {
  unsigned char full[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(canonicalKey.data()), canonicalKey.size(), full);
  KeyDigest digest;
  std::memcpy(digest.data(), full, digest.size());
  return digest;
}

size_t WrittenKeys::DigestHash::operator()(const KeyDigest& digest) const {
  // The digest is uniform already: any 8 of its bytes are a hash.
  size_t hash;
  std::memcpy(&hash, digest.data(), sizeof hash);
  return hash;
}

// The division rounds down: the default 64 MiB gives 67108864 / 80 = 838860 keys, and a budget
// under 80 bytes holds none.
WrittenKeys::WrittenKeys(size_t budgetBytes) : capacity_(budgetBytes / kBytesPerKey) {}

bool WrittenKeys::record(std::string_view canonicalKey, Clock::TimePoint readAt) {
  return record(keyDigest(canonicalKey), readAt);
}

bool WrittenKeys::record(const KeyDigest& digest, Clock::TimePoint readAt) {
  MutexLock lock(mu_);
  auto held = keys_.find(digest);
  if (held == keys_.end()) {
    if (keys_.size() >= capacity_) {
      full_ = true;
      return false;
    }
    held = keys_.emplace(digest, KeyWrites{}).first;
  }
  ++held->second.records;
  // Threads may get here out of order, so the maximum keeps an older read from moving the time
  // back.
  held->second.lastReadAt = std::max(held->second.lastReadAt, readAt);
  return true;
}

std::optional<KeyWrites> WrittenKeys::find(std::string_view canonicalKey) const {
  return find(keyDigest(canonicalKey));
}

std::optional<KeyWrites> WrittenKeys::find(const KeyDigest& digest) const {
  MutexLock lock(mu_);
  auto held = keys_.find(digest);
  if (held == keys_.end()) return std::nullopt;
  return held->second;
}

// Holding exactly capacity_ keys is not yet full; the first refusal sets the flag.
bool WrittenKeys::full() const {
  MutexLock lock(mu_);
  return full_;
}

bool WrittenKeys::takeFullNotice() {
  MutexLock lock(mu_);
  // A call before any refusal leaves noticed_ unset, so it does not use up the one notice.
  if (!full_ || noticed_) return false;
  noticed_ = true;
  return true;
}

size_t WrittenKeys::size() const {
  MutexLock lock(mu_);
  return keys_.size();
}

}  // namespace quorlet
