#pragma once

// The settings of one run: made by loadFromFile (defaults laid under the file's values), then
// completed once by validateOptions (credentials from the environment, placeholder secrets).
// The driver owns the one instance and hands it down by const reference; nothing changes it
// after validation, so readers need no lock.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace quorlet {

// One [source] or [target] table.
struct EndpointOptions {
  std::string accessKeyId;
  std::string secretAccessKey;
  std::string sessionToken;
  std::string region;
  std::string endpointUrl;
  bool insecureSkipVerify = false;
  int64_t maxConnections = 0;
  int64_t requestTimeoutMs = 0;
  int64_t connectTimeoutMs = 0;
  // Event loops (threads) that drive this side's requests, sharing its connections (io_threads).
  int64_t ioThreads = 1;
  std::string table;
  // Where requests get their credentials: "config" (the keys above) or "default_chain" (the AWS
  // credential chain, which looks at `profile` among others). "config" from the start, so that
  // settings made in code behave as they always have.
  std::string credentialSource = "config";
  std::string profile;

  bool operator==(const EndpointOptions&) const = default;
};

struct RunOptions {
  std::string logLevel;
  EndpointOptions source;
  EndpointOptions target;
  int64_t qpsFull = 0;
  int64_t qpsFullBatchNum = 0;
  int64_t sample = 0;
  int64_t scanParallel = 0;
  int64_t checkParallel = 0;
  std::string diffOutputFile;
  std::string diffOutputJson;
  std::string checkMode;
  // Stands in for an empty secret access key so that requests can still be signed
  // (top-level key placeholder_secret_access_key).
  std::string placeholderSecretAccessKey;
  // Compare the two tables' settings besides their items (top-level key check_table_settings).
  bool checkTableSettings = false;
  // Retries per DynamoDB call (0 to 10; validated); 3 also when the file leaves it out.
  int64_t maxRetries = 3;
  // Throttles lower a request rate shared by every request to the endpoint.
  bool adaptiveRate = false;
  // Keys per lookup request: 1 is one GetItem per item, 2 to 100 BatchGetItem (lookup_batch_size).
  int64_t lookupBatchSize = 1;
  // Indexes scanned in scan_parallel segments and looked up check_parallel at once, like the
  // table, instead of one scan and one lookup at a time (index_parallel).
  bool indexParallel = false;
  // The live progress line on standard error: "auto" (only when it is a terminal), "always" or
  // "never" (progress). Kept as written so that validation can refuse anything else.
  std::string progress = "auto";
  // A file name inside the output directory that receives one DynamoDB write per mendable finding
  // (repair_output); empty writes none.
  std::string repairOutput;
  // The slice of a check split among worker_count processes (worker_count, worker_index,
  // total_segments; see config/slice.h). worker_index is the file's, else the one
  // validateOptions finds in the scheduler's environment; none means 0. total_segments none
  // means scan_parallel × worker_count.
  int64_t workerCount = 1;
  std::optional<int64_t> workerIndex;
  std::optional<int64_t> totalSegments;
  // Failed lookups of the whole run after which it stops, as failed (max_errors); 0: no limit.
  int64_t maxErrors = 0;
  // Exit status 3 when the run found anything (fail_on_issues).
  bool failOnIssues = false;
  // After the base check, every key of the peer is looked up in the base (reverse_check).
  bool reverseCheck = false;
  // Top-level attribute names left out of every comparison (ignore_attributes).
  std::vector<std::string> ignoreAttributes;
  // Every Scan and lookup reads strongly consistently (consistent_read).
  bool consistentRead = false;
  // Above 0: each difference or missing item is read again after this many milliseconds and
  // reported only if it still differs (recheck_delay_ms).
  int64_t recheckDelayMs = 0;
  // The run keeps a checkpoint in its output directory and, when one is there, continues the run
  // it belongs to instead of starting over (resume).
  bool resume = false;

  bool operator==(const RunOptions&) const = default;
};

}  // namespace quorlet
