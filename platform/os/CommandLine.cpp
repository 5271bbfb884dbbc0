/*
 * Keeps the command line in one function-local vector that both setters replace. ParamCount and
 * ParamStr only read it, so a setter must run before them.
 */
#include "platform/os/CommandLine.h"

namespace {
std::vector<std::string>& Args() {
  static std::vector<std::string> args;
  return args;
}
}  // namespace

void SetCommandLineArgs(int argc, const char* const* argv) {
  std::vector<std::string> args;
  for (int i = 0; i < argc; ++i) args.emplace_back(argv[i] ? argv[i] : "");
  SetCommandLineArgs(std::move(args));
}

void SetCommandLineArgs(std::vector<std::string> args) { Args() = std::move(args); }

// An empty list and a list that holds only the program both count as zero parameters.
int ParamCount() { return Args().empty() ? 0 : static_cast<int>(Args().size()) - 1; }

std::string ParamStr(int index) {
  if (index < 0 || index >= static_cast<int>(Args().size())) return {};
  return Args()[static_cast<size_t>(index)];
}
