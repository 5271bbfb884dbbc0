// Small helpers shared by the tests.
#pragma once

#include <initializer_list>
#include <string>

// The message of the exception of type E that `f` raises; a marker text when it raises none.
template <typename E, typename F>
std::string MessageOf(F&& f) {
  try {
    f();
  } catch (const E& e) {
    return e.Message();
  }
  return "(no exception of the expected type)";
}

// Lines joined by CR LF, as the statement builder and the trace file write them.
inline std::string CrLfLines(std::initializer_list<std::string> lines) {
  std::string text;
  bool first = true;
  for (const std::string& line : lines) {
    if (!first) text += "\r\n";
    first = false;
    text += line;
  }
  return text;
}
