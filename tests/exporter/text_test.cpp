// What the exporter writes: the probe's answer, its own series, the process figures from /proc,
// and the status page, whose every text is escaped.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "storage/test/exporter/metrics_registry.h"
#include "storage/test/exporter/probe_text.h"
#include "storage/test/exporter/process_metrics.h"
#include "storage/test/exporter/status_page.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A probe that completed two steps and failed at the third: get has attempts and phase times but
// no entry among the steps. The five times of an attempt entry are resolve, connect, tls, first
// byte and transfer, in that order. The 3500us of put is chosen to show the difference between the
// metrics, which print 0.0035, and the status page, which prints whole milliseconds.
exporter::ProbeResult failedAtGet() {
  exporter::ProbeResult result;
  result.record.duration = 1250ms;
  result.record.steps = {{"ensure_bucket", 4ms}, {"put", 3500us}};
  result.record.failure = smoke::RunFailure{"get", smoke::reason::readBackMismatch};
  result.attempts = {
      {"ensure_bucket", 2, {50us, 120us, 1500us, 300us, 30us}},
      {"put", 1, {5us, 0us, 0us, 40us, 200us}},
      {"get", 3, {15us, 0us, 0us, 2s, 0us}},
  };
  return result;
}

// The whole text is compared, so the order of the families, their help lines and the number format
// are all fixed here. Small values are written in plain decimals, 50us as 0.00005 with no
// exponent. Phases that took no time are still written, as 0, while get has no step duration
// because it did not complete.
TEST(ProbeText, AFailedProbeNamesItsStepAndReason) {
  EXPECT_EQ(exporter::probeText(failedAtGet()),
            "# HELP probe_success 1 when the probe completed the whole cycle, 0 when it failed.\n"
            "# TYPE probe_success gauge\n"
            "probe_success 0\n"
            "# HELP probe_duration_seconds How long the probe took.\n"
            "# TYPE probe_duration_seconds gauge\n"
            "probe_duration_seconds 1.25\n"
            "# HELP s3_smoke_step_duration_seconds How long each step of the probe took, for the "
            "steps that completed.\n"
            "# TYPE s3_smoke_step_duration_seconds gauge\n"
            "s3_smoke_step_duration_seconds{step=\"ensure_bucket\"} 0.004\n"
            "s3_smoke_step_duration_seconds{step=\"put\"} 0.0035\n"
            "# HELP s3_smoke_step_attempts Requests each step sent, every attempt counted "
            "(ensure_bucket's region lookup too).\n"
            "# TYPE s3_smoke_step_attempts gauge\n"
            "s3_smoke_step_attempts{step=\"ensure_bucket\"} 2\n"
            "s3_smoke_step_attempts{step=\"put\"} 1\n"
            "s3_smoke_step_attempts{step=\"get\"} 3\n"
            "# HELP s3_smoke_phase_duration_seconds Time each step's requests spent in each phase, "
            "every attempt added: resolve, connect, tls, first_byte (until the answer's first "
            "byte, or an upload's body, starts), transfer (the rest).\n"
            "# TYPE s3_smoke_phase_duration_seconds gauge\n"
            "s3_smoke_phase_duration_seconds{step=\"ensure_bucket\",phase=\"resolve\"} 0.00005\n"
            "s3_smoke_phase_duration_seconds{step=\"ensure_bucket\",phase=\"connect\"} 0.00012\n"
            "s3_smoke_phase_duration_seconds{step=\"ensure_bucket\",phase=\"tls\"} 0.0015\n"
            "s3_smoke_phase_duration_seconds{step=\"ensure_bucket\",phase=\"first_byte\"} 0.0003\n"
            "s3_smoke_phase_duration_seconds{step=\"ensure_bucket\",phase=\"transfer\"} 0.00003\n"
            "s3_smoke_phase_duration_seconds{step=\"put\",phase=\"resolve\"} 0.000005\n"
            "s3_smoke_phase_duration_seconds{step=\"put\",phase=\"connect\"} 0\n"
            "s3_smoke_phase_duration_seconds{step=\"put\",phase=\"tls\"} 0\n"
            "s3_smoke_phase_duration_seconds{step=\"put\",phase=\"first_byte\"} 0.00004\n"
            "s3_smoke_phase_duration_seconds{step=\"put\",phase=\"transfer\"} 0.0002\n"
            "s3_smoke_phase_duration_seconds{step=\"get\",phase=\"resolve\"} 0.000015\n"
            "s3_smoke_phase_duration_seconds{step=\"get\",phase=\"connect\"} 0\n"
            "s3_smoke_phase_duration_seconds{step=\"get\",phase=\"tls\"} 0\n"
            "s3_smoke_phase_duration_seconds{step=\"get\",phase=\"first_byte\"} 2\n"
            "s3_smoke_phase_duration_seconds{step=\"get\",phase=\"transfer\"} 0\n"
            "# HELP s3_smoke_failure 1 for the step at which the probe failed, with the reason.\n"
            "# TYPE s3_smoke_failure gauge\n"
            "s3_smoke_failure{step=\"get\",reason=\"read_back_mismatch\"} 1\n");
}

