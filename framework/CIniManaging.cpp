/*
 * Implements CIniManager as one flat list of owned entries, filled from the file by the
 * constructor and from other INI text by the Load methods. Each lookup walks that list from the
 * start and returns the first match. SetValue is the only method that sets the modified flag.
 * Close or the destructor reads that flag and writes the whole list back through UpdateIniFile.
 */
#include "framework/CIniManaging.h"

#include "platform/base/Exceptions.h"
#include "platform/os/Folders.h"

CIniManager::CIniManager(const std::string& fileName) : fileName_(fileName) { LoadFromFile(); }

CIniManager::~CIniManager() {
  // A manager that was only read never touches its file, even on destruction.
  if (!modified_) return;
  try {
    SaveToFile();
  } catch (const std::exception&) {
    // Nothing can be raised from here; callers that must see the error use Close.
  }
}

void CIniManager::LoadFromFile() {
  // No file means no entries and no error, which is what the constructor relies on for a missing
  // or empty file name.
  if (!FileExists(fileName_)) return;
  LoadFromIni(IniText::LoadFromFile(fileName_));
}

void CIniManager::LoadFromIni(const IniText& memIni) {
  for (const IniSection& section : memIni.Sections()) {
    // Pairs are appended as they come, so when the same section and key already exist, the older
    // entry keeps answering lookups.
    for (const IniPair& pair : section.Pairs) AddValue(section.Name, pair.Key, pair.Value);
  }
}

void CIniManager::LoadFromStrings(const std::vector<std::string>& lines) {
  if (lines.empty()) return;
  LoadFromIni(IniText::FromLines(lines));
}

CIniValue* CIniManager::AddValue(const std::string& section, const std::string& key,
                                 const std::string& value) {
  entries_.push_back(std::make_unique<CIniValue>(section, key, value));
  return entries_.back().get();
}

bool CIniManager::FindByName(const std::string& section, const std::string& key, int& index) const {
  for (size_t i = 0; i < entries_.size(); ++i) {
    const CIniValue& entry = *entries_[i];
    // An empty section matches any section; FindByName("", "HOST") finds the first HOST entry of
    // whatever section comes first.
    if (entry.Key == key && (section.empty() || entry.Section == section)) {
      index = static_cast<int>(i);
      return true;
    }
  }
  // 0 is also the position of a real first entry, so callers must test the returned bool and not
  // the index.
  index = 0;
  return false;
}

CIniValue* CIniManager::FindValue(const Variant& key) const {
  int index = 0;
  if (key.IsArray()) {
    const std::vector<Variant>& items = key.Items();
    if (items.size() < 2) return nullptr;
    if (!FindByName(items[0].ToString(), items[1].ToString(), index)) return nullptr;
    return entries_[static_cast<size_t>(index)].get();
  }
  if (key.IsOrdinal()) {
    const int64_t position = key.ToInt64();
    // With three entries, position 3 or -1 raises EListError instead of returning nullptr.
    if (position < 0 || position >= static_cast<int64_t>(entries_.size())) {
      throw EListError("Listenindex überschreitet das Maximum (" + std::to_string(position) + ")");
    }
    return entries_[static_cast<size_t>(position)].get();
  }
  if (!FindByName("", key.ToString(), index)) return nullptr;
  return entries_[static_cast<size_t>(index)].get();
}

std::string CIniManager::GetValue(const Variant& key) const {
  const CIniValue* entry = FindValue(key);
  return entry != nullptr ? entry->Value : std::string();
}

void CIniManager::SetValue(const Variant& key, const std::string& value) {
  if (CIniValue* entry = FindValue(key)) {
    // Once set, the flag stays set; writing an unchanged value into an unmodified manager keeps it
    // unmodified.
    modified_ = modified_ || entry->Value != value;
    entry->Value = value;
    return;
  }
  // Only an array key can add an entry, because a key alone carries no section to file it under.
  if (key.IsArray() && key.Items().size() >= 2) {
    AddValue(key.Items()[0].ToString(), key.Items()[1].ToString(), value);
    modified_ = true;
  }
}

void CIniManager::SaveToStrings(std::vector<std::string>& lines, const std::string& section) const {
  IniText ini;
  for (const auto& entry : entries_) {
    if (section.empty() || entry->Section == section) {
      ini.WriteString(entry->Section, entry->Key, entry->Value);
    }
  }
  lines = ini.ToLines();
}

void CIniManager::SaveToFile() {
  // A vanished file is left alone; the entries are dropped silently instead of creating a new
  // file.
  if (!FileExists(fileName_)) return;
  std::vector<IniEntry> all;
  all.reserve(entries_.size());
  for (const auto& entry : entries_)
    all.push_back(IniEntry{entry->Section, entry->Key, entry->Value});
  UpdateIniFile(fileName_, all);
}

void CIniManager::Close() {
  if (!modified_) return;
  SaveToFile();
  // The flag is cleared only after the write succeeded; if SaveToFile raises, the manager stays
  // modified and the destructor tries again.
  modified_ = false;
}
