#pragma once

#include <cstdint>
#include <string>

#include "common/error.h"

// Every setting of one run. Filled by LoadFromFile (defaults laid under the file's values), then
// changed once by sanitizeOptions (credentials from the environment, placeholder secrets);
// read-only from the start banner on, so it needs no lock.
struct Options {
  std::string LogLevel;

  std::string SourceAccessKeyID;
  std::string SourceSecretAccessKey;
  std::string SourceSessionToken;
  std::string SourceRegion;
  std::string SourceEndpointUrl;
  bool SourceInsecureSkipVerify = false;
  int64_t SourceMaxConnections = 0;
  int64_t SourceRequestTimeoutMs = 0;
  int64_t SourceConnectTimeoutMs = 0;
  std::string SourceTable;

  std::string TargetAccessKeyID;
  std::string TargetSecretAccessKey;
  std::string TargetSessionToken;
  std::string TargetRegion;
  std::string TargetEndpointUrl;
  bool TargetInsecureSkipVerify = false;
  int64_t TargetMaxConnections = 0;
  int64_t TargetRequestTimeoutMs = 0;
  int64_t TargetConnectTimeoutMs = 0;
  std::string TargetTable;

  int64_t QpsFull = 0;
  int64_t QpsFullBatchNum = 0;
  int64_t Sample = 0;
  int64_t ScanParallel = 0;
  int64_t CheckParallel = 0;
  std::string DiffOutputFile;
  std::string DiffOutputJSON;
  std::string CheckMode;

  // Stands in for an empty secret access key so that requests can still be signed
  // (top-level key placeholder_secret_access_key).
  std::string PlaceholderSecretAccessKey;

  bool operator==(const Options&) const = default;
};

// The one options record of the process.
extern Options Opts;

// Lays the TOML file at `path` over the built-in defaults into Opts. On failure Opts is untouched.
Status LoadFromFile(const std::string& path);
