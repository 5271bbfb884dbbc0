#include "framework/CVersion.h"

CVersionInfo::CVersionInfo() = default;

std::string CVersionInfo::GetValue(const std::string& name) const {
  (void)name;
  // Without a block there is nothing to look up; ELF files hold no version resource.
  return {};
}
