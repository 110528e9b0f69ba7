// Writing the metrics file: the atomic replacement and the carry-over of the last success.
#include "storage/test/metrics_file.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <set>

#include "storage/test/metrics_text.h"

namespace smoke {
namespace {

using namespace std::chrono_literals;

struct ScratchDir {
  std::string path;
  ScratchDir() {
    char name[] = "/tmp/s3smoke-metrics-XXXXXX";
    path = ::mkdtemp(name);
  }
  ~ScratchDir() { std::system(("rm -rf '" + path + "'").c_str()); }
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

std::string contents(const std::string& path) { return readSmallFile(path).value_or("<none>"); }

TEST(ReplaceFile, WritesMode0644WhateverTheUmaskAndLeavesNoTemporaryFile) {
  ScratchDir dir;
  const std::string path = dir.path + "/s3-smoke.prom";
  mode_t old = ::umask(077);
  objectstore::Status first = replaceFile(path, "one\n");
  objectstore::Status second = replaceFile(path, "two\n");
  ::umask(old);
  ASSERT_TRUE(first) << first.error().text();
  ASSERT_TRUE(second) << second.error().text();
  EXPECT_EQ(contents(path), "two\n");
  struct stat info {};
  ASSERT_EQ(::stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0644u);
  EXPECT_EQ(dir.entries(), std::set<std::string>{"s3-smoke.prom"});
}

TEST(ReplaceFile, FailsWithoutLeavingAnythingBehind) {
  ScratchDir dir;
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
    EXPECT_TRUE(written.error().text().starts_with(c.says)) << written.error().text();
  }
  EXPECT_EQ(dir.entries(), std::set<std::string>{"taken.prom"});
}

RunRecord runEndingAt(std::chrono::seconds end, std::optional<RunFailure> failure,
                      std::string endpoint = "store.example:9000") {
  RunRecord record;
  record.endpoint = std::move(endpoint);
  record.ended = std::chrono::system_clock::time_point(end);
  record.duration = 1s;
  record.failure = std::move(failure);
  return record;
}

std::optional<std::string> lastSuccessAt(const std::string& path,
                                         std::string_view endpoint = "store.example:9000") {
  return lastSuccessIn(contents(path), endpoint);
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

TEST(MetricsPublisher, SaysOnStandardErrorWhyTheFileWasNotWritten) {
  ScratchDir dir;
  std::FILE* captured = std::tmpfile();
  const Output errors(fileno(captured));
  const std::string path = dir.path + "/missing/s3-smoke.prom";
  metricsPublisher(path, errors)(runEndingAt(1000s, std::nullopt));
  metricsPublisher("", errors)(runEndingAt(1000s, std::nullopt));  // off: silent
  std::string text(4096, '\0');
  text.resize(::pread(fileno(captured), text.data(), text.size(), 0));
  std::fclose(captured);
  EXPECT_EQ(text, "s3-smoke: the metrics file " + path +
                      " was not written: cannot create a file in " + dir.path +
                      "/missing: No such file or directory\n");
}

TEST(MetricsNotWrittenLine, IsOneLineWhateverThePathHolds) {
  EXPECT_EQ(metricsNotWrittenLine("/tmp/a\nb\r.prom", "cannot create a file in /tmp/a\nb"),
            "s3-smoke: the metrics file /tmp/a\\nb\\r.prom was not written: cannot create a file "
            "in /tmp/a\\nb\n");
}

}  // namespace
}  // namespace smoke
