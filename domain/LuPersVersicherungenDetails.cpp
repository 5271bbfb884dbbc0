// The details of a policy: its payouts, the loans that finance it, its risks and its surrender
// values.
#include "domain/LuGlobalFunctions.h"
#include "domain/LuParameter.h"
#include "domain/LuPersVersicherungen.h"
#include "domain/LuRowHelpers.h"
#include "domain/LuStmtHelpers.h"
#include "domain/LuVersicherungen.h"
#include "domain/LuWaehrungen.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "platform/base/Clock.h"
#include "platform/base/Exceptions.h"

namespace {

// Every unit whose table objects the registry creates registers them when it is linked.
const bool registered = [] {
  // Registers the class names while the unit's static objects are initialised, before any table
  // object is created by name.
  LuPersVersicherungenRegisterClasses();
  return true;
}();

}  // namespace

// --- LuPersVersicherungAusz ----------------------------------------------------------------------

LuPersVersicherungAusz::LuPersVersicherungAusz() {
  // Refers to the registration flag so that every constructor of this unit uses it; the cast only
  // discards the value.
  static_cast<void>(registered);
  SetTableName("LuPersVersicherungAusz");
}

LuPersVersicherungAusz::~LuPersVersicherungAusz() = default;

// Within a policy's detail relation the master is returned as it stands, without synchronising;
// otherwise one own LuPersVersicherung detail is created on first use, keyed LuPersVersId =
// LuPersVersAuszVersId.
LuPersVersicherung& LuPersVersicherungAusz::GetVersicherung() {
  if (Relation != nullptr) {
    if (auto* master = dynamic_cast<LuPersVersicherung*>(Relation->Master)) return *master;
  }
  if (versicherung_ == nullptr) {
    versicherung_ = dynamic_cast<LuPersVersicherung*>(
        &AddDetail("LuPersVersicherung", Variant("LuPersVersId"), Variant("LuPersVersAuszVersId"),
                   "LuPersVersicherung"));
  }
  // Synchronised on every call, not only on creation, so the detail follows the policy of
  // whichever payout row is current now.
  SyncDetail(*versicherung_);
  return *versicherung_;
}

void LuPersVersicherungAusz::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  // A new payout gets the next key of its table and starts as not tax-free, which GetTaxValues
  // counts at tpFlatTaxCapital.
  LuSetField(*this, "LuPersVersAuszId", Variant(LuNextKey(TableName)));
  LuSetField(*this, "LuPersVersAuszSteuerfrei", Variant(0));
}

void LuPersVersicherungAusz::DoBeforePost() {
  CDbTable::DoBeforePost();
  const bool inserting = State() == TDataSetState::dsInsert;
  // An edit that changed no field marks nothing; an insert always marks its year.
  if (!inserting && !IsModified()) return;
  LuPersVersicherung& policy = JoinedPolicy();
  // An empty date gives year 0.
  const int year = LuYearOrZero(LuDateValue(*this, "LuPersVersAuszDatum"));
  if (inserting) {
    // A new payout has no earlier year to clear: only its own year is marked.
    MarkPersVersTaxYear(policy, year);
    return;
  }
  // A payout moved to another year, or to another policy, leaves the tax person's assessment of
  // the year it had as well: its payout is gone from there.
  const Variant oldDate = GetOldValue("LuPersVersAuszDatum");
  // A payout that had no date had no year to leave.
  const int oldYear = oldDate.IsNull() ? 0 : LuYearOrZero(oldDate.ToDateTime());
  const Variant oldPolicy = GetOldValue("LuPersVersAuszVersId");
  const int policyId = LuIntValue(*this, "LuPersVersAuszVersId");
  // Moved to another policy: the old tax person is marked for the old year and the new one for the
  // new year. Example: a payout of policy 7 (tax person A) dated 2020, re-dated 2021 and moved to
  // policy 9 (tax person B), marks A's 2020 and B's 2021.
  if (!oldPolicy.IsNull() && oldPolicy.ToInt() != policyId) {
    // The policy object may stand on either policy: both tax persons by their rows.
    policy.MarkTaxYearRange(LuPersVersTaxPersonOf(oldPolicy.ToInt()), oldYear, oldYear);
    policy.MarkTaxYearRange(LuPersVersTaxPersonOf(policyId), year, year);
    return;
  }
  // Same policy: the current year is marked, and the old year as well when the date moved across a
  // year, e.g. 2020 to 2021 marks both.
  MarkPersVersTaxYear(policy, year);
  if (oldYear > 0 && oldYear != year) MarkPersVersTaxYear(policy, oldYear);
}

