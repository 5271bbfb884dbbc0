// Folders and environment variables: the programs' folder, the temporary folder, and the
// variables the system names, each with its meaning on Linux.
#pragma once

#include <string>

// The folder of the running executable, without a trailing separator ("/opt/qm/bin").
std::string GetProgramsDir();

// The folder for temporary files: TEMP, else TMPDIR, else /tmp (as the variable gives it).
std::string GetTempDir();

// The value of an environment variable, empty when unset. The variables that Linux does not set
// get their Linux meaning when they are unset or empty: TEMP as GetTempDir, USERPROFILE the home
// folder (HOME), PROGRAMFILES /opt, APPDATA XDG_DATA_HOME, else HOME + "/.local/share".
std::string GetEnvironmentVariable(const std::string& name);

// Adds "/" when the path does not end in one.
std::string IncludeTrailingPathDelimiter(const std::string& path);

bool FileExists(const std::string& fileName);  // a file that is no folder
bool DirectoryExists(const std::string& dir);
