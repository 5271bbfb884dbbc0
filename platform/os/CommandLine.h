// The program's command line as the system reads it: parameter 0 is the program's own path,
// parameters 1 to ParamCount() follow. The entry points record argc/argv once at start.
#pragma once

#include <string>
#include <vector>

void SetCommandLineArgs(int argc, const char* const* argv);
void SetCommandLineArgs(std::vector<std::string> args);  // for tests: args[0] is the program
int ParamCount();
// Empty for an index outside 0..ParamCount().
std::string ParamStr(int index);
