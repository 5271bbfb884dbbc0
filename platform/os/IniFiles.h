// INI text: an in-memory reader and writer, and a writer that updates an INI file in place.
//
// Layout read: a line "[name]" opens a section; the other lines of a section are key=value pairs.
// Blanks (and other control characters) around section names, keys and values are trimmed; empty
// lines and lines starting with ";" are skipped. Lines that fit neither form (no "=", an empty
// key, a "[" without "]") and key lines before the first section are skipped too, so a garbled
// file reads as the sections and pairs it does hold. A UTF-8 byte-order mark at the start is
// ignored.
//
// Names compare exactly (case-sensitively), as the configuration lookups of the system do. A
// section that occurs twice is one section: the later occurrence's keys follow the earlier ones.
// A key that occurs twice in one section is listed once, with its first value: reads answer the
// first value, and writing the section back does not turn the first line into the second.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct IniPair {
  std::string Key;
  std::string Value;
};

struct IniSection {
  std::string Name;
  std::vector<IniPair> Pairs;  // in file order, each key once
};

// One section/key/value triple, for the file writer.
struct IniEntry {
  std::string Section;
  std::string Key;
  std::string Value;
};

// The in-memory INI: sections and keys in the order they were read or written.
class IniText {
 public:
  IniText() = default;

  // Parses INI text; lines may end in LF or CR LF.
  static IniText Parse(std::string_view text);
  static IniText FromLines(const std::vector<std::string>& lines);
  // The file's content; EOSError when the file cannot be read (a missing file included).
  static IniText LoadFromFile(const std::string& fileName);

  const std::vector<IniSection>& Sections() const { return sections_; }
  std::vector<std::string> SectionNames() const;
  // The keys of a section in order; empty for an unknown section.
  std::vector<std::string> SectionKeys(const std::string& section) const;
  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& key) const;
  std::string ReadString(const std::string& section, const std::string& key,
                         const std::string& fallback = "") const;

  // Sets the value of an existing key, or appends the key to its section, or appends a new
  // section with the key.
  void WriteString(const std::string& section, const std::string& key, const std::string& value);

  // Each section as a "[name]" line followed by its key=value lines; an empty line between two
  // sections.
  std::vector<std::string> ToLines() const;
  // ToLines joined, each line ended by LF.
  std::string ToText() const;

 private:
  IniSection* FindSection(const std::string& name);
  const IniSection* FindSection(const std::string& name) const;

  std::vector<IniSection> sections_;
};

// Writes the entries into an existing INI file, keeping every other line (comments, blank lines,
// other sections and keys, garbled lines) as it is: a key found in its section (exact names) gets
// its value on its first line; a missing key is added after the section's last key line; a
// missing section is added at the end with its keys, after an empty line. New lines take the
// file's line ending (CR LF when the file uses it, else LF). The file is read once and rewritten
// once, and only when its text changes. EOSError when the file cannot be read or written; a missing
// file is not created.
void UpdateIniFile(const std::string& fileName, const std::vector<IniEntry>& entries);

// Removes the blanks and control characters (codes up to 32) at both ends.
std::string TrimText(std::string_view text);
