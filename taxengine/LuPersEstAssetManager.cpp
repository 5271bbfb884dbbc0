#include "taxengine/LuPersEstAssetManager.h"

#include <set>

#include "domain/LuPersAssets.h"
#include "domain/LuWaehrungen.h"
#include "framework/CDbObjects.h"

namespace {

// Closes the details under `table`, depth first, so that the holding's next opening reads them
// again: a detail whose master key is the same as in an earlier recalculation (the same person's
// other assessment) would otherwise keep the rows that one read. Currencies stay: their rows are
// a catalogue, and the rates come from the pass.
void CloseHoldingDetails(CDbTable& table, std::set<const CDbTable*>& seen) {
  if (!seen.insert(&table).second) return;
  for (const auto& relation : table.Relations) {
    CDbTable* detail = relation->Detail;
    if (detail == nullptr || dynamic_cast<LuWhrg*>(detail) != nullptr ||
        detail->TableName == "LuWhrg") {
      continue;
    }
    CloseHoldingDetails(*detail, seen);
    if (detail->Active() && detail->State() == TDataSetState::dsBrowse && !detail->InTransaction) {
      detail->Close();
    }
  }
}

}  // namespace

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
    if (kind.Asset != nullptr) {
      kind.Asset->GetTaxPositions(kind.Positions);
      kind.Asset->SetTaxValuesOnly(true);
    }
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
    for (Kind& kind : kinds_) {
      kind.OpenedThisRound = false;
      kind.ValuesYear = 0;
    }
  }
}

double LuPersEstAssetManager::GetTaxValue(int position, int year) {
  double sum = 0;
  if (position < 0 || position >= static_cast<int>(LuTaxPositionSet().size())) return sum;
  for (Kind& kind : kinds_) {
    if (kind.Asset == nullptr) continue;
    if (!kind.Positions.test(static_cast<size_t>(position))) continue;
    if (personId_ <= 0) {
      // No person: the kind answers from whatever rows it holds, asked anew each time.
      sum += kind.Asset->GetTaxValue(position, year);
      continue;
    }
    if (!kind.OpenedThisRound || kind.Asset->OpenedPersonId() != personId_) {
      std::set<const CDbTable*> seen;
      CloseHoldingDetails(*kind.Object, seen);
      kind.Asset->AddAllFieldsToStmt(true);
      kind.Asset->OpenForPerson(personId_, false);
      kind.OpenedThisRound = true;
      kind.ValuesYear = 0;
    }
    if (kind.ValuesYear != year || year == 0) {
      kind.Values.fill(0);
      kind.Asset->GetTaxValues(kind.Positions, year, kind.Values);
      kind.ValuesYear = year;
    }
    sum += kind.Values[static_cast<size_t>(position)];
  }
  return sum;
}
