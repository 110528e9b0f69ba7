// The exporter's configuration: what a valid file gives, each way a file is refused (with the
// file, the line and what is wrong), and the permissions of the file and of the secrets it names.
#include "storage/test/exporter/config.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "storage/test/exporter/config_file.h"
#include "tests/exporter/scratch_files.h"
#include "tests/support/environment.h"

namespace {

using exporter::ExporterConfig;
using exporter::parseConfig;

// Parses one text with two targets that differ in what they leave out: the first takes the
// defaults and names its keys by files, the second sets the optional settings and names its keys
// by environment variables. The assertions on each target then tell a default apart from a value
// that was read.
TEST(ExporterConfig, TheIssueExampleReadsWithItsDefaults) {
  const auto parsed = parseConfig(R"(targets:
  - name: ceph-main
    endpoint: 127.0.0.1:7480
    access_key_file: /etc/s3-smoke/ceph-main.access
    secret_key_file: /etc/s3-smoke/ceph-main.secret
  - name: edge
    endpoint: store.example:9443
    tls: true
    ca_file: /etc/s3-smoke/edge-ca.pem
    site: edge-1
    timeout: 20
    access_key_env: EDGE_ACCESS
    secret_key_env: EDGE_SECRET
)",
                                  "exporter.yml");
  ASSERT_TRUE(parsed) << parsed.error().text();
  const ExporterConfig& config = parsed.value();
  // Stops the test here on a wrong size, since the lines below index both targets.
  ASSERT_EQ(config.targets.size(), 2u);
  const exporter::TargetConfig& main = config.targets[0];
  EXPECT_EQ(main.name, "ceph-main");
  EXPECT_EQ(main.endpoint, "127.0.0.1:7480");
  EXPECT_FALSE(main.tls);
  EXPECT_EQ(main.site, "ceph-main");  // the name, when no site is given
  // The first target gives no timeout, so this is the default; the second one's 20 below shows a
  // given value taking its place.
  EXPECT_EQ(main.timeout, std::chrono::seconds(10));
  EXPECT_EQ(main.secretKey.file, "/etc/s3-smoke/ceph-main.secret");
  const exporter::TargetConfig& edge = config.targets[1];
  EXPECT_TRUE(edge.tls);
  EXPECT_EQ(edge.caFile, "/etc/s3-smoke/edge-ca.pem");
  EXPECT_EQ(edge.site, "edge-1");
  EXPECT_EQ(edge.timeout, std::chrono::seconds(20));
  EXPECT_EQ(edge.accessKey.environment, "EDGE_ACCESS");
  // One target with key files is enough: the second target names environment variables only, and
  // the answer for the whole configuration is still true.
  EXPECT_TRUE(config.namesSecretFiles());
  // Compares addresses: find() has to point at the element inside config.targets, not at a copy,
  // so the result is good only as long as the configuration is.
  EXPECT_EQ(config.find("edge"), &config.targets[1]);
  // The lookup is case-sensitive, and a name that no target has gives a null pointer.
  EXPECT_EQ(config.find("Edge"), nullptr);
}

// A minimal valid target, with one line replaced or added by each case.
std::string withTarget(const std::string& lines) {
  return "targets:\n  - name: a\n    endpoint: 127.0.0.1:9000\n    access_key_env: A\n"
         "    secret_key_env: S\n" +
         lines;
}

