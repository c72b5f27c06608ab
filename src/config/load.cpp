#include "config/load.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <toml++/toml.h>

#include <optional>
#include <string_view>

#include "common/file.h"
#include "config/toml_precheck.h"

namespace quorlet {
namespace {

constexpr std::string_view kPlaceholderSecretAccessKey = "pxoap_wjuhybs_ferjzwrg";

// The file as written, before defaults are laid under it: fields the file does not set stay
// empty, false or 0 (credential_source: "config"), except those whose default is not one of these
// (max_retries, progress, worker_count) or whose 0 is a value to refuse (lookup_batch_size), which
// keep their defaults.
using FileConfig = RunOptions;

bool sameIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(a[i])) !=
        std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// The file's entry for `key`: the exact key if present, otherwise one that differs only in
// letter case (the one written last, as a later key overrides an earlier one).
struct Found {
  std::string_view name;
  const toml::node* node = nullptr;
};

Found lookup(const toml::table& table, std::string_view key) {
  if (const toml::node* exact = table.get(key)) return {key, exact};
  Found found;
  for (const auto& [name, node] : table) {
    if (!sameIgnoringCase(name.str(), key)) continue;
    if (found.node == nullptr || found.node->source().begin < node.source().begin) {
      found = {name.str(), &node};
    }
  }
  return found;
}

const char* typeName(toml::node_type type) {
  switch (type) {
    case toml::node_type::table:
      return "table";
    case toml::node_type::array:
      return "array";
    case toml::node_type::string:
      return "string";
    case toml::node_type::integer:
      return "integer";
    case toml::node_type::floating_point:
      return "float";
    case toml::node_type::boolean:
      return "boolean";
    case toml::node_type::date:
      return "date";
    case toml::node_type::time:
      return "time";
    case toml::node_type::date_time:
      return "datetime";
    default:
      return "nothing";
  }
}

// Reads typed values out of one TOML table; the first type mismatch is kept as the error.
class Decoder {
 public:
  Decoder(const toml::table& table, std::string prefix, std::optional<std::string>& error)
      : table_(table), prefix_(std::move(prefix)), error_(error) {}

  void text(std::string_view key, std::string& out) {
    if (const toml::node* node = find(key, toml::node_type::string)) {
      out = node->as_string()->get();
    }
  }
  void integer(std::string_view key, int64_t& out) {
    if (const toml::node* node = find(key, toml::node_type::integer)) {
      out = node->as_integer()->get();
    }
  }
  void integer(std::string_view key, std::optional<int64_t>& out) {
    if (const toml::node* node = find(key, toml::node_type::integer)) {
      out = node->as_integer()->get();
    }
  }
  void boolean(std::string_view key, bool& out) {
    if (const toml::node* node = find(key, toml::node_type::boolean)) {
      out = node->as_boolean()->get();
    }
  }
  // An array whose elements must all be strings; a wrong element is reported like a wrong type.
  void texts(std::string_view key, std::vector<std::string>& out) {
    const toml::node* node = find(key, toml::node_type::array);
    if (node == nullptr) return;
    std::vector<std::string> values;
    for (const toml::node& element : *node->as_array()) {
      if (!element.is_string()) {
        error_ = fmt::format("line {}: key {}{}: expected array of strings but found {}",
                             element.source().begin.line, prefix_, key, typeName(element.type()));
        return;
      }
      values.push_back(element.as_string()->get());
    }
    out = std::move(values);
  }
  void endpoint(std::string_view key, EndpointOptions& out) {
    const toml::node* node = find(key, toml::node_type::table);
    if (node == nullptr) return;
    Decoder d(*node->as_table(), prefix_ + std::string(key) + ".", error_);
    d.text("access_key_id", out.accessKeyId);
    d.text("secret_access_key", out.secretAccessKey);
    d.text("session_token", out.sessionToken);
    d.text("region", out.region);
    d.text("endpoint_url", out.endpointUrl);
    d.boolean("insecure_skip_verify", out.insecureSkipVerify);
    d.integer("max_connections", out.maxConnections);
    d.integer("request_timeout_ms", out.requestTimeoutMs);
    d.integer("connect_timeout_ms", out.connectTimeoutMs);
    d.integer("io_threads", out.ioThreads);
    d.text("table", out.table);
    d.text("credential_source", out.credentialSource);
    d.text("profile", out.profile);
  }

 private:
  const toml::node* find(std::string_view key, toml::node_type want) {
    if (error_) return nullptr;
    Found found = lookup(table_, key);
    if (found.node == nullptr) return nullptr;
    // Every spelling of the key decodes into this field, so each must have the field's type,
    // also those that the chosen spelling overrides.
    Found mistyped;
    for (const auto& [name, node] : table_) {
      if (node.type() == want || !sameIgnoringCase(name.str(), key)) continue;
      if (mistyped.node == nullptr || node.source().begin < mistyped.node->source().begin) {
        mistyped = {name.str(), &node};
      }
    }
    if (mistyped.node != nullptr) {
      error_ = fmt::format("line {}: key {}{}: expected {} but found {}",
                           mistyped.node->source().begin.line, prefix_, mistyped.name,
                           typeName(want), typeName(mistyped.node->type()));
      return nullptr;
    }
    return found.node;
  }