void LuPersVersicherungAusz::DoBeforeDelete() {
  CDbTable::DoBeforeDelete();
  // The payout's year loses the amount; JoinedPolicy first puts the policy into this object's
  // transaction.
  MarkPersVersTaxYear(JoinedPolicy(), LuYearOrZero(LuDateValue(*this, "LuPersVersAuszDatum")));
}

LuPersVersicherung& LuPersVersicherungAusz::JoinedPolicy() {
  LuPersVersicherung& policy = GetVersicherung();
  // A policy outside this object's transaction joins it: its years wait for the commit.
  if (InTransaction && !policy.InTransaction) JoinTransaction(policy);
  return policy;
}

// --- LuPersVersZuPersKredit ----------------------------------------------------------------------

LuPersVersZuPersKredit::LuPersVersZuPersKredit()
    : LuPersLoanLink("LuPersVersZuPersKrVersId", "LuPersVersZuPersKrKrId", LuPersVersTaxPersonOf) {
  static_cast<void>(registered);
  SetTableName("LuPersVersZuPersKredit");
}

void LuPersVersZuPersKredit::SetLoanTaxValuesOnly(bool on) {
  loanTaxValuesOnly_ = on;
  // An existing loan is switched at once; a loan created later takes the kept flag in GetKredit.
  if (auto* loan = dynamic_cast<LuPersAssetBasis*>(kredit_)) loan->SetTaxValuesOnly(on);
}

CDbTable& LuPersVersZuPersKredit::GetKredit() {
  if (kredit_ == nullptr) {
    // Creation runs inside a LuTaxValuesOnlyScope of the kept flag, and the flag is then set on
    // the created loan as well.
    const LuTaxValuesOnlyScope forTax(loanTaxValuesOnly_);
    // Created once and not synchronised here: callers sync it to the current link row, as
    // GetTaxValues does.
    kredit_ = &AddDetail("LuPersKredit", Variant("LuPersKreditId"),
                         Variant("LuPersVersZuPersKrKrId"), "LuPersKredit");
    if (auto* loan = dynamic_cast<LuPersAssetBasis*>(kredit_)) {
      loan->SetTaxValuesOnly(loanTaxValuesOnly_);
    }
  }
  return *kredit_;
}

void LuPersVersZuPersKredit::DoAfterInsert() {
  LuPersLoanLink::DoAfterInsert();
  // Each new link gets the next key of its table after the base class has prepared the row.
  LuSetField(*this, "LuPersVersZuPersKrId", Variant(LuNextKey(TableName)));
}

// --- LuPersVersicherungRisiko --------------------------------------------------------------------

LuPersVersicherungRisiko::LuPersVersicherungRisiko() {
  static_cast<void>(registered);
  SetTableName("LuPersVersicherungRisiko");
  // A 50-character calculated column for the risk's name, filled by DoCalcFields from the kind's
  // risk.
  AddCalcColumn("LuPersVersRisikoBez", ftString, 50, 0);
}

LuVersArtZuVersRisiko& LuPersVersicherungRisiko::GetArtZuRisiko() {
  if (artZuRisiko_ == nullptr) {
    // Created once; LinkExists synchronises it to the current row before it is read.
    artZuRisiko_ = dynamic_cast<LuVersArtZuVersRisiko*>(
        &AddDetail("LuVersArtZuVersRisiko", Variant("LuVersArtZuVersRisikoId"),
                   Variant("LuPersVersRisikoArtZuRisikoId"), "LuVersArtZuVersRisiko"));
  }
  return *artZuRisiko_;
}

bool LuPersVersicherungRisiko::LinkExists() {
  LuVersArtZuVersRisiko& link = GetArtZuRisiko();
  SyncDetail(link);
  return LuHasCurrentRow(link);
}

// Follows the chain row, kind's link, risk; a missing row at any step or an empty unit gives Null.
Variant LuPersVersicherungRisiko::DefaultUnit() {
  if (!LinkExists()) return Variant::Null();
  LuVersArtZuVersRisiko& link = GetArtZuRisiko();
  CDbTable& risk = link.GetRisiko();
  link.SyncDetail(risk);
  if (!LuHasCurrentRow(risk)) return Variant::Null();
  const TField& unit = risk.FieldByName("LuVersRisikoEinheitStd");
  return unit.IsNull() ? Variant::Null() : Variant(unit.AsInteger());
}

void LuPersVersicherungRisiko::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  LuSetField(*this, "LuPersVersRisikoId", Variant(LuNextKey(TableName)));
  // A new risk row starts neither insured nor total.
  LuSetField(*this, "LuPersVersRisikoAbgesichert", Variant(0));
  LuSetField(*this, "LuPersVersRisikoGesamt", Variant(0));
}

