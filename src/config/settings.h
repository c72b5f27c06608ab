#pragma once

// The settings of one run once they are validated (config/validate.h): every default applied,
// every range and choice checked, every closed set an enum, the credentials completed from the
// environment. Made once by the driver and handed down by const reference; nothing changes them
// afterwards, so readers need no lock. Each member is defined, with its key, default and rule, in
// config/option_table.cpp.

#include <cstdint>
#include <string>
#include <vector>

#include "config/choices.h"

namespace quorlet {

// One [source] or [target] table.
struct EndpointSettings {
  std::string table;
  std::string region;
  std::string endpointUrl;
  // The configured keys, after the environment's overrides; empty on the default chain.
  std::string accessKeyId;
  std::string secretAccessKey;
  std::string sessionToken;
  CredentialSource credentialSource = CredentialSource::Config;
  std::string profile;  // of the shared AWS files, on the default chain
  bool insecureSkipVerify = false;
  int64_t maxConnections = 25;
  int64_t requestTimeoutMs = 30000;
  int64_t connectTimeoutMs = 10000;
  // Event loops (threads) that drive this side's requests, sharing its connections.
  int64_t ioThreads = 1;
  // Read capacity units per second that every read of this side together stays within; 0: none.
  double maxReadUnits = 0;

  bool operator==(const EndpointSettings&) const = default;
};

struct Settings {
  std::string logLevel = "info";
  EndpointSettings source;
  EndpointSettings target;
  int64_t qpsFull = 10000;
  int64_t qpsFullBatchNum = 128;
  int64_t sample = 0;
  int64_t scanParallel = 1;
  int64_t checkParallel = 8;
  std::string diffOutputFile = "quorlet-diff";
  std::string diffOutputJson = "report.json";
  CheckMode checkMode = CheckMode::Source;
  std::string placeholderSecretAccessKey = "pxoap_wjuhybs_ferjzwrg";
  bool checkTableSettings = false;
  int64_t maxRetries = 3;
  bool adaptiveRate = false;
  int64_t lookupBatchSize = 1;
  bool indexParallel = false;
  ProgressOption progress = ProgressOption::Auto;
  PeerRead peerRead = PeerRead::Lookup;
  std::string repairOutput;
  // The slice of a check split among workerCount processes, resolved: workerIndex from the file,
  // else the scheduler's environment, else 0; totalSegments from the file, else scanParallel ×
  // workerCount. `sliced` says whether the file asked for a slice at all (worker_count above 1 or
  // total_segments set): only then is the slice shown in the report and applied to the scans
  // that are otherwise whole (the indexes).
  int64_t workerCount = 1;
  int64_t workerIndex = 0;
  int64_t totalSegments = 1;
  bool sliced = false;
  int64_t maxErrors = 0;
  bool failOnIssues = false;
  bool reverseCheck = false;
  std::vector<std::string> ignoreAttributes;
  bool consistentRead = false;
  int64_t recheckDelayMs = 0;
  bool resume = false;
  // Every read asks for the read capacity it consumed; summaries and the console tell them.
  bool reportReadUnits = false;

  bool operator==(const Settings&) const = default;
};

}  // namespace quorlet