  const toml::table& table_;
  std::string prefix_;  // "source." inside the endpoint tables, for the error text
  std::optional<std::string>& error_;
};

Result<FileConfig> decode(std::string_view text) {
  // The parser has undefined behaviour on some inputs: those never reach it.
  if (Status safe = precheckToml(text); !safe) return tl::unexpected(safe.error());
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    return fail(fmt::format("line {}, column {}: {}", e.source().begin.line,
                            e.source().begin.column, e.description()));
  }
  FileConfig file;
  std::optional<std::string> error;
  Decoder d(root, "", error);
  d.text("log_level", file.logLevel);
  d.endpoint("source", file.source);
  d.endpoint("target", file.target);
  d.integer("qps_full", file.qpsFull);
  d.integer("qps_full_batch_num", file.qpsFullBatchNum);
  d.integer("sample", file.sample);
  d.integer("scan_parallel", file.scanParallel);
  d.integer("check_parallel", file.checkParallel);
  d.text("diff_output_file", file.diffOutputFile);
  d.text("diff_output_json", file.diffOutputJson);
  d.text("check_mode", file.checkMode);
  d.text("placeholder_secret_access_key", file.placeholderSecretAccessKey);
  d.boolean("check_table_settings", file.checkTableSettings);
  d.integer("max_retries", file.maxRetries);
  d.boolean("adaptive_rate", file.adaptiveRate);
  d.integer("lookup_batch_size", file.lookupBatchSize);
  d.boolean("index_parallel", file.indexParallel);
  d.text("progress", file.progress);
  d.text("repair_output", file.repairOutput);
  d.integer("worker_count", file.workerCount);
  d.integer("worker_index", file.workerIndex);
  d.integer("total_segments", file.totalSegments);
  d.integer("max_errors", file.maxErrors);
  d.boolean("fail_on_issues", file.failOnIssues);
  d.boolean("reverse_check", file.reverseCheck);
  d.texts("ignore_attributes", file.ignoreAttributes);
  d.boolean("consistent_read", file.consistentRead);
  d.integer("recheck_delay_ms", file.recheckDelayMs);
  d.boolean("resume", file.resume);
  if (error) return fail(*error);
  return file;
}

std::string textOr(const std::string& value, std::string_view fallback) {
  return value.empty() ? std::string(fallback) : value;
}

int64_t positiveOr(int64_t value, int64_t fallback) {
  return value > 0 ? value : fallback;
}

EndpointOptions withDefaults(EndpointOptions e) {
  e.maxConnections = positiveOr(e.maxConnections, 25);
  e.requestTimeoutMs = positiveOr(e.requestTimeoutMs, 30000);
  e.connectTimeoutMs = positiveOr(e.connectTimeoutMs, 10000);
  e.credentialSource = textOr(e.credentialSource, "config");
  return e;
}

RunOptions withDefaults(const FileConfig& f) {
  RunOptions o;
  o.logLevel = textOr(f.logLevel, "info");
  o.source = withDefaults(f.source);
  o.target = withDefaults(f.target);
  o.qpsFull = positiveOr(f.qpsFull, 10000);
  o.qpsFullBatchNum = positiveOr(f.qpsFullBatchNum, 128);
  o.sample = f.sample > 0 ? f.sample : 0;
  o.scanParallel = positiveOr(f.scanParallel, 1);
  o.checkParallel = positiveOr(f.checkParallel, 8);
  o.diffOutputFile = textOr(f.diffOutputFile, "quorlet-diff");
  o.diffOutputJson = textOr(f.diffOutputJson, "report.json");
  o.checkMode = textOr(f.checkMode, "source");
  o.placeholderSecretAccessKey = textOr(f.placeholderSecretAccessKey, kPlaceholderSecretAccessKey);
  o.checkTableSettings = f.checkTableSettings;
  // Taken as written (0 means no retry): validateOptions checks its range.
  o.maxRetries = f.maxRetries;
  o.adaptiveRate = f.adaptiveRate;
  // Checked by validation rather than defaulted: a bad value is refused.
  o.lookupBatchSize = f.lookupBatchSize;
  o.indexParallel = f.indexParallel;
  // Taken as written, even when empty: validateOptions refuses what is not a mode.
  o.progress = f.progress;
  // Empty is off; any other value is checked by validation.
  o.repairOutput = f.repairOutput;
  // The slice keys are taken as written too; validateOptions resolves and checks them.
  o.workerCount = f.workerCount;
  o.workerIndex = f.workerIndex;
  o.totalSegments = f.totalSegments;
  // Checked by validation: a negative limit is refused rather than read as none.
  o.maxErrors = f.maxErrors;
  o.failOnIssues = f.failOnIssues;
  o.reverseCheck = f.reverseCheck;
  o.ignoreAttributes = f.ignoreAttributes;
  o.consistentRead = f.consistentRead;
  // Taken as written: validation refuses a negative delay.
  o.recheckDelayMs = f.recheckDelayMs;
  o.resume = f.resume;
  return o;
}

}  // namespace

Result<RunOptions> loadFromText(std::string_view text) {
  Result<FileConfig> decoded = decode(text);
  if (!decoded) return tl::unexpected(decoded.error());
  return withDefaults(*decoded);
}

Result<RunOptions> loadFromFile(const std::string& path) {
  auto file = File::open(path, O_RDONLY);
  if (!file) {
    return fail(fmt::format("open config file[{}] failed: {}", path, file.error().message));
  }
  Result<std::string> text = file->readAll();
  file->close();
  Result<FileConfig> decoded =
      text ? decode(*text) : Result<FileConfig>(tl::unexpected(text.error()));
  if (!decoded) {
    return fail(fmt::format("parse config file[{}] failed: {}", path, decoded.error().message));
  }
  return withDefaults(*decoded);
}

}  // namespace quorlet
