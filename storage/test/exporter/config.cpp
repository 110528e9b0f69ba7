/*
 * Turns the exporter's YAML text into an ExporterConfig, or into the first error found, led by the
 * file name and a line. parseConfig checks the size, the syntax and the top level, then gives each
 * target a TargetReader of its own: field() takes the settings one by one, and complete() checks
 * what depends on several of them. Check names go through the parser that S3SMOKE_CHECKS uses.
 * Credentials stay names of files or environment variables; their values are not read here.
 */
#include "storage/test/exporter/config.h"

#include <yaml-cpp/yaml.h>

#include <set>
#include <string>

#include "storage/test/objectstore/endpoint.h"

namespace exporter {

namespace {

// A config error at the line of node (yaml-cpp counts lines from 0).
class Problem {
 public:
  explicit Problem(std::string_view fileName) : fileName_(fileName) {}
  objectstore::Error at(const YAML::Mark& mark, std::string_view what) const {
    const int line = mark.line < 0 ? 1 : mark.line + 1;
    return objectstore::Error::plain(fileName_ + ":" + std::to_string(line) + ": " +
                                     std::string(what));
  }

 private:
  std::string fileName_;
};

// A field's value as a string, or the error that says what it must be.
std::optional<std::string> scalarText(const YAML::Node& node) {
  // A key with nothing after it is a null node, not a scalar, so it gives no text.
  if (!node.IsScalar()) return std::nullopt;
  return node.Scalar();
}

// A list of scalars as the comma text that S3SMOKE_CHECKS takes, for parseChecks. An item with
// a comma in it is no name: joined, it would read as two.
std::optional<std::string> checkWords(const YAML::Node& node) {
  if (!node.IsSequence()) return std::nullopt;
  // An empty list leaves this empty, which parseChecks takes as no checks.
  std::string words;
  std::string_view separator;
  for (const YAML::Node& item : node) {
    if (!item.IsScalar() || item.Scalar().empty() || item.Scalar().find(',') != std::string::npos) {
      return std::nullopt;
    }
    words += std::string(separator) + item.Scalar();
    separator = ",";
  }
  return words;
}

// Call field() for each setting, then complete() once, and take target only if none of them
// returned an error. It keeps a reference to problem, which must outlive it.
struct TargetReader {
  const Problem& problem;
  std::string where;  // "targets[2]"
  TargetConfig target;
  std::set<std::string, std::less<>> seen;

  std::optional<objectstore::Error> field(const std::string& key, const YAML::Node& value) {
    const YAML::Mark mark = value.Mark();
    auto text = scalarText(value);
    auto fail = [&](std::string_view what) {
      return problem.at(mark, where + "." + key + ": " + std::string(what));
    };
    // Tested before the value, so a repeat is refused even when both values agree. The set is per
    // reader, so other targets may use the same settings.
    if (!seen.insert(key).second) return fail("is given twice");
    // The branches for these keys dereference text without a test of their own, so a new text
    // setting must be added here too.
    if (key == "name" || key == "endpoint" || key == "ca_file" || key == "site" ||
        key == "access_key_file" || key == "secret_key_file" || key == "access_key_env" ||
        key == "secret_key_env") {
      if (!text || text->empty()) return fail("must be a non-empty text");
    }
    if (key == "name") {
      if (!isSafeName(*text)) return fail(kNameRule);
      target.name = *text;
    } else if (key == "endpoint") {
      target.endpoint = *text;
    } else if (key == "tls") {
      bool on = false;
      if (!text || !YAML::convert<bool>::decode(value, on)) return fail("must be true or false");
      target.tls = on;
    } else if (key == "ca_file") {
      target.caFile = *text;
    } else if (key == "site") {
      if (!isSafeName(*text)) return fail(kNameRule);
      target.site = *text;
    } else if (key == "timeout") {
      long seconds = 0;
      // The order matters: the range is tested only once the conversion has succeeded, so "30s" or
      // "1.5" is refused before seconds counts.
      if (!text || !YAML::convert<long>::decode(value, seconds) || seconds < kMinTimeout.count() ||
          seconds > kMaxTimeout.count()) {
        return fail("must be a whole number of seconds from " +
                    std::to_string(kMinTimeout.count()) + " to " +
                    std::to_string(kMaxTimeout.count()));
      }
      target.timeout = std::chrono::seconds(seconds);
    } else if (key == "checks") {
      auto words = checkWords(value);
      if (!words) return fail("must be a list of check names, such as [checksums, multipart]");
      auto checks = smoke::parseChecks(*words);
      if (!checks) return fail(checks.error().text());
      target.checks = checks.value();
    } else if (key == "access_key_file") {
      target.accessKey.file = *text;
    } else if (key == "secret_key_file") {
      target.secretKey.file = *text;
    } else if (key == "access_key_env") {
      target.accessKey.environment = *text;
    } else if (key == "secret_key_env") {
      target.secretKey.environment = *text;
    } else if (key == "access_key" || key == "secret_key") {
      // The message names the key but leaves out the value, so that a secret does not reach the
      // output.
      return fail("credentials are never written into the file: name a file (" + key +
                  "_file) or an environment variable (" + key + "_env)");
    } else {
      return fail("is not a setting of a target");
    }
    return std::nullopt;
  }

