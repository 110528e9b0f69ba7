/*
 * Turns the configuration file into one immutable LoadedConfig, or into the first error met.
 * loadConfig reads and parses the file, then resolves both credentials of each target in turn and
 * stores them under the target's name. Configuration, secret and CA files all go through
 * readRegularFile, which bounds their size and reports their permission bits. The result is handed
 * out only after the last target has passed, so a failure leaves nothing half-loaded.
 */
#include "storage/test/exporter/config_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include "storage/test/objectstore/text.h"

namespace exporter {

namespace {

constexpr std::size_t kMaxSecretBytes = 4096;

struct OpenedFile {
  std::string text;
  mode_t mode = 0;
};

// The whole regular file at path, at most limit bytes, with its permission bits.
objectstore::Result<OpenedFile> readRegularFile(const std::string& path, std::size_t limit) {
  // O_NONBLOCK keeps the open from hanging on a FIFO that has no writer, since the file's type can
  // only be checked on the open descriptor.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return objectstore::Error::plain("cannot be read: " + objectstore::errnoReason(errno));
  OpenedFile opened;
  struct stat info {};
  // Set instead of returning at once, so that each outcome passes the one close below; the errno
  // text is taken before close can change errno.
  std::string failure;
  if (::fstat(fd, &info) != 0) {
    failure = "cannot be read: " + objectstore::errnoReason(errno);
  } else if (!S_ISREG(info.st_mode)) {
    failure = "is not a regular file";
  } else {
    opened.mode = info.st_mode & 07777;
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        failure = "cannot be read: " + objectstore::errnoReason(errno);
        break;
      }
      if (n == 0) break;
      // Checked before appending, so text never outgrows limit: at 4096, a file of 4096 bytes
      // passes, and one more byte makes 4097 and fails.
      if (opened.text.size() + static_cast<std::size_t>(n) > limit) {
        failure = "is larger than " + std::to_string(limit) + " bytes";
        break;
      }
      opened.text.append(buffer, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  if (!failure.empty()) return objectstore::Error::plain(failure);
  return opened;
}

std::string modeText(mode_t mode) {
  char text[8];
  std::snprintf(text, sizeof text, "%04o", static_cast<unsigned>(mode));
  return text;
}

// Looks at the read bit for others alone: 0640 passes, 0644 does not.
bool readableByOthers(mode_t mode) { return (mode & S_IROTH) != 0; }

// The file wins when both are set. Messages from readSecretFile lack the path, so it is put in
// front here.
objectstore::Result<std::string> credentialFrom(const CredentialSource& source,
                                                const objectstore::EnvironmentLookup& environment) {
  if (!source.file.empty()) {
    objectstore::Result<std::string> secret = readSecretFile(source.file);
    if (!secret) return objectstore::Error::plain(source.file + " " + secret.error().text());
    return secret;
  }
  std::optional<std::string> value = environment(source.environment);
  if (!value || value->empty()) {
    return objectstore::Error::plain("the environment variable " + source.environment +
                                     " is unset or empty");
  }
  return std::move(*value);
}

}  // namespace

objectstore::Result<std::string> readSecretFile(const std::string& path) {
  objectstore::Result<OpenedFile> opened = readRegularFile(path, kMaxSecretBytes);
  if (!opened) return opened.error();
  if (readableByOthers(opened->mode)) {
    return objectstore::Error::plain("is readable by others (mode " + modeText(opened->mode) +
                                     "): chmod o-r it");
  }
  // Only line breaks at the end go, spaces stay; a file of nothing but line breaks ends up empty
  // and is refused.
  std::string text = std::move(opened->text);
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  if (text.empty()) return objectstore::Error::plain("is empty");
  return text;
}

objectstore::Result<std::shared_ptr<const LoadedConfig>> loadConfig(
    const std::string& path, const objectstore::EnvironmentLookup& environment) {
  objectstore::Result<OpenedFile> opened = readRegularFile(path, kMaxConfigBytes);
  if (!opened) return objectstore::Error::plain(path + ": " + opened.error().text());
  objectstore::Result<ExporterConfig> parsed = parseConfig(opened->text, path);
  // Already starts with the file's name and line, so unlike the read error it gets no prefix.
  if (!parsed) return parsed.error();

  auto loaded = std::make_shared<LoadedConfig>();
  loaded->config = std::move(parsed).value();
  // Whether the mode matters is known only once the text is parsed.
  if (loaded->config.namesSecretFiles() && readableByOthers(opened->mode)) {
    return objectstore::Error::plain(path + ": is readable by others (mode " +
                                     modeText(opened->mode) +
                                     ") and names credential files: chmod o-r it");
  }
  for (const TargetConfig& target : loaded->config.targets) {
    auto fail = [&](const char* setting, const objectstore::Error& error) {
      return objectstore::Error::plain(path + ": target " + target.name + ": " + setting + ": " +
                                       error.text());
    };
    objectstore::Result<std::string> access = credentialFrom(target.accessKey, environment);
    if (!access) return fail("access key", access.error());
    objectstore::Result<std::string> secret = credentialFrom(target.secretKey, environment);
    if (!secret) return fail("secret key", secret.error());
    // Read only to find out now whether it can be; the contents are dropped and the configuration
    // keeps just the path.
    if (!target.caFile.empty()) {
      if (auto ca = readRegularFile(target.caFile, kMaxConfigBytes); !ca) {
        return fail("ca_file", objectstore::Error::plain(target.caFile + " " + ca.error().text()));
      }
    }
    loaded->credentials[target.name] = {std::move(access).value(), std::move(secret).value()};
  }
  return std::shared_ptr<const LoadedConfig>(std::move(loaded));
}

}  // namespace exporter
