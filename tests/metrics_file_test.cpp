// Writing the metrics file: the atomic replacement and the carry-over of the last success.
#include "storage/test/metrics_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <optional>
#include <set>

#include "storage/test/metrics_text.h"

namespace smoke {
namespace {

using namespace std::chrono_literals;

// Writes metrics files into throwaway directories and checks what is on disk afterwards: content,
// mode, leftover files and the last success carried from one run to the next. ScratchDir gives a
// test its own directory and deletes it with everything inside when the test ends. runEndingAt
// builds the record to publish, and lastSuccessAt reads the value back out of the file for an
// endpoint. Publishing replaces the file that the next publish reads, so the order of calls within
// a test matters. Write errors are provoked in a forked child so that the size limit does not
// touch the test process.
struct ScratchDir {
  std::string path;
  ScratchDir() {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char name[] = "/tmp/s3smoke-metrics-XXXXXX";
    path = ::mkdtemp(name);
  }
  ~ScratchDir() { std::system(("rm -rf '" + path + "'").c_str()); }
  // Returns every name except the two directory links. Comparing the whole set catches a leftover
  // temporary file whatever its name is.
  std::set<std::string> entries() const {
    std::set<std::string> names;
    DIR* dir = ::opendir(path.c_str());
    while (dirent* entry = ::readdir(dir)) {
      std::string name = entry->d_name;
      if (name != "." && name != "..") names.insert(name);
    }
    ::closedir(dir);
    return names;
  }
};

// The substitute text has no metrics series in it, so lastSuccessAt reports no value when the file
// cannot be read.
std::string contents(const std::string& path) { return readSmallFile(path).value_or("<none>"); }

TEST(ReplaceFile, WritesMode0644WhateverTheUmaskAndLeavesNoTemporaryFile) {
  ScratchDir dir;
  const std::string path = dir.path + "/s3-smoke.prom";
  // A umask of 077 would reduce a file created as 0644 to 0600. The old mask is restored before
  // the first ASSERT, which could otherwise leave the test early and pass the strict mask on to
  // later tests.
  mode_t old = ::umask(077);
  objectstore::Status first = replaceFile(path, "one\n");
  // The second call covers the case where the target already exists.
  objectstore::Status second = replaceFile(path, "two\n");
  ::umask(old);
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(contents(path), "two\n");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  // The mask drops the file type but keeps the setuid, setgid and sticky bits, so these must be
  // clear too.
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_EQ(dir.entries(), std::set<std::string>{"s3-smoke.prom"});
}

TEST(ReplaceFile, FailsWithoutLeavingAnythingBehind) {
  ScratchDir dir;
  // A directory at the target lets the temporary file be created and makes the rename fail, so
  // that file has to be removed again.
  ASSERT_EQ(::mkdir((dir.path + "/taken.prom").c_str(), 0755), 0);
  struct Case {
    std::string path;
    std::string says;
  };
  const Case cases[] = {
      {dir.path + "/missing/s3-smoke.prom", "cannot create a file in " + dir.path + "/missing: "},
      {dir.path + "/taken.prom", "cannot rename " + dir.path + "/taken.prom.tmp-"},
  };
  for (const Case& c : cases) {
    objectstore::Status written = replaceFile(c.path, "x\n");
    ASSERT_FALSE(written) << c.path;
    // Compares just the beginning, because the temporary name's suffix and the system's reason
    // follow.
    EXPECT_TRUE(written.error().text().starts_with(c.says)) << written.error().text();
  }
  EXPECT_EQ(dir.entries(), std::set<std::string>{"taken.prom"});
}

// Passing nullopt as the failure makes the run a success. The end time is in seconds since the
// epoch, so 1060s is later expected as "1060".
RunRecord runEndingAt(std::chrono::seconds end, std::optional<RunFailure> failure,
                      std::string endpoint = "store.example:9000") {
  RunRecord record;
  record.endpoint = std::move(endpoint);
  record.ended = std::chrono::system_clock::time_point(end);
  record.duration = 1s;
  record.failure = std::move(failure);
  return record;
}

// The lookup depends on the record's labels, so a record with nothing but the endpoint set is
// enough.
std::optional<std::string> lastSuccessAt(const std::string& path,
                                         std::string_view endpoint = "store.example:9000") {
  RunRecord labels;
  labels.endpoint = endpoint;
  return lastSuccessIn(contents(path), labels);
}

TEST(MetricsFile, AFailedRunCarriesTheLastSuccessOverFromTheFileBefore) {
  ScratchDir dir;
  const MetricsFile file(dir.path + "/s3-smoke.prom");
  const RunFailure failed{"put", reason::connection};

  ASSERT_TRUE(file.publish(runEndingAt(1000s, failed)));
  EXPECT_EQ(lastSuccessAt(file.path()), std::nullopt) << "no earlier file: no success known";

  ASSERT_TRUE(file.publish(runEndingAt(1060s, std::nullopt)));
  EXPECT_EQ(lastSuccessAt(file.path()), "1060");
  ASSERT_TRUE(file.publish(runEndingAt(1120s, failed)));
  // The second failure in a row can get 1060 just from the file the first failure wrote, so a
  // failed run has to write the old value out again.
  ASSERT_TRUE(file.publish(runEndingAt(1180s, failed)));
  EXPECT_EQ(lastSuccessAt(file.path()), "1060") << "carried over run after run";

  // Another endpoint's file says nothing about this one's successes.
  ASSERT_TRUE(file.publish(runEndingAt(1240s, failed, "other.example:9000")));
  EXPECT_EQ(lastSuccessAt(file.path(), "other.example:9000"), std::nullopt);

  // An old file that is not ours, or cannot be read, leaves the series out.
  { std::ofstream(file.path()) << "garbage\n"; }
  ASSERT_TRUE(file.publish(runEndingAt(1300s, failed)));
  EXPECT_EQ(lastSuccessAt(file.path()), std::nullopt);
}

// An old file of exactly the cap is read; one byte more, and it is not ours: the series goes.
TEST(MetricsFile, AnOldFileLargerThan64KiBIsNotRead) {
  ScratchDir dir;
  const MetricsFile file(dir.path + "/s3-smoke.prom");
  const RunFailure failed{"put", reason::connection};
  const struct {
    std::size_t size;
    std::optional<std::string> carried;
  } cases[] = {{64 * 1024, "1060"}, {64 * 1024 + 1, std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    // Starts each case with a new success, since the case before may have left a file without the
    // value.
    ASSERT_TRUE(file.publish(runEndingAt(1060s, std::nullopt)));
    std::string old = contents(file.path());
    // Guarantees room for the "#" and the line feed. Without it the unsigned subtraction below
    // could wrap to a huge length.
    ASSERT_LT(old.size() + 2, c.size);
    // With n bytes in the file, 1 for "#", size - n - 2 for the filling and 1 for the line feed
    // add up to exactly size.
    old += "#" + std::string(c.size - old.size() - 2, 'x') + "\n";  // a comment fills it up
    { std::ofstream(file.path(), std::ios::binary | std::ios::trunc) << old; }
    ASSERT_TRUE(file.publish(runEndingAt(1120s, failed)));
    EXPECT_EQ(lastSuccessAt(file.path()), c.carried);
  }
}

// Runs body in a child process whose files cannot grow past limit bytes: with SIGXFSZ ignored, a
// write beyond it fails with EFBIG, as on a full disk. The child is killed after 5 s, so a write
// loop that never ends fails the test instead of hanging it. Returns the child's wait status.
int withFileSizeLimit(rlim_t limit, const std::function<void()>& body) {
  const pid_t child = ::fork();
  if (child == 0) {
    struct rlimit fileSize {};
    ::getrlimit(RLIMIT_FSIZE, &fileSize);
    // Lowers just the soft limit; the hard limit read above is passed back unchanged. If setting
    // it fails, exit status 2 tells that apart from a failing body.
    fileSize.rlim_cur = limit;
    if (::setrlimit(RLIMIT_FSIZE, &fileSize) != 0) ::_exit(2);
    std::signal(SIGXFSZ, SIG_IGN);
    ::alarm(5);
    // Runs on the child's copy of memory, so the parent sees results through files and pipes
    // alone. The child must then exit and not return, or its copy of the test's ScratchDir would
    // delete the directory the parent still checks.
    body();
    ::_exit(0);
  }
  // If waitpid fails, -1 remains, which WIFEXITED does not take for a normal exit.
  int status = -1;
  ::waitpid(child, &status, 0);
  return status;
}

TEST(MetricsPublisher, AWriteErrorEndsAtOnceWithOneLineAndLeavesTheOldFileAlone) {
  ScratchDir dir;
  const std::string path = dir.path + "/s3-smoke.prom";
  // Done before the limit applies, so there is a complete old file that must survive the failed
  // write.
  ASSERT_TRUE(MetricsFile(path).publish(runEndingAt(1060s, std::nullopt)));
  const std::string old = contents(path);
  // Standard error is a pipe: the size limit is for files only.
  int errorPipe[2];
  ASSERT_EQ(::pipe2(errorPipe, O_CLOEXEC), 0);

  // The new file's first 16 bytes fit, the next write fails.
  const int status = withFileSizeLimit(16, [&] {
    // Built in the child on the inherited write end, so the message travels through the pipe to
    // the parent.
    const Output errors(errorPipe[1]);
    metricsPublisher(path, errors)(runEndingAt(1120s, RunFailure{"put", reason::connection}));
  });
  ::close(errorPipe[1]);
  std::string said(4096, '\0');
  // The child has ended and the parent's write end is closed, so the read returns at once, with
  // nothing if nothing was said. The max turns a failed read's -1 into an empty text instead of a
  // huge size.
  said.resize(std::max<ssize_t>(0, ::read(errorPipe[0], said.data(), said.size())));
  ::close(errorPipe[0]);

  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "wait status " << status << ": exit 2, the limit was not set; SIGALRM, the write looped";
  const std::string start =
      "s3-smoke: the metrics file " + path + " was not written: cannot write " + path + ".tmp-";
  EXPECT_TRUE(said.starts_with(start)) << said;
  // The system's text for EFBIG. The random part of the temporary name lies between the checked
  // start and this end.
  EXPECT_TRUE(said.ends_with(": File too large\n")) << said;
  // A retried write that reported every attempt would show up here as more than one line feed.
  EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
  EXPECT_EQ(contents(path), old) << "the old file stays in place";
  EXPECT_EQ(dir.entries(), std::set<std::string>{"s3-smoke.prom"}) << "no temporary file is left";
}

TEST(MetricsPublisher, SaysOnStandardErrorWhyTheFileWasNotWritten) {
  ScratchDir dir;
  std::FILE* captured = std::tmpfile();
  const Output errors(fileno(captured));
  const std::string path = dir.path + "/missing/s3-smoke.prom";
  metricsPublisher(path, errors)(runEndingAt(1000s, std::nullopt));
  metricsPublisher("", errors)(runEndingAt(1000s, std::nullopt));  // off: silent
  std::string text(4096, '\0');
  // pread starts at offset 0 without a seek; writing through the descriptor has moved its position
  // to the end.
  text.resize(::pread(fileno(captured), text.data(), text.size(), 0));
  std::fclose(captured);
  // Compares the complete output, so the call with the empty path is also shown to have printed
  // nothing.
  EXPECT_EQ(text, "s3-smoke: the metrics file " + path +
                      " was not written: cannot create a file in " + dir.path +
                      "/missing: No such file or directory\n");
}

TEST(MetricsNotWrittenLine, IsOneLineWhateverThePathHolds) {
  // Line feeds and carriage returns are written as \n and \r in both the path and the reason,
  // leaving the final line feed as the one real line break.
  EXPECT_EQ(metricsNotWrittenLine("/tmp/a\nb\r.prom", "cannot create a file in /tmp/a\nb"),
            "s3-smoke: the metrics file /tmp/a\\nb\\r.prom was not written: cannot create a file "
            "in /tmp/a\\nb\n");
}

}  // namespace
}  // namespace smoke
