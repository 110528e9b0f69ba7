#include "storage/test/metrics_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "storage/test/metrics_text.h"
#include "storage/test/write_all.h"

namespace smoke {

namespace {

// An earlier file of ours is a few hundred bytes; anything far larger is not one.
constexpr std::size_t kReadLimit = 64 * 1024;

// The text of a failed call: what failed, and errno's reason, which the caller read first.
std::string failure(std::string_view what, int error) {
  return std::string(what) + ": " + std::strerror(error);
}

std::string directoryOf(const std::string& path) {
  std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

}  // namespace

std::optional<std::string> readSmallFile(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat info {};
  std::optional<std::string> text;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    text.emplace();
    char buffer[4096];
    for (;;) {
      ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 || text->size() + static_cast<std::size_t>(n) > kReadLimit) {
        text.reset();
        break;
      }
      if (n == 0) break;
      text->append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  return text;
}

objectstore::Status replaceFile(const std::string& path, std::string_view contents) {
  // Named after the file but not ending in ".prom", so a textfile collector skips it.
  std::string temporary = path + ".tmp-XXXXXX";
  int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) {
    int error = errno;
    return objectstore::Error::plain(
        failure("cannot create a file in " + directoryOf(path), error));
  }
  std::string problem;
  auto failed = [&](std::string_view what) {
    int error = errno;  // before building the text can change it
    problem = failure(std::string(what) + " " + temporary, error);
  };
  if (::fchmod(fd, 0644) != 0) {
    failed("cannot set the mode of");
  } else if (!writeAll(fd, contents)) {
    failed("cannot write");
  } else if (::fsync(fd) != 0) {
    failed("cannot flush");
  }
  if (::close(fd) != 0 && problem.empty()) failed("cannot close");
  if (problem.empty() && ::rename(temporary.c_str(), path.c_str()) != 0) failed("cannot rename");
  if (!problem.empty()) {
    ::unlink(temporary.c_str());
    return objectstore::Error::plain(problem);
  }
  // The rename itself reaches the disk with the directory; a failure here loses nothing yet.
  if (int dir = ::open(directoryOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
    ::fsync(dir);
    ::close(dir);
  }
  return objectstore::ok();
}

objectstore::Status MetricsFile::publish(const RunRecord& record) const {
  std::string lastSuccess;
  if (record.succeeded()) {
    lastSuccess = secondsText(record.ended.time_since_epoch());
  } else if (std::optional<std::string> old = readSmallFile(path_)) {
    lastSuccess = lastSuccessIn(*old, record).value_or("");
  }
  return replaceFile(path_, metricsText(record, lastSuccess));
}

std::string metricsNotWrittenLine(std::string_view path, std::string_view why) {
  std::string text = "s3-smoke: the metrics file " + std::string(path) + " was not written: ";
  text += why;
  // One line, whatever the path holds.
  std::string line;
  for (char c : text) {
    if (c == '\n') {
      line += "\\n";
    } else if (c == '\r') {
      line += "\\r";
    } else {
      line += c;
    }
  }
  line += '\n';
  return line;
}

RunRecorder::Finished metricsPublisher(std::string path, const Output& errors) {
  return [file = MetricsFile(std::move(path)), &errors](const RunRecord& record) {
    if (!file.enabled()) return;
    if (objectstore::Status written = file.publish(record); !written) {
      errors.write(metricsNotWrittenLine(file.path(), written.error().text()));
    }
  };
}

}  // namespace smoke
