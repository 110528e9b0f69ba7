// Loading the configuration file and the credentials it names, at start-up and on every reload.
// Everything is read and checked before the new configuration takes the place of the old one.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "storage/test/exporter/config.h"
#include "storage/test/objectstore/client.h"
#include "storage/test/objectstore/error.h"
#include "storage/test/objectstore/seams.h"

namespace exporter {

struct LoadedConfig {
  ExporterConfig config;
  std::map<std::string, objectstore::Credentials, std::less<>> credentials;  // by target name
};

// Reads and checks path. Refused: a file that cannot be read or is no regular file; one readable
// by others while it names secret files; a parse error; a credential file that cannot be read, is
// readable by others, or is empty; a credential variable that is unset or empty. Error texts name
// the file and the setting, never a credential's value.
objectstore::Result<std::shared_ptr<const LoadedConfig>> loadConfig(
    const std::string& path, const objectstore::EnvironmentLookup& environment);

// The contents of a private file without its trailing line breaks (what `echo` adds), or why it
// cannot be used. A file readable by others is refused: whoever can read it has the secret.
objectstore::Result<std::string> readSecretFile(const std::string& path);

}  // namespace exporter
