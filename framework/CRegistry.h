// String values below the maker's key in HKEY_LOCAL_MACHINE.
#pragma once

#include <string>

#include "platform/os/Registry.h"

class CRegistryManager {
 public:
  // Opens "\Software\Quillmark" + subKey: read-only, or for full access (creating the key when
  // canCreate). A key that cannot be opened reads as holding no values.
  CRegistryManager(const std::string& subKey, bool canCreate, bool readOnly);
  ~CRegistryManager();
  CRegistryManager(const CRegistryManager&) = delete;
  CRegistryManager& operator=(const CRegistryManager&) = delete;

  bool Opened() const { return opened_; }
  // The value's text; empty when the key is not open or has no value of that name.
  std::string ReadValue(const std::string& name) const;

 private:
  TRegistry registry_;
  bool opened_ = false;
};
