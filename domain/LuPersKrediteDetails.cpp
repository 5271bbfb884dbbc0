// The details of a loan: its postings, payment conditions, the holdings that repay it, its
// collateral, and the links of the holdings to the loans that finance them.
#include <algorithm>
#include <memory>
#include <utility>

#include "domain/LuEStMarks.h"
#include "domain/LuGlobalFunctions.h"
#include "domain/LuParameter.h"
#include "domain/LuPersKredite.h"
#include "domain/LuRowHelpers.h"
#include "domain/LuStmtHelpers.h"
#include "domain/LuWaehrungen.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "platform/base/Clock.h"
#include "platform/base/Exceptions.h"
#include "platform/base/ScopeGuard.h"
#include "platform/sql/SQLConnection.h"

namespace {

// Every unit whose table objects the registry creates registers them when it is linked.
const bool registered = [] {
  // The lambda runs once during static initialization of this unit, so the registration happens
  // before any table of this unit is built, whether or not a constructor below is ever called.
  LuPersKrediteRegisterClasses();
  return true;
}();

}  // namespace

// Texts of the EDataRefused exceptions that LuPersKreditZhlgKond::DoBeforePost and DoFieldValidate
// throw when payment conditions contradict each other.
const char* const kLuKreditMsgRateFehlt =
    "Wenn die Option \"Tilgung\" gewählt wurde, muß ein Ratenbetrag angegeben werden";
const char* const kLuKreditMsgBisFehlt =
    "Bei tilgungsfreien Zeiträumen muß ein Bis-Datum angegeben werden";
const char* const kLuKreditMsgTilgungsfrei = "Angabe bei tilgungsfreier Berechnung nicht möglich.";
const char* const kLuKreditMsgFesterTilgSatz =
    "Angabe bei Berechnung mit einem festen Tilgungssatz nicht möglich.";
const char* const kLuKreditMsgAnnuitaet = "Angabe bei Berechnung mit einer Annuität nicht möglich.";

// --- LuPersKreditUmsatz ------------------------------------------------------------------------

LuPersKreditUmsatz::LuPersKreditUmsatz() {
  // Reading the flag ties each constructor to the registering initializer above; the value itself
  // is discarded.
  static_cast<void>(registered);
  SetTableName("LuPersKreditUmsatz");
}

// Releases the copy made by GetCopy or DoBeforeEdit before the base table's members are torn down.
LuPersKreditUmsatz::~LuPersKreditUmsatz() { copy_.reset(); }

LuPersKredit& LuPersKreditUmsatz::GetLoan() {
  // LuMasterOrDetail fills loan_ with the loan that LuPersKrUmsatzKrId points to; when that loan
  // is not this table's relation master, nothing keeps it in step, so it is synced here before its
  // row is used.
  LuMasterOrDetail<LuPersKredit>(*this, loan_, "LuPersKredit", "LuPersKreditId",
                                 "LuPersKrUmsatzKrId", "LuPersKredit");
  if (Relation == nullptr || Relation->Master != loan_) LuSyncNow(*this, *loan_);
  return *loan_;
}

CDbTable& LuPersKreditUmsatz::GetCopy() {
  // Made on first use only; DoBeforeEdit replaces it at the start of each edit, so after an edit
  // has begun it is the copy taken then.
  if (!copy_) copy_ = CreateCopy(true, true);
  return *copy_;
}

TDateTime LuPersKreditUmsatz::RowDate() const { return LuDateValue(*this, "LuPersKrUmsatzDatum"); }

void LuPersKreditUmsatz::MarkLoanStale(TDateTime date, bool currentRow) {
  LuPersKredit& loan = GetLoan();
  // Without a current loan row there is nothing to mark. currentRow also marks the loan's current
  // row, telling it whether today is on or after the posting's date; the sums are marked either
  // way.
  if (!LuHasCurrentRow(loan)) return;
  if (currentRow) loan.MarkCurrentRowStale(Date() >= date);
  loan.MarkSumsStale();
}

