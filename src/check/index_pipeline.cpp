#include <thread>

#include "check/document_checker.h"
#include "check/log_text.h"
#include "check/qos.h"
#include "config/options.h"
#include "log/log.h"
#include "report/report.h"

namespace {
constexpr std::size_t kFetcherChanCapacity = 512;
constexpr std::size_t kParserChanCapacity = 4096;
}  // namespace

void DocumentChecker::runIndexCheck() {
  if (indexes_.empty()) {
    logging::info("{} no indexes to check", label());
    return;
  }
  for (const auto& index : indexes_) {
    const std::string& name = index.IndexName;
    logging::info("{} start checking index[{}]", label(), name);
    fetcherChan_ = std::make_unique<BoundedQueue<ScanPage>>(kFetcherChanCapacity);
    parserChan_ = std::make_unique<BoundedQueue<baseItem>>(kParserChanCapacity);

    std::thread scanner([this, &name] { fetcherIndex(name); });
    std::thread parser([this] { parserWorker(0); });
    std::thread parserCloser([this, &parser] {
      parser.join();
      parserChan_->close();
    });
    executorIndexPeer(name);
    // The executor returns only after parserChan is closed, so every thread here has ended or is
    // about to; none of them may outlive this index's queues.
    parserCloser.join();
    scanner.join();
    logging::info("{} finish checking index[{}]", label(), name);
  }
}

void DocumentChecker::fetcherIndex(const std::string& indexName) {
  logging::info("{} start fetcherIndex for index[{}]", label(), indexName);
  auto qos = startQos("fetcherIndex", Opts.QpsFull);
  ScanRequest request;
  request.TableName = baseTableName_;
  request.IndexName = indexName;
  request.Limit = Opts.QpsFullBatchNum;
  for (;;) {
    qos->take();
    auto page = base_->Scan(request);
    if (!page) {
      logging::crash("{} fetcherIndex scan index[{}] failed[{}]", label(), indexName,
                     page.error().message);
    }
    request.ExclusiveStartKey = page->LastEvaluatedKey;
    fetcherChan_->push(std::move(*page));
    if (!request.ExclusiveStartKey) break;
  }
  logging::info("{} close fetcherIndex for index[{}]", label(), indexName);
  fetcherChan_->close();
  qos->Close();
}

void DocumentChecker::executorIndexPeer(const std::string& indexName) {
  logging::info("{} start executorIndexPeer for index[{}]", label(), indexName);
  auto qos = startQos("executorIndexPeer", Opts.QpsFull);
  // Only this thread touches the index's counters.
  TableSummary counts;
  while (auto item = parserChan_->pop()) {
    logging::debug("{} query peer with key: {}", label(), RawKeyText{&item->Key});
    qos->take();
    switch (lookUpAndCompare(std::move(*item), indexName)) {
      case Outcome::Equal:
        break;
      case Outcome::Diff:
        ++counts.Diff;
        break;
      case Outcome::Missing:
        ++counts.Missing;
        break;
      case Outcome::Error:
        ++counts.Error;
        break;
    }
    ++counts.Compared;
  }
  logging::info("{} close executorIndexPeer for index[{}]", label(), indexName);

  DiffRecord summary;
  summary.Type = "index_summary";
  summary.Table = baseTableName_;
  summary.Base = baseName_;
  summary.Peer = peerName_;
  summary.IndexName = indexName;
  summary.Summary = counts;
  writeRecord(std::move(summary));
  qos->Close();
}
