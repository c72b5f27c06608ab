#pragma once

// A DynamoDB Streams endpoint in memory, for the follower's tests: shards holding records, with
// the service's behaviour the emulator lacks (splits, rollover, closed shards, trimmed data,
// expiring iterators, throttles, DescribeStream pages). It answers on the caller's thread through
// the real client, and logs every call with the fake clock's time. Changes the test schedules with
// at() are made before the first request at or after their moment, so that a test reads like a
// time line. Not for use from several threads at once.

#include <simdjson.h>

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "http/http_transport.h"
#include "support/fake_clock.h"

namespace quorlet::test {

class FakeStreamEndpoint final : public HttpTransport {
 public:
  struct Call {
    std::string operation;  // "GetRecords", ...
    std::string shardId;    // of the iterator asked for or read
    std::string iteratorType;
    std::string sequenceNumber;
    std::string exclusiveStartShardId;
    Clock::TimePoint at;
    size_t records = 0;  // GetRecords: how many the page held
  };
  struct Record {
    std::string eventName;
    std::string key;
    std::string sequenceNumber;
  };

  explicit FakeStreamEndpoint(FakeClock& clock) : clock_(clock) {}

  void addShard(const std::string& id, const std::string& parent = "") {
    shards_[id].parent = parent;
    order_.push_back(id);
  }
  void closeShard(const std::string& id) { shards_.at(id).closed = true; }
  // Closes `parent` and opens `children` under it.
  void split(const std::string& parent, const std::vector<std::string>& children) {
    closeShard(parent);
    for (const auto& child : children) addShard(child, parent);
  }
  // Appends a record for item `key` to the shard; returns its sequence number.
  std::string write(const std::string& shard, const std::string& eventName,
                    const std::string& key) {
    char sequence[32];
    std::snprintf(sequence, sizeof sequence, "%021lld", static_cast<long long>(++lastSequence_));
    shards_.at(shard).records.push_back(Record{eventName, key, sequence});
    return sequence;
  }
  void trim(const std::string& shard) { shards_.at(shard).trimmed = true; }
  void setStatus(std::string status) { status_ = std::move(status); }
  void remove() { deleted_ = true; }
  void setPageSize(size_t shards) { pageSize_ = shards; }
  // The next `count` GetRecords calls are refused as throttled (LimitExceededException).
  void throttleGetRecords(int count) { throttles_ += count; }
  // The next `count` GetRecords calls find their iterator expired.
  void expireIterators(int count) { expiries_ += count; }

  void at(Clock::TimePoint when, std::function<void()> change) {
    schedule_.push_back({when, std::move(change)});
  }
  // Called once the endpoint has answered `limit` calls: a follower that never sleeps would
  // otherwise keep a broken test running for ever.
  void onRunaway(size_t limit, std::function<void()> stop) {
    runawayLimit_ = limit;
    runaway_ = std::move(stop);
  }

  const std::vector<Call>& calls() const { return calls_; }
  std::vector<Call> calls(const std::string& operation) const {
    std::vector<Call> out;
    for (const auto& call : calls_) {
      if (call.operation == operation) out.push_back(call);
    }
    return out;
  }
  // Every record written so far, shard by shard, as they were written.
  std::vector<Record> records(const std::string& shard) const { return shards_.at(shard).records; }

  void sendAsync(HttpRequest request, HttpDone done) override { done(answer(request)); }

 private:
  struct Shard {
    std::string parent;
    std::vector<Record> records;
    bool closed = false;
    bool trimmed = false;
  };

  static std::string header(const HttpRequest& request, std::string_view name) {
    for (const auto& [key, value] : request.headers) {
      if (key == name) return value;
    }
    return {};
  }

  static HttpResult reply(long status, std::string body) {
    HttpResponse response;
    response.status = status;
    response.body = std::move(body);
    return response;
  }

  static HttpResult error(const std::string& code, const std::string& message) {
    return reply(400, "{\"__type\":\"com.amazonaws.dynamodb.v20120810#" + code +
                          "\",\"message\":\"" + message + "\"}");
  }

  void applySchedule() {
    const Clock::TimePoint now = clock_.now();
    while (true) {
      auto due = schedule_.end();
      for (auto it = schedule_.begin(); it != schedule_.end(); ++it) {
        if (it->first <= now && (due == schedule_.end() || it->first < due->first)) due = it;
      }
      if (due == schedule_.end()) return;
      auto change = std::move(due->second);
      schedule_.erase(due);
      change();
    }
  }

  static std::string member(simdjson::dom::object body, std::string_view name) {
    std::string_view text;
    if (body[name].get(text) != simdjson::SUCCESS) return {};
    return std::string(text);
  }

  HttpResult answer(const HttpRequest& request) {
    applySchedule();
    if (runaway_ && calls_.size() >= runawayLimit_) runaway_();
    std::string target = header(request, "X-Amz-Target");
    const std::string prefix = "DynamoDBStreams_20120810.";
    if (target.rfind(prefix, 0) != 0) return error("UnknownOperationException", target);
    Call call;
    call.operation = target.substr(prefix.size());
    call.at = clock_.now();
    simdjson::dom::parser parser;
    simdjson::dom::object body;
    if (parser.parse(request.body).get(body) != simdjson::SUCCESS) {
      return error("SerializationException", "bad body");
    }
    HttpResult result;
    if (call.operation == "DescribeStream") {
      call.exclusiveStartShardId = member(body, "ExclusiveStartShardId");
      result = describe(call.exclusiveStartShardId);
    } else if (call.operation == "GetShardIterator") {
      call.shardId = member(body, "ShardId");
      call.iteratorType = member(body, "ShardIteratorType");
      call.sequenceNumber = member(body, "SequenceNumber");
      result = iterator(call);
    } else if (call.operation == "GetRecords") {
      result = records(member(body, "ShardIterator"), call);
    } else {
      result = error("UnknownOperationException", call.operation);
    }
    calls_.push_back(std::move(call));
    return result;
  }

