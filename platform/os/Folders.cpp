/*
 * Maps folder and environment lookups onto Linux. The executable's folder comes from
 * /proc/self/exe; the temporary folder and the Windows-style variables come from ordered
 * fallbacks; existence checks for files and folders use stat.
 */
#include "platform/os/Folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "platform/base/Exceptions.h"

namespace {

std::string Env(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? std::string(value) : std::string();
}

}  // namespace

std::string GetProgramsDir() {
  std::vector<char> buffer(4096);
  for (;;) {
    // readlink adds no terminating zero and cuts silently, so a length equal to the buffer size
    // may be cut. The buffer doubles (4096, 8192, ...) until the length is below its size.
    ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length < 0) throw EOSError("Der Programmordner kann nicht ermittelt werden.");
    if (static_cast<size_t>(length) < buffer.size()) {
      std::string exe(buffer.data(), static_cast<size_t>(length));
      size_t slash = exe.rfind('/');
      if (slash == std::string::npos) return {};
      // An executable at the root, such as "/prog", gives "/" rather than an empty folder.
      return slash == 0 ? std::string("/") : exe.substr(0, slash);
    }
    buffer.resize(buffer.size() * 2);
  }
}

std::string GetTempDir() {
  std::string dir = Env("TEMP");
  if (dir.empty()) dir = Env("TMPDIR");
  if (dir.empty()) dir = "/tmp";
  return dir;
}

std::string GetEnvironmentVariable(const std::string& name) {
  if (name == "TEMP") return GetTempDir();
  std::string value = Env(name.c_str());
  // A set, non-empty value wins; an empty one falls through to the Linux meanings below.
  if (!value.empty()) return value;
  if (name == "USERPROFILE") return Env("HOME");
  if (name == "PROGRAMFILES") return "/opt";
  if (name == "APPDATA") {
    std::string data = Env("XDG_DATA_HOME");
    if (!data.empty()) return data;
    std::string home = Env("HOME");
    return home.empty() ? std::string() : IncludeTrailingPathDelimiter(home) + ".local/share";
  }
  return value;
}

std::string IncludeTrailingPathDelimiter(const std::string& path) {
  if (!path.empty() && path.back() == '/') return path;
  return path + "/";
}

bool FileExists(const std::string& fileName) {
  struct stat info {};
  return !fileName.empty() && stat(fileName.c_str(), &info) == 0 && !S_ISDIR(info.st_mode);
}

bool DirectoryExists(const std::string& dir) {
  struct stat info {};
  return !dir.empty() && stat(dir.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}
