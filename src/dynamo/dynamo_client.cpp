#include "dynamo/dynamo_client.h"

namespace quorlet {

// One GetItem per key, so that a client without a batch operation of its own (the in-memory
// fakes) still answers batches with the same items and failures as single lookups.
void DynamoClient::batchGetItemAsync(const BatchGetRequest& request, BatchGetDone done) {
  BatchGetResponse response;
  for (const auto& key : request.keys) {
    auto got = getItem(request.tableName, key);
    if (!got) {
      response.failed.push_back(FailedKey{key, std::move(got.error().message)});
    } else if (got->item) {
      response.items.push_back(std::move(*got->item));
    }
  }
  done(std::move(response));
}

Result<std::optional<TimeToLiveDescription>> DynamoClient::describeTimeToLive(const std::string&) {
  return std::nullopt;
}

Result<std::optional<ContinuousBackupsDescription>> DynamoClient::describeContinuousBackups(
    const std::string&) {
  return std::nullopt;
}

}  // namespace quorlet
