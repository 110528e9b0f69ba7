#include "storage/test/exporter/transfer_phases.h"

#include <algorithm>

namespace exporter {

namespace {

enum Phase : std::size_t { resolve, connect, tls, firstByte, transfer };

struct Mark {
  std::chrono::microseconds at;
  Phase ends;  // the phase running until the mark
};

}  // namespace

PhaseDurations phasesOf(const objectstore::TransferTimes& times) {
  // libcurl leaves a mark it skipped at 0 (resolve, connect and tls on a reused connection), so
  // a mark counts as reached when it or a later one is set; the marks also never run backwards.
  const std::array<Mark, 5> marks = {{{times.nameLookup, resolve},
                                      {times.connect, connect},
                                      {times.tlsHandshake, tls},
                                      {times.preTransfer, firstByte},
                                      {times.startTransfer, firstByte}}};
  std::size_t reached = 0;
  for (std::size_t i = 0; i < marks.size(); ++i) {
    if (marks[i].at.count() > 0) reached = i + 1;
  }
  PhaseDurations phases{};
  std::chrono::microseconds end{0};
  for (std::size_t i = 0; i < reached; ++i) {
    const auto at = std::max(marks[i].at, end);
    phases[marks[i].ends] += at - end;
    end = at;
  }
  const Phase running = reached < marks.size() ? marks[reached].ends : transfer;
  phases[running] += std::max(times.total, end) - end;
  return phases;
}

PhaseDurations& operator+=(PhaseDurations& sum, const PhaseDurations& more) {
  for (std::size_t i = 0; i < sum.size(); ++i) sum[i] += more[i];
  return sum;
}

PhaseDurations operator-(PhaseDurations later, const PhaseDurations& earlier) {
  for (std::size_t i = 0; i < later.size(); ++i) later[i] -= earlier[i];
  return later;
}

}  // namespace exporter
