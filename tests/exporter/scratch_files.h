// A scratch directory for the exporter's tests: files written with the mode a test gives them,
// and everything removed at the end.
#pragma once

#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace exportertest {

struct ScratchFiles {
  std::filesystem::path root;
  ScratchFiles() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "s3smoke-exporter-XXXXXX").string();
    root = ::mkdtemp(pattern.data());
  }
  ~ScratchFiles() { std::filesystem::remove_all(root); }
  ScratchFiles(const ScratchFiles&) = delete;
  ScratchFiles& operator=(const ScratchFiles&) = delete;

  // Writes name under root with the text and the mode; its path.
  std::string write(const std::string& name, const std::string& text, mode_t mode) {
    const std::string path = (root / name).string();
    std::ofstream(path) << text;
    ::chmod(path.c_str(), mode);
    return path;
  }
};

}  // namespace exportertest
