#include "songfile/cli.h"

#include <cstdio>

#ifndef FX_VERSION
#define FX_VERSION "0.0.0"
#endif

namespace fx::cli {

const char* version() { return FX_VERSION; }

void setup(CLI::App& app, bool subcommand) {
  app.option_defaults()->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  if (!subcommand) app.set_version_flag("--version", app.get_name() + " " + version());
  app.get_formatter()->column_width(26);
}

namespace {

// An option given more than once where it takes one value (or a flag, which
// CLI11 counts instead of refusing).
std::string repeated_option(const CLI::App& app) {
  for (const CLI::Option* o : app.get_options())
    if (o->count() > 1 && (o->get_expected_max() == 0 ||
                           o->get_multi_option_policy() == CLI::MultiOptionPolicy::Throw))
      return o->get_name();
  for (const CLI::App* sub : app.get_subcommands())
    if (std::string s = repeated_option(*sub); !s.empty()) return s;
  return "";
}

}  // namespace

int parse(CLI::App& app, int argc, char** argv) {
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    if (const std::string twice = repeated_option(app); !twice.empty())
      return usage_error(app, twice + " given more than once");
    return usage_error(app, e.what());
  }
  const std::string twice = repeated_option(app);
  return twice.empty() ? -1 : usage_error(app, twice + " given more than once");
}

int usage_error(const CLI::App& app, const std::string& message) {
  std::fprintf(stderr, "%s: %s\nRun '%s --help' for the options.\n", app.get_name().c_str(),
               message.c_str(), app.get_name().c_str());
  return kExitUsage;
}

int failure(const CLI::App& app, const std::string& message) {
  std::fprintf(stderr, "%s: %s\n", app.get_name().c_str(), message.c_str());
  return kExitFailure;
}

}  // namespace fx::cli