void LuPersKreditUmsatz::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  FieldByName("LuPersKrUmsatzId").SetValue(Variant(LuNextKey(TableName)));
  // Zero remembered values let DoAfterPost tell a fresh row from an edit: with rememberedRest_ 0
  // it takes the plain branch and marks the loan's current row too.
  rememberedRest_ = 0;
  rememberedSoti_ = 0;
}

void LuPersKreditUmsatz::DoBeforeEdit() {
  CDbTable::DoBeforeEdit();
  // The rest and SoTi as they stood before the edit; DoFieldValidate caps against them,
  // DoFieldChange recomputes the rest from them and DoAfterPost compares the posted rest with
  // them.
  rememberedRest_ = LuFloatOrZero(*this, "LuPersKrUmsatzRest");
  rememberedSoti_ = LuFloatOrZero(*this, "LuPersKrUmsatzSoTi");
  copy_ = CreateCopy(true, true);
}

void LuPersKreditUmsatz::DoFieldValidate(TField& field) {
  CDbTable::DoFieldValidate(field);
  // Skips the re-entry caused by storing the cap below, and inserts, where nothing is remembered.
  if (clamping_ || State() != TDataSetState::dsEdit) return;
  if (field.FieldName() != "LuPersKrUmsatzSoTi" || field.IsNull()) return;
  const double allowance = GetLoan().GetSotiAllowance(YearOf(RowDate()));
  // The SoTi may grow by at most the year's allowance and by at most the remaining rest. Example:
  // remembered SoTi 1000, rest 5000, allowance 2000 gives cap min(3000, 6000) = 3000, so entering
  // 4000 stores 3000.
  const double cap = std::min(allowance + rememberedSoti_, rememberedSoti_ + rememberedRest_);
  if (!(field.AsFloat() > cap)) return;
  {
    // While the bound is stored the field still reads the refused value.
    TValueRestorer clamping(clamping_, true);
    clampedSoti_ = cap;
    field.SetValue(Variant(cap));
  }
  // Abort leaves through the framework's silent abort once the cap has been written.
  Abort();
}

void LuPersKreditUmsatz::DoFieldChange(TField& field) {
  CDbTable::DoFieldChange(field);
  if (State() != TDataSetState::dsEdit || field.FieldName() != "LuPersKrUmsatzSoTi") return;
  // While clamping, the field still reads the refused value, so the cap stored in clampedSoti_ is
  // used instead; a Null SoTi counts as 0.
  const double soti = clamping_ ? clampedSoti_ : field.IsNull() ? 0.0 : field.AsFloat();
  if (soti == rememberedSoti_) return;
  // Keeps rest plus SoTi constant. Example: rest 5000 and SoTi 1000 remembered, SoTi set to 3000,
  // rest becomes 3000; clearing the SoTi makes it 6000.
  FieldByName("LuPersKrUmsatzRest").SetValue(Variant(rememberedRest_ + rememberedSoti_ - soti));
}

void LuPersKreditUmsatz::DoBeforePost() {
  CDbTable::DoBeforePost();
  const bool inserting = State() == TDataSetState::dsInsert;
  if (inserting || IsModified()) {
    // JoinedLoan, so that the tax years marked below wait for this table's commit when it is
    // inside a transaction.
    LuPersKredit& loan = JoinedLoan();
    // A row without a date belongs to no year.
    const int year = RowDate() > 0 ? YearOf(RowDate()) : 0;
    if (year > 0) loan.MarkTaxYear(year);
    // A row moved to another year takes its figures out of the year it leaves as well.
    const Variant oldDate = inserting ? Variant::Null() : GetOldValue("LuPersKrUmsatzDatum");
    const int oldYear = oldDate.IsNull() ? 0 : YearOf(oldDate.ToDateTime());
    if (oldYear > 0 && oldYear != year) loan.MarkTaxYear(oldYear);
  }
  // Generated rows are posted as the generator fills them; only rows entered otherwise get their
  // empty amounts turned into 0.
  if (Generating) return;
  for (const char* column : {"LuPersKrUmsatzSoTi", "LuPersKrUmsatzRate", "LuPersKrUmsatzZins"}) {
    TField& field = FieldByName(column);
    if (field.IsNull()) field.SetValue(Variant(0.0));
  }
}

