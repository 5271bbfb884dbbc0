// Master/detail relations of table objects: creating and linking details, the restriction of a
// detail's SELECT to the master's current row, synchronising details, and forgetting a detail
// that is freed.
#include <algorithm>

#include "framework/CDbObjects.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"

// --- the relation --------------------------------------------------------------------------------

CDbTableRelation::CDbTableRelation(CDbTable& master, CDbTable& detail, const std::string& name)
    : Master(&master), Detail(&detail), Name(name) {
  detail.Relation = this;
}

void CDbTableRelation::AddCondition(const std::string& masterField,
                                    const std::string& detailField) {
  auto condition = std::make_unique<CDbTableRelCondition>();
  condition->MasterField = masterField;
  condition->DetailField = detailField;
  Conditions.push_back(std::move(condition));
}

// --- creating and linking details --------------------------------------------------------------

CDbTable& CDbTable::AddDetail(const std::string& className, const Variant& detailFields,
                              const Variant& masterFields, const std::string& tableName) {
  std::unique_ptr<CDbTable> detail = CreateDbTableByClassName(className);
  if (!detail) detail = CreateForTable(tableName, true, true);
  CDbTable& result = *detail;
  Details.erase(std::remove(Details.begin(), Details.end(), nullptr), Details.end());
  FreeNotification(result);
  Details.push_back(std::move(detail));
  AddRelation(result, detailFields, masterFields, tableName);
  return result;
}

void CDbTable::AddRelation(CDbTable& detail, const Variant& detailFields,
                           const Variant& masterFields, const std::string& name) {
  const bool bothArrays = detailFields.IsArray() && masterFields.IsArray();
  const bool bothSingle = !detailFields.IsArray() && !masterFields.IsArray();
  if (!bothSingle && !(bothArrays && detailFields.HighBound() == masterFields.HighBound())) return;
  FreeNotification(detail);
  auto relation = std::make_unique<CDbTableRelation>(*this, detail, name);
  if (bothArrays) {
    for (int i = 0; i <= detailFields.HighBound(); ++i) {
      relation->AddCondition(masterFields.Items()[i].ToString(),
                             detailFields.Items()[i].ToString());
    }
  } else {
    relation->AddCondition(masterFields.ToString(), detailFields.ToString());
  }
  Relations.push_back(std::move(relation));
  if (Active()) ReopenDetail(*Relations.back());
}

// --- the restriction of a detail ----------------------------------------------------------------

namespace {

// The value of a field of `table` in its current row; Null without a current row.
Variant RowValue(const CDbTable& table, const TField& field) {
  if (!table.Active()) return Variant::Null();
  if (table.IsEmpty() && table.State() == TDataSetState::dsBrowse) return Variant::Null();
  Variant v = field.Value();
  if (v.IsEmpty()) v = Variant::Null();
  return v;
}

// The master's current value of a field; Null without such a field or without a current row.
Variant MasterValue(const CDbTable& master, const std::string& name) {
  if (!master.Active()) return Variant::Null();
  TField* f = master.FindField(name);
  if (f == nullptr) return Variant::Null();
  return RowValue(master, *f);
}

// The master's field of a condition: the one found last while the master's field list stands as
// it stood then (its stamp), else looked up anew.
const TField* MasterFieldOf(const CDbTable& master, const CDbTableRelCondition& c) {
  if (c.MasterFields != master.FieldListStamp()) {
    c.FoundMaster = master.FindField(c.MasterField);
    c.MasterFields = master.FieldListStamp();
  }
  return c.FoundMaster;
}

// The detail's field of a condition, as MasterFieldOf finds the master's.
const TField* DetailFieldOf(const CDbTable& detail, const CDbTableRelCondition& c) {
  if (c.DetailFields != detail.FieldListStamp()) {
    c.FoundDetail = detail.FindField(c.DetailField);
    c.DetailFields = detail.FieldListStamp();
  }
  return c.FoundDetail;
}

}  // namespace

void CDbTable::AddRelationRestriction(CStmt& stmt) {
  if (Relation == nullptr) return;
  const std::string alias = stmt.Table ? stmt.Table->Alias : TableAlias;
  for (const auto& c : Relation->Conditions) {
    const std::string& detailField = c->DetailField;
    const bool isNull = MasterValue(*Relation->Master, c->MasterField).IsNull();
    if (stmt.FindAttribute(detailField) == nullptr) {
      stmt.AddAttribute(detailField, true).AddItem(itColumn, alias, Variant(detailField));
    }
    const std::string param = "Prm_" + detailField;
    if (!isNull && stmt.FindAttribute(param) == nullptr) {
      stmt.AddAttribute(param, true).AddItem(itParam, "", Variant(param));
    }
    if (isNull) {
      stmt.AddCondition(detailField, "", "", ckIsNull);
    } else {
      stmt.AddCondition(detailField, "=", param);
    }
  }
}

