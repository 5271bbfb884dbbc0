#include "domain/LuPersAssets.h"

LuTaxPositionSet LuTaxIncomePositions() {
  LuTaxPositionSet set;
  for (int p : {1, 2, 3, 4, 5, 6, 7, 8, 17, 21, 38, 39}) set.set(p);
  return set;
}

LuTaxPositionSet LuTaxDeductionPositions() {
  LuTaxPositionSet set;
  for (int p : {9, 10, 16, 23, 24, 25, 26, 35, 36, 37, 41, 43}) set.set(p);
  return set;
}

LuPersAssetsLQ::LuPersAssetsLQ() = default;
LuPersAssetsLQ::~LuPersAssetsLQ() = default;
void LuPersAssetsLQ::AddFlow(TDateTime, double) {}
void LuPersAssetsLQ::Clear() {}

LuPersAssetBasis::LuPersAssetBasis() = default;

LuPersAssetBasis::~LuPersAssetBasis() = default;

bool LuPersAssetBasis::UsesEndReminder() { return endReminderOn_; }

void LuPersAssetBasis::OpenForPerson(int personId, bool /*flag*/) { openedPersonId_ = personId; }

int LuPersAssetBasis::GetPersonId() {
  std::string name = GetPersonFieldName();
  if (name.empty() || !FindField(name)) return 0;
  return FieldByName(name).AsInteger();
}

void LuPersAssetBasis::MarkTaxYearRange(int, int, int) {}
void LuPersAssetBasis::FlagAssessments(int, const std::vector<int>&) {}
void LuPersAssetBasis::QueueTaxYears(int, int, int) {}
int LuPersAssetBasis::GetMaxAssessmentYear(int) { return 0; }

LuPersAssetsLQ& LuPersAssetBasis::GetLQTable() {
  if (!lq_) lq_ = std::make_unique<LuPersAssetsLQ>();
  return *lq_;
}

CDbTable* LuPersAssetBasis::GetReminderTable() { return reminder_.get(); }
void LuPersAssetBasis::UpdateEndReminder() {}

void LuPersAssetBasis::DoBeforePost() { CDbTable::DoBeforePost(); }
void LuPersAssetBasis::DoAfterPost() { CDbTable::DoAfterPost(); }
void LuPersAssetBasis::DoBeforeDelete() { CDbTable::DoBeforeDelete(); }
void LuPersAssetBasis::DoBeforeArchive() { CDbTable::DoBeforeArchive(); }
void LuPersAssetBasis::DoStartTransaction() { CDbTable::DoStartTransaction(); }
void LuPersAssetBasis::DoAfterCommit() { CDbTable::DoAfterCommit(); }

LuPersAssetKto::LuPersAssetKto() = default;
LuPersAssetKto::~LuPersAssetKto() = default;
std::string LuPersAssetKto::GetNumber() { return GetNr(); }
std::string LuPersAssetKto::GetBankName() { return {}; }
TDateTime LuPersAssetKto::GetOpeningDate() { return GetEroeffnung(); }
std::string LuPersAssetKto::GetFremdText() { return {}; }
int LuPersAssetKto::GetPersonId() { return 0; }
void LuPersAssetKto::DoBeforePost() { LuPersKto::DoBeforePost(); }
void LuPersAssetKto::DoAfterPost() { LuPersKto::DoAfterPost(); }
void LuPersAssetKto::DoBeforeDelete() { LuPersKto::DoBeforeDelete(); }
void LuPersAssetKto::DoBeforeArchive() { LuPersKto::DoBeforeArchive(); }
