#include "check/segment_scanner.h"

namespace quorlet {

using events::Stage;

ScanRequest SegmentScanner::firstRequest(int64_t segment, JoinSide side,
                                         std::optional<AttributeMap> startKey) const {
  const PassPlan& pass = parts_.pass;
  ScanRequest request;
  request.tableName = side == JoinSide::Peer ? pass.roles.peerTable : pass.roles.baseTable;
  if (pass.kind == PassKind::Index) request.indexName = pass.indexName;
  request.limit = pass.pageLimit;
  request.consistentRead = pass.consistentRead;
  request.projection = pass.scanProjection;
  request.exclusiveStartKey = std::move(startKey);
  if (pass.segmented) {
    request.segment = segment;
    request.totalSegments = parts_.totalSegments;
  }
  return request;
}

void SegmentScanner::scan(int64_t segment, JoinSide side, std::optional<AttributeMap> startKey,
                          RateLimiter& limiter) const {
  const PipelineContext& context = parts_.context;
  PipelineControl& control = parts_.control;
  const bool peer = side == JoinSide::Peer;
  control.tellWorker(true, Stage::Scan, segment);
  ScanRequest request = firstRequest(segment, side, std::move(startKey));
  DynamoClient& client = peer ? context.lookedUp : context.scanned;
  while (!control.stopped() && !control.reportFailed()) {
    if (!parts_.pacing.waitForRoom(segment, side) || control.stopped()) break;
    limiter.take();
    auto page = client.scan(request);
    if (!page) {
      control.fail(failure::ScanFailed{parts_.pass.kind, peer, segment, parts_.totalSegments,
                                       parts_.pass.indexName},
                   page.error());
      break;
    }
    if (!took(std::move(*page), request, segment, side)) break;
  }
  parts_.pacing.scanEnded(segment, side);
  control.tellWorker(false, Stage::Scan, segment);
}

bool SegmentScanner::took(ScanPage page, ScanRequest& request, int64_t segment,
                          JoinSide side) const {
  const PipelineContext& context = parts_.context;
  const bool peer = side == JoinSide::Peer;
  if (context.progress) {
    const auto count = static_cast<int64_t>(page.items.size());
    peer ? context.progress->addPeerScanned(count) : context.progress->addScanned(count);
  }
  if (context.meter) {
    const Roles& roles = parts_.pass.roles;
    context.meter->add(peer ? reversed(roles).base : roles.base, page.consumedUnits);
  }
  PageTicket* ticket = nullptr;
  if (context.ledger) ticket = &context.ledger->openPage(segment, page.lastEvaluatedKey, peer);
  request.exclusiveStartKey = std::move(page.lastEvaluatedKey);
  const std::function<void()> held = [this, segment, side] {
    parts_.pacing.pageQueued(segment, side);
  };
  if (!parts_.pages.push(measuredPage(std::move(page), ticket, segment, side), held)) return false;
  return request.exclusiveStartKey.has_value();
}

}  // namespace quorlet
