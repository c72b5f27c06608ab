#include <algorithm>
#include <thread>
#include <vector>

#include "check/document_checker.h"
#include "check/log_text.h"
#include "check/qos.h"
#include "config/options.h"
#include "log/log.h"
#include "report/report.h"
#include "value/compare.h"
#include "value/decode.h"
#include "value/normalize.h"

namespace {

constexpr std::size_t kFetcherChanCapacity = 512;
constexpr std::size_t kParserChanCapacity = 4096;

std::string joinLines(std::string text) {
  std::replace(text.begin(), text.end(), '\n', ' ');
  return text;
}

// The key as records show it; a key that cannot be decoded is shown in its wire form.
ValueMap recordKey(const AttributeMap& rawKey) {
  if (auto decoded = unmarshalKeyToMap(rawKey)) return std::move(*decoded);
  ValueMap raw;
  raw.emplace("_raw", Value{renderAttributeMap(rawKey)});
  return raw;
}

}  // namespace

void DocumentChecker::runBaseMode() {
  fetcherChan_ = std::make_unique<BoundedQueue<ScanPage>>(kFetcherChanCapacity);
  parserChan_ = std::make_unique<BoundedQueue<baseItem>>(kParserChanCapacity);
  const int64_t n = Opts.ScanParallel;
  const int64_t m = Opts.CheckParallel;
  logging::info("{} runBaseMode with scanParallel={}, checkParallel={}", label(), n, m);

  std::vector<std::thread> scanners;
  for (int64_t i = 0; i < n; ++i) scanners.emplace_back([this, i, n] { fetcherBaseSegment(i, n); });
  std::thread fetcherCloser([this, scanners = std::move(scanners)]() mutable {
    for (auto& t : scanners) t.join();
    fetcherChan_->close();
    logging::info("{} all fetcher segments done, fetcherChan closed", label());
  });

  std::vector<std::thread> parsers;
  for (int64_t i = 0; i < n; ++i) {
    parsers.emplace_back([this, i] { parserWorker(static_cast<int>(i)); });
  }
  std::thread parserCloser([this, parsers = std::move(parsers)]() mutable {
    for (auto& t : parsers) t.join();
    parserChan_->close();
    logging::info("{} all parser workers done, parserChan closed", label());
  });

  std::vector<std::thread> executors;
  for (int64_t i = 0; i < m; ++i) {
    executors.emplace_back([this, i] { executorPeerWorker(static_cast<int>(i)); });
  }
  for (auto& t : executors) t.join();
  // Both closers are done or about to be: the executors only end once parserChan is closed.
  fetcherCloser.join();
  parserCloser.join();

  DiffRecord summary;
  summary.Type = "table_summary";
  summary.Table = baseTableName_;
  summary.Base = baseName_;
  summary.Peer = peerName_;
  summary.Summary =
      TableSummary{compared_.load(), diffCnt_.load(), missingCnt_.load(), errCnt_.load()};
  writeRecord(std::move(summary));
}

void DocumentChecker::fetcherBaseSegment(int64_t segment, int64_t total) {
  logging::debug("{} start fetcherBaseSegment segment={}/{}", label(), segment, total);
  auto qos = startQos("fetcherBaseSegment", Opts.QpsFull / total);
  ScanRequest request;
  request.TableName = baseTableName_;
  request.Segment = segment;
  request.TotalSegments = total;
  request.Limit = Opts.QpsFullBatchNum;
  for (;;) {
    qos->take();
    auto page = base_->Scan(request);
    if (!page) {
      logging::crash("{} fetcher segment={}/{} scan failed[{}]", label(), segment, total,
                     page.error().message);
    }
    request.ExclusiveStartKey = page->LastEvaluatedKey;
    fetcherChan_->push(std::move(*page));
    if (!request.ExclusiveStartKey) break;
  }
  logging::debug("{} close fetcherBaseSegment segment={}/{}", label(), segment, total);
  qos->Close();
}