void LuPersKreditUmsatz::DoAfterPost() {
  CDbTable::DoAfterPost();
  TScopeExit forget([this] {
    rememberedRest_ = 0;
    rememberedSoti_ = 0;
  });
  const double rest = LuFloatOrZero(*this, "LuPersKrUmsatzRest");
  const TDateTime date = RowDate();
  LuPersKredit& loan = GetLoan();
  // Only an edit of a row that had a positive rest, and whose rest has changed, reschedules the
  // loan: from the day after the row, starting from the new rest.
  if (rememberedRest_ > 0 && rest != rememberedRest_ && LuHasCurrentRow(loan)) {
    // A changed debt: everything after the row follows from the new debt.
    const Variant key = FieldByName("LuPersKrUmsatzId").Value();
    loan.MarkCurrentRowStale(Date() >= date);
    loan.CalcSchedule(date + 1, rest);
    // The key was read before the schedule was recalculated; Locate brings the cursor back to the
    // posted row.
    Locate("LuPersKrUmsatzId", key);
  } else if (!Generating) {
    // The loan's current row is marked only when no positive rest was remembered, that is after an
    // insert or after editing a row whose rest was 0 or Null.
    MarkLoanStale(date, rememberedRest_ == 0);
  }
}

void LuPersKreditUmsatz::DoBeforeDelete() {
  CDbTable::DoBeforeDelete();
  const TDateTime date = RowDate();
  if (!Generating) MarkLoanStale(date, true);
  // The row's year is marked even while generating, unlike the staleness above.
  if (date > 0) JoinedLoan().MarkTaxYear(YearOf(date));
}

LuPersKredit& LuPersKreditUmsatz::JoinedLoan() {
  LuPersKredit& loan = GetLoan();
  // A loan outside this object's transaction joins it: its years wait for the commit.
  if (InTransaction && !loan.InTransaction) JoinTransaction(loan);
  return loan;
}

// --- LuPersKreditZhlgKond ----------------------------------------------------------------------

LuPersKreditZhlgKond::LuPersKreditZhlgKond() {
  static_cast<void>(registered);
  SetTableName("LuPersKreditZhlgKond");
}

LuPersKreditZhlgKond::~LuPersKreditZhlgKond() {
  // Both interval tables are created lazily and owned here; releasing them first leaves no
  // relation to a destroyed table.
  interestInterval_.reset();
  paymentInterval_.reset();
}

CDbTable& LuPersKreditZhlgKond::GetPaymentInterval() {
  if (!paymentInterval_) {
    // A LuIntervall table joined by LuIntervallId to the payment-method column; it is synced on
    // every call, so it always follows the condition's current row.
    paymentInterval_ = CDbTable::CreateForTable("LuIntervall", true, true);
    AddRelation(*paymentInterval_, Variant("LuIntervallId"), Variant("LuPersKrZhlgKondZahlweise"),
                "LuIntervallZahlweise");
  }
  LuSyncNow(*this, *paymentInterval_);
  return *paymentInterval_;
}

CDbTable& LuPersKreditZhlgKond::GetInterestInterval() {
  if (!interestInterval_) {
    // The same kind of lookup as the payment interval, joined to the LuPersKrZhlgKondZinsberech
    // column.
    interestInterval_ = CDbTable::CreateForTable("LuIntervall", true, true);
    AddRelation(*interestInterval_, Variant("LuIntervallId"), Variant("LuPersKrZhlgKondZinsberech"),
                "LuIntervallZinsberech");
  }
  LuSyncNow(*this, *interestInterval_);
  return *interestInterval_;
}

