#pragma once

// The endpoint's command line. Everything it serves follows from these values, so two endpoints
// started with the same options answer every request byte for byte alike.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct EndpointOptions {
  uint16_t port = 0;              // 0: the kernel picks a free one
  int threads = 1;                // event loops, each with its own listening socket
  uint64_t items = 20'000;        // items in every table
  uint64_t itemBytes = 1024;      // approximate wire size of one item
  int64_t latencyMs = 0;          // added before every answer
  std::string peerTable;          // the table that differs from the others (empty: none does)
  uint64_t diffEvery = 0;         // in the peer table, every K-th item has another value
  uint64_t missingEvery = 0;      // in the peer table, every K-th item is absent
  uint64_t unprocessedEvery = 0;  // BatchGetItem leaves every K-th key it is asked for unprocessed
  std::vector<std::string> lsis;  // local secondary indexes DescribeTable lists (sort key `n`)
  // The peer table's segment s of a parallel scan serves the items of segment (s + K) mod T: its
  // scans do not line up with the other tables' (0: they do).
  uint64_t peerSegmentShift = 0;
  double readUnitsPerSecond = 0;  // each table's read capacity (0: unlimited)
};

// Parses argv. On a bad or missing value, or --help, returns nothing after printing the reason
// (or the usage) to stderr; `helpAsked` tells the two apart.
std::optional<EndpointOptions> parseOptions(int argc, char** argv, bool& helpAsked);
