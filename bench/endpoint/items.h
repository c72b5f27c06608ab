#pragma once

// The generated tables. Item i exists in every table for i < count, keyed pk = "item-%09d" (S);
// its attributes follow from i alone, so nothing is stored and any table size can be served.
// Only the peer table differs: there every diffEvery-th item carries another value of `n` and
// every missingEvery-th item is absent (missing wins when both apply). Immutable after
// construction, so any number of threads may use one ItemSet.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

class ItemSet {
 public:
  ItemSet(uint64_t count, uint64_t itemBytes, std::string peerTable, uint64_t diffEvery,
          uint64_t missingEvery);

  uint64_t count() const { return count_; }
  uint64_t itemBytes() const { return itemBytes_; }
  bool isPeer(std::string_view table) const { return !peerTable_.empty() && table == peerTable_; }

  // Whether item i exists in a table (the peer table or any other).
  bool exists(uint64_t i, bool peer) const;

  // Items of a table, peer items left out (for DescribeTable's ItemCount).
  uint64_t countIn(bool peer) const;

  // The index of the item a key text names, when it names one of [0, count): "item-" and the
  // index zero-padded to nine digits, exactly as keyText writes it.
  std::optional<uint64_t> indexOf(std::string_view keyText) const;

  // Append the wire form (DynamoDB JSON) of the key map, of the whole item, or of the key map
  // of an index whose sort key is `n`.
  void appendKey(std::string& out, uint64_t i) const;
  void appendItem(std::string& out, uint64_t i, bool peer) const;
  void appendIndexKey(std::string& out, uint64_t i, bool peer) const;

 private:
  bool differs(uint64_t i, bool peer) const;
  uint64_t numberN(uint64_t i, bool peer) const;

  uint64_t count_;
  uint64_t itemBytes_;
  std::string peerTable_;
  uint64_t diffEvery_;
  uint64_t missingEvery_;
  std::string padding_;  // letters that long padding strings are cut from
};