void DocumentChecker::parserWorker(int workerId) {
  logging::debug("{} start parserWorker[{}]", label(), workerId);
  while (auto page = fetcherChan_->pop()) {
    for (const auto& item : page->Items) {
      if (!sampler_->Hit()) continue;
      auto key = keyOf(item);
      if (!key) continue;
      auto data = decodeAttributeMap(item);
      if (!data) logging::crash("{} unmarshal base item failed[{}]", label(), data.error().message);
      parserChan_->push(baseItem{std::move(*key), std::move(*data)});
    }
  }
  logging::debug("{} close parserWorker[{}]", label(), workerId);
}

void DocumentChecker::executorPeerWorker(int workerId) {
  logging::debug("{} start executorPeerWorker[{}]", label(), workerId);
  auto qos = startQos("executorPeerWorker", Opts.QpsFull);
  while (auto item = parserChan_->pop()) {
    logging::debug("{} query peer with key: {}", label(), RawKeyText{&item->Key});
    qos->take();
    compared_.fetch_add(1, std::memory_order_relaxed);
    switch (lookUpAndCompare(std::move(*item), "")) {
      case Outcome::Equal:
        break;
      case Outcome::Diff:
        diffCnt_.fetch_add(1, std::memory_order_relaxed);
        break;
      case Outcome::Missing:
        missingCnt_.fetch_add(1, std::memory_order_relaxed);
        break;
      case Outcome::Error:
        errCnt_.fetch_add(1, std::memory_order_relaxed);
        break;
    }
  }
  logging::debug("{} close executorPeerWorker[{}]", label(), workerId);
  qos->Close();
}

DocumentChecker::Outcome DocumentChecker::lookUpAndCompare(baseItem item,
                                                           const std::string& indexName) {
  const bool inIndex = !indexName.empty();
  auto got = peer_->GetItem(peerTableName_, item.Key);

  // Most items are equal and write nothing, so the record (and its decoded key) is only made on
  // the paths that write one.
  auto newRecord = [&](const char* itemType, const char* indexType) {
    DiffRecord record;
    record.Type = inIndex ? indexType : itemType;
    record.Table = baseTableName_;
    record.Base = baseName_;
    record.Peer = peerName_;
    record.IndexName = indexName;
    record.Key = recordKey(item.Key);
    record.BaseItem = Value{std::move(item.Data)};
    return record;
  };

  if (!got) {
    std::string text = inIndex ? fmt::format("index[{}] peer dynamodb query failed[{}]", indexName,
                                             got.error().message)
                               : fmt::format("peer dynamodb query failed[{}]", got.error().message);
    logging::error("{} {}", label(), text);
    DiffRecord record = newRecord("item_error", "index_item_error");
    record.PeerItem = Value{};  // written as null: the lookup itself failed
    record.Error = std::move(text);
    writeRecord(std::move(record));
    return Outcome::Error;
  }
  if (!got->Item) {
    DiffRecord record = newRecord("item_missing_in_peer", "index_item_missing_in_peer");
    record.MissingIn = peerName_;
    record.Missing = inIndex ? fmt::format("index[{}] peer dynamodb item not found", indexName)
                             : std::string("peer dynamodb item not found");
    writeRecord(std::move(record));
    return Outcome::Missing;
  }
  auto peerData = decodeAttributeMap(*got->Item);
  if (!peerData) {
    const std::string& cause = peerData.error().message;
    logging::error("{} unmarshal peer dynamodb result failed[{}]", label(), joinLines(cause));
    DiffRecord record = newRecord("item_error", "index_item_error");
    record.Error =
        inIndex ? fmt::format("index[{}] unmarshal failed: {}", indexName, cause) : cause;
    writeRecord(std::move(record));
    return Outcome::Error;
  }
  CompareResult result = compareAndDiff(convertToMap(item.Data), convertToMap(*peerData));
  if (result.equal) return Outcome::Equal;
  DiffRecord record = newRecord("item_diff", "index_item_diff");
  record.PeerItem = Value{std::move(*peerData)};
  record.CmpDiff = std::move(result.diff);
  writeRecord(std::move(record));
  return Outcome::Diff;
}
