// The command line. A run takes no options: its settings come from the environment. Only
// --help (or -h) and --version answer by themselves, before anything is read or sent; every
// other argument is ignored.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace smoke {

enum class CommandLine { run, help, version };

// What the arguments after the program's name ask for: the first --help, -h or --version wins.
CommandLine readCommandLine(const std::vector<std::string_view>& arguments);

// The text of --help: the variables, the exit status, and where the manual is.
std::string usageText();

// "s3-smoke VERSION\n".
std::string versionLine();

}  // namespace smoke