// Two probes of 20 ms and 1250 ms land in cumulative buckets: none at 0.01, one from 0.025 up to
// 1, both at 2.5 and at +Inf, with a sum of 1.27. The put steps took 7 ms and 3.5 ms, so just one
// falls under 0.005 while the count is 2. The failed probe's completed steps are therefore counted
// as well.
TEST(ExporterMetrics, ProbesCountAndFillTheHistogramsCumulatively) {
  // The time given here is the one the last-success series reports until a reload succeeds.
  exporter::ExporterMetrics metrics(std::chrono::system_clock::time_point(1797742800s));
  exporter::ProbeResult ok;
  ok.record.duration = 20ms;
  ok.record.steps = {{"put", 7ms}};
  metrics.probed("a", ok);
  metrics.probed("a", failedAtGet());
  // A failed reload, 100 seconds later, raises the failure counter and sets the successful gauge
  // to 0 but leaves the success time at 1797742800.
  metrics.reloaded(false, std::chrono::system_clock::time_point(1797742900s));
  const std::string text = metrics.text();
  // Each expected line ends in a newline so that the value is matched whole: a count of 1 cannot
  // pass for 12.
  for (const char* line : {
           "s3_smoke_exporter_probes_total{target=\"a\",result=\"success\"} 1\n",
           "s3_smoke_exporter_probes_total{target=\"a\",result=\"failure\"} 1\n",
           "s3_smoke_exporter_probe_duration_seconds_bucket{target=\"a\",le=\"0.01\"} 0\n",
           "s3_smoke_exporter_probe_duration_seconds_bucket{target=\"a\",le=\"0.025\"} 1\n",
           "s3_smoke_exporter_probe_duration_seconds_bucket{target=\"a\",le=\"1\"} 1\n",
           "s3_smoke_exporter_probe_duration_seconds_bucket{target=\"a\",le=\"2.5\"} 2\n",
           "s3_smoke_exporter_probe_duration_seconds_bucket{target=\"a\",le=\"+Inf\"} 2\n",
           "s3_smoke_exporter_probe_duration_seconds_sum{target=\"a\"} 1.27\n",
           "s3_smoke_exporter_probe_duration_seconds_count{target=\"a\"} 2\n",
           "s3_smoke_exporter_step_duration_seconds_bucket{target=\"a\",step=\"put\",le=\"0.005\"} "
           "1\n",
           "s3_smoke_exporter_step_duration_seconds_count{target=\"a\",step=\"put\"} 2\n",
           "s3_smoke_exporter_config_reloads_total{result=\"failure\"} 1\n",
           "s3_smoke_exporter_config_last_reload_successful 0\n",
           "s3_smoke_exporter_config_last_reload_success_timestamp_seconds 1797742800\n",
       }) {
    EXPECT_NE(text.find(line), std::string::npos) << line << "in\n" << text;
  }
}

// A small imitation of /proc with known numbers. In the stat line the fields are counted after the
// last closing parenthesis, since the command "a) b" holds one itself; splitting at the first
// would shift the fields. User and system time are then 250 and 150 ticks, the start is 500 ticks
// after boot, and 300 pages are resident.
TEST(ProcessMetrics, FiguresComeFromProc) {
  // The process id in the name keeps test processes running side by side out of each other's
  // directory.
  const fs::path root = fs::temp_directory_path() / ("s3smoke-proc-" + std::to_string(::getpid()));
  fs::create_directories(root / "self" / "fd");
  // Four entries give a count of three below, because one is taken off for the descriptor that
  // listing the directory holds open.
  for (const char* fd : {"0", "1", "2", "3"}) std::ofstream(root / "self" / "fd" / fd);
  // A command with a space and a parenthesis, as a process may name itself.
  std::ofstream(root / "self" / "stat")
      << "42 (a) b) S 1 42 42 0 -1 4194560 100 0 0 0 250 150 0 0 20 0 1 0 500 1000 300 0 0\n";
  // The soft limit, 1024, is the figure expected; the hard one differs so that a mix-up would
  // show.
  std::ofstream(root / "self" / "limits")
      << "Limit                     Soft Limit           Hard Limit           Units     \n"
         "Max open files            1024                 524288               files     \n";
  // btime is the boot time in seconds since the epoch, to which the process's start in ticks is
  // added.
  std::ofstream(root / "stat") << "cpu 1 2 3\nbtime 1797740000\n";
  const exporter::ProcessFigures figures =
      exporter::readProcessFigures((root / "self").string(), root.string());
  // Removed before the expectations, as the figures are already read and a value() that throws
  // would otherwise leave the directory behind.
  fs::remove_all(root);
  // The tick rate is asked of the system because it can differ. At 100 ticks a second the 400
  // ticks are 4 seconds of processor time, and the start is 5 seconds after boot.
  const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
  EXPECT_DOUBLE_EQ(figures.cpuSeconds.value(), 400 / ticks);
  EXPECT_DOUBLE_EQ(figures.residentBytes.value(),
                   300.0 * static_cast<double>(::sysconf(_SC_PAGESIZE)));
  EXPECT_DOUBLE_EQ(figures.startTimeSeconds.value(), 1797740000 + 500 / ticks);
  EXPECT_EQ(figures.openFiles.value(), 3);  // the directory's own descriptor is not counted
  EXPECT_EQ(figures.maxFiles.value(), 1024);

  // The process's own /proc: every figure is there.
  const std::string text = exporter::processText(exporter::readProcessFigures());
  for (const char* name :
       {"process_cpu_seconds_total ", "process_resident_memory_bytes ", "process_open_fds ",
        "process_max_fds ", "process_start_time_seconds "}) {
    // The newline before the name and the space after it match a sample line without labels; the
    // HELP and TYPE lines have the name further in and do not count.
    EXPECT_NE(text.find(std::string("\n") + name), std::string::npos) << name;
  }
}