const std::vector<TBoundRestriction>& CDbTable::RelationRestrictionInPlace() {
  relationRestriction_.resize(Relation != nullptr ? Relation->Conditions.size() : 0);
  for (size_t i = 0; i < relationRestriction_.size(); ++i) {
    const CDbTableRelCondition& c = *Relation->Conditions[i];
    TBoundRestriction& restriction = relationRestriction_[i];
    if (restriction.Field != c.DetailField) restriction.Field = c.DetailField;
    const CDbTable& master = *Relation->Master;
    const TField* field = master.Active() ? MasterFieldOf(master, c) : nullptr;
    restriction.Value = field != nullptr ? RowValue(master, *field) : Variant::Null();
  }
  return relationRestriction_;
}

void CDbTable::SetRelationParams(TParams& params) {
  if (Relation == nullptr) return;
  for (const auto& c : Relation->Conditions) {
    if (TParam* p = params.FindParam("Prm_" + c->DetailField)) {
      p->Value = MasterValue(*Relation->Master, c->MasterField);
    }
  }
}

// --- synchronisation
// -------------------------------------------------------------------------------

bool CDbTable::DetailNeedsSync(const CDbTableRelation& relation) {
  CDbTable& detail = *relation.Detail;
  bool result = Archiving && detail.ArchiveActive;
  if (result || !SyncDetailsOn || ReturnPending) return result;
  // A closed detail opens whatever the values.
  if (!detail.Active()) return true;
  for (const auto& c : relation.Conditions) {
    // Each field looked up once: its value is read from it (as MasterValue reads it).
    const TField* mine = MasterFieldOf(*this, *c);
    const TField* theirs = mine != nullptr ? DetailFieldOf(detail, *c) : nullptr;
    if (theirs == nullptr) continue;
    const Variant ours = RowValue(*this, *mine);
    const Variant its = RowValue(detail, *theirs);
    if (ours.IsNull() != its.IsNull()) return true;
    if (!ours.IsNull() && !(ours == its)) return true;
  }
  return false;
}

void CDbTable::ReopenDetail(CDbTableRelation& relation) {
  CDbTable& detail = *relation.Detail;
  const TDataSetState s = detail.State();
  // Rows being edited and cached transaction rows must not be thrown away by a re-read.
  if (IsEditing(s) || detail.InTransaction) return;
  detail.Reopen();
}

void CDbTable::SyncDetails() {
  if (!Active()) return;
  // A reopened detail may synchronise its own details: the list is walked by index.
  for (size_t i = 0; i < Relations.size(); ++i) {
    CDbTableRelation& relation = *Relations[i];
    if (DetailNeedsSync(relation)) ReopenDetail(relation);
  }
}

void CDbTable::SyncDetail(CDbTable& detail) {
  if (!Active()) return;
  for (size_t i = 0; i < Relations.size(); ++i) {
    CDbTableRelation& relation = *Relations[i];
    if (relation.Detail == &detail && DetailNeedsSync(relation)) ReopenDetail(relation);
  }
}

void CDbTable::DoSyncDetails() {
  SyncDetails();
  TakeCurValues();
}

// --- free notifications
// ----------------------------------------------------------------------------

void CDbTable::FreeNotification(CDbTable& other) {
  if (&other == this) return;
  // Both sides know each other, so whichever goes first can tell the other.
  if (std::find(freeNotifies_.begin(), freeNotifies_.end(), &other) == freeNotifies_.end()) {
    freeNotifies_.push_back(&other);
  }
  if (std::find(other.freeNotifies_.begin(), other.freeNotifies_.end(), this) ==
      other.freeNotifies_.end()) {
    other.freeNotifies_.push_back(this);
  }
}

void CDbTable::Notification(CDbTable& component, uint8_t operation) {
  if (destroying_ || operation != kNotifyRemove) return;
  TransMembers.erase(std::remove(TransMembers.begin(), TransMembers.end(), &component),
                     TransMembers.end());
  Relations.erase(std::remove_if(Relations.begin(), Relations.end(),
                                 [&](const std::unique_ptr<CDbTableRelation>& r) {
                                   return r->Detail == &component;
                                 }),
                  Relations.end());
  // The detail is being freed by someone else already: it is only let go here. (An entry that is
  // being reset is empty already; the vector is not reshaped under that reset.)
  for (auto& d : Details) {
    if (d.get() == &component) static_cast<void>(d.release());
  }
}

void CDbTable::FreeDetail(CDbTable& detail) {
  std::unique_ptr<CDbTable> gone;
  for (auto& d : Details) {
    if (d.get() == &detail) gone = std::move(d);
  }
  Details.erase(std::remove(Details.begin(), Details.end(), nullptr), Details.end());
  gone.reset();
}

void CDbTable::ForgetFreeNotifications() {
  std::vector<CDbTable*> others;
  others.swap(freeNotifies_);
  for (CDbTable* other : others) {
    auto& list = other->freeNotifies_;
    list.erase(std::remove(list.begin(), list.end(), this), list.end());
    other->Notification(*this, kNotifyRemove);
  }
}
