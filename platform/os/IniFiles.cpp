/*
 * Parses INI text line by line through ClassifyLine into an ordered list of sections and pairs,
 * answers reads from that list, and writes it back through ToLines. UpdateIniFile takes another
 * path: it keeps the file's own lines, tracks the section each belongs to, and edits, inserts or
 * appends lines only for the given entries. Both paths pass written names and values through
 * OneLine.
 */
#include "platform/os/IniFiles.h"

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

#include "platform/base/Exceptions.h"
#include "platform/base/SystemErrorText.h"

namespace {

// Every byte up to 32 counts as blank, so tabs, CR and other control characters are trimmed too.
// The unsigned cast keeps UTF-8 bytes above 127 from reading as negative and therefore blank.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= 32; }

std::string_view TrimView(std::string_view text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && IsBlank(text[begin])) ++begin;
  while (end > begin && IsBlank(text[end - 1])) --end;
  return text.substr(begin, end - begin);
}

// What one line of INI text is.
enum class LineKind { Other, Section, Pair };

struct LineInfo {
  LineKind Kind = LineKind::Other;
  std::string Name;   // the section name or the key
  std::string Value;  // the value of a pair
};

LineInfo ClassifyLine(std::string_view line) {
  LineInfo info;
  std::string_view text = TrimView(line);
  if (text.empty() || text.front() == ';') return info;
  if (text.front() == '[' && text.back() == ']' && text.size() >= 2) {
    info.Kind = LineKind::Section;
    info.Name = std::string(TrimView(text.substr(1, text.size() - 2)));
    return info;
  }
  // Only the first "=" splits, so "k=a=b" gives key "k" and value "a=b".
  size_t eq = text.find('=');
  if (eq == std::string_view::npos) return info;
  std::string_view key = TrimView(text.substr(0, eq));
  if (key.empty()) return info;
  info.Kind = LineKind::Pair;
  info.Name = std::string(key);
  // The CR of a CR LF line is a blank here and is trimmed, so Parse reads both line endings alike.
  info.Value = std::string(TrimView(text.substr(eq + 1)));
  return info;
}

std::string_view StripBom(std::string_view text) {
  if (text.size() >= 3 && text.substr(0, 3) == "\xEF\xBB\xBF") text.remove_prefix(3);
  return text;
}

std::vector<std::string_view> SplitLines(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  // A final line break opens no further line: "a\nb\n" gives two lines, while "a\n\nb" gives
  // three, with an empty one in the middle. A CR before each LF stays in its line.
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

std::string ReadWholeFile(const std::string& fileName) {
  // Binary mode keeps the CR bytes, so UpdateIniFile can see the file's line endings and keep
  // them.
  std::ifstream in(fileName, std::ios::binary);
  if (!in) {
    throw EOSError("Die Datei \"" + fileName + "\" kann nicht geöffnet werden (" +
                   SystemErrorText(errno) + ").");
  }
  std::ostringstream content;
  content << in.rdbuf();
  if (in.bad()) throw EOSError("Die Datei \"" + fileName + "\" kann nicht gelesen werden.");
  return content.str();
}

// A line break inside a written key or value would start a new line of the file, and so could
// forge sections and keys; it becomes a blank.
std::string OneLine(std::string text) {
  for (char& c : text) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return text;
}

}  // namespace

std::string TrimText(std::string_view text) { return std::string(TrimView(text)); }

IniText IniText::Parse(std::string_view text) {
  IniText ini;
  // Null until the first header. It points into sections_, and the push_back below may move that
  // storage, so the pointer is taken again right after each push.
  IniSection* current = nullptr;
  for (std::string_view line : SplitLines(StripBom(text))) {
    LineInfo info = ClassifyLine(line);
    switch (info.Kind) {
      case LineKind::Section:
        // A repeated header reopens the earlier section, so the later keys join that section.
        current = ini.FindSection(info.Name);
        if (current == nullptr) {
          ini.sections_.push_back(IniSection{info.Name, {}});
          current = &ini.sections_.back();
        }
        break;
      case LineKind::Pair: {
        if (current == nullptr) break;  // a pair before the first section belongs nowhere
        // A linear search over the pairs so far. On a match the later line is dropped rather than
        // overwriting, which agrees with UpdateIniFile: it edits the first matching line.
        bool known = false;
        for (const IniPair& pair : current->Pairs) {
          if (pair.Key == info.Name) {
            known = true;
            break;
          }
        }
        if (!known) current->Pairs.push_back(IniPair{std::move(info.Name), std::move(info.Value)});
        break;
      }
      case LineKind::Other:
        break;
    }
  }
  return ini;
}