LuKreditTerms LuPersKreditZhlgKond::GetTerms() {
  // Empty amounts read as 0 and Tilgung is true for any nonzero value.
  LuKreditTerms terms;
  terms.Von = LuDateValue(*this, "LuPersKrZhlgKondVon");
  terms.Bis = LuDateValue(*this, "LuPersKrZhlgKondBis");
  terms.Zins = LuFloatOrZero(*this, "LuPersKrZhlgKondZins");
  terms.TilgSatz = LuFloatOrZero(*this, "LuPersKrZhlgKondTilgSatz");
  terms.Rate = LuFloatOrZero(*this, "LuPersKrZhlgKondRate");
  terms.ErsteZhlg = LuDateValue(*this, "LuPersKrZhlgKondErsteZhlg");
  terms.Tilgung = FieldByName("LuPersKrZhlgKondTilgung").AsInteger() != 0;
  CDbTable& payment = GetPaymentInterval();
  // Without a matching interval row a payment interval of 1 month is assumed, whereas a missing
  // interest interval gives 0 months.
  terms.PaymentMonths =
      LuHasCurrentRow(payment) ? payment.FieldByName("LuIntervallAnzMon").AsInteger() : 1;
  CDbTable& interest = GetInterestInterval();
  terms.InterestMonths =
      LuHasCurrentRow(interest) ? interest.FieldByName("LuIntervallAnzMon").AsInteger() : 0;
  return terms;
}

void LuPersKreditZhlgKond::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  // A new condition gets its key, Tilgung 1 and ZinsBindg 0.
  FieldByName("LuPersKrZhlgKondId").SetValue(Variant(LuNextKey(TableName)));
  FieldByName("LuPersKrZhlgKondTilgung").SetValue(Variant(1));
  FieldByName("LuPersKrZhlgKondZinsBindg").SetValue(Variant(0));
}

void LuPersKreditZhlgKond::DoBeforePost() {
  CDbTable::DoBeforePost();
  const int tilgung = FieldByName("LuPersKrZhlgKondTilgung").AsInteger();
  // Tilgung 0 is the case without repayment: it needs an end date. Tilgung 1 needs a positive Rate
  // or TilgSatz; any other Tilgung value passes both checks.
  if (tilgung == 0 && !(LuDateValue(*this, "LuPersKrZhlgKondBis") > 0)) {
    throw EDataRefused(kLuKreditMsgBisFehlt);
  }
  if (tilgung == 1 && !(LuFloatOrZero(*this, "LuPersKrZhlgKondRate") > 0) &&
      !(LuFloatOrZero(*this, "LuPersKrZhlgKondTilgSatz") > 0)) {
    throw EDataRefused(kLuKreditMsgRateFehlt);
  }
}

void LuPersKreditZhlgKond::DoFieldValidate(TField& field) {
  CDbTable::DoFieldValidate(field);
  if (field.IsNull()) return;
  const std::string& name = field.FieldName();
  const double v = field.AsFloat();
  // Percent columns are clamped into 0 to 100: entering 120 stores 100 and aborts, entering -5
  // stores 0 and aborts.
  if (name == "LuPersKrZhlgKondZins" || name == "LuPersKrZhlgKondStErg" ||
      name == "LuPersKrZhlgKondTilgSatz") {
    if (v > 100) {
      field.SetValue(Variant(100.0));
      Abort();
    }
    if (v < 0) {
      field.SetValue(Variant(0.0));
      Abort();
    }
  }
  // With Tilgung 0, any positive value in these four columns is cleared and refused; AsFloat is
  // read for each of them, including the date ErsteZhlg and the interval key Zahlweise.
  if ((name == "LuPersKrZhlgKondTilgSatz" || name == "LuPersKrZhlgKondRate" ||
       name == "LuPersKrZhlgKondErsteZhlg" || name == "LuPersKrZhlgKondZahlweise") &&
      FieldByName("LuPersKrZhlgKondTilgung").AsInteger() == 0 && v > 0) {
    field.SetValue(Variant::Null());
    throw EDataRefused(kLuKreditMsgTilgungsfrei);
  }
  // Rate and TilgSatz exclude each other: a TilgSatz beside a positive Rate is cleared and
  // refused, and the Rate branch below does the same the other way round.
  if (name == "LuPersKrZhlgKondTilgSatz" && LuFloatOrZero(*this, "LuPersKrZhlgKondRate") > 0 &&
      v > 0) {
    field.SetValue(Variant::Null());
    throw EDataRefused(kLuKreditMsgAnnuitaet);
  }
  if (name == "LuPersKrZhlgKondRate") {
    if (LuFloatOrZero(*this, "LuPersKrZhlgKondTilgSatz") > 0 && v > 0) {
      field.SetValue(Variant::Null());
      throw EDataRefused(kLuKreditMsgFesterTilgSatz);
    }
    // A negative rate is stored as 0 and the entry aborted.
    if (v < 0) {
      field.SetValue(Variant(0.0));
      Abort();
    }
  }
}

