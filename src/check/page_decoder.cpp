#include "check/page_decoder.h"

#include "value/decode.h"

namespace quorlet {

using events::Stage;

void PageDecoder::run(int64_t worker) const {
  PipelineControl& control = parts_.control;
  control.tellWorker(true, Stage::Decode, worker);
  while (!control.stopped()) {
    auto page = parts_.pages.pop();
    if (!page) break;
    const bool goOn = decodePage(*page);
    parts_.pages.decoded(*page);
    if (!goOn) break;
  }
  control.tellWorker(false, Stage::Decode, worker);
  parts_.end.workerEnded();
}

bool PageDecoder::decodePage(QueuedPage& queued) const {
  const PipelineContext& context = parts_.context;
  auto& items = queued.page.items;
  const bool peer = queued.side == JoinSide::Peer;
  const bool sampled = parts_.out.sampled();
  std::vector<ScannedItem> page;
  // Unsampled, every item goes to the join with its page.
  if (!sampled) page.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (parts_.control.reportFailed()) return false;
    if (sampled && !context.sampler.hit()) continue;
    AttributeMap& item = items[i];
    const AttributeValue* partition = nullptr;
    const AttributeValue* sort = nullptr;
    if (!findKey(item, partition, sort)) continue;
    ScannedItem scanned{{}, {}, queued.itemBytes[i], queued.ticket};
    scanned.key.reserve(sort ? 2 : 1);
    if (partition) scanned.key.emplace_back(context.keys.partitionKey, *partition);
    if (sort) scanned.key.emplace_back(context.keys.sortKey, *sort);
    // Decoded only if it is not identical to the peer's (item_check.h), but refused here if it
    // cannot be. Of a peer's scanned item only the key must decode here: the rest is judged
    // by the comparison, as the answer of a lookup is.
    if (auto decodable = checkDecodable(peer ? scanned.key : item); !decodable) {
      parts_.control.fail(failure::ItemUndecodable{peer}, decodable.error());
      return false;
    }
    scanned.raw = std::move(item);
    // Counted before it can be settled; one that is never settled keeps its page open.
    if (queued.ticket) queued.ticket->addItem();
    if (!parts_.out.take(std::move(scanned), page)) return false;
  }
  if (!parts_.out.pageDecoded(queued, page)) return false;
  if (queued.ticket) queued.ticket->seal();
  return true;
}

bool PageDecoder::findKey(const AttributeMap& item, const AttributeValue*& partition,
                          const AttributeValue*& sort) const {
  const KeySchema& keys = parts_.context.keys;
  if (!keys.partitionKey.empty()) {
    partition = findAttribute(item, keys.partitionKey);
    if (!partition) {
      parts_.context.events.tell(events::KeyAttributeMissing{keys.partitionKey, false});
      return false;
    }
  }
  if (!keys.sortKey.empty()) {
    sort = findAttribute(item, keys.sortKey);
    if (!sort) {
      parts_.context.events.tell(events::KeyAttributeMissing{keys.sortKey, true});
      return false;
    }
  }
  return true;
}

}  // namespace quorlet
