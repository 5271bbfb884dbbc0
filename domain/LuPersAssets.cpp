#include "domain/LuPersAssets.h"

LuPersAssetBasis::LuPersAssetBasis() = default;

LuPersAssetBasis::~LuPersAssetBasis() = default;

void LuPersAssetBasis::OpenForPerson(int personId, bool /*flag*/) { openedPersonId_ = personId; }
