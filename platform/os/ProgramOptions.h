// --help and --version of the programs, looked at before anything else runs: the usage or the
// version goes to standard output and the program ends with status 0 without having started,
// connected or changed anything.
#pragma once

#include <cstring>
#include <iostream>
#include <optional>
#include <string>

// `usage` is the whole help text (ending in a newline). With `onlyOptions` the program takes no
// other argument: anything else prints the usage's first line on standard error and gives 2.
// Returns the exit status when the program is to end, nullopt when it is to go on.
inline std::optional<int> HandleProgramOptions(int argc, const char* const* argv,
                                               const std::string& program,
                                               const std::string& version, const std::string& usage,
                                               bool onlyOptions) {
  for (int i = 1; i < argc; ++i) {
    const char* argument = argv[i];
    if (std::strcmp(argument, "--help") == 0 || std::strcmp(argument, "-h") == 0) {
      std::cout << usage << std::flush;
      return 0;
    }
    if (std::strcmp(argument, "--version") == 0) {
      std::cout << program << " " << version << std::endl;
      return 0;
    }
  }
  if (onlyOptions && argc > 1) {
    std::cerr << program << ": unbekanntes Argument \"" << argv[1] << "\"\n"
              << usage.substr(0, usage.find('\n') + 1) << "Mehr mit " << program << " --help"
              << std::endl;
    return 2;
  }
  return std::nullopt;
}