  // What a whole target needs once its fields are read.
  std::optional<objectstore::Error> complete(const YAML::Mark& mark) {
    auto fail = [&](std::string_view what) {
      return problem.at(mark, where + ": " + std::string(what));
    };
    if (target.name.empty()) return fail("has no name");
    if (target.endpoint.empty()) return fail("has no endpoint");
    // This has to wait until the fields are read: tls may stand after endpoint in the file, and it
    // picks the scheme.
    const auto scheme = target.tls ? objectstore::Scheme::https : objectstore::Scheme::http;
    if (auto parsed = objectstore::parseEndpoint(target.endpoint, scheme); !parsed) {
      return fail("endpoint: " + parsed.error().text());
    }
    if (!target.caFile.empty() && !target.tls)
      return fail("ca_file is for TLS only: add tls: true");
    for (const auto& [credential, source] :
         {std::pair{"access_key", &target.accessKey}, std::pair{"secret_key", &target.secretKey}}) {
      const std::string name(credential);
      // Equal means both empty or both set, and either is refused.
      if (source->file.empty() == source->environment.empty()) {
        return fail("needs exactly one of " + name + "_file and " + name + "_env");
      }
    }
    // The name has passed isSafeName, so the default site keeps the same rule.
    if (target.site.empty()) target.site = target.name;
    return std::nullopt;
  }

  // States in words what isSafeName tests; the two must change together.
  static constexpr std::string_view kNameRule = "must be 1 to 64 letters, digits, '.', '_' or '-'";
};

}  // namespace

// parseConfig refuses repeated names, so the first match is the only one. The pointer goes into
// targets and lasts until that vector changes.
const TargetConfig* ExporterConfig::find(std::string_view name) const {
  for (const TargetConfig& target : targets) {
    if (target.name == name) return &target;
  }
  return nullptr;
}

bool ExporterConfig::namesSecretFiles() const {
  for (const TargetConfig& target : targets) {
    if (!target.accessKey.file.empty() || !target.secretKey.file.empty()) return true;
  }
  return false;
}

bool isSafeName(std::string_view name) {
  if (name.empty() || name.size() > kMaxNameLength) return false;
  // Plain ASCII ranges, so the locale plays no part and a letter such as é, whose UTF-8 bytes fall
  // outside them, is refused.
  for (char c : name) {
    const bool safe = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                      c == '.' || c == '_' || c == '-';
    if (!safe) return false;
  }
  return true;
}

objectstore::Result<ExporterConfig> parseConfig(std::string_view text, std::string_view fileName) {
  const Problem problem(fileName);
  if (text.size() > kMaxConfigBytes) {
    return problem.at(YAML::Mark::null_mark(), "the file is larger than 1 MiB");
  }
  YAML::Node root;
  try {
    root = YAML::Load(std::string(text));
  } catch (const YAML::Exception& failed) {
    return problem.at(failed.mark, "not valid YAML: " + failed.msg);
  }
  // An empty file loads as a null node and is refused here too.
  if (!root.IsMap()) {
    return problem.at(root.Mark(), "the file must be a mapping with the key targets");
  }
  ExporterConfig config;
  YAML::Node targets;
  for (const auto& entry : root) {
    const std::string key = entry.first.IsScalar() ? entry.first.Scalar() : "";
    if (key != "targets") return problem.at(entry.first.Mark(), "unknown setting \"" + key + "\"");
    targets = entry.second;
  }
  // Also catches a mapping that has no targets key at all, such as {}.
  if (!targets || !targets.IsSequence() || targets.size() == 0) {
    return problem.at(targets ? targets.Mark() : root.Mark(),
                      "targets: must be a list of at least one target");
  }
  std::set<std::string, std::less<>> names;
  for (std::size_t i = 0; i < targets.size(); ++i) {
    const YAML::Node node = targets[i];
    TargetReader reader{problem, "targets[" + std::to_string(i) + "]", {}};
    if (!node.IsMap()) return problem.at(node.Mark(), reader.where + ": must be a mapping");
    for (const auto& field : node) {
      if (!field.first.IsScalar()) {
        return problem.at(field.first.Mark(), reader.where + ": a setting's name must be a text");
      }
      if (auto failed = reader.field(field.first.Scalar(), field.second)) return *failed;
    }
    if (auto failed = reader.complete(node.Mark())) return *failed;
    // Inserting copies the name, so it must come before the target is moved into config below.
    if (!names.insert(reader.target.name).second) {
      return problem.at(node.Mark(), reader.where + ": the name \"" + reader.target.name +
                                         "\" is already taken by an earlier target");
    }
    config.targets.push_back(std::move(reader.target));
  }
  return config;
}

}  // namespace exporter