// Errors point at two kinds of place. What is wrong with a single setting is reported at that
// setting's line, such as 6 for a timeout of 301. What is wrong with a target as a whole, such as
// a missing endpoint or two sources for one key, is reported at the line where the target begins:
// 2 for targets[0], and 6 for targets[1] in NameTaken. Target indexes count from 0.
TEST(ExporterConfig, AnInvalidFileIsRefusedWithItsLineAndWhatIsWrong) {
  const struct {
    const char* name;
    std::string text;
    const char* error;
  } cases[] = {
      {"NotYaml", "targets: [\n", "exporter.yml:2: not valid YAML: end of sequence flow not found"},
      {"NotAMapping", "- a\n", "exporter.yml:1: the file must be a mapping with the key targets"},
      {"UnknownTopLevel", "target: []\n", "exporter.yml:1: unknown setting \"target\""},
      {"NoTargets", "targets: []\n",
       "exporter.yml:1: targets: must be a list of at least one target"},
      {"TargetNotAMapping", "targets:\n  - just-a-name\n",
       "exporter.yml:2: targets[0]: must be a mapping"},
      {"UnknownSetting", withTarget("    region: eu\n"),
       "exporter.yml:6: targets[0].region: is not a setting of a target"},
      {"InlineSecret", withTarget("    secret_key: hunter2\n"),
       "exporter.yml:6: targets[0].secret_key: credentials are never written into the file: name "
       "a file (secret_key_file) or an environment variable (secret_key_env)"},
      {"NameWithSpace", "targets:\n  - name: a b\n",
       "exporter.yml:2: targets[0].name: must be 1 to 64 letters, digits, '.', '_' or '-'"},
      {"NameTooLong", "targets:\n  - name: " + std::string(65, 'x') + "\n",
       "exporter.yml:2: targets[0].name: must be 1 to 64 letters, digits, '.', '_' or '-'"},
      {"NameNotText", "targets:\n  - name: [a]\n",
       "exporter.yml:2: targets[0].name: must be a non-empty text"},
      {"SiteWithSlash", withTarget("    site: a/b\n"),
       "exporter.yml:6: targets[0].site: must be 1 to 64 letters, digits, '.', '_' or '-'"},
      {"TwiceTheSameSetting", withTarget("    name: b\n"),
       "exporter.yml:6: targets[0].name: is given twice"},
      {"TlsNotABoolean", withTarget("    tls: maybe\n"),
       "exporter.yml:6: targets[0].tls: must be true or false"},
      {"TimeoutZero", withTarget("    timeout: 0\n"),
       "exporter.yml:6: targets[0].timeout: must be a whole number of seconds from 1 to 300"},
      {"TimeoutTooLong", withTarget("    timeout: 301\n"),
       "exporter.yml:6: targets[0].timeout: must be a whole number of seconds from 1 to 300"},
      {"TimeoutFraction", withTarget("    timeout: 2.5\n"),
       "exporter.yml:6: targets[0].timeout: must be a whole number of seconds from 1 to 300"},
      {"NoName", "targets:\n  - endpoint: 127.0.0.1:9000\n",
       "exporter.yml:2: targets[0]: has no name"},
      {"NoEndpoint", "targets:\n  - name: a\n", "exporter.yml:2: targets[0]: has no endpoint"},
      {"EndpointWithScheme", "targets:\n  - name: a\n    endpoint: http://127.0.0.1:9000\n",
       "exporter.yml:2: targets[0]: endpoint: Endpoint url cannot have fully qualified paths."},
      {"CaFileWithoutTls", withTarget("    ca_file: /ca.pem\n"),
       "exporter.yml:2: targets[0]: ca_file is for TLS only: add tls: true"},
      {"NoSecretKey", "targets:\n  - name: a\n    endpoint: h\n    access_key_env: A\n",
       "exporter.yml:2: targets[0]: needs exactly one of secret_key_file and secret_key_env"},
      {"BothSourcesOfAKey", withTarget("    access_key_file: /a\n"),
       "exporter.yml:2: targets[0]: needs exactly one of access_key_file and access_key_env"},
      {"NameTaken",
       withTarget("  - name: a\n    endpoint: h\n    access_key_env: A\n    secret_key_env: S\n"),
       "exporter.yml:6: targets[1]: the name \"a\" is already taken by an earlier target"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto parsed = parseConfig(c.text, "exporter.yml");
    // Guards the call of error() below. A case that parses after all ends the whole test here, so
    // the cases after it do not run.
    ASSERT_FALSE(parsed);
    // Compares the whole message, so any change of wording in the parser has to be made in the
    // table too.
    EXPECT_EQ(parsed.error().text(), c.error);
  }
}

// The names of the checks in the set, in the order of kCheckNames, separated by commas.
std::string namesOf(const smoke::CheckSet& checks) {
  // Walks the table of known names rather than the set, so the order in the file has no effect:
  // multipart before checksums still gives "checksums,multipart". An empty set gives an empty
  // text.
  std::string names;
  for (const smoke::CheckName& known : smoke::kCheckNames) {
    // The comma goes before a name, and only once something is already there, so none leads or
    // trails.
    if (checks.has(known.check)) names += (names.empty() ? "" : ",") + std::string(known.name);
  }
  return names;
}

// The accepted lists come first, compared through namesOf(), then the refused ones with their full
// messages. Both expectations are built from the program's own list of names, so a new check does
// not need to be added here by hand.
TEST(ExporterConfig, ChecksAreAListOfTheNamesThatS3SmokeChecksTakes) {
  // Joined the same way as in namesOf(), so that the two texts can be compared directly.
  std::string all;
  for (const smoke::CheckName& known : smoke::kCheckNames) {
    all += (all.empty() ? "" : ",") + std::string(known.name);
  }
  const struct {
    const char* name;
    std::string lines;
    std::string checks;  // the names read, in kCheckNames order
  } good[] = {
      {"NotGiven", "", ""},
      {"EmptyList", "    checks: []\n", ""},
      {"FlowList", "    checks: [presigned, consistency]\n", "consistency,presigned"},
      {"BlockList", "    checks:\n      - multipart\n      - checksums\n", "checksums,multipart"},
      {"All", "    checks: [all]\n", all},
      {"AllAndARepeat", "    checks: [consistency, all, consistency]\n", all},
  };
  for (const auto& c : good) {
    SCOPED_TRACE(c.name);
    const auto parsed = parseConfig(withTarget(c.lines), "exporter.yml");
    ASSERT_TRUE(parsed) << parsed.error().text();
    // A setting left out and an empty list both give no checks, and a name given twice, or next to
    // "all", counts once.
    EXPECT_EQ(namesOf(parsed->targets[0].checks), c.checks);
  }

  // The list of valid names is the one S3SMOKE_CHECKS's refusal gives.
  const std::string refusal = smoke::parseChecks("?").error().text();
  // Keeps what follows the first ": " in the refusal, which is the list of valid names. This
  // relies on no earlier ": " in that message.
  const std::string valid = refusal.substr(refusal.find(": ") + 2);
  // Has no file or line in front, because the cases below add their own. It is expected both for a
  // value that is not a list and for an entry that is not a single plain name, such as an empty
  // one or one with a comma inside.
  const std::string notAList =
      "targets[0].checks: must be a list of check names, such as [checksums, multipart]";
  const struct {
    const char* name;
    std::string lines;
    std::string error;
  } bad[] = {
      {"UnknownWord", "    checks: [consistency, speed]\n",
       "exporter.yml:6: targets[0].checks: names no check \"speed\": " + valid},
      {"WrongCase", "    checks:\n      - Multipart\n",
       "exporter.yml:7: targets[0].checks: names no check \"Multipart\": " + valid},
      {"InTheSecondTarget",
       "  - name: b\n    endpoint: h\n    access_key_env: A\n    secret_key_env: S\n"
       "    checks: [none]\n",
       "exporter.yml:10: targets[1].checks: names no check \"none\": " + valid},
      {"CommaText", "    checks: consistency,multipart\n", "exporter.yml:6: " + notAList},
      {"AllAsText", "    checks: all\n", "exporter.yml:6: " + notAList},
      // yaml-cpp marks a value left out where the line after it begins.
      {"NoValue", "    checks:\n", "exporter.yml:7: " + notAList},
      {"EmptyName", "    checks: [consistency, \"\"]\n", "exporter.yml:6: " + notAList},
      {"CommaInAName", "    checks: [\"consistency,multipart\"]\n", "exporter.yml:6: " + notAList},
      {"NestedList", "    checks: [[consistency]]\n", "exporter.yml:6: " + notAList},
      {"AMapping", "    checks: {consistency: true}\n", "exporter.yml:6: " + notAList},
      {"GivenTwice", "    checks: []\n    checks: [all]\n",
       "exporter.yml:7: targets[0].checks: is given twice"},
  };
  for (const auto& c : bad) {
    SCOPED_TRACE(c.name);
    const auto parsed = parseConfig(withTarget(c.lines), "exporter.yml");
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().text(), c.error);
  }
}

