/*
 * Wraps a TRegistry whose key is opened once in the constructor and closed in the destructor.
 * ReadValue reads a string only after the open succeeded and the value was found to exist.
 */
#include "framework/CRegistry.h"

CRegistryManager::CRegistryManager(const std::string& subKey, bool canCreate, bool readOnly) {
  const std::string key = "\\Software\\Quillmark" + subKey;
  opened_ = readOnly ? registry_.OpenKeyReadOnly(key) : registry_.OpenKey(key, canCreate);
}

CRegistryManager::~CRegistryManager() { registry_.CloseKey(); }

std::string CRegistryManager::ReadValue(const std::string& name) const {
  if (!opened_ || !registry_.ValueExists(name)) return {};
  return registry_.ReadString(name);
}