void LuPersKreditZhlgKond::DoFieldChange(TField& field) {
  CDbTable::DoFieldChange(field);
  const std::string& name = field.FieldName();
  // Switching to Tilgung 0 clears everything that only applies to repayment; those clears come
  // back here with Null values and match no branch.
  if (name == "LuPersKrZhlgKondTilgung" && !field.IsNull() && field.AsInteger() == 0) {
    for (const char* column : {"LuPersKrZhlgKondRate", "LuPersKrZhlgKondTilgSatz",
                               "LuPersKrZhlgKondErsteZhlg", "LuPersKrZhlgKondZahlweise"}) {
      FieldByName(column).SetValue(Variant::Null());
    }
  } else if (name == "LuPersKrZhlgKondRate" && LuFloatOrZero(*this, "LuPersKrZhlgKondRate") > 0 &&
             LuFloatOrZero(*this, "LuPersKrZhlgKondTilgSatz") > 0) {
    FieldByName("LuPersKrZhlgKondTilgSatz").SetValue(Variant::Null());
  } else if (name == "LuPersKrZhlgKondTilgSatz" &&
             LuFloatOrZero(*this, "LuPersKrZhlgKondTilgSatz") > 0 &&
             LuFloatOrZero(*this, "LuPersKrZhlgKondRate") > 0) {
    FieldByName("LuPersKrZhlgKondRate").SetValue(Variant::Null());
  }
}

// --- LuPersKreditTilgung -----------------------------------------------------------------------

LuPersKreditTilgung::LuPersKreditTilgung() {
  static_cast<void>(registered);
  SetTableName("LuPersKreditTilgung");
  // Calculated columns filled by DoCalcFields from the participation kind, the holding it points
  // to and the loan's currency.
  AddCalcColumn("LuPersKrTilgBetArtBez", ftString, 50, 0);
  AddCalcColumn("LuPersKrTilgAnlageBez", ftString, 170, 0);
  AddCalcColumn("LuPersKrTilgAnlageNr", ftString, 30, 0);
  AddCalcColumn("LuPersKrTilgAnlageStand", ftBCD, 18, 2);
  AddCalcColumn("LuPersKrTilgAnlageEinz", ftBCD, 18, 2);
  AddCalcColumn("LuPersKrTilgAnlageBeginn", ftDate, 0, 0);
  AddCalcColumn("LuPersKrTilgAnlageEnde", ftDate, 0, 0);
}

LuPersKreditTilgung::~LuPersKreditTilgung() { kind_.reset(); }

CDbTable& LuPersKreditTilgung::GetKind() {
  // LuLookup keeps kind_ on the LuBeteiligungsArt row whose LuBetTypId matches
  // LuPersKrTilgBetArtId.
  return LuLookup(*this, kind_, "LuBeteiligungsArt", "LuBetTypId", "LuPersKrTilgBetArtId");
}

LuPersKredit& LuPersKreditTilgung::GetLoan() {
  // Like LuPersKreditUmsatz::GetLoan, with LuPersKrTilgKrId as the link, and synced when the loan
  // is not the relation master.
  LuMasterOrDetail<LuPersKredit>(*this, loan_, "LuPersKredit", "LuPersKreditId", "LuPersKrTilgKrId",
                                 "LuPersKredit");
  if (Relation == nullptr || Relation->Master != loan_) LuSyncNow(*this, *loan_);
  return *loan_;
}

void LuPersKreditTilgung::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  FieldByName("LuPersKrTilgId").SetValue(Variant(LuNextKey(TableName)));
}