// Tests both sides of the length limit, 64 accepted and 65 refused, along with the empty name.
TEST(ExporterConfig, SafeNamesAreLettersDigitsAndThreeMarks) {
  EXPECT_TRUE(exporter::isSafeName("Ceph-main_2.eu"));
  EXPECT_TRUE(exporter::isSafeName(std::string(64, 'a')));
  // The escaped bytes are one accented letter in UTF-8: letters outside ASCII are refused as well.
  for (const std::string& bad : std::vector<std::string>{"", "a b", "a/b", "a\"b", "<a>", "a\nb",
                                                         "\xC3\xA9", std::string(65, 'a')}) {
    EXPECT_FALSE(exporter::isSafeName(bad)) << bad;
  }
}

// A scratch directory for a configuration and its secret files.
struct ConfigFiles : exportertest::ScratchFiles {
  // Takes the two credential settings as whole "key: value" lines, so a test can choose files or
  // variables for each. The target is called main, which the lookups in credentials and the
  // expected errors depend on. Each call uses the same file name, so load one configuration before
  // writing the next.
  std::string config(const std::string& access, const std::string& secret, mode_t mode) {
    return write("exporter.yml",
                 "targets:\n  - name: main\n    endpoint: 127.0.0.1:9000\n    " + access +
                     "\n    " + secret + "\n",
                 mode);
  }
};

