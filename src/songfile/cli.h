// The command-line conventions every fx tool shares: --help and --version,
// --opt=value as well as --opt value, an error for an option given twice,
// and the exit codes 0 success, 1 failure, 2 usage.
#pragma once

#include <CLI/CLI.hpp>

#include <stdexcept>
#include <string>

namespace fx::cli {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;

// The version of the fx tools ("0.1.0").
const char* version();

// Sets the shared conventions on a new app: options given twice are refused,
// --version prints "NAME VERSION" (not on subcommands, which share their
// tool's). Call before adding options.
void setup(CLI::App& app, bool subcommand = false);

// Parses the arguments. Returns -1 when the tool should go on; otherwise the
// exit code, after printing the help or version (0) or the error (2).
int parse(CLI::App& app, int argc, char** argv);

// Prints "NAME: message" and a pointer to --help; returns kExitUsage.
int usage_error(const CLI::App& app, const std::string& message);
// Prints "NAME: message"; returns kExitFailure.
int failure(const CLI::App& app, const std::string& message);

}  // namespace fx::cli
