#include <fcntl.h>
#include <fmt/format.h>
#include <toml++/toml.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "config/options.h"
#include "config/os_error.h"

namespace {

constexpr std::string_view kPlaceholderSecretAccessKey = "pxoap_wjuhybs_ferjzwrg";

// The keys of one [source] or [target] table. Fields the file does not set stay empty, false
// or 0.
struct endpointConfig {
  std::string AccessKeyID;
  std::string SecretAccessKey;
  std::string SessionToken;
  std::string Region;
  std::string EndpointUrl;
  bool InsecureSkipVerify = false;
  int64_t MaxConnections = 0;
  int64_t RequestTimeoutMs = 0;
  int64_t ConnectTimeoutMs = 0;
  std::string Table;
};

// The file as written, before defaults are laid under it.
struct FileConfig {
  std::string LogLevel;
  endpointConfig Source;
  endpointConfig Target;
  int64_t QpsFull = 0;
  int64_t QpsFullBatchNum = 0;
  int64_t Sample = 0;
  int64_t ScanParallel = 0;
  int64_t CheckParallel = 0;
  std::string DiffOutputFile;
  std::string DiffOutputJSON;
  std::string CheckMode;
  std::string PlaceholderSecretAccessKey;
};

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
  void boolean(std::string_view key, bool& out) {
    if (const toml::node* node = find(key, toml::node_type::boolean)) {
      out = node->as_boolean()->get();
    }
  }
  void endpoint(std::string_view key, endpointConfig& out) {
    const toml::node* node = find(key, toml::node_type::table);
    if (node == nullptr) return;
    Decoder d(*node->as_table(), prefix_ + std::string(key) + ".", error_);
    d.text("access_key_id", out.AccessKeyID);
    d.text("secret_access_key", out.SecretAccessKey);
    d.text("session_token", out.SessionToken);
    d.text("region", out.Region);
    d.text("endpoint_url", out.EndpointUrl);
    d.boolean("insecure_skip_verify", out.InsecureSkipVerify);
    d.integer("max_connections", out.MaxConnections);
    d.integer("request_timeout_ms", out.RequestTimeoutMs);
    d.integer("connect_timeout_ms", out.ConnectTimeoutMs);
    d.text("table", out.Table);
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
  d.text("log_level", file.LogLevel);
  d.endpoint("source", file.Source);
  d.endpoint("target", file.Target);
  d.integer("qps_full", file.QpsFull);
  d.integer("qps_full_batch_num", file.QpsFullBatchNum);
  d.integer("sample", file.Sample);
  d.integer("scan_parallel", file.ScanParallel);
  d.integer("check_parallel", file.CheckParallel);
  d.text("diff_output_file", file.DiffOutputFile);
  d.text("diff_output_json", file.DiffOutputJSON);
  d.text("check_mode", file.CheckMode);
  d.text("placeholder_secret_access_key", file.PlaceholderSecretAccessKey);
  if (error) return fail(*error);
  return file;
}

std::string textOr(const std::string& value, std::string_view fallback) {
  return value.empty() ? std::string(fallback) : value;
}

int64_t positiveOr(int64_t value, int64_t fallback) {
  return value > 0 ? value : fallback;
}

Options merge(const FileConfig& f) {
  Options o;
  o.LogLevel = textOr(f.LogLevel, "info");

  o.SourceAccessKeyID = f.Source.AccessKeyID;
  o.SourceSecretAccessKey = f.Source.SecretAccessKey;
  o.SourceSessionToken = f.Source.SessionToken;
  o.SourceRegion = f.Source.Region;
  o.SourceEndpointUrl = f.Source.EndpointUrl;
  o.SourceInsecureSkipVerify = f.Source.InsecureSkipVerify;
  o.SourceMaxConnections = positiveOr(f.Source.MaxConnections, 25);
  o.SourceRequestTimeoutMs = positiveOr(f.Source.RequestTimeoutMs, 30000);
  o.SourceConnectTimeoutMs = positiveOr(f.Source.ConnectTimeoutMs, 10000);
  o.SourceTable = f.Source.Table;

  o.TargetAccessKeyID = f.Target.AccessKeyID;
  o.TargetSecretAccessKey = f.Target.SecretAccessKey;
  o.TargetSessionToken = f.Target.SessionToken;
  o.TargetRegion = f.Target.Region;
  o.TargetEndpointUrl = f.Target.EndpointUrl;
  o.TargetInsecureSkipVerify = f.Target.InsecureSkipVerify;
  o.TargetMaxConnections = positiveOr(f.Target.MaxConnections, 25);
  o.TargetRequestTimeoutMs = positiveOr(f.Target.RequestTimeoutMs, 30000);
  o.TargetConnectTimeoutMs = positiveOr(f.Target.ConnectTimeoutMs, 10000);
  o.TargetTable = f.Target.Table;

  o.QpsFull = positiveOr(f.QpsFull, 10000);
  o.QpsFullBatchNum = positiveOr(f.QpsFullBatchNum, 128);
  o.Sample = f.Sample > 0 ? f.Sample : 0;
  o.ScanParallel = positiveOr(f.ScanParallel, 1);
  o.CheckParallel = positiveOr(f.CheckParallel, 8);
  o.DiffOutputFile = textOr(f.DiffOutputFile, "quorlet-diff");
  o.DiffOutputJSON = textOr(f.DiffOutputJSON, "report.json");
  o.CheckMode = textOr(f.CheckMode, "source");
  o.PlaceholderSecretAccessKey = textOr(f.PlaceholderSecretAccessKey, kPlaceholderSecretAccessKey);
  return o;
}

// Reads the whole of an open descriptor; the error names the failed read.
Result<std::string> readAll(int fd, const std::string& path) {
  std::string text;
  char buffer[65536];
  for (;;) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(osError("read", path, errno));
    if (n == 0) return text;
    text.append(buffer, static_cast<size_t>(n));
  }
}

}  // namespace

Status LoadFromFile(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return fail(fmt::format("open config file[{}] failed: {}", path, osError("open", path, errno)));
  }
  Result<std::string> text = readAll(fd, path);
  ::close(fd);
  Result<FileConfig> file = text ? decode(*text) : Result<FileConfig>(tl::unexpected(text.error()));
  if (!file) {
    return fail(fmt::format("parse config file[{}] failed: {}", path, file.error().message));
  }
  Opts = merge(*file);
  return {};
}
