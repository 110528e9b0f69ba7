// The start-up side of TLS: the S3SMOKE_TLS switch, and the trust anchors the environment names,
// checked without any network.
#include "storage/test/objectstore/trust_anchors.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>

#include "storage/test/startup.h"
#include "tests/support/environment.h"
#include "tests/support/test_pki.h"

namespace objectstore {
namespace {

namespace fs = std::filesystem;

// A scratch directory with a CA file, a hashed CA directory, a file without certificates and an
// unreadable file; removed at the end.
struct AnchorFiles {
  // Each path below lies under this directory, so removing it recursively clears the whole
  // fixture.
  fs::path root;
  // Held as strings because the tests put them into environment values and compare them with
  // results as text. The path in missing is only composed, and no file is created there.
  std::string caFile, caDirectory, notPem, unreadable, missing;

  AnchorFiles() {
    // mkdtemp replaces the six X characters in place, so it needs this writable string rather than
    // a literal. The unique name keeps parallel runs apart.
    std::string pattern = (fs::temp_directory_path() / "s3smoke-anchors-XXXXXX").string();
    root = mkdtemp(pattern.data());
    testpki::Authority authority("Anchors Test CA");
    caFile = write("ca.pem", authority.certificatePem());
    // Must come before the write into "hashed/" below, since an ofstream creates a file but not
    // its parent directory.
    fs::create_directory(root / "hashed");
    caDirectory = (root / "hashed").string();
    write("hashed/" + authority.hashedFileName(), authority.certificatePem());
    notPem = write("not-pem.txt", "just text, no certificate\n");
    // The content is a valid certificate, so the file's mode is the only reason left for a
    // failure.
    unreadable = write("unreadable.pem", authority.certificatePem());
    // The mode is dropped only after writing, because a non-root user could not open the file for
    // writing afterwards. Removal still works, since deleting a file needs permission on its
    // directory, not on the file.
    chmod(unreadable.c_str(), 0);
    missing = (root / "missing.pem").string();
  }
  ~AnchorFiles() { fs::remove_all(root); }

