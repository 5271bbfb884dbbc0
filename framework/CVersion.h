// Strings of the running executable's version resource.
//
// Executables on Linux carry no version resource, so every string is empty, as the system
// expects of its programs: the product name that completes the registry path is empty.
#pragma once

#include <string>

class CVersionInfo {
 public:
  CVersionInfo();

  // The string of that name in the German block (language 0407, code page 04E4); empty when the
  // executable has no version information or no such string.
  std::string GetValue(const std::string& name) const;
  std::string GetProductName() const { return GetValue("ProductName"); }
  std::string GetProductVersion() const { return GetValue("ProductVersion"); }

 private:
  std::string block_;  // the raw version information; always empty here
};