IniText IniText::FromLines(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) {
    text += line;
    text += '\n';
  }
  return Parse(text);
}

IniText IniText::LoadFromFile(const std::string& fileName) {
  return Parse(ReadWholeFile(fileName));
}

IniSection* IniText::FindSection(const std::string& name) {
  for (IniSection& section : sections_) {
    if (section.Name == name) return &section;
  }
  return nullptr;
}

const IniSection* IniText::FindSection(const std::string& name) const {
  for (const IniSection& section : sections_) {
    if (section.Name == name) return &section;
  }
  return nullptr;
}

std::vector<std::string> IniText::SectionNames() const {
  std::vector<std::string> names;
  names.reserve(sections_.size());
  for (const IniSection& section : sections_) names.push_back(section.Name);
  return names;
}

std::vector<std::string> IniText::SectionKeys(const std::string& section) const {
  std::vector<std::string> keys;
  if (const IniSection* found = FindSection(section)) {
    for (const IniPair& pair : found->Pairs) keys.push_back(pair.Key);
  }
  return keys;
}

bool IniText::SectionExists(const std::string& section) const {
  return FindSection(section) != nullptr;
}

bool IniText::ValueExists(const std::string& section, const std::string& key) const {
  if (const IniSection* found = FindSection(section)) {
    for (const IniPair& pair : found->Pairs) {
      if (pair.Key == key) return true;
    }
  }
  return false;
}

std::string IniText::ReadString(const std::string& section, const std::string& key,
                                const std::string& fallback) const {
  if (const IniSection* found = FindSection(section)) {
    for (const IniPair& pair : found->Pairs) {
      if (pair.Key == key) return pair.Value;
    }
  }
  return fallback;
}

void IniText::WriteString(const std::string& section, const std::string& key,
                          const std::string& value) {
  // Names are stored as given, untrimmed, and compared exactly. So "a " and "a" become two
  // sections here, although parsing the written text trims both to "a".
  IniSection* found = FindSection(section);
  if (found == nullptr) {
    sections_.push_back(IniSection{section, {}});
    found = &sections_.back();
  }
  for (IniPair& pair : found->Pairs) {
    if (pair.Key == key) {
      pair.Value = value;
      return;
    }
  }
  found->Pairs.push_back(IniPair{key, value});
}

std::vector<std::string> IniText::ToLines() const {
  std::vector<std::string> lines;
  for (size_t i = 0; i < sections_.size(); ++i) {
    // For sections A and B the lines are "[A]", A's pairs, "", "[B]", B's pairs. No empty line
    // comes first or last.
    if (i > 0) lines.emplace_back();
    lines.push_back("[" + OneLine(sections_[i].Name) + "]");
    for (const IniPair& pair : sections_[i].Pairs) {
      lines.push_back(OneLine(pair.Key) + "=" + OneLine(pair.Value));
    }
  }
  return lines;
}

std::string IniText::ToText() const {
  std::string text;
  for (const std::string& line : ToLines()) {
    text += line;
    text += '\n';
  }
  return text;
}

