#pragma once

// The merged report is written under a temporary name beside its final one and renamed into
// place only once it is whole: a merge that fails, at any point, never leaves a partial file
// under the output name (nor replaces what was there).

#include <optional>
#include <string>
#include <string_view>

#include "common/error.h"
#include "common/file.h"

namespace quorlet {

// Owns the temporary file: destroyed before commit, it removes it. Not safe for concurrent use.
class OutputFile {
 public:
  // Creates "<path>.tmp-<pid>-<n>" (permission bits 0666 before the umask).
  static Result<OutputFile> create(const std::string& path);

  OutputFile(OutputFile&& other) noexcept;
  OutputFile& operator=(OutputFile&&) = delete;
  OutputFile(const OutputFile&) = delete;
  ~OutputFile();

  // Buffers `data`, writing it out in large pieces. A failure is kept and reported by commit.
  void append(std::string_view data);

  // Writes what is buffered, flushes the file to the device and renames it to the final path.
  Status commit();

  const std::string& tempPath() const { return tempPath_; }

 private:
  OutputFile(File file, std::string path, std::string tempPath);
  void flush();

  File file_;
  std::string path_;
  std::string tempPath_;
  std::string buffer_;
  std::optional<Error> failure_;
  bool committed_ = false;
};

}  // namespace quorlet