void LuPersVersicherungRisiko::DoCalcFields() {
  CDbTable::DoCalcFields();
  // Cleared first so that a row without link or risk shows an empty name, not the previous row's.
  LuSetField(*this, "LuPersVersRisikoBez", Variant(std::string()));
  if (!LinkExists()) return;
  LuVersArtZuVersRisiko& link = GetArtZuRisiko();
  CDbTable& risk = link.GetRisiko();
  link.SyncDetail(risk);
  if (LuHasCurrentRow(risk)) {
    LuSetField(*this, "LuPersVersRisikoBez",
               Variant(risk.FieldByName("LuVersRisikoBez").AsString()));
  }
}

void LuPersVersicherungRisiko::DoFieldChange(TField& field) {
  CDbTable::DoFieldChange(field);
  const std::string& name = field.FieldName();
  const auto isNull = [this](const char* column) { return FieldByName(column).IsNull(); };
  const auto intOf = [this](const char* column) { return FieldByName(column).AsInteger(); };
  if (name == "LuPersVersRisikoArtZuRisikoId") {
    // Mandatory risks start insured.
    if (LinkExists()) {
      // The field takes the link's GetPflicht value; as a field change it runs the Abgesichert
      // branch below in turn.
      LuSetField(*this, "LuPersVersRisikoAbgesichert", Variant(GetArtZuRisiko().GetPflicht()));
    }
  } else if (name == "LuPersVersRisikoAbgesichert") {
    // Insured: the risk's default unit and no total; not insured: no total and no unit. Setting
    // the unit runs its own branch, which empties the sum.
    if (intOf("LuPersVersRisikoAbgesichert") != 0) {
      LuSetField(*this, "LuPersVersRisikoEinheit", DefaultUnit());
      LuSetField(*this, "LuPersVersRisikoGesamt", Variant(0));
    } else {
      LuSetField(*this, "LuPersVersRisikoGesamt", Variant(0));
      LuSetField(*this, "LuPersVersRisikoEinheit", Variant::Null());
    }
    // Either way the unit of the yearly change starts empty.
    LuSetField(*this, "LuPersVersRisikoEinheitVeraend", Variant::Null());
  } else if (name == "LuPersVersRisikoGesamt") {
    // A total risk carries no unit and no change unit; going back to non-total on an insured row
    // restores the default unit.
    if (intOf("LuPersVersRisikoGesamt") != 0) {
      LuSetField(*this, "LuPersVersRisikoEinheit", Variant::Null());
      LuSetField(*this, "LuPersVersRisikoEinheitVeraend", Variant::Null());
    } else if (intOf("LuPersVersRisikoAbgesichert") != 0) {
      LuSetField(*this, "LuPersVersRisikoEinheit", DefaultUnit());
      LuSetField(*this, "LuPersVersRisikoEinheitVeraend", Variant::Null());
    }
  } else if (name == "LuPersVersRisikoEinheit") {
    // Any unit change empties the sum. Unit 2 with change unit 1 is the pair DoFieldValidate
    // refuses, so the change unit becomes 2.
    LuSetField(*this, "LuPersVersRisikoBetrag", Variant::Null());
    if (intOf("LuPersVersRisikoEinheit") == 2 && !isNull("LuPersVersRisikoEinheitVeraend") &&
        intOf("LuPersVersRisikoEinheitVeraend") == 1) {
      LuSetField(*this, "LuPersVersRisikoEinheitVeraend", Variant(2));
    }
  } else if (name == "LuPersVersRisikoBetrag") {
    if (isNull("LuPersVersRisikoBetrag")) return;
    // The entered value is read once, before the writes below change the field.
    const double value = field.AsFloat();
    if (!isNull("LuPersVersRisikoEinheit") && intOf("LuPersVersRisikoEinheit") == 2) {
      // Under unit 2 the sum is held to 0..100: 150 becomes 100 and -5 becomes 0.
      if (value > 100) LuSetField(*this, "LuPersVersRisikoBetrag", Variant(100.0));
      if (value < 0) LuSetField(*this, "LuPersVersRisikoBetrag", Variant(0.0));
    } else if (value != 0 && isNull("LuPersVersRisikoEinheit")) {
      // The unit's own rule empties the sum: the entered value is written back after it.
      LuSetField(*this, "LuPersVersRisikoEinheit", Variant(1));
      LuSetField(*this, "LuPersVersRisikoBetrag", Variant(value));
    }
  } else if (name == "LuPersVersRisikoVeraenderung") {
    if (isNull("LuPersVersRisikoVeraenderung")) return;
    const double value = field.AsFloat();
    // A nonzero change without a unit gets unit 2; setting that unit empties the change, so the
    // entered value is written back.
    if (value != 0 && isNull("LuPersVersRisikoEinheitVeraend")) {
      LuSetField(*this, "LuPersVersRisikoEinheitVeraend", Variant(2));
      LuSetField(*this, "LuPersVersRisikoVeraenderung", Variant(value));
    } else if (!isNull("LuPersVersRisikoEinheitVeraend") &&
               intOf("LuPersVersRisikoEinheitVeraend") == 2 && value < -100) {
      LuSetField(*this, "LuPersVersRisikoVeraenderung", Variant(-100.0));
    }
  } else if (name == "LuPersVersRisikoEinheitVeraend") {
    // A new change unit empties the change value entered under the old one.
    LuSetField(*this, "LuPersVersRisikoVeraenderung", Variant::Null());
  }
}

