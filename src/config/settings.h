#pragma once

// The settings of one run once they are validated (config/validate.h): every default applied,
// every range and choice checked, every closed set an enum, the credentials completed from the
// environment. Made once by the driver and handed down by const reference; nothing changes them
// afterwards, so readers need no lock. Each member is defined, with its key, default and rule, in
// config/option_table.cpp, and a default-made Settings holds those defaults (the constructors
// are the option table's): no default is written here.

#include <cstdint>
#include <string>
#include <vector>

#include "config/choices.h"

namespace quorlet {

// One [source] or [target] table.
struct EndpointSettings {
  EndpointSettings();

  std::string table;
  std::string region;
  std::string endpointUrl;
  // The configured keys, after the environment's overrides; empty on the default chain.
  std::string accessKeyId;
  std::string secretAccessKey;
  std::string sessionToken;
  CredentialSource credentialSource{};
  std::string profile;  // of the shared AWS files, on the default chain
  bool insecureSkipVerify{};
  int64_t maxConnections{};
  int64_t requestTimeoutMs{};
  int64_t connectTimeoutMs{};
  // Event loops (threads) that drive this side's requests, sharing its connections.
  int64_t ioThreads{};
  // Read capacity units per second that every read of this side together stays within; 0: none.
  double maxReadUnits{};

  bool operator==(const EndpointSettings&) const = default;
};

struct Settings {
  Settings();

  LogLevel logLevel{};
  EndpointSettings source;
  EndpointSettings target;
  int64_t qpsFull{};
  int64_t qpsFullBatchNum{};
  int64_t sample{};
  int64_t scanParallel{};
  int64_t checkParallel{};
  std::string diffOutputFile;
  std::string diffOutputJson;
  CheckMode checkMode{};
  std::string placeholderSecretAccessKey;
  bool checkTableSettings{};
  int64_t maxRetries{};
  bool adaptiveRate{};
  int64_t lookupBatchSize{};
  bool indexParallel{};
  ProgressOption progress{};
  PeerRead peerRead{};
  std::string repairOutput;
  // The slice of a check split among workerCount processes, resolved: workerIndex from the file,
  // else the scheduler's environment, else 0; totalSegments from the file, else scanParallel ×
  // workerCount. `sliced` says whether the file asked for a slice at all (worker_count above 1 or
  // total_segments set): only then is the slice shown in the report and applied to the scans
  // that are otherwise whole (the indexes). worker_index and total_segments have no default of
  // their own (validation resolves them); before that, this is one worker of one segment.
  int64_t workerCount{};
  int64_t workerIndex = 0;
  int64_t totalSegments = 1;
  bool sliced{};
  int64_t maxErrors{};
  bool failOnIssues{};
  bool reverseCheck{};
  std::vector<std::string> ignoreAttributes;
  bool consistentRead{};
  int64_t recheckDelayMs{};
  bool resume{};
  // Every read asks for the read capacity it consumed; summaries and the console tell them.
  bool reportReadUnits{};

  bool operator==(const Settings&) const = default;
};

}  // namespace quorlet
