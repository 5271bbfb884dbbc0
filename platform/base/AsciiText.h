// Small text helpers for texts whose meaningful letters are ASCII: keywords, type and parameter
// names, file endings, host names, configuration lines. They fold and strip by the byte values
// alone, whatever locale a program has set, so the same input gives the same text everywhere;
// names that may hold German letters are compared with SameName instead.
#pragma once

#include <string>
#include <string_view>

// `c` with A-Z turned into a-z; any other byte as it is.
inline char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

inline std::string LowerAscii(std::string text) {
  for (char& c : text) c = LowerAscii(c);
  return text;
}

// `text` without the blanks (space, tab, CR, LF) at its start and end.
inline std::string_view TrimBlanks(std::string_view text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

inline std::string Trimmed(std::string_view text) { return std::string(TrimBlanks(text)); }
