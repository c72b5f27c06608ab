#pragma once

// Where a DynamoDB client takes the credentials it signs each request with: fixed ones from the
// configuration, or temporary ones that a provider renews while the run goes on.

#include <memory>

#include "common/error.h"
#include "dynamo/sigv4.h"

namespace quorlet {

class CredentialsSource {
 public:
  // Shared, immutable: a request keeps the set it was signed with even after a renewal, so the
  // source can tell which set the service refused.
  using Handle = std::shared_ptr<const Credentials>;

  virtual ~CredentialsSource() = default;

  // The credentials to sign the next request with. Thread-safe; cheap while they are cached.
  virtual Result<Handle> current() = 0;

  // Called when the service refused `rejected` as expired; returns the set to retry with.
  // Thread-safe; callers refused at the same time share one renewal.
  virtual Result<Handle> renewAfterRejection(const Handle& rejected) = 0;
};

// The same credentials for the whole run; a refusal renews nothing.
class FixedCredentialsSource final : public CredentialsSource {
 public:
  explicit FixedCredentialsSource(Credentials credentials)
      : credentials_(std::make_shared<const Credentials>(std::move(credentials))) {}

  Result<Handle> current() override { return credentials_; }
  Result<Handle> renewAfterRejection(const Handle&) override { return credentials_; }

 private:
  const Handle credentials_;
};

}  // namespace quorlet