  HttpResult describe(const std::string& after) {
    if (deleted_) return error("ResourceNotFoundException", "Requested resource not found");
    size_t start = 0;
    if (!after.empty()) {
      while (start < order_.size() && order_[start] != after) ++start;
      ++start;
    }
    std::string shards;
    size_t i = start;
    for (; i < order_.size() && i < start + pageSize_; ++i) {
      const Shard& shard = shards_.at(order_[i]);
      if (!shards.empty()) shards += ',';
      shards += "{\"ShardId\":\"" + order_[i] + "\"";
      if (!shard.parent.empty()) shards += ",\"ParentShardId\":\"" + shard.parent + "\"";
      shards += ",\"SequenceNumberRange\":{\"StartingSequenceNumber\":\"1\"";
      if (shard.closed) {
        shards += ",\"EndingSequenceNumber\":\"" +
                  (shard.records.empty() ? std::string("1") : shard.records.back().sequenceNumber) +
                  "\"";
      }
      shards += "}}";
    }
    std::string body = "{\"StreamDescription\":{\"StreamArn\":\"" + std::string(kArn) +
                       "\",\"StreamStatus\":\"" + status_ +
                       "\",\"StreamViewType\":\"NEW_AND_OLD_IMAGES\",\"Shards\":[" + shards + "]";
    if (i < order_.size()) body += ",\"LastEvaluatedShardId\":\"" + order_[i - 1] + "\"";
    body += "}}";
    return reply(200, body);
  }

  // Iterators are "shard|position": the index of the next record to read.
  HttpResult iterator(const Call& call) {
    auto shard = shards_.find(call.shardId);
    if (deleted_ || shard == shards_.end()) {
      return error("ResourceNotFoundException", "Requested resource not found");
    }
    size_t position = 0;
    const auto& records = shard->second.records;
    if (call.iteratorType == "LATEST") {
      position = records.size();
    } else if (call.iteratorType == "AFTER_SEQUENCE_NUMBER") {
      while (position < records.size() && records[position].sequenceNumber <= call.sequenceNumber) {
        ++position;
      }
    } else if (call.iteratorType != "TRIM_HORIZON") {
      return error("ValidationException", "bad iterator type");
    }
    return reply(200,
                 "{\"ShardIterator\":\"" + call.shardId + "|" + std::to_string(position) + "\"}");
  }

  HttpResult records(const std::string& token, Call& call) {
    const auto bar = token.find('|');
    call.shardId = token.substr(0, bar);
    if (throttles_ > 0) {
      --throttles_;
      return error("LimitExceededException", "Rate exceeded for shard " + call.shardId);
    }
    if (expiries_ > 0) {
      --expiries_;
      return error("ExpiredIteratorException", "Iterator expired");
    }
    if (deleted_) return error("ResourceNotFoundException", "Requested resource not found");
    const Shard& shard = shards_.at(call.shardId);
    if (shard.trimmed) {
      return error("TrimmedDataAccessException", "the records of the shard are trimmed");
    }
    size_t position = std::stoul(token.substr(bar + 1));
    std::string list;
    const size_t end = std::min(shard.records.size(), position + kPageRecords);
    for (; position < end; ++position) {
      const Record& record = shard.records[position];
      if (!list.empty()) list += ',';
      list += "{\"eventID\":\"e" + record.sequenceNumber + "\",\"eventName\":\"" +
              record.eventName + "\",\"dynamodb\":{\"Keys\":{\"id\":{\"S\":\"" + record.key +
              "\"}},\"SequenceNumber\":\"" + record.sequenceNumber + "\"}}";
      ++call.records;
    }
    std::string body = "{\"Records\":[" + list + "]";
    // A closed shard read to its end has no next iterator.
    if (!shard.closed || position < shard.records.size()) {
      body += ",\"NextShardIterator\":\"" + call.shardId + "|" + std::to_string(position) + "\"";
    }
    body += "}";
    return reply(200, body);
  }

 public:
  static constexpr const char* kArn =
      "arn:aws:dynamodb:us-east-1:000000000000:table/live/stream/2027-01-05T00:00:00.000";
  // Records per GetRecords page, small so that tests see a shard read over several pages.
  static constexpr size_t kPageRecords = 3;

 private:
  FakeClock& clock_;
  std::map<std::string, Shard> shards_;
  std::vector<std::string> order_;
  long long lastSequence_ = 100;
  std::string status_ = "ENABLED";
  bool deleted_ = false;
  size_t pageSize_ = 100;
  int throttles_ = 0;
  int expiries_ = 0;
  std::vector<std::pair<Clock::TimePoint, std::function<void()>>> schedule_;
  std::vector<Call> calls_;
  size_t runawayLimit_ = 0;
  std::function<void()> runaway_;
};

}  // namespace quorlet::test
