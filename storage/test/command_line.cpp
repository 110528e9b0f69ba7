/*
 * Decides from the arguments whether to run, print help or print the version, and holds the two
 * texts. Nothing is printed here: the functions return the choice and the strings, and leave the
 * output to the caller.
 */
#include "storage/test/command_line.h"

#include "storage/test/objectstore/version.h"

namespace smoke {

CommandLine readCommandLine(const std::vector<std::string_view>& arguments) {
  // Position decides, not a fixed priority: "--version --help" gives version. An empty list, or
  // only unknown words such as "--verbose", ends at run.
  for (std::string_view argument : arguments) {
    if (argument == "--help" || argument == "-h") return CommandLine::help;
    if (argument == "--version") return CommandLine::version;
  }
  return CommandLine::run;
}

// Adjacent literals join into one string, so only "\n" ends a line of the output, not a break in
// the source. The check names are written out by hand: one added to kCheckNames must be added here
// too.
std::string usageText() {
  return "Usage: s3-smoke\n"
         "Runs one create-read-update-list-delete cycle on one fresh object in the bucket\n"
         "crud-test of an S3-compatible store, one line per step on standard output. There are\n"
         "no options: the settings come from the environment.\n"
         "\n"
         "  MINIO_ENDPOINT        the store's host or host:port (default localhost:9000)\n"
         "  MINIO_ROOT_USER       the access key (required)\n"
         "  MINIO_ROOT_PASSWORD   the secret key (required; never printed)\n"
         "  S3SMOKE_TLS           1, true, yes or on: HTTPS, the store's certificate verified\n"
         "  AWS_CA_BUNDLE, SSL_CERT_FILE, SSL_CERT_DIR\n"
         "                        with TLS: the certificates to trust\n"
         "  HTTP_PROXY, HTTPS_PROXY, NO_PROXY\n"
         "                        the proxy for the store, and the hosts that bypass it\n"
         "  S3SMOKE_METRICS_FILE  a file that every run replaces with its outcome, for Prometheus\n"
         "  S3SMOKE_SITE          the canary's site, when several share a store (letters, digits,\n"
         "                        . _ -): its own object, and the label site on its metrics\n"
         "  S3SMOKE_DEADLINE      seconds (1 to 3600) by which the run ends, whatever the store "
         "does\n"
         "  S3SMOKE_CHECKS        the checks to add: consistency, checksums, trailer,\n"
         "                        multipart, presigned, or all (separated by commas)\n"
         "\n"
         "Exit status: 0 after a complete cycle, 1 after any failure.\n"
         "\n"
         "  -h, --help            print this text and exit\n"
         "  --version             print the version and exit\n"
         "\n"
         "The whole reference: man s3-smoke\n";
}

// OBJECTSTORE_VERSION has to be a string literal for this joining to compile.
std::string versionLine() { return "s3-smoke " OBJECTSTORE_VERSION "\n"; }

}  // namespace smoke