void LuPersVersicherungRisiko::DoFieldValidate(TField& field) {
  CDbTable::DoFieldValidate(field);
  // In query-by-example mode entered values are search criteria and are not checked.
  if (SearchMode) return;
  const std::string& name = field.FieldName();
  const Variant proposed = field.Value();
  if (name == "LuPersVersRisikoAbgesichert") {
    // Un-insuring a mandatory risk is refused: the field is set back to the link's GetPflicht
    // value before the exception. An empty value passes.
    if (!proposed.IsNullOrEmpty() && proposed.ToInt() == 0 && LinkExists() &&
        GetArtZuRisiko().GetPflicht() != 0) {
      field.SetValue(Variant(GetArtZuRisiko().GetPflicht()));
      throw EDataRefused("Dieses Risiko muss abgesichert sein!");
    }
  } else if (name == "LuPersVersRisikoEinheitVeraend") {
    const TField& unit = FieldByName("LuPersVersRisikoEinheit");
    // Change unit 1 under sum unit 2 is refused and the field is set to 2; an empty value or an
    // empty sum unit passes.
    if (!proposed.IsNullOrEmpty() && proposed.ToInt() == 1 && !unit.IsNull() &&
        unit.AsInteger() == 2) {
      field.SetValue(Variant(2));
      throw EDataRefused(
          "Die Einheit der jährl. Veränderung ist nicht mit der Einheit der Absicherungssumme "
          "vereinbar!");
    }
  }
}

// --- LuPersVersicherungRKW -----------------------------------------------------------------------

LuPersVersicherungRKW::LuPersVersicherungRKW() {
  static_cast<void>(registered);
  SetTableName("LuPersVersicherungRKW");
}

// Same lookup as the payouts': the master when it is a policy, else one own detail keyed
// LuPersVersId = LuPersVersRKWVersId, synchronised on every call.
LuPersVersicherung& LuPersVersicherungRKW::GetVersicherung() {
  if (Relation != nullptr) {
    if (auto* master = dynamic_cast<LuPersVersicherung*>(Relation->Master)) return *master;
  }
  if (versicherung_ == nullptr) {
    versicherung_ = dynamic_cast<LuPersVersicherung*>(
        &AddDetail("LuPersVersicherung", Variant("LuPersVersId"), Variant("LuPersVersRKWVersId"),
                   "LuPersVersicherung"));
  }
  SyncDetail(*versicherung_);
  return *versicherung_;
}

void LuPersVersicherungRKW::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  // Each new surrender value gets the next key of its table.
  LuSetField(*this, "LuPersVersRKWId", Variant(LuNextKey(TableName)));
}

void LuPersVersicherungRKW::MarkPolicyForRefresh() {
  LuPersVersicherung& policy = GetVersicherung();
  // Without a policy row there is nothing to refresh.
  if (!LuHasCurrentRow(policy)) return;
  const TDateTime date = LuDateValue(*this, "LuPersVersRKWDatum");
  // A value dated in the future does not change the current value yet.
  if (date <= 0 || DateOf(date) <= Date()) policy.SetSurrenderRefresh();
}

void LuPersVersicherungRKW::DoAfterPost() {
  CDbTable::DoAfterPost();
  // Called after the post, so the stored date is the one compared.
  MarkPolicyForRefresh();
}

void LuPersVersicherungRKW::DoBeforeDelete() {
  CDbTable::DoBeforeDelete();
  // Called before the delete, while the row and its date can still be read.
  MarkPolicyForRefresh();
}