void UpdateIniFile(const std::string& fileName, const std::vector<IniEntry>& entries) {
  const std::string original = ReadWholeFile(fileName);
  std::string_view body = original;
  // The byte-order mark is taken off before classifying, so the first line can read as a header.
  // It is put back in front of the result.
  const bool hasBom = body.size() >= 3 && body.substr(0, 3) == "\xEF\xBB\xBF";
  if (hasBom) body.remove_prefix(3);
  // A single CR LF anywhere makes every new line end in CR. Lines taken from the file keep their
  // own CR in Text.
  const bool crlf = body.find("\r\n") != std::string_view::npos;
  const std::string cr = crlf ? "\r" : "";
  // Kept so the rewritten text ends in a line break exactly when the original did, unless lines
  // were appended.
  const bool endsWithBreak = !body.empty() && body.back() == '\n';

  struct Line {
    std::string Text;  // without the LF; a CR of the file stays
    LineInfo Info;
    std::string Section;  // the section a pair line belongs to
    bool InSection = false;
  };
  std::vector<Line> lines;
  for (std::string_view text : SplitLines(body)) {
    lines.push_back(Line{std::string(text), ClassifyLine(text), {}, false});
  }
  // Gives each line the name of the last header at or above it. Lines above the first header stay
  // outside any section, so pairs there never match. It must run again after a header is added.
  auto assignSections = [&lines]() {
    const std::string* current = nullptr;
    for (Line& line : lines) {
      if (line.Info.Kind == LineKind::Section) current = &line.Info.Name;
      line.InSection = current != nullptr;
      line.Section = current != nullptr ? *current : std::string();
    }
  };
  assignSections();

  bool appended = false;
  for (const IniEntry& entry : entries) {
    const std::string text = OneLine(entry.Key) + "=" + OneLine(entry.Value);
    bool done = false;
    // Only the first matching line in any occurrence of the section gets the value; later
    // duplicates keep their old text.
    for (Line& line : lines) {
      if (line.Info.Kind == LineKind::Pair && line.InSection && line.Section == entry.Section &&
          line.Info.Name == entry.Key) {
        // The replaced line keeps the CR it had, so in a mixed-ending file each line keeps its own
        // ending.
        const bool lineHasCr = !line.Text.empty() && line.Text.back() == '\r';
        line.Text = text + (lineHasCr ? "\r" : "");
        line.Info = ClassifyLine(line.Text);
        done = true;
        break;
      }
    }
    if (done) continue;

    // The key is missing: after the last key line of the section's first occurrence.
    size_t header = lines.size();
    for (size_t i = 0; i < lines.size(); ++i) {
      if (lines[i].Info.Kind == LineKind::Section && lines[i].Info.Name == entry.Section) {
        header = i;
        break;
      }
    }
    if (header < lines.size()) {
      // Starts right after the header, so a section without pairs gets the key there. Otherwise
      // the key goes after the last pair, so in "[S]", "a=1", "; note" the key lands before ";
      // note".
      size_t insertAt = header + 1;
      for (size_t i = header + 1; i < lines.size() && lines[i].Info.Kind != LineKind::Section;
           ++i) {
        if (lines[i].Info.Kind == LineKind::Pair) insertAt = i + 1;
      }
      // A key added as the file's last line needs a final line break, even when the file had none.
      if (insertAt == lines.size()) appended = true;
      lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(insertAt),
                   Line{text + cr, ClassifyLine(text), entry.Section, true});
      continue;
    }

    // The section is missing: at the end, after an empty line.
    if (!lines.empty() && !TrimView(lines.back().Text).empty())
      lines.push_back(Line{cr, {}, {}, false});
    const std::string headerText = "[" + OneLine(entry.Section) + "]";
    // The new header and pair get empty section fields here. assignSections below fills them in,
    // so a later entry for the same section finds the new lines.
    lines.push_back(Line{headerText + cr, ClassifyLine(headerText), {}, false});
    lines.push_back(Line{text + cr, ClassifyLine(text), {}, false});
    assignSections();
    appended = true;
  }

  std::string result = hasBom ? "\xEF\xBB\xBF" : "";
  for (size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) result += '\n';
    result += lines[i].Text;
  }
  if (!lines.empty() && (endsWithBreak || appended)) result += '\n';
  // The comparison includes the byte-order mark. When every entry already held its value, the file
  // is never opened for writing.
  if (result == original) return;  // nothing changed: the file stays untouched

  std::ofstream out(fileName, std::ios::binary | std::ios::trunc);
  if (!out) {
    throw EOSError("Die Datei \"" + fileName + "\" kann nicht geschrieben werden (" +
                   SystemErrorText(errno) + ").");
  }
  out << result;
  out.flush();
  // The flush makes write errors show in the stream state before the check.
  if (!out) throw EOSError("Die Datei \"" + fileName + "\" kann nicht geschrieben werden.");
}
