// INI files held in memory as an ordered list of section, key and value.
//
// Lookups search the list, exactly and case-sensitively. A manager reflects its file as it was
// when the manager was created. Only SetValue marks it modified; a modified manager writes every
// entry back into its file when it is destroyed, and only into a file that exists: a manager on a
// missing file (or on no file name) never creates one.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/base/Variant.h"
#include "platform/os/IniFiles.h"

class CIniValue {
 public:
  CIniValue(std::string section, std::string key, std::string value)
      : Section(std::move(section)), Key(std::move(key)), Value(std::move(value)) {}

  std::string Section;
  std::string Key;
  std::string Value;
};

class CIniManager {
 public:
  // Loads the file when it exists; a missing file (or an empty name) leaves the manager empty.
  explicit CIniManager(const std::string& fileName);
  // Writes back when modified. Errors of that write are swallowed here (a destructor cannot
  // raise); a caller that must know calls Close first.
  ~CIniManager();
  CIniManager(const CIniManager&) = delete;
  CIniManager& operator=(const CIniManager&) = delete;

  const std::string& FileName() const { return fileName_; }
  const std::vector<std::unique_ptr<CIniValue>>& Entries() const { return entries_; }
  bool Modified() const { return modified_; }

  // Appends the file's entries when the file exists. EOSError when it exists but cannot be read.
  void LoadFromFile();
  // Appends an entry for each key of each section of the INI, in the INI's order.
  void LoadFromIni(const IniText& memIni);
  // Parses the lines as INI text and appends their entries; the entries held stay.
  void LoadFromStrings(const std::vector<std::string>& lines);
  // Appends a new entry; no check for duplicates; does not mark the manager modified.
  CIniValue* AddValue(const std::string& section, const std::string& key, const std::string& value);

  // The entry for a key, nullptr when there is none. The key is
  // - an array: element 0 the section, element 1 the key; the first entry with that key and,
  //   when element 0 is not empty, that section (an array of fewer than two elements finds
  //   nothing);
  // - an ordinal number: the entry at that index of the list (EListError outside the list);
  // - anything else: its text as a key alone; the first entry with that key in any section.
  CIniValue* FindValue(const Variant& key) const;
  // The first entry with that key and, unless `section` is empty, that section. `index` is its
  // position in the list, 0 when there is none.
  bool FindByName(const std::string& section, const std::string& key, int& index) const;
  // The value FindValue finds; empty when none.
  std::string GetValue(const Variant& key) const;
  // Sets the value of the entry FindValue finds (modified when the value changes); for an array
  // key that finds nothing, adds the entry (modified). A key alone that finds nothing changes
  // nothing; an index outside the list raises EListError as FindValue does.
  void SetValue(const Variant& key, const std::string& value);

  // Replaces `lines` with the INI text of the entries, of all when `section` is empty, else of
  // those of that section (exact name).
  void SaveToStrings(std::vector<std::string>& lines, const std::string& section = "") const;
  // Writes every entry into the file, only when the file exists. EOSError when that fails.
  void SaveToFile();
  // Writes back now when modified (errors reach the caller); the manager is then unmodified.
  void Close();

 private:
  std::string fileName_;
  std::vector<std::unique_ptr<CIniValue>> entries_;
  bool modified_ = false;
};
