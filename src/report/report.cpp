#include "report/report.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>
#include <string_view>

#include "config/options.h"
#include "config/os_error.h"
#include "log/log.h"
#include "report/report_encode.h"
#include "report/report_file.h"

namespace {

// The one report of the process. `mu` guards `fd` and `first`: it is held for the whole of every
// record write and of the close, so records never interleave and each separator belongs to the
// record behind it. fd < 0 means no report is open.
struct JsonReporter {
  std::mutex mu;
  int fd = -1;
  bool first = true;
};

JsonReporter globalReporter;

// Writes everything or stops at the first error. Nothing is buffered in the process, so a run cut
// short still leaves every record written before it in the file.
bool writeAll(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

Status initReporterWithDesc(const std::optional<TableDesc>& source,
                            const std::optional<TableDesc>& target) {
  {
    std::lock_guard lock(globalReporter.mu);
    if (globalReporter.fd >= 0) return {};
  }
  const std::string& dir = Opts.DiffOutputFile;
  if (auto made = makeDirAll(dir); !made) {
    return fail("mkdir diffOutputFile[" + dir + "] failed[" + made.error().message + "]");
  }
  std::string path = joinClean(dir, Opts.DiffOutputJSON);
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    return fail("create report json[" + path + "] failed[" + osError("open", path, errno) + "]");
  }

  ReportMeta meta;
  meta.SchemaVersion = "1";
  meta.StartTime = reportNow();
  meta.CheckMode = Opts.CheckMode;
  meta.Sample = Opts.Sample;
  meta.ScanParallel = Opts.ScanParallel;
  meta.CheckParallel = Opts.CheckParallel;
  meta.QpsFull = Opts.QpsFull;
  meta.QpsBatchNum = Opts.QpsFullBatchNum;
  meta.SourceTable = Opts.SourceTable;
  meta.TargetTable = Opts.TargetTable;
  meta.SourceDesc = source;
  meta.TargetDesc = target;

  std::string header = "{\"meta\":" + encodeMeta(meta) + ",\"records\":[\n";
  if (!writeAll(fd, header)) {
    std::string cause = osError("write", path, errno);
    ::close(fd);
    return fail("write report header failed[" + cause + "]");
  }
  {
    std::lock_guard lock(globalReporter.mu);
    globalReporter.fd = fd;
    globalReporter.first = true;
  }
  logging::info("Report: {}", path);
  return {};
}

void writeRecord(DiffRecord record) {
  std::lock_guard lock(globalReporter.mu);
  if (globalReporter.fd < 0) return;
  // Stamped under the lock: the time of writing, never decreasing down the file.
  if (record.Ts.empty()) record.Ts = reportNow();
  auto encoded = encodeRecord(record);
  if (!encoded) {
    if (logging::enabled(logging::Level::Warning)) {
      logging::warning("marshal diff record failed[{}], record={}", encoded.error().message,
                       recordText(record));
    }
    return;
  }
  // A failed write is neither reported nor retried: the report goes on, possibly with a gap.
  if (!globalReporter.first) writeAll(globalReporter.fd, ",\n");
  globalReporter.first = false;
  writeAll(globalReporter.fd, *encoded);
}

void closeReporter() {
  std::lock_guard lock(globalReporter.mu);
  if (globalReporter.fd < 0) return;
  writeAll(globalReporter.fd, "\n]}\n");
  ::close(globalReporter.fd);
  globalReporter.fd = -1;
  globalReporter.first = true;
}
