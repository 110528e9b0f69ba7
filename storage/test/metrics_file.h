// The metrics file (S3SMOKE_METRICS_FILE): rewritten whole at the end of every run, so that a
// textfile collector or a push to a gateway always finds one complete file.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "storage/test/objectstore/error.h"
#include "storage/test/output.h"
#include "storage/test/run_record.h"

namespace smoke {

// The file's text, or nullopt when it cannot be read (missing, a directory, too large).
std::optional<std::string> readSmallFile(const std::string& path);

// Replaces path with contents in one step: a temporary file beside it, mode 0644, flushed to
// disk, then renamed over path. A reader sees the old file or the new one, never a part.
objectstore::Status replaceFile(const std::string& path, std::string_view contents);

class MetricsFile {
 public:
  // An empty path writes nothing.
  explicit MetricsFile(std::string path) : path_(std::move(path)) {}

  bool enabled() const { return !path_.empty(); }
  const std::string& path() const { return path_; }

  // Writes the record. After a failure the last success's time comes from the file as it was.
  objectstore::Status publish(const RunRecord& record) const;

 private:
  std::string path_;
};

// The one line on standard error when the file could not be written.
std::string metricsNotWrittenLine(std::string_view path, std::string_view why);

// What a run's recorder calls at the end: writes the file when path is set, and says on errors
// (standard error) when it cannot. The run's output and exit status stay as they are.
RunRecorder::Finished metricsPublisher(std::string path, const Output& errors);

}  // namespace smoke
