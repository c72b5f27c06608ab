/*
 * Answers requests from the public `tables` map and the scripted failure maps, which are read
 * without a lock, while the counters, request logs and pending queue are kept under `mutex_`.
 * Table descriptions and scans are answered directly in the call. Asynchronous lookups go through
 * `dispatch`, which either runs the answer on the calling thread or queues it for the thread that
 * `answerLater` starts. That thread collects the queue into rounds in `answerRounds` and runs each
 * answer with the lock released. Batches are resolved key by key through `getItem`, so single and
 * batched lookups share its log and its failures.
 */
#include "support/fake_dynamo.h"

#include <algorithm>
#include <random>

namespace quorlet::test {

AttributeValue S(std::string text) {
  AttributeValue v;
  v.emplaceS() = std::move(text);
  return v;
}

AttributeValue N(std::string text) {
  AttributeValue v;
  v.emplaceN() = std::move(text);
  return v;
}

namespace {

std::string keyName(const std::vector<KeySchemaElement>& schema, const char* type) {
  for (const auto& e : schema) {
    if (e.keyType == type) return e.attributeName;
  }
  return "";
}

Error notFound() {
  return Error{
      "ResourceNotFoundException: Requested resource not found\n\tstatus code: 400, request id: "
      "fake-1",
      ErrorCode::NotFound};
}

// With table key `id`, index sort key `b` and projected `c`, an item {id, b, c, d} becomes {id, b,
// c}, in the item's own attribute order. With `keysOnly` set and nothing projected it becomes {id,
// b}.
AttributeMap project(const AttributeMap& item, const FakeTable& table, const FakeIndex& index) {
  if (index.projected.empty() && !index.keysOnly) return item;
  std::vector<std::string> keep = {keyName(table.keySchema, "HASH"),
                                   keyName(table.keySchema, "RANGE"), index.sortKey};
  keep.insert(keep.end(), index.projected.begin(), index.projected.end());
  AttributeMap out;
  for (const auto& entry : item) {
    if (std::find(keep.begin(), keep.end(), entry.first) != keep.end()) out.push_back(entry);
  }
  return out;
}

}  // namespace

Result<TableDescription> FakeDynamo::describeTable(const std::string& tableName) {
  // Looked up before the table, so a scripted error also works for a name that has no entry in
  // `tables`.
  if (auto failing = describeError.find(tableName); failing != describeError.end()) {
    return tl::unexpected(Error{failing->second});
  }
  auto found = tables.find(tableName);
  if (found == tables.end()) return tl::unexpected(notFound());
  TableDescription desc;
  desc.keySchema = found->second.keySchema;
  desc.itemCount = found->second.itemCount;
  // A local index shares the table's partition key, so only its sort key comes from the index
  // itself.
  for (const auto& index : found->second.indexes) {
    desc.localSecondaryIndexes.push_back(
        {index.name,
         {{keyName(found->second.keySchema, "HASH"), "HASH"}, {index.sortKey, "RANGE"}}});
  }
  return desc;
}

// Segment s of n holds every n-th item from s; an index holds the items that carry its sort key.
// A page that is full carries a LastEvaluatedKey even when nothing follows, as the service does,
// so the last page of a segment may be empty.
Result<ScanPage> FakeDynamo::scan(const ScanRequest& request) {
  {
    // Logged before any failure is chosen, so `scans()` includes the scans that fail. Of several
    // scripted errors that apply, the table's wins, then the index's, then the segment's.
    MutexLock lock(mutex_);
    scans_.push_back(request);
  }
  if (auto err = scanError.find(request.tableName); err != scanError.end()) {
    return tl::unexpected(Error{err->second});
  }
  if (request.indexName) {
    if (auto err = indexScanError.find(*request.indexName); err != indexScanError.end()) {
      return tl::unexpected(Error{err->second});
    }
  }
  if (request.segment) {
    if (auto err = segmentScanError.find(*request.segment); err != segmentScanError.end()) {
      return tl::unexpected(Error{err->second});
    }
  }
  auto found = tables.find(request.tableName);
  if (found == tables.end()) return tl::unexpected(notFound());
  const FakeTable& table = found->second;

  std::vector<AttributeMap> visible;
  for (std::size_t i = 0; i < table.items.size(); ++i) {
    // With 5 items and 2 segments, segment 1 gets items 1 and 3. `totalSegments` must be set
    // whenever `segment` is.
    if (request.segment && static_cast<int64_t>(i) % *request.totalSegments != *request.segment) {
      continue;
    }
    const AttributeMap& item = table.items[i];
    if (request.indexName) {
      auto index = std::find_if(table.indexes.begin(), table.indexes.end(),
                                [&](const FakeIndex& x) { return x.name == *request.indexName; });
      if (index == table.indexes.end()) return tl::unexpected(notFound());
      if (!findAttribute(item, index->sortKey)) continue;
      visible.push_back(project(item, table, *index));
    } else {
      visible.push_back(item);
    }
  }

  // `pos` counts within the items visible to this segment and index, not within the table, so a
  // start key is good only for a scan with the same table, segment and index as the page it came
  // from.
  std::size_t start = 0;
  if (request.exclusiveStartKey) {
    start = std::stoul(*findAttribute(*request.exclusiveStartKey, "pos")->n());
  }
  std::size_t limit = request.limit ? static_cast<std::size_t>(*request.limit) : visible.size();
  ScanPage page;
  std::size_t end = std::min(visible.size(), start + limit);
  page.items.assign(visible.begin() + start, visible.begin() + end);
  // A projection returns only the attributes it names, as the service does.
  if (!request.projection.empty()) {
    // Attributes are removed but items are not: one that has none of the named attributes stays as
    // an empty map, so the page still counts `end - start` items.
    for (AttributeMap& item : page.items) {
      std::erase_if(item, [&](const Attribute& a) {
        return std::find(request.projection.begin(), request.projection.end(), a.first) ==
               request.projection.end();
      });
    }
  }
  // With 2 visible items and a limit of 2, the first page ends at 2 and carries pos "2"; the next
  // starts and ends at 2, and its 0 items fall short of the limit, so it carries no key.
  if (end - start == limit) page.lastEvaluatedKey = AttributeMap{{"pos", N(std::to_string(end))}};
  if (onScan) onScan(request, page);
  return page;
}

// `answerRounds` returns only once nothing is pending, so the join waits for every queued answer,
// including its delay. Completions must therefore stay valid until the destructor ends.
FakeDynamo::~FakeDynamo() {
  {
    MutexLock lock(mutex_);
    stopping_ = true;
  }
  arrived_.notify_all();
  if (answering_.joinable()) answering_.join();
}

// May be called once per object: assigning to a `std::thread` that is still joinable terminates
// the program. The new thread needs `mutex_` first, so it cannot run a round before this call
// returns.
void FakeDynamo::answerLater(LaterAnswers how) {
  MutexLock lock(mutex_);
  later_ = true;
  how_ = how;
  answering_ = std::thread([this] { answerRounds(); });
}

// An item matches when it has every attribute of `key` with an equal value, and the first match
// wins. No match is a success with `item` unset, unlike an unknown table, which is an error.
Result<GetItemResponse> FakeDynamo::getItem(const std::string& tableName, const AttributeMap& key) {
  {
    MutexLock lock(mutex_);
    gets_.push_back(key);
  }
  auto found = tables.find(tableName);
  if (found == tables.end()) return tl::unexpected(notFound());
  const std::string pk = keyName(found->second.keySchema, "HASH");
  const AttributeValue* pkValue = findAttribute(key, pk);
  if (pkValue && pkValue->s() && failGetForPk.count(*pkValue->s())) {
    return tl::unexpected(Error{
        "ProvisionedThroughputExceededException: Rate exceeded\n\tstatus code: 400, request id: "
        "fake-2"});
  }
  GetItemResponse response;
  for (const auto& item : found->second.items) {
    bool match = std::all_of(key.begin(), key.end(), [&](const auto& entry) {
      const AttributeValue* v = findAttribute(item, entry.first);
      return v && *v == entry.second;
    });
    if (match) {
      response.item = item;
      break;
    }
  }
  return response;
}

void FakeDynamo::getItemAsync(const GetItemRequest& request, GetItemDone done) {
  // The request is captured by value because a queued answer may run after the caller's own
  // request object is gone.
  dispatch(1, [this, request, done = std::move(done)] {
    done(getItem(request.tableName, request.key));
  });
}

void FakeDynamo::batchGetItemAsync(const BatchGetRequest& request, BatchGetDone done) {
  {
    MutexLock lock(mutex_);
    batchSizes_.push_back(request.keys.size());
  }
  dispatch(request.keys.size(),
           [this, request, done = std::move(done)] { done(batchResult(request)); });
}

// A batch fails as a whole when it holds a key of failBatchForPk; otherwise each key is looked up
// on its own, a failed lookup's key coming back among the failed ones with the lookup's error
// text. Found items come back in the reverse order of their keys: the service keeps no order.
Result<BatchGetResponse> FakeDynamo::batchResult(const BatchGetRequest& request) {
  const auto found = tables.find(request.tableName);
  if (found != tables.end()) {
    const std::string pk = keyName(found->second.keySchema, "HASH");
    for (const auto& key : request.keys) {
      const AttributeValue* pkValue = findAttribute(key, pk);
      if (pkValue && pkValue->s() && failBatchForPk.count(*pkValue->s())) {
        return tl::unexpected(
            Error{"ValidationException: batch refused\n\tstatus code: 400, request id: fake-4"});
      }
    }
  }
  BatchGetResponse response;
  for (const auto& key : request.keys) {
    auto got = getItem(request.tableName, key);
    if (!got) {
      response.failed.push_back(FailedKey{key, std::move(got.error().message)});
    } else if (got->item) {
      response.items.push_back(std::move(*got->item));
    }
  }
  std::reverse(response.items.begin(), response.items.end());
  return response;
}

void FakeDynamo::dispatch(std::size_t keys, std::function<void()> answer) {
  MutexLock lock(mutex_);
  ++outstanding_;
  mostOutstanding_ = std::max(mostOutstanding_, outstanding_);
  if (later_) {
    pending_.push_back({keys, std::move(answer)});
    lock.unlock();
    arrived_.notify_all();
    return;
  }
  // Counted as answered before the answer is handed over: the caller may send its next request
  // from inside the completion.
  --outstanding_;
  keysAnswered_ += static_cast<int64_t>(keys);
  // `getItem` locks `mutex_` itself, and a completion may call back into this object, so the
  // answer has to run unlocked.
  lock.unlock();
  answer();
}

void FakeDynamo::answerRounds() {
  // The fixed seed makes the shuffles repeatable from run to run; living outside the loop, the
  // generator gives successive rounds different draws.
  std::mt19937 shuffle(7);
  std::vector<Pending> round;
  MutexLock lock(mutex_);
  for (;;) {
    // Each arrival restarts the quiet period. With `roundOf` 3 and 2 requests pending, a third
    // starts the round, while 20 ms without one makes the wait time out and the 2 are answered. A
    // timeout with nothing pending just waits again.
    while (!stopping_ && !answerNow_ && pending_.size() < how_.roundOf) {
      const std::size_t before = pending_.size();
      if (!lock.waitFor(arrived_, how_.quiet,
                        [&]() QUORLET_REQUIRES(mutex_) {
                          return stopping_ || answerNow_ || pending_.size() != before;
                        }) &&
          !pending_.empty()) {
        break;
      }
    }
    answerNow_ = false;
    if (pending_.empty()) {
      if (stopping_) return;
      continue;
    }
    // Requests sent by completions during the round land in the emptied `pending_` and wait for a
    // later round.
    round.swap(pending_);
    if (how_.order == LaterAnswers::Order::Reversed) std::reverse(round.begin(), round.end());
    if (how_.order == LaterAnswers::Order::Shuffled) {
      std::shuffle(round.begin(), round.end(), shuffle);
    }
    for (auto& request : round) {
      --outstanding_;
      keysAnswered_ += static_cast<int64_t>(request.keys);
      const auto delay = how_.delay;
      lock.unlock();
      if (delay.count() > 0) std::this_thread::sleep_for(delay);
      request.answer();
      // Destroys the completion and what it captured while the lock is still released, and before
      // the next answer's delay.
      request.answer = nullptr;
      lock.lock();
    }
    round.clear();
  }
}

// With nothing pending the flag is cleared without effect, so it does not carry over to requests
// sent later. Set while a round is running, it applies to what is pending when that round ends.
void FakeDynamo::answerHeld() {
  {
    MutexLock lock(mutex_);
    answerNow_ = true;
  }
  arrived_.notify_all();
}

std::vector<std::size_t> FakeDynamo::batchSizes() const {
  MutexLock lock(mutex_);
  return batchSizes_;
}

std::size_t FakeDynamo::outstanding() const {
  MutexLock lock(mutex_);
  return outstanding_;
}

// Requests still out count towards the next peak: with 2 out, the mark restarts at 2 and one more
// request makes it 3.
void FakeDynamo::resetMostOutstanding() {
  MutexLock lock(mutex_);
  mostOutstanding_ = outstanding_;
}

std::size_t FakeDynamo::mostOutstanding() const {
  MutexLock lock(mutex_);
  return mostOutstanding_;
}

// Counts keys, not requests: a batch of 3 adds 3, whether its keys were found, failed or refused.
int64_t FakeDynamo::keysAnswered() const {
  MutexLock lock(mutex_);
  return keysAnswered_;
}

// Returns a copy, so a test can go through the log while other threads keep scanning.
std::vector<ScanRequest> FakeDynamo::scans() const {
  MutexLock lock(mutex_);
  return scans_;
}

std::vector<AttributeMap> FakeDynamo::gets() const {
  MutexLock lock(mutex_);
  return gets_;
}

}  // namespace quorlet::test
