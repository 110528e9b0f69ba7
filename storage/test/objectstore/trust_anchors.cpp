/*
 * Picks the certificate sources for TLS from environment variables and tries the named paths, so
 * that a wrong setting is reported by variable and path. trustAnchorsFrom reads the variables
 * through the lookup it is given, passes the paths it uses to checkFile or checkDirectory, and
 * returns the first failure as its own error. A certificate decoded on the way is dropped again:
 * TrustAnchors carries paths only.
 */
#include "storage/test/objectstore/trust_anchors.h"

#include <dirent.h>
#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <memory>

#include "storage/test/objectstore/quote.h"
#include "storage/test/objectstore/text.h"

namespace objectstore {
namespace {

std::string setValue(const EnvironmentLookup& environment, std::string_view name) {
  std::optional<std::string> value = environment(name);
  return value ? *value : std::string();
}

Error unusable(std::string_view variable, const std::string& path, std::string_view why) {
  return Error::plain("TLS: " + std::string(variable) + " names " + quoted(path) + ", " +
                      std::string(why));
}

// Whether a PEM file holds a certificate. Reading stops at the first one: the transport decodes
// the whole file once more when it is made, and a system bundle takes milliseconds to decode.
bool holdsCertificate(std::FILE* file) {
  using Bio = std::unique_ptr<BIO, decltype(&BIO_free)>;
  // BIO_NOCLOSE leaves the stream with the caller, so checkFile still has to close it after this
  // returns.
  Bio bio(BIO_new_fp(file, BIO_NOCLOSE), BIO_free);
  if (!bio) return false;
  X509* certificate = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr);
  ERR_clear_error();  // a file with no certificate leaves its reason on the thread's queue
  X509_free(certificate);
  return certificate != nullptr;
}

std::optional<Error> checkFile(std::string_view variable, const std::string& path) {
  struct stat info {};
  if (stat(path.c_str(), &info) != 0) {
    return unusable(variable, path, "which cannot be read: " + errnoReason(errno));
  }
  // Tested before opening because on Linux fopen can open a directory for reading; the failure
  // would then come out as a file without a certificate.
  if (S_ISDIR(info.st_mode)) {
    return unusable(variable, path, "which is a directory, not a file of PEM certificates");
  }
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (file == nullptr)
    return unusable(variable, path, "which cannot be read: " + errnoReason(errno));
  const bool usable = holdsCertificate(file);
  std::fclose(file);
  if (!usable) return unusable(variable, path, "which holds no PEM certificate");
  return std::nullopt;
}

std::optional<Error> checkDirectory(std::string_view variable, const std::string& path) {
  DIR* directory = opendir(path.c_str());
  if (directory == nullptr) {
    return unusable(variable, path, "which cannot be read as a directory: " + errnoReason(errno));
  }
  // Opening is the whole test: the entries are not looked at, so an empty directory passes.
  closedir(directory);
  return std::nullopt;
}

}  // namespace

Result<TrustAnchors> trustAnchorsFrom(const EnvironmentLookup& environment) {
  TrustAnchors anchors;
  // The S3 tools' variable names one bundle and replaces every other source.
  if (std::string bundle = setValue(environment, "AWS_CA_BUNDLE"); !bundle.empty()) {
    // A bad bundle ends the lookup with its error; there is no falling back to the SSL_CERT_*
    // variables.
    if (auto failure = checkFile("AWS_CA_BUNDLE", bundle)) return *failure;
    anchors.caFile = std::move(bundle);
    return anchors;
  }
  anchors.caFile = setValue(environment, "SSL_CERT_FILE");
  anchors.caDirectory = setValue(environment, "SSL_CERT_DIR");
  // The two variables are independent: with both set, both paths are checked and kept, file first.
  // With neither set no check runs, and the empty result means the system's store.
  if (!anchors.caFile.empty()) {
    if (auto failure = checkFile("SSL_CERT_FILE", anchors.caFile)) return *failure;
  }
  if (!anchors.caDirectory.empty()) {
    if (auto failure = checkDirectory("SSL_CERT_DIR", anchors.caDirectory)) return *failure;
  }
  return anchors;
}

TrustAnchors systemStoreAnchors(std::string_view bundle, std::string_view directory) {
  if (!directory.empty()) return {.caFile = "", .caDirectory = std::string(directory)};
  return {.caFile = std::string(bundle), .caDirectory = ""};
}

}  // namespace objectstore
