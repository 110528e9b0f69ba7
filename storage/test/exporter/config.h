// The exporter's configuration file: the targets it may probe, read from YAML. Only what the
// file names can be probed, and it never holds a secret itself: credentials come from files or
// environment variables that it names.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "storage/test/checks.h"
#include "storage/test/objectstore/error.h"

namespace exporter {

// Where a credential comes from: exactly one of the two is set.
struct CredentialSource {
  std::string file;         // read whole, without its trailing line break
  std::string environment;  // the name of an environment variable
};

struct TargetConfig {
  std::string name;      // what /probe?target= names; letters, digits, '.', '_', '-'
  std::string endpoint;  // host or host:port, as MINIO_ENDPOINT takes it
  bool tls = false;
  std::string caFile;  // with TLS: the PEM certificates to trust; empty: the system's store
  std::string site;    // goes into the probe's object key; the target's name when not given
  std::chrono::seconds timeout{10};  // the longest a probe of this target may take
  CredentialSource accessKey;
  CredentialSource secretKey;
  smoke::CheckSet checks;  // the checks each probe adds to the cycle; none when not given
};

struct ExporterConfig {
  std::vector<TargetConfig> targets;

  const TargetConfig* find(std::string_view name) const;
  // True when a credential comes from a file: the file's own permissions then matter.
  bool namesSecretFiles() const;
};

inline constexpr std::chrono::seconds kMinTimeout{1};
inline constexpr std::chrono::seconds kMaxTimeout{300};
inline constexpr std::size_t kMaxNameLength = 64;
inline constexpr std::size_t kMaxConfigBytes = 1 << 20;

// Parses the file's text. An error reads "FILE:LINE: what is wrong" (FILE as given).
objectstore::Result<ExporterConfig> parseConfig(std::string_view text, std::string_view fileName);

// True when name is 1 to 64 letters, digits, '.', '_' or '-': safe in a label, a log line, a
// URL and an object key alike.
bool isSafeName(std::string_view name);

}  // namespace exporter
