#pragma once

// The decoding stage's work: takes pages off the page queue, takes each item's key, refuses an
// item that cannot be decoded (the pipeline's fatal error) and hands the items on as the layout
// wants them (DecodedItems). An item without its key attributes is told and dropped.
//
// Thread-safe as used: every decoder thread runs its own loop at once.

#include <cstdint>
#include <vector>

#include "check/item_check.h"
#include "check/page_queue.h"
#include "check/pipeline.h"
#include "check/pipeline_control.h"

namespace quorlet {

// Where a layout's decoded items go; called from the decoder threads.
class DecodedItems {
 public:
  virtual ~DecodedItems() = default;
  // Whether the run's sample picks the items (a pass that scans the peer reads every item).
  virtual bool sampled() const = 0;
  // One item of a page, in the page's order: handed on at once, or kept in `page` for
  // pageDecoded. False when the pipeline stops meanwhile.
  virtual bool take(ScannedItem item, std::vector<ScannedItem>& page) = 0;
  // The page's last item was taken. False when the pipeline stops meanwhile.
  virtual bool pageDecoded(const QueuedPage& queued, std::vector<ScannedItem>& page) = 0;
};

class PageDecoder {
 public:
  struct Parts {
    const PipelineContext& context;
    PipelineControl& control;
    PageQueue& pages;
    DecodedItems& out;
    StageEnd& end;  // the decoding stage's
  };

  explicit PageDecoder(const Parts& parts) : parts_(parts) {}

  // Decoder `worker`'s loop, until the page queue is drained or the pipeline stops.
  void run(int64_t worker) const;

 private:
  // Hands the page's items on; false when the pipeline stops meanwhile. The page is taken apart:
  // each item is moved out of it, with a copy of its key attributes beside it.
  bool decodePage(QueuedPage& queued) const;
  // The key attributes of a scanned item; false (after telling which is missing) when one is.
  bool findKey(const AttributeMap& item, const AttributeValue*& partition,
               const AttributeValue*& sort) const;

  const Parts parts_;
};

}  // namespace quorlet