void LuPersKreditTilgung::DoCalcFields() {
  CDbTable::DoCalcFields();
  if (!LuHasRowAtHand(*this)) return;
  CDbTable& kind = GetKind();
  // The loan is fetched before the kind is checked, so it is synced even when the kind has no row.
  LuPersKredit& loan = GetLoan();
  if (!LuHasCurrentRow(kind)) return;
  FieldByName("LuPersKrTilgBetArtBez").SetValue(kind.FieldByName("LuBetTypBez").Value());
  // The kind names the table class of its holdings; without a class name or a positive holding id
  // only the kind's description is shown.
  const std::string className = kind.FieldByName("LuBetTypClsName").AsString();
  const Variant holdingId = FieldByName("LuPersKrTilgAnlageId").Value();
  if (className.empty() || holdingId.IsNull() || !(holdingId.ToInt() > 0)) return;

  // The table is built from that class name and must derive from LuPersAssetBasis; otherwise
  // nothing more is filled.
  std::unique_ptr<CDbTable> object = CreateDbTableByClassName(className);
  auto* holding = dynamic_cast<LuPersAssetBasis*>(object.get());
  if (holding == nullptr) return;
  holding->AddAllFieldsToStmt(false);
  const std::string key = holding->GetKeyFieldName();
  if (key.empty()) return;
  CStmt& stmt = *holding->Stmt;
  // The holding's statement is narrowed to the single row whose key equals LuPersKrTilgAnlageId
  // before it is reopened.
  LuConditionColumn(stmt, holding->TableAlias, key);
  stmt.AddLiteralCondition(key, "=", holdingId);
  holding->Reopen();
  if (!LuHasCurrentRow(*holding)) return;

  FieldByName("LuPersKrTilgAnlageBez").SetValue(Variant(holding->GetDescription()));
  FieldByName("LuPersKrTilgAnlageNr").SetValue(Variant(holding->GetNumber()));
  auto date = [](TDateTime value) {
    // A zero date shows as Null instead of the zero day.
    return value == 0 ? Variant::Null() : Variant::FromDateTime(value);
  };
  FieldByName("LuPersKrTilgAnlageBeginn").SetValue(date(holding->GetStartDate()));
  FieldByName("LuPersKrTilgAnlageEnde").SetValue(date(holding->GetEndDate()));
  // The holding's figures in the loan's currency; a value of either sign is shown.
  LuWhrg& currency = loan.GetCurrency();
  auto inLoanCurrency = [&currency](double value) {
    // Zero shows as Null; any other value is converted from the index currency at the current
    // moment.
    return value == 0 ? Variant::Null() : Variant(currency.FromIndexCurrency(Now(), value));
  };
  FieldByName("LuPersKrTilgAnlageStand").SetValue(inLoanCurrency(holding->GetCurrentValue()));
  FieldByName("LuPersKrTilgAnlageEinz").SetValue(inLoanCurrency(holding->GetPaidIn()));
}

// --- LuPersKreditSicherheit --------------------------------------------------------------------

LuPersKreditSicherheit::LuPersKreditSicherheit() {
  static_cast<void>(registered);
  SetTableName("LuPersKreditSicherheit");
}

void LuPersKreditSicherheit::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  // Sets a new security's key from LuNextKey.
  FieldByName("LuPersKrSichId").SetValue(Variant(LuNextKey(TableName)));
}

// --- the links of the holdings to the loans that finance them ------------------------------------

std::vector<int> LuLoanTaxYears(int loanId) {
  std::vector<int> years;
  // A non-positive id yields no years without a query.
  if (loanId <= 0) return years;
  std::unique_ptr<CDbTable> rows = CDbTable::CreateForTable("LuPersKreditUmsatz", false, false);
  CStmt& stmt = *rows->Stmt;
  stmt.AddAttribute("LuPersKrUmsatzDatum", false)
      .AddItem(itColumn, rows->TableAlias, Variant("LuPersKrUmsatzDatum"));
  LuConditionColumn(stmt, rows->TableAlias, "LuPersKrUmsatzKrId");
  LuConditionColumn(stmt, rows->TableAlias, "LuPersKrUmsatzStErg");
  stmt.AddLiteralCondition("LuPersKrUmsatzKrId", "=", Variant(loanId));
  // Only postings with a nonzero StErg count towards the years.
  stmt.AddLiteralCondition("LuPersKrUmsatzStErg", "<>", Variant(0));
  rows->Reopen();
  for (rows->First(); !rows->Eof(); rows->Next()) {
    const TDateTime date = LuDateValue(*rows, "LuPersKrUmsatzDatum");
    if (date > 0) years.push_back(YearOf(date));
  }
  std::sort(years.begin(), years.end());
  // Sorted and without duplicates: postings in years Y2, Y1, Y2 give [Y1, Y2]; undated rows add
  // nothing.
  years.erase(std::unique(years.begin(), years.end()), years.end());
  return years;
}

