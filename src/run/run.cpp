#include "run/run.h"

#include <fmt/format.h>

#include "check/checker.h"
#include "dynamo/http_dynamo_client.h"
#include "http/curl_transport.h"
#include "report/report_writer.h"

namespace quorlet {
namespace {

constexpr int kMaxRetries = 3;

CurlSettings curlSettings(const EndpointOptions& endpoint) {
  CurlSettings settings;
  settings.insecureSkipVerify = endpoint.insecureSkipVerify;
  settings.maxConnections = endpoint.maxConnections;
  settings.requestTimeoutMs = endpoint.requestTimeoutMs;
  settings.connectTimeoutMs = endpoint.connectTimeoutMs;
  return settings;
}

DynamoClientSettings clientSettings(const EndpointOptions& endpoint) {
  DynamoClientSettings settings;
  settings.credentials = {endpoint.accessKeyId, endpoint.secretAccessKey, endpoint.sessionToken};
  settings.region = endpoint.region;
  settings.endpointUrl = endpoint.endpointUrl;
  settings.maxRetries = kMaxRetries;
  return settings;
}

ReportMeta reportMeta(const RunOptions& options, const TableDescriptions& tables) {
  ReportMeta meta;
  meta.schemaVersion = "1";
  meta.checkMode = options.checkMode;
  meta.sample = options.sample;
  meta.scanParallel = options.scanParallel;
  meta.checkParallel = options.checkParallel;
  meta.qpsFull = options.qpsFull;
  meta.qpsBatchNum = options.qpsFullBatchNum;
  meta.sourceTable = options.source.table;
  meta.targetTable = options.target.table;
  meta.sourceDesc = tables.source;
  meta.targetDesc = tables.target;
  meta.lookupBatchSize = options.lookupBatchSize;
  meta.indexParallel = options.indexParallel;
  return meta;
}

}  // namespace

Status runCheck(const RunOptions& options, Clock& clock) {
  CurlTransport sourceTransport(curlSettings(options.source));
  auto source = makeHttpDynamoClient(clientSettings(options.source), sourceTransport, clock);
  if (!source) {
    return fail(fmt::format("create source dynamodb session failed[{}]", source.error().message));
  }
  CurlTransport targetTransport(curlSettings(options.target));
  auto target = makeHttpDynamoClient(clientSettings(options.target), targetTransport, clock);
  if (!target) {
    return fail(fmt::format("create target dynamodb session failed[{}]", target.error().message));
  }
  return checkTables(options, **source, **target, clock);
}

Status checkTables(const RunOptions& options, DynamoClient& source, DynamoClient& target,
                   Clock& clock) {
  Checker checker(options, source, target, clock);
  const TableDescriptions tables = checker.describeTables();
  auto report = ReportWriter::open(options.diffOutputFile, options.diffOutputJson,
                                   reportMeta(options, tables));
  if (!report) {
    return fail(fmt::format("checker runs failed[init diff json report failed[{}]]",
                            report.error().message));
  }
  if (auto checked = checker.check(tables, **report); !checked) return checked;
  (*report)->close();
  return {};
}

}  // namespace quorlet
