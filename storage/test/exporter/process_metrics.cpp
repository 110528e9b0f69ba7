/*
 * Reads the process's CPU time, memory, start time and descriptor figures from /proc and renders
 * them as Prometheus text. readProcessFigures() reads everything afresh on each call and leaves a
 * figure empty when its source cannot be opened or lacks the value; processText() then omits that
 * family. The two roots are parameters, so the parsing can run on any directory laid out the same
 * way.
 */
#include "storage/test/exporter/process_metrics.h"

#include <dirent.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

#include "storage/test/exporter/text_writer.h"

namespace exporter {

namespace {

// Streams to the end of the file instead of asking for its size, which files under /proc report as
// 0.
std::optional<std::string> readText(const std::string& path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The fields of /proc/<pid>/stat after the command's closing parenthesis (field 3 first).
std::vector<std::string> statFields(const std::string& stat) {
  std::vector<std::string> fields;
  // The last parenthesis, since the command may itself contain spaces and parentheses: "7 (a) b) S
  // 1" must give "S" and "1".
  const std::size_t close = stat.rfind(')');
  if (close == std::string::npos) return fields;
  std::istringstream rest(stat.substr(close + 1));
  for (std::string field; rest >> field;) fields.push_back(field);
  return fields;
}

std::optional<double> bootTime(const std::string& procRoot) {
  std::ifstream in(procRoot + "/stat");
  for (std::string line; std::getline(in, line);) {
    // The prefix is six characters with its space, so the rest of the line is the boot time in
    // seconds since the Unix epoch.
    if (line.rfind("btime ", 0) == 0) return std::stod(line.substr(6));
  }
  return std::nullopt;
}

std::optional<double> countEntries(const std::string& directory) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) return std::nullopt;
  double count = 0;
  while (const dirent* entry = ::readdir(dir)) {
    // Leaves out "." and ".."; descriptors are named by number. With 0, 1, 2 and the directory's
    // own 3 open, count reaches 4 and the result is 3.
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count - 1;  // the directory's own descriptor, open while it is read
}

std::optional<double> openFilesLimit(const std::string& procSelf) {
  std::ifstream in(procSelf + "/limits");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("Max open files", 0) != 0) continue;
    // Skips the 14 characters of the label; the first word after it is the soft limit, the one in
    // force, and the hard limit follows.
    std::istringstream fields(line.substr(14));
    std::string soft;
    fields >> soft;
    if (soft == "unlimited") return std::nullopt;
    return std::stod(soft);
  }
  return std::nullopt;
}

}  // namespace

ProcessFigures readProcessFigures(const std::string& procSelf, const std::string& procRoot) {
  ProcessFigures figures;
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  const double pageSize = static_cast<double>(::sysconf(_SC_PAGESIZE));
  if (std::optional<std::string> stat = readText(procSelf + "/stat")) {
    // Fields 14 and 15 (utime, stime), 22 (starttime, in ticks since boot), 24 (rss, in pages).
    const std::vector<std::string> fields = statFields(*stat);
    // Index n holds field n + 3, so rss, field 24, is at 21 and needs at least 22 entries.
    if (fields.size() > 21) {
      try {
        // With 100 ticks a second, a utime of 250 and a stime of 50 give 3 seconds. If a
        // conversion throws, the figures already set stay and the later ones remain empty.
        figures.cpuSeconds = (std::stod(fields[11]) + std::stod(fields[12])) / ticks;
        figures.residentBytes = std::stod(fields[21]) * pageSize;
        if (std::optional<double> boot = bootTime(procRoot)) {
          // starttime counts from boot, so the boot time turns it into a Unix time; without one
          // this figure alone is left out.
          figures.startTimeSeconds = *boot + std::stod(fields[19]) / ticks;
        }
      } catch (const std::exception&) {
        // A field that is not a number leaves its figures out.
      }
    }
  }
  figures.openFiles = countEntries(procSelf + "/fd");
  figures.maxFiles = openFilesLimit(procSelf);
  return figures;
}

std::string processText(const ProcessFigures& figures) {
  TextWriter writer;
  // Writes a family with its one unlabelled sample, or nothing, not even the header, when the
  // value is missing.
  auto single = [&](std::string_view name, std::string_view type, std::string_view help,
                    const std::optional<double>& value) {
    if (!value) return;
    writer.family(name, type, help);
    writer.sample(name, {}, *value);
  };
  single("process_cpu_seconds_total", "counter", "User and system CPU time spent, in seconds.",
         figures.cpuSeconds);
  single("process_resident_memory_bytes", "gauge", "Resident memory size, in bytes.",
         figures.residentBytes);
  single("process_open_fds", "gauge", "Open file descriptors.", figures.openFiles);
  single("process_max_fds", "gauge", "The limit of open file descriptors.", figures.maxFiles);
  single("process_start_time_seconds", "gauge",
         "When the process started, in seconds since the Unix epoch.", figures.startTimeSeconds);
  return writer.take();
}

}  // namespace exporter