// taxPersonOf maps a holding id to the person whose tax years are marked; the two column names say
// where a row keeps the holding and the loan.
LuPersLoanLink::LuPersLoanLink(std::string holdingColumn, std::string loanColumn,
                               std::function<int(int)> taxPersonOf)
    : holdingColumn_(std::move(holdingColumn)),
      loanColumn_(std::move(loanColumn)),
      taxPersonOf_(std::move(taxPersonOf)) {}

LuPersLoanLink::~LuPersLoanLink() = default;

void LuPersLoanLink::MarkLink(const Variant& holding, const Variant& loan) {
  // Nothing is marked for an incomplete link or when the PrmEstAutoGen parameter is off; the years
  // are read before the person is checked.
  if (holding.IsNullOrEmpty() || loan.IsNullOrEmpty() || !LuGetParamBool("PrmEstAutoGen")) return;
  const int person = taxPersonOf_(holding.ToInt());
  const std::vector<int> years = LuLoanTaxYears(loan.ToInt());
  if (person <= 0 || years.empty()) return;
  // Inside a transaction the marks are queued until DoBeforeCommit; otherwise they are written at
  // once, with PrmEStPartner deciding how partners are treated.
  if (InTransaction) {
    pending_.emplace_back(person, years);
    return;
  }
  LuEStMarkPersonYears(person, years, LuGetParamBool("PrmEStPartner"));
}

void LuPersLoanLink::DoBeforePost() {
  CDbTable::DoBeforePost();
  const bool inserting = State() == TDataSetState::dsInsert;
  if (!inserting && !IsModified()) return;
  const Variant holding = FieldByName(holdingColumn_).Value();
  const Variant loan = FieldByName(loanColumn_).Value();
  if (!inserting) {
    // The link as it was: the holding it leaves, or the loan that no longer finances it.
    const Variant oldHolding = GetOldValue(holdingColumn_);
    const Variant oldLoan = GetOldValue(loanColumn_);
    // The link is unchanged when both columns keep their nullness and every non-null value equals
    // the old one. Example: holding 5 to 5 with loan Null to 7 is a change, so the old link (5,
    // Null) is passed on, skipped by MarkLink, and the new link (5, 7) is marked.
    const bool same =
        oldHolding.IsNull() == holding.IsNull() && oldLoan.IsNull() == loan.IsNull() &&
        (holding.IsNull() || oldHolding == holding) && (loan.IsNull() || oldLoan == loan);
    if (same) return;
    // The old link's years are marked too, since the holding leaves that loan or the loan no
    // longer finances it.
    MarkLink(oldHolding, oldLoan);
  }
  MarkLink(holding, loan);
}

void LuPersLoanLink::DoBeforeDelete() {
  CDbTable::DoBeforeDelete();
  // The deleted link's years are marked before the row goes.
  MarkLink(FieldByName(holdingColumn_).Value(), FieldByName(loanColumn_).Value());
}

void LuPersLoanLink::DoStartTransaction() {
  CDbTable::DoStartTransaction();
  // pending_ is emptied only here, at the start of the next transaction.
  pending_.clear();
}

void LuPersLoanLink::DoBeforeCommit() {
  CDbTable::DoBeforeCommit();
  // Inside the commit's server transaction: the marks are stored with the links' rows.
  for (const auto& [person, years] : pending_) {
    LuEStMarkPersonYears(person, years, LuGetParamBool("PrmEStPartner"));
  }
}