// Being readable by the group is accepted, as the modes 0440 and 0640 show; the refusals in the
// next test concern reading by others.
TEST(ExporterConfigFile, CredentialsComeFromPrivateFilesOrTheEnvironment) {
  ConfigFiles files;
  const std::string access = files.write("access", "AKID\n", 0600);
  // Ends in a carriage return and a line feed, and both must be gone from the key that is loaded.
  const std::string secret = files.write("secret", "s3cr3t\r\n", 0440);
  const std::string path =
      files.config("access_key_file: " + access, "secret_key_file: " + secret, 0640);
  // The environment is empty, so the keys can only have come from the files.
  auto loaded = exporter::loadConfig(path, smoketest::environmentOf({}));
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(loaded.value()->credentials.at("main").accessKey, "AKID");  // the line break dropped
  EXPECT_EQ(loaded.value()->credentials.at("main").secretKey, "s3cr3t");

  // Named by environment variables, the file may be readable by anyone: it holds no secret.
  const std::string open = files.config("access_key_env: A", "secret_key_env: S", 0644);
  loaded = exporter::loadConfig(open, smoketest::environmentOf({{"A", "AKID"}, {"S", "env"}}));
  ASSERT_TRUE(loaded) << loaded.error().text();
  EXPECT_EQ(loaded.value()->credentials.at("main").secretKey, "env");
}

// Each case has one thing wrong and the rest in order, so the message can only be about that. The
// mode in a case is that of the configuration file; the secret files get theirs where they are
// written.
TEST(ExporterConfigFile, WhatExposesOrLacksASecretIsRefused) {
  ConfigFiles files;
  const std::string access = files.write("access", "AKID\n", 0600);
  const std::string secret = files.write("secret", "s3cr3t\n", 0600);
  const std::string shared = files.write("shared-secret", "s3cr3t\n", 0644);
  // Holds nothing but a line break, which counts as empty once the break is dropped.
  const std::string empty = files.write("empty-secret", "\n", 0600);
  // Only the path is made; no file is written under this name.
  const std::string missing = (files.root / "missing").string();
  // The scratch directory itself stands in as a path that exists but is not a regular file.
  const std::string dir = (files.root).string();
  const struct {
    const char* name;
    std::string access, secret;
    mode_t mode;
    std::map<std::string, std::string> environment;
    std::string error;  // after "PATH: "
  } cases[] = {
      {"ConfigReadableByOthers",
       "access_key_file: " + access,
       "secret_key_file: " + secret,
       0644,
       {},
       "is readable by others (mode 0644) and names credential files: chmod o-r it"},
      {"SecretReadableByOthers",
       "access_key_file: " + access,
       "secret_key_file: " + shared,
       0600,
       {},
       "target main: secret key: " + shared + " is readable by others (mode 0644): chmod o-r it"},
      {"SecretMissing",
       "access_key_file: " + access,
       "secret_key_file: " + missing,
       0600,
       {},
       "target main: secret key: " + missing + " cannot be read: no such file or directory"},
      {"SecretIsADirectory",
       "access_key_file: " + access,
       "secret_key_file: " + dir,
       0600,
       {},
       "target main: secret key: " + dir + " is not a regular file"},
      {"SecretEmpty",
       "access_key_file: " + access,
       "secret_key_file: " + empty,
       0600,
       {},
       "target main: secret key: " + empty + " is empty"},
      {"VariableUnset",
       "access_key_env: A",
       "secret_key_env: S",
       0600,
       {{"A", "AKID"}},
       "target main: secret key: the environment variable S is unset or empty"},
      {"VariableEmpty",
       "access_key_env: A",
       "secret_key_env: S",
       0600,
       {{"A", ""}, {"S", "x"}},
       "target main: access key: the environment variable A is unset or empty"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = files.config(c.access, c.secret, c.mode);
    auto loaded = exporter::loadConfig(path, smoketest::environmentOf(c.environment));
    ASSERT_FALSE(loaded);
    // The message starts with the configuration's path even when a secret file or a variable is at
    // fault; that one is named later in the text.
    EXPECT_EQ(loaded.error().text(), path + ": " + c.error);
    // The message may name the file of a secret but must not quote what the file holds.
    EXPECT_EQ(loaded.error().text().find("s3cr3t"), std::string::npos);
  }
}

// Covers what is refused before the content matters: a path with no file, and a file over the size
// limit.
TEST(ExporterConfigFile, AFileThatIsNoConfigurationIsRefused) {
  ConfigFiles files;
  const std::string missing = (files.root / "missing.yml").string();
  auto loaded = exporter::loadConfig(missing, smoketest::environmentOf({}));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().text(), missing + ": cannot be read: no such file or directory");
  // One byte over the limit, with private permissions so that the size is what gets it refused.
  // The expected message writes the limit out in digits, so a change of the constant has to be
  // made there too.
  const std::string huge =
      files.write("huge.yml", std::string(exporter::kMaxConfigBytes + 1, '#'), 0600);
  loaded = exporter::loadConfig(huge, smoketest::environmentOf({}));
  ASSERT_FALSE(loaded);
  EXPECT_EQ(loaded.error().text(), huge + ": is larger than 1048576 bytes");
}

}  // namespace