  // Takes a name relative to root, which may include an existing subdirectory, and returns the
  // full path.
  std::string write(const std::string& name, const std::string& text) {
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before its path is handed out.
    std::ofstream(root / name) << text;
    return (root / name).string();
  }
};

using smoketest::environmentOf;

TEST(TrustAnchors, TheBundleVariableWinsThenTheFileAndDirectoryThenTheSystemStore) {
  AnchorFiles files;
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    std::string caFile, caDirectory;
  };
  // The expected pair is the file, then the directory, and two empty strings stand for the system
  // store. In the row where the bundle replaces the others, both SSL_CERT variables name a missing
  // path, so success there shows that they were not checked.
  const Case cases[] = {
      {"nothing named: the system store", {}, "", ""},
      {"empty values are unset", {{"AWS_CA_BUNDLE", ""}, {"SSL_CERT_FILE", ""}}, "", ""},
      // The other tools' variables are not this tool's.
      {"curl's and requests' variables are not read",
       {{"CURL_CA_BUNDLE", files.caFile}, {"REQUESTS_CA_BUNDLE", files.caFile}},
       "",
       ""},
      {"bundle alone", {{"AWS_CA_BUNDLE", files.caFile}}, files.caFile, ""},
      {"bundle replaces the other two, unchecked",
       {{"AWS_CA_BUNDLE", files.caFile},
        {"SSL_CERT_FILE", files.missing},
        {"SSL_CERT_DIR", files.missing}},
       files.caFile,
       ""},
      {"file alone", {{"SSL_CERT_FILE", files.caFile}}, files.caFile, ""},
      {"directory alone", {{"SSL_CERT_DIR", files.caDirectory}}, "", files.caDirectory},
      {"file and directory",
       {{"SSL_CERT_FILE", files.caFile}, {"SSL_CERT_DIR", files.caDirectory}},
       files.caFile,
       files.caDirectory},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Result<TrustAnchors> anchors = trustAnchorsFrom(environmentOf(c.environment));
    // ASSERT leaves the test at once, which keeps the lines below from dereferencing a failed
    // result.
    ASSERT_TRUE(anchors) << anchors.error().text();
    EXPECT_EQ(anchors->caFile, c.caFile);
    EXPECT_EQ(anchors->caDirectory, c.caDirectory);
  }
}

// The system's certificates are found by subject hash in its directory, as a chain needs them;
// its bundle, decoded whole, only serves a system without such a directory.
TEST(TrustAnchors, TheSystemStoreIsItsHashedDirectoryElseItsBundle) {
  struct Case {
    const char* bundle;
    const char* directory;
    std::string caFile, caDirectory;
  };
  // With both paths given, the first row expects an empty caFile: the bundle is dropped, not
  // combined with the directory. The bundle is expected back only in the third row, where the
  // directory is empty.
  const Case cases[] = {
      {"/etc/ssl/certs/ca-certificates.crt", "/etc/ssl/certs", "", "/etc/ssl/certs"},
      {"", "/etc/ssl/certs", "", "/etc/ssl/certs"},
      {"/etc/pki/tls/certs/ca-bundle.crt", "", "/etc/pki/tls/certs/ca-bundle.crt", ""},
      {"", "", "", ""},
  };
  for (const Case& c : cases) {
    // These rows have no name, so the two inputs joined identify the failing one; the last row
    // shows as a bare separator.
    SCOPED_TRACE(std::string(c.bundle) + " | " + c.directory);
    TrustAnchors anchors = systemStoreAnchors(c.bundle, c.directory);
    EXPECT_EQ(anchors.caFile, c.caFile);
    EXPECT_EQ(anchors.caDirectory, c.caDirectory);
  }
}

TEST(TrustAnchors, AnUnusableNamedAnchorFailsNamingTheVariableAndThePath) {
  AnchorFiles files;
  const bool root = geteuid() == 0;  // root reads a file whatever its mode
  struct Case {
    std::map<std::string, std::string> environment;
    std::string text;
  };
  // A vector, so that a row can be added below. Two rows pair a usable anchor with a bad one, in
  // either order, and both must fail: a good SSL_CERT_DIR does not excuse a bad SSL_CERT_FILE, nor
  // the reverse.
  std::vector<Case> cases = {
      {{{"AWS_CA_BUNDLE", files.missing}},
       "TLS: AWS_CA_BUNDLE names \"" + files.missing +
           "\", which cannot be read: no such file or directory"},
      {{{"AWS_CA_BUNDLE", files.notPem}},
       "TLS: AWS_CA_BUNDLE names \"" + files.notPem + "\", which holds no PEM certificate"},
      {{{"SSL_CERT_FILE", files.caDirectory}},
       "TLS: SSL_CERT_FILE names \"" + files.caDirectory +
           "\", which is a directory, not a file of PEM certificates"},
      {{{"SSL_CERT_FILE", files.notPem}, {"SSL_CERT_DIR", files.caDirectory}},
       "TLS: SSL_CERT_FILE names \"" + files.notPem + "\", which holds no PEM certificate"},
      {{{"SSL_CERT_DIR", files.caFile}},
       "TLS: SSL_CERT_DIR names \"" + files.caFile +
           "\", which cannot be read as a directory: not a directory"},
      {{{"SSL_CERT_FILE", files.caFile}, {"SSL_CERT_DIR", files.missing}},
       "TLS: SSL_CERT_DIR names \"" + files.missing +
           "\", which cannot be read as a directory: no such file or directory"},
  };
  // Root would open the mode 0 file successfully and get no error, so this row runs only for other
  // users: six rows as root, seven otherwise.
  if (!root) {
    cases.push_back({{{"SSL_CERT_FILE", files.unreadable}},
                     "TLS: SSL_CERT_FILE names \"" + files.unreadable +
                         "\", which cannot be read: permission denied"});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Result<TrustAnchors> anchors = trustAnchorsFrom(environmentOf(c.environment));
    ASSERT_FALSE(anchors);
    // The whole message is compared, including the system's reason, so any rewording of these
    // errors has to be repeated in the rows above.
    EXPECT_EQ(anchors.error().text(), c.text);
  }
}

TEST(TlsSwitch, AcceptsTheUsualSpellingsInAnyCaseAndRefusesTheRest) {
  for (const char* on : {"1", "true", "TRUE", "yes", "Yes", "on", "ON"}) {
    Result<bool> value = smoke::tlsSwitch(on);
    // The result itself tells whether the spelling was accepted, and the dereferenced value tells
    // which way it switches. Both need checking, as an accepted "off" is a successful result
    // holding false.
    ASSERT_TRUE(value) << on;
    EXPECT_TRUE(*value) << on;
  }
  // The empty string is accepted as off, so a variable set to nothing does not stop the start-up.
  for (const char* off : {"", "0", "false", "False", "no", "NO", "off", "oFf"}) {
    Result<bool> value = smoke::tlsSwitch(off);
    ASSERT_TRUE(value) << off;
    EXPECT_FALSE(*value) << off;
  }
  // Nothing is trimmed, and near misses are refused rather than guessed.
  for (const char* bad : {" 1", "1 ", "2", "y", "enabled", "tls", "on\n"}) {
    Result<bool> value = smoke::tlsSwitch(bad);
    ASSERT_FALSE(value) << bad;
    // Only the fragments common to every refusal are checked in this loop; the full wording is
    // compared once, after it.
    EXPECT_NE(value.error().text().find("S3SMOKE_TLS="), std::string::npos);
    EXPECT_NE(value.error().text().find("1, true, yes or on"), std::string::npos);
  }
  // Pins the complete message, with the refused value quoted as it was given.
  EXPECT_EQ(smoke::tlsSwitch("maybe").error().text(),
            "S3SMOKE_TLS=\"maybe\" is not a switch: 1, true, yes or on turn TLS on; 0, false, no, "
            "off or unset leave plain HTTP");
}

}  // namespace
}  // namespace objectstore
