/*
 * Reads one side of one segment as a chain of Scan requests, each held back first by the pacing,
 * then by the page budget and last by the rate limiter. The bytes reserved for a page go with it
 * into the queue, or are cancelled when its Scan fails. The last evaluated key of one page starts
 * the next request, and a page without one ends the scan. The request and the largest item size
 * live on the scanning thread's stack, so concurrent scans share neither.
 */
#include "check/segment_scanner.h"

#include <algorithm>

#include "check/footprint.h"

namespace quorlet {

using events::Stage;

namespace {

// DynamoDB cuts a Scan's answer at 1 MB of data: the body being received and parsed is at most
// about that.
constexpr std::size_t kMostBodyBytes = 1 << 20;
// The values parsed from a page of 1 MB take a few times its text when its attributes are many
// and small (check/footprint.h): the worst case before a scan has seen its first item.
constexpr std::size_t kMostPageValueBytes = 3 << 20;

}  // namespace

std::size_t SegmentScanner::pageReservation(std::size_t largest) const {
  if (largest == 0) return kMostBodyBytes + kMostPageValueBytes;
  // At least 1, because the limit is a divisor below and a negative one would turn huge in the
  // cast.
  const auto limit = static_cast<std::size_t>(std::max<int64_t>(parts_.pass.pageLimit, 1));
  // Dividing keeps limit * largest from overflowing. With a limit of 100 the cut lies at 31457
  // bytes: items of 2000 reserve 200000 for values and as much for the body, while one of 40000
  // reserves the full 3 MiB plus 1 MiB.
  const std::size_t values = largest > kMostPageValueBytes / limit ? kMostPageValueBytes
                                                                   : limit * largest;
  return std::min(kMostBodyBytes, values) + values + sizeof(QueuedPage);
}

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
  std::size_t largest = 0;  // of the items this scan has read
  while (!control.stopped() && !control.reportFailed()) {
    if (!parts_.pacing.waitForRoom(segment, side) || control.stopped()) break;
    // More than the whole budget waits all the same until nothing else is held.
    const std::size_t reserved =
        std::min(pageReservation(largest), parts_.pages.budget().limit());
    if (!parts_.pages.reserve(reserved,
                              [&] { return parts_.pacing.mayOverdraw(segment, side); })) {
      break;
    }
    limiter.take();
    auto page = client.scan(request);
    if (!page) {
      // The reservation never reaches push on this path, so it is given back here.
      parts_.pages.cancel(reserved);
      control.fail(failure::ScanFailed{parts_.pass.kind, peer, segment, parts_.totalSegments,
                                       parts_.pass.indexName},
                   page.error());
      break;
    }
    if (!took(std::move(*page), reserved, largest, request, segment, side)) break;
  }
  // Each break above leads here, failures included: until this call the join expects more pages,
  // and the other side's scanner may keep waiting for them.
  parts_.pacing.scanEnded(segment, side);
  control.tellWorker(false, Stage::Scan, segment);
}

bool SegmentScanner::took(ScanPage page, std::size_t reserved, std::size_t& largest,
                          ScanRequest& request, int64_t segment, JoinSide side) const {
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
  // Must come before the key is moved into the request below.
  if (context.ledger) ticket = &context.ledger->openPage(segment, page.lastEvaluatedKey, peer);
  request.exclusiveStartKey = std::move(page.lastEvaluatedKey);
  // offerPage takes one off this count, so the page has to be counted before a decoder offers it.
  const std::function<void()> held = [this, segment, side] {
    parts_.pacing.pageQueued(segment, side);
  };
  QueuedPage queued = measuredPage(std::move(page), ticket, segment, side);
  for (const std::size_t bytes : queued.itemBytes) largest = std::max(largest, bytes);
  if (!parts_.pages.push(std::move(queued), reserved, held)) return false;
  // A filtered or empty page can still carry a key, so the item count does not matter here.
  return request.exclusiveStartKey.has_value();
}

}  // namespace quorlet
