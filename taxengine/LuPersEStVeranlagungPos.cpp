// The positions of a person: their values from the holdings, their sign and their transactions.
#include "taxengine/LuPersEStVeranlagungPos.h"

#include <memory>
#include <string>

#include "domain/LuGlobalFunctions.h"
#include "domain/LuPersAssets.h"
#include "domain/LuPersonen.h"
#include "domain/LuRowHelpers.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "platform/base/ScopeGuard.h"
#include "taxengine/LuEStHelpers.h"
#include "taxengine/LuPersEstAssetManager.h"
#include "taxengine/LuPersEstVeranlagungen.h"

using namespace luest;

namespace {

const bool registered = [] {
  LuPersEstVeranlagungenRegisterClasses();
  return true;
}();

}  // namespace

LuPersEStVeranlagungPos::LuPersEStVeranlagungPos()
    : LuPosRows(LuPosWertWrites("LuPersEStVeranlPosId", "LuPersEStVeranlPosPersVeranlId",
                                "LuPersEStVeranlPosEStPosId", "LuPersEStVeranlPosWert",
                                "LuPersEStVeranlPosWertBenutzer"),
                "LuPersEStVeranlPosPersVeranlId") {
  static_cast<void>(registered);
  SetTableName("LuPersEStVeranlagungPos");
}

LuPersEStVeranlagungPos::~LuPersEStVeranlagungPos() = default;

CDbTable& LuPersEStVeranlagungPos::GetPosition() {
  if (position_ == nullptr) {
    position_ = &AddDetail("", Variant("LuEStPosId"), Variant("LuPersEStVeranlPosEStPosId"),
                           "LuEStPosition");
  }
  return *position_;
}

LuPersEStVeranlagung& LuPersEStVeranlagungPos::GetPersonAssessment() {
  if (Relation != nullptr) {
    if (auto* master = dynamic_cast<LuPersEStVeranlagung*>(Relation->Master)) return *master;
  }
  if (personAssessment_ == nullptr) {
    personAssessment_ = &LuTypedDetail<LuPersEStVeranlagung>(
        *this, "LuPersEStVeranlagung", "LuPersEStVeranlId", "LuPersEStVeranlPosPersVeranlId",
        "LuPersEStVeranlagung");
  }
  SyncDetail(*personAssessment_);
  return *personAssessment_;
}

LuPersEstAssetManager& LuPersEStVeranlagungPos::GetAssetManager() {
  if (!assetManager_) {
    assetManager_ = std::make_unique<LuPersEstAssetManager>();
    if (group_ != nullptr) assetManager_->JoinGroup(group_);
  }
  return *assetManager_;
}

void LuPersEStVeranlagungPos::JoinGroup(const LuRecalcGroup* group) {
  group_ = group;
  if (assetManager_) assetManager_->JoinGroup(group);
}

void LuPersEStVeranlagungPos::RecalcFromAssets() {
  if (!LuHasCurrentRow(*this)) return;
  LuPersEStVeranlagung& link = GetPersonAssessment();
  // During a transaction this object holds the rows of every person: the link row of this
  // position is the one to ask.
  const int linkId = IntOf(*this, "LuPersEStVeranlPosPersVeranlId");
  if (link.GetLinkId() != linkId) link.Locate("LuPersEStVeranlId", Variant(linkId));
  LuPersEstAssetManager& manager = GetAssetManager();
  manager.SetPerson(link.GetPersonId());
  const int year = link.GetAssessment().GetJahr();
  const int n = IntOf(*this, "LuPersEStVeranlPosEStPosId");
  const double v = ApplyPositionSign(manager.GetTaxValue(n, year));
  if (Writes.Deferring()) {
    // Written when the recalculation is done, and only when it differs from the stored value.
    Writes.Set(*this, v);
    return;
  }
  const TField& stored = FieldByName("LuPersEStVeranlPosWert");
  if (stored.IsNull() || stored.AsFloat() != v) Writes.Set(*this, v);
}

namespace {

// The kind (LuEStPosArtId) of catalogue position `number` while a pass cache is open: the
// catalogue is read only, and is read whole once per pass. False without a pass cache.
bool PassPositionKind(int number, Variant& kind) {
  if (!LuPassCache::IsOpen()) return false;
  const std::string key = "position kind " + std::to_string(number);
  if (LuPassCache::Find(key, kind)) return true;
  Variant read;
  if (!LuPassCache::Find("position kinds", read)) {
    std::unique_ptr<CDbTable> catalogue = CDbTable::CreateForTable("LuEStPosition", false, false);
    catalogue->AddAllFieldsToStmt(false);
    catalogue->Reopen();
    for (catalogue->First(); !catalogue->Eof(); catalogue->Next()) {
      LuPassCache::Keep("position kind " + std::to_string(IntOf(*catalogue, "LuEStPosId")),
                        catalogue->FieldByName("LuEStPosArtId").Value());
    }
    LuPassCache::Keep("position kinds", Variant(1));
    if (LuPassCache::Find(key, kind)) return true;
  }
  kind = Variant::Null();  // not in the catalogue
  return true;
}

}  // namespace

double LuPersEStVeranlagungPos::ApplyPositionSign(double v) {
  if (v >= 0) return v;
  Variant kind;
  if (PassPositionKind(IntOf(*this, "LuPersEStVeranlPosEStPosId"), kind)) {
    return kind.IsNullOrEmpty() || kind.ToInt() != 1 ? -v : v;
  }
  CDbTable& catalogue = GetPosition();
  SyncDetail(catalogue);
  return !LuHasCurrentRow(catalogue) || IntOf(catalogue, "LuEStPosArtId") != 1 ? -v : v;
}

double LuPersEStVeranlagungPos::GetWert(bool calc) {
  if (calc) RecalcFromAssets();
  return Writes.Wert(*this);
}

void LuPersEStVeranlagungPos::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  FieldByName("LuPersEStVeranlPosId").SetValue(Variant(LuNextKey(TableName)));
}

void LuPersEStVeranlagungPos::DoStartTransaction() {
  CDbTable::DoStartTransaction();
  auto* persons =
      Relation != nullptr ? dynamic_cast<LuPersEStVeranlagung*>(Relation->Master) : nullptr;
  if (persons == nullptr) return;
  std::vector<Variant> ids;
  const Variant values = persons->GetColumnValues("LuPersEStVeranlId", true);
  if (values.IsArray()) {
    for (const Variant& v : values.Items()) {
      if (!v.IsNull()) ids.push_back(v);
    }
  }
  savedStmt_ = Stmt->Clone(nullptr, true, true);
  if (ids.empty()) return;
  // Holds the rows of all persons while the transaction runs, so that a scroll of the persons
  // does not re-read (and lose) cached rows of another person.
  RestrictToLinkRows(*Stmt, ids);
  TValueRestorer skip(SkipRelationRestriction, true);
  Reopen();
}

void LuPersEStVeranlagungPos::DoAfterCommit() {
  CDbTable::DoAfterCommit();
  if (!savedStmt_) return;
  Stmt = std::move(savedStmt_);
  Reopen();
}

void LuPersEStVeranlagungPos::DoAfterRollback() {
  CDbTable::DoAfterRollback();
  if (!savedStmt_) return;
  Stmt = std::move(savedStmt_);
}
