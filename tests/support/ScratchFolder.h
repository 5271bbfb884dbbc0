// Test helpers: a scratch folder removed at the end, environment variables restored at the end,
// and small file helpers.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

class ScratchFolder {
 public:
  // mkdtemp replaces the XXXXXX in the buffer in place and creates the folder with a unique name,
  // so two scratch folders never collide; failure throws.
  ScratchFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qmtest-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    // The root's owner permissions come back first, so a test that took them away does not keep
    // remove_all out; errors are ignored because a destructor must not throw.
    std::filesystem::permissions(path_, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::add, ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::string& Path() const { return path_; }
  std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Sets (or, with nullopt, removes) an environment variable and restores it on destruction.
class EnvGuard {
 public:
  // The old value, or its absence, is taken before Set overwrites it, so the destructor restores
  // exactly that, unsetting a variable that did not exist before.
  EnvGuard(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    if (const char* old = getenv(name_.c_str())) old_ = old;
    Set(value);
  }
  ~EnvGuard() { Set(old_); }
  EnvGuard(const EnvGuard&) = delete;
  EnvGuard& operator=(const EnvGuard&) = delete;

 private:
  // A value overwrites any current one (setenv's third argument 1); nullopt removes the variable.
  void Set(const std::optional<std::string>& value) {
    if (value) {
      setenv(name_.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  std::string name_;
  std::optional<std::string> old_;
};

inline void WriteTextFile(const std::string& fileName, const std::string& text) {
  // Binary mode writes the bytes unchanged and trunc replaces earlier content; a path that cannot
  // be opened writes nothing and raises nothing.
  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  out << text;
}

inline std::string ReadTextFile(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  std::ostringstream content;
  // A file that does not exist yields an empty string, which PrivateServer::Stop reads as no
  // server running.
  content << in.rdbuf();
  return content.str();
}
