// The phases of a transfer, cut from the times libcurl marks: each phase runs from the end of the
// one before to its own mark, so the five of a transfer add up to its total.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <string_view>

#include "storage/test/objectstore/transport.h"

namespace exporter {

// resolve: the name lookup (on a reused connection, libcurl's moment of taking it from the
// cache). connect: TCP to the store or the proxy. tls: the handshake, 0 without TLS or on a
// reused connection. first_byte: from the connection ready, through sending the request, to
// libcurl's start of the transfer: the answer's first byte, or for an upload the moment its body
// starts to go out. transfer: the rest (an upload's body and the wait for its answer too).
inline constexpr std::array<std::string_view, 5> kPhases = {"resolve", "connect", "tls",
                                                            "first_byte", "transfer"};

using PhaseDurations = std::array<std::chrono::microseconds, kPhases.size()>;

// A transfer cut short (a failure, a time-out, a body closed before its first byte) spends the
// time after its last mark in the phase that was running: the one the next mark would have ended.
PhaseDurations phasesOf(const objectstore::TransferTimes& times);

PhaseDurations& operator+=(PhaseDurations& sum, const PhaseDurations& more);
PhaseDurations operator-(PhaseDurations later, const PhaseDurations& earlier);

}  // namespace exporter
