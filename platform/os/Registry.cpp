/*
 * Reads one registry key from the INI file. Open turns the key path into a section name, checks
 * that the file exists and allows the requested access, loads it with IniText, and copies into
 * values_ the pairs of every section whose name matches without regard to case. ValueExists and
 * ReadString then search only that copy, so later changes to the file are not seen until the key
 * is opened again. Each open first closes the previous key, so a failed open leaves the object
 * closed with no values.
 */
#include "platform/os/Registry.h"

#include <strings.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

namespace {

// The lengths are compared first, so strings of different length are rejected without calling
// strcasecmp.
bool SameText(const std::string& a, const std::string& b) {
  return a.size() == b.size() && strcasecmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

std::string RegistryFileName() {
  const char* name = std::getenv("QUILLMARK_REGISTRY");
  // A variable that is set but empty counts as unset.
  if (name != nullptr && *name != '\0') return name;
  return "/etc/quillmark/registry.ini";
}

// Only the ends are trimmed: "\Software\Quillmark\" gives "Software\Quillmark", and inner
// backslashes stay. A key made only of backslashes, or an empty key, gives an empty section, which
// Open refuses.
std::string TRegistry::SectionOfKey(const std::string& key) {
  size_t begin = key.find_first_not_of('\\');
  if (begin == std::string::npos) return {};
  size_t end = key.find_last_not_of('\\');
  return key.substr(begin, end - begin + 1);
}

bool TRegistry::OpenKey(const std::string& key, bool canCreate) {
  return Open(key, canCreate, R_OK | W_OK);
}

bool TRegistry::OpenKeyReadOnly(const std::string& key) { return Open(key, false, R_OK); }

void TRegistry::CloseKey() {
  open_ = false;
  path_.clear();
  values_.clear();
}

bool TRegistry::Open(const std::string& key, bool canCreate, int accessMode) {
  CloseKey();
  const std::string section = SectionOfKey(key);
  if (section.empty()) return false;  // the root itself holds no values here
  const std::string fileName = RegistryFileName();

  // A missing file is created empty only with canCreate; opening in append mode means the open
  // itself never truncates anything.
  if (access(fileName.c_str(), F_OK) != 0) {
    if (!canCreate) return false;
    std::ofstream create(fileName, std::ios::app);  // fails when the folder is missing
    if (!create) return false;
  }
  if (access(fileName.c_str(), accessMode) != 0) return false;

  IniText ini;
  try {
    ini = IniText::LoadFromFile(fileName);
  } catch (const std::exception&) {
    return false;
  }
  bool found = false;
  // A key spelled twice with different case is one key: its values are those of all its
  // sections, the first of a name winning.
  for (const IniSection& candidate : ini.Sections()) {
    if (!SameText(candidate.Name, section)) continue;
    found = true;
    for (const IniPair& pair : candidate.Pairs) {
      bool known = false;
      // When duplicate sections share a value name, the first one read wins and later ones are
      // dropped.
      for (const IniPair& held : values_) known = known || SameText(held.Key, pair.Key);
      if (!known) values_.push_back(pair);
    }
  }
  if (!found) {
    if (!canCreate) return false;
    // An unknown section is appended as an empty header, so the newly opened key has no values.
    std::ofstream out(fileName, std::ios::app | std::ios::binary);
    out << "\n[" << section << "]\n";
    if (!out) return false;
  }
  open_ = true;
  path_ = section;
  return true;
}

// A closed key has an empty values_, so this gives false.
bool TRegistry::ValueExists(const std::string& name) const {
  for (const IniPair& pair : values_) {
    if (SameText(pair.Key, name)) return true;
  }
  return false;
}

std::string TRegistry::ReadString(const std::string& name) const {
  for (const IniPair& pair : values_) {
    if (SameText(pair.Key, name)) return pair.Value;
  }
  return {};
}
