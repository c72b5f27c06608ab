#pragma once

// Read capacity, as a provisioned DynamoDB table has it: each read costs what the service's
// rules charge (an eventually consistent read 0.5 unit per 4 KB, a strongly consistent one 1
// unit per 4 KB; a Scan page by the items it read together, a GetItem and each item of a
// BatchGetItem alone, rounded up to 4 KB and charged at least once even when absent), and a table
// with a capacity of U units a second refuses reads once it has spent more than that.
//
// The service keeps up to five minutes of unused capacity as a burst; this endpoint keeps one
// second of it, so that a benchmark's floor (units to read / U) is a floor a client cannot beat
// by starting slowly and spending a burst at the end. A read that finds capacity left is served
// whole and may leave the table in debt, as the service charges after reading; the next reads
// are refused until the debt is repaid.
//
// One TableCapacity per table name, shared by the endpoint's threads: thread-safe.

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

// Units a read of `bytes` costs: the items of a Scan page together, or one item alone (a
// GetItem, or one item of a BatchGetItem). Item sizes are their wire sizes here, a little more
// than the service counts; what matters is that the client is charged by one rule throughout.
double readUnits(uint64_t bytes, bool consistent);

class TableCapacity {
 public:
  using Clock = std::chrono::steady_clock;

  explicit TableCapacity(double unitsPerSecond);

  // Whether a read may be served now (capacity left, after the refill since the last call).
  bool admit(Clock::time_point now);
  // Charges a served read.
  void charge(double units);

 private:
  void refillLocked(Clock::time_point now);

  const double unitsPerSecond_;
  std::mutex mu_;
  double available_;            // guarded by mu_; below 0: in debt
  Clock::time_point refilled_;  // guarded by mu_
};

// The capacity of every table the endpoint is asked about, made on first use; with no limit
// (0 units a second) every read is admitted and only its cost is worked out.
class ReadCapacity {
 public:
  explicit ReadCapacity(double unitsPerSecond) : unitsPerSecond_(unitsPerSecond) {}

  bool limited() const { return unitsPerSecond_ > 0; }
  double unitsPerSecond() const { return unitsPerSecond_; }
  // The table's capacity; nullptr when unlimited. Stable for the endpoint's lifetime.
  TableCapacity* table(std::string_view name);

 private:
  const double unitsPerSecond_;
  std::mutex mu_;
  std::map<std::string, std::unique_ptr<TableCapacity>, std::less<>> tables_;  // guarded by mu_
};
