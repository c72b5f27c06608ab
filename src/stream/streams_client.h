#pragma once

// The DynamoDB Streams API of one endpoint: DescribeStream, GetShardIterator and GetRecords,
// behind an interface so that the follower can be tested on a scripted one.
//
// HttpStreamsClient signs each request (Signature V4, service "dynamodb"), sends it through an
// HttpTransport, checks the answer's CRC-32 and retries what the DynamoDB client retries (time-
// outs, 5xx, a dropped connection) up to maxRetries, waiting on the clock between attempts.
// A refusal of expired credentials renews them once per call and tries again.
// Throttles are not retried here: they come back as StreamFault::Throttled at once, and the
// follower, which paces every call of a shard, backs off itself.
//
// Threads: the calls block the calling thread (they wait for the answer and sleep on the clock
// between attempts), so never make them from inside a transport's completion. Every member may
// be called from several threads at once.

#include <memory>
#include <string>
#include <string_view>

#include "common/clock.h"
#include "dynamo/credentials_source.h"
#include "dynamo/endpoint.h"
#include "dynamo/retry.h"
#include "dynamo/sigv4.h"
#include "http/http_transport.h"
#include "stream/stream_types.h"

namespace quorlet {

class StreamsClient {
 public:
  virtual ~StreamsClient() = default;

  // One page of the stream's shards; `exclusiveStartShardId` empty for the first.
  virtual StreamResult<StreamDescriptionPage> describeStream(
      const std::string& streamArn, const std::string& exclusiveStartShardId) = 0;
  // `sequenceNumber` only with AFTER_ or AT_SEQUENCE_NUMBER.
  virtual StreamResult<std::string> getShardIterator(const std::string& streamArn,
                                                     const std::string& shardId,
                                                     ShardIteratorType type,
                                                     const std::string& sequenceNumber) = 0;
  // `limit` at most kMaxGetRecordsLimit.
  virtual StreamResult<RecordsPage> getRecords(const std::string& shardIterator, int limit) = 0;
};

// The Streams endpoint of a side: `endpointUrl` when set (DynamoDB Local serves both APIs on one
// address), otherwise "https://streams.dynamodb.REGION.amazonaws.com" (the region's own suffix
// in the partitions that have another).
Result<Endpoint> resolveStreamsEndpoint(std::string_view endpointUrl, std::string_view region);

// What a failed attempt's service code means to a Streams caller.
StreamFault streamFaultOf(std::string_view serviceCode);

struct StreamsClientSettings {
  std::shared_ptr<CredentialsSource> credentials;
  std::string region;       // signs for "us-east-1" when empty
  std::string endpointUrl;  // the region's Streams address when empty
  int maxRetries = 3;
};

class HttpStreamsClient final : public StreamsClient {
 public:
  // `transport` and `clock` must outlive the client; `jitter` draws each retry delay's jitter.
  HttpStreamsClient(std::shared_ptr<CredentialsSource> credentials, std::string region,
                    Endpoint endpoint, HttpTransport& transport, Clock& clock, JitterSource jitter,
                    int maxRetries);

  StreamResult<StreamDescriptionPage> describeStream(
      const std::string& streamArn, const std::string& exclusiveStartShardId) override;
  StreamResult<std::string> getShardIterator(const std::string& streamArn,
                                             const std::string& shardId, ShardIteratorType type,
                                             const std::string& sequenceNumber) override;
  StreamResult<RecordsPage> getRecords(const std::string& shardIterator, int limit) override;

 private:
  // One operation's attempts; the answer's body, or the last attempt's error.
  StreamResult<std::string> call(std::string_view operation, const std::string& body);
  // `credentials`: the set to sign with, or null for the source's current one; set to the set
  // the attempt was signed with.
  tl::expected<std::string, AttemptError> attempt(std::string_view operation,
                                                  const std::string& body,
                                                  CredentialsSource::Handle& credentials);

  const std::shared_ptr<CredentialsSource> credentials_;
  const std::string region_;
  const Endpoint endpoint_;
  HttpTransport& transport_;
  Clock& clock_;
  const JitterSource jitter_;
  const int maxRetries_;
  SigningKeyCache signingKeys_;
};

Result<std::unique_ptr<HttpStreamsClient>> makeHttpStreamsClient(
    const StreamsClientSettings& settings, HttpTransport& transport, Clock& clock,
    JitterSource jitter = randomJitter());

}  // namespace quorlet
