// The registry: a tree of keys with string values, kept in an INI file.
//
// The file is named by the environment variable QUILLMARK_REGISTRY (default
// /etc/quillmark/registry.ini). Only the root HKEY_LOCAL_MACHINE exists. A key is a section whose
// name is the key path below the root without leading and trailing backslashes
// ("\Software\Quillmark\" is [Software\Quillmark]); key paths and value names compare without
// regard to case, as the registry does. Every value is a string.
//
// Opening a key for full access needs write access to the file, as opening a key of
// HKEY_LOCAL_MACHINE for full access needs write access to the hive; a read-only open needs read
// access. A missing file or key makes the open fail. The values are read when the key is opened.
#pragma once

#include <string>
#include <vector>

#include "platform/os/IniFiles.h"

// The file that holds the registry.
std::string RegistryFileName();

class TRegistry {
 public:
  TRegistry() = default;  // root HKEY_LOCAL_MACHINE

  // Opens the key for full access; with canCreate a missing key is added to the file (the file
  // itself is created when its folder exists). False when the key cannot be opened.
  bool OpenKey(const std::string& key, bool canCreate);
  bool OpenKeyReadOnly(const std::string& key);
  void CloseKey();

  bool IsOpen() const { return open_; }
  // The open key's path as its section name ("Software\Quillmark").
  const std::string& CurrentPath() const { return path_; }
  bool ValueExists(const std::string& name) const;
  // The value's text; empty when the key is not open or has no such value.
  std::string ReadString(const std::string& name) const;

  // The section name of a key path: backslashes at both ends removed.
  static std::string SectionOfKey(const std::string& key);

 private:
  bool Open(const std::string& key, bool canCreate, int accessMode);

  bool open_ = false;
  std::string path_;
  std::vector<IniPair> values_;
};
