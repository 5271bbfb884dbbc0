#include "taxengine/LuPersEstAssetManager.h"

#include "domain/LuPersAssets.h"
#include "framework/CDbObjects.h"

const std::vector<std::string>& LuPersEstAssetManager::KindClassNames() {
  static const std::vector<std::string> names = {
      "LuPersWertpapier", "LuPersBankanlage", "LuPersBSV",     "LuPersVersicherung",
      "LuPersGFonds",     "LuPersImmobilie",  "LuPersEASonst",
  };
  return names;
}

LuPersEstAssetManager::LuPersEstAssetManager() {
  for (const std::string& name : KindClassNames()) {
    Kind kind;
    kind.Object = CreateDbTableByClassName(name);
    kind.Asset = dynamic_cast<LuPersAssetBasis*>(kind.Object.get());
    kinds_.push_back(std::move(kind));
  }
}

LuPersEstAssetManager::~LuPersEstAssetManager() {
  for (Kind& kind : kinds_) {
    if (kind.Object) FreeDbTable(kind.Object);
  }
}

void LuPersEstAssetManager::SetPerson(int personId) {
  personId_ = personId;
  if (personId == 0) {
    for (Kind& kind : kinds_) kind.OpenedThisRound = false;
  }
}

double LuPersEstAssetManager::GetTaxValue(int position, int year) {
  double sum = 0;
  if (position < 0 || position >= static_cast<int>(LuTaxPositionSet().size())) return sum;
  for (Kind& kind : kinds_) {
    if (kind.Asset == nullptr) continue;
    LuTaxPositionSet positions;
    kind.Asset->GetTaxPositions(positions);
    if (!positions.test(static_cast<size_t>(position))) continue;
    if (personId_ > 0 && (!kind.OpenedThisRound || kind.Asset->OpenedPersonId() != personId_)) {
      kind.Asset->AddAllFieldsToStmt(true);
      kind.Asset->OpenForPerson(personId_, false);
      kind.OpenedThisRound = true;
    }
    sum += kind.Asset->GetTaxValue(position, year);
  }
  return sum;
}
