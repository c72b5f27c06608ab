#include "options.h"

#include <charconv>
#include <cstdio>
#include <string_view>

namespace {

constexpr const char* kUsage = R"(usage: quorlet-bench-endpoint [options]

A synthetic DynamoDB endpoint for throughput benchmarks: DescribeTable, Scan, GetItem and
BatchGetItem over generated items (partition key pk = "item-%09d"), on 127.0.0.1, without
signature checks. The first line on stdout is PORT=<port>. SIGTERM or SIGINT stops it.
A POST with X-Amz-Target: QuorletBench.Counters answers the calls served so far.

  --port P               port to listen on (default 0: a free one)
  --threads T            event-loop threads (default 1)
  --items N              items in every table (default 20000)
  --item-bytes S         approximate encoded size of one item (default 1024)
  --latency-ms L         send each answer L ms after the request was read (default 0)
  --peer-table NAME      the table that --diff-every and --missing-every apply to
  --diff-every K         in the peer table, every K-th item has another value of n
  --missing-every K      in the peer table, every K-th item does not exist
  --unprocessed-every K  BatchGetItem leaves every K-th key it is asked for unprocessed
  --peer-segment-shift K the peer table's parallel-scan segment s serves the items of segment
                         (s + K) mod TotalSegments, so that its scans do not line up with the
                         other tables' (default 0: they do)
  --read-units-per-s U   give every table a read capacity of U units a second: reads past it
                         are refused with ProvisionedThroughputExceededException (a BatchGetItem
                         leaves the table's keys unprocessed), charged as DynamoDB charges them
                         (0.5 unit per 4 KB read, eventually consistent), with one second of
                         unused capacity kept as a burst (default 0: unlimited)
  --lsi NAME             list a local secondary index NAME (sort key n) in DescribeTable;
                         may be given more than once
  -h, --help             show this text
)";

template <typename T>
bool parseNumber(std::string_view text, T& out, T min, T max) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size() || value < min || value > max) {
    return false;
  }
  out = value;
  return true;
}

}  // namespace

std::optional<EndpointOptions> parseOptions(int argc, char** argv, bool& helpAsked) {
  helpAsked = false;
  EndpointOptions options;
  for (int i = 1; i < argc; ++i) {
    std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
      helpAsked = true;
      std::fputs(kUsage, stderr);
      return std::nullopt;
    }
    std::string_view value;
    if (const auto eq = arg.find('='); arg.starts_with("--") && eq != std::string_view::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    } else if (i + 1 < argc) {
      value = argv[++i];
    } else {
      std::fprintf(stderr, "quorlet-bench-endpoint: %s needs a value\n", argv[i]);
      return std::nullopt;
    }

    constexpr uint64_t kMaxCount = 1ull << 40;
    bool ok = true;
    if (arg == "--port") {
      ok = parseNumber<uint16_t>(value, options.port, 0, 65535);
    } else if (arg == "--threads") {
      ok = parseNumber(value, options.threads, 1, 64);
    } else if (arg == "--items") {
      ok = parseNumber<uint64_t>(value, options.items, 0, kMaxCount);
    } else if (arg == "--item-bytes") {
      ok = parseNumber<uint64_t>(value, options.itemBytes, 0, 64ull << 20);
    } else if (arg == "--latency-ms") {
      ok = parseNumber<int64_t>(value, options.latencyMs, 0, 3'600'000);
    } else if (arg == "--peer-table") {
      options.peerTable = value;
      ok = !value.empty();
    } else if (arg == "--diff-every") {
      ok = parseNumber<uint64_t>(value, options.diffEvery, 1, kMaxCount);
    } else if (arg == "--missing-every") {
      ok = parseNumber<uint64_t>(value, options.missingEvery, 1, kMaxCount);
    } else if (arg == "--unprocessed-every") {
      ok = parseNumber<uint64_t>(value, options.unprocessedEvery, 1, kMaxCount);
    } else if (arg == "--peer-segment-shift") {
      ok = parseNumber<uint64_t>(value, options.peerSegmentShift, 0, kMaxCount);
    } else if (arg == "--read-units-per-s") {
      ok = parseNumber<double>(value, options.readUnitsPerSecond, 0, 1e12);
    } else if (arg == "--lsi") {
      options.lsis.emplace_back(value);
      ok = !value.empty();
    } else {
      std::fprintf(stderr, "quorlet-bench-endpoint: unknown option %.*s (see --help)\n",
                   static_cast<int>(arg.size()), arg.data());
      return std::nullopt;
    }
    if (!ok) {
      std::fprintf(stderr, "quorlet-bench-endpoint: bad value for %.*s: '%.*s'\n",
                   static_cast<int>(arg.size()), arg.data(), static_cast<int>(value.size()),
                   value.data());
      return std::nullopt;
    }
  }
  if ((options.diffEvery || options.missingEvery) && options.peerTable.empty()) {
    std::fputs("quorlet-bench-endpoint: --diff-every and --missing-every need --peer-table\n",
               stderr);
    return std::nullopt;
  }
  return options;
}