// The five characters &, <, >, and both quotes are replaced. The ampersands that the replacements
// bring in must not be escaped again, or "&lt;" would become "&amp;lt;".
TEST(StatusPage, EveryTextIsEscaped) {
  EXPECT_EQ(exporter::htmlEscaped("<a href=\"x\">Tom's & Jerry's</a>"),
            "&lt;a href=&quot;x&quot;&gt;Tom&#39;s &amp; Jerry&#39;s&lt;/a&gt;");
  const std::string page = exporter::statusPage({
      {"main", "store.example:9000", failedAtGet()},
      {"edge", "<script>alert(1)</script>:1", std::nullopt},
  });
  // The 3500us of put shows as 3 ms, cut and not rounded, and get shows a dash because it has no
  // duration.
  EXPECT_NE(page.find("<td>main</td><td>store.example:9000</td><td class=\"failed\">failed at "
                      "get: read_back_mismatch</td><td>1250 ms</td><td>4 ms</td><td>3 ms</td>"
                      "<td>-</td>"),
            std::string::npos)
      << page;
  EXPECT_NE(page.find("&lt;script&gt;alert(1)&lt;/script&gt;:1</td><td>not probed yet"),
            std::string::npos);
  // This holds as long as the page has no script element of its own; adding one would call for a
  // narrower check.
  EXPECT_EQ(page.find("<script>"), std::string::npos);
}

// Ensure_bucket, put, get, update, list and delete have a column each. The other steps, here
// checksums, multipart and presigned, are joined with commas in the last cell.
TEST(StatusPage, TheChecksStepsShareOneCellAfterTheSix) {
  exporter::ProbeResult checked;
  checked.record.duration = 900ms;
  // Delete runs last, after the checks, yet its cell comes before theirs, so cells are filled by
  // the step's name and not by its position in the record.
  checked.record.steps = {{"ensure_bucket", 4ms}, {"put", 3ms},       {"get", 2ms},
                          {"update", 5ms},        {"list", 1ms},      {"checksums", 12ms},
                          {"multipart", 80ms},    {"presigned", 7ms}, {"delete", 6ms}};
  const std::string page = exporter::statusPage({
      {"main", "store.example:9000", checked},
      {"plain", "store.example:9001", failedAtGet()},
      {"new", "store.example:9002", std::nullopt},
  });
  EXPECT_NE(page.find("<th>list</th><th>delete</th><th>checks</th></tr>"), std::string::npos)
      << page;
  EXPECT_NE(page.find("<td>1 ms</td><td>6 ms</td><td>checksums 12 ms, multipart 80 ms, "
                      "presigned 7 ms</td></tr>"),
            std::string::npos)
      << page;
  // After put come five dashes: get, update, list, delete and the checks.
  EXPECT_NE(page.find("<td>3 ms</td><td>-</td><td>-</td><td>-</td><td>-</td><td>-</td></tr>"),
            std::string::npos)
      << page;
  // A target without a result gets eight empty cells, for the duration, the six steps and the
  // checks, which keeps the row as wide as the others. They are empty and not dashed, so it does
  // not look like a probe that stopped early.
  EXPECT_NE(page.find("<td>not probed yet</td><td></td><td></td><td></td><td></td><td></td><td>"
                      "</td><td></td><td></td></tr>"),
            std::string::npos)
      << page;
}

}  // namespace
