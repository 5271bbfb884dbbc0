#include "domain/LuPersBausparen.h"

#include <algorithm>

#include "domain/LuGlobalFunctions.h"
#include "domain/LuRowHelpers.h"
#include "domain/LuWaehrungen.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "framework/GlobalFunctions.h"
#include "platform/Clock.h"
#include "platform/Exceptions.h"
#include "platform/ScopeGuard.h"

namespace {

const bool registered = [] {
  LuPersBausparenRegisterClasses();
  return true;
}();

TDateTime DateField(const TField& field) { return field.IsNull() ? 0 : DateOf(field.AsDateTime()); }

constexpr int kAccountType = 5;
constexpr int kAssetType = 7;

}  // namespace

const LuLaufkontoSpalten& LuBSVSpalten() {
  static const LuLaufkontoSpalten columns = [] {
    LuLaufkontoSpalten c;
    c.Table = "LuPersBSV";
    c.Key = "LuPersBSVId";
    c.Account = "LuPersBSVKtoId";
    c.Currency = "LuPersBSVWhrg";
    c.GenSavings = "LuPersBSVGenSparumsaetze";
    c.SavingsAmount = "LuPersBSVSparbetrag";
    c.SavingsInterval = "LuPersBSVSparIntervall";
    c.SavingsDate = "LuPersBSVSpardatum";
    c.SavingsDay = "LuPersBSVSparTag";
    c.Target = "LuPersBSVAnsparsumme";
    c.InterestDate = "LuPersBSVZinsdatum";
    c.EndDate = "LuPersBSVZugeteiltAm";
    c.AccountType = kAccountType;
    LuLaufkontoUmsatzSpalten& p = c.Postings;
    p.Table = "LuPersBSVUmsatz";
    p.Key = "LuPersBSVUmsatzId";
    p.Parent = "LuPersBSVUmsatzBSVId";
    p.Date = "LuPersBSVUmsatzDatum";
    p.Amount = "LuPersBSVUmsatzBetrag";
    p.Balance = "LuPersBSVUmsatzStand";
    p.Kind = "LuPersBSVUmsatzBez";
    p.Savings = "LuPersBSVUmsatzIstSpar";
    p.Interest = "LuPersBSVUmsatzIstZins";
    p.UserDef = "LuPersBSVUmsatzBenutzerDef";
    return c;
  }();
  return columns;
}

void LuPersBausparenRegisterClasses() {
  RegisterDbTableClass("LuPersBSV", [] { return std::make_unique<LuPersBSV>(); });
  RegisterDbTableClass("LuPersBSVKto", [] { return std::make_unique<LuPersBSVKto>(); });
  RegisterDbTableClass("LuPersBSVUmsatz", [] { return std::make_unique<LuPersBSVUmsatz>(); });
}

// --- LuPersBSV -----------------------------------------------------------------------------------

LuPersBSV::LuPersBSV() : LuPersLaufkonto(LuBSVSpalten()) {
  static_cast<void>(registered);
  SetTableName("LuPersBSV");
  AddCalcColumn("LuPersBSVAktStand", ftBCD, 18, 2);
  AddCalcColumn("LuPersBSVSumEinz", ftBCD, 18, 2);
}

LuPersBSV::~LuPersBSV() {
  // The related lookups go while this object is whole.
  einzahlungen_.reset();
  aktuellerUmsatz_.reset();
  sparIntervall_.reset();
}

LuPersLaufkontoUmsatz& LuPersBSV::GetUmsaetze() {
  if (umsaetze_ == nullptr) {
    umsaetze_ = &AddDetail("LuPersBSVUmsatz", Variant("LuPersBSVUmsatzBSVId"),
                           Variant("LuPersBSVId"), "LuPersBSVUmsatz");
  }
  auto* postings = dynamic_cast<LuPersLaufkontoUmsatz*>(umsaetze_);
  if (postings == nullptr) throw EPlain("Die Klasse LuPersBSVUmsatz ist nicht registriert.");
  return *postings;
}

CDbTable& LuPersBSV::GetSparIntervall() {
  if (!sparIntervall_) {
    sparIntervall_ = CDbTable::CreateForTable("LuIntervall", true, true);
    AddRelation(*sparIntervall_, Variant("LuIntervallId"), Variant("LuPersBSVSparIntervall"),
                "LuIntervall");
  }
  return *sparIntervall_;
}

CDbTable& LuPersBSV::GetAktuellerUmsatz() {
  if (!aktuellerUmsatz_) {
    aktuellerUmsatz_ = CDbTable::CreateForTable("LuVwAktuellerPersBSVUmsatz", true, true);
    AddRelation(*aktuellerUmsatz_, Variant("LuPersBSVUmsatzBSVId"), Variant("LuPersBSVId"),
                "LuVwAktuellerPersBSVUmsatz");
  }
  return *aktuellerUmsatz_;
}

CDbTable& LuPersBSV::GetKredit() {
  if (kredit_ == nullptr) {
    kredit_ = &AddDetail("LuPersKredit", Variant("LuPersKreditId"), Variant("LuPersBSVKreditId"),
                         "LuPersKredit");
  }
  return *kredit_;
}

LuPersBSVKto& LuPersBSV::GetKto() {
  if (kto_ == nullptr) {
    if (Relation != nullptr && dynamic_cast<LuPersBSVKto*>(Relation->Master) != nullptr) {
      kto_ = Relation->Master;
    } else {
      kto_ = &AddDetail("LuPersBSVKto", Variant("LuPersKtoId"), Variant("LuPersBSVKtoId"),
                        "LuPersKto");
    }
  }
  auto* account = dynamic_cast<LuPersBSVKto*>(kto_);
  if (account == nullptr) throw EPlain("Die Klasse LuPersBSVKto ist nicht registriert.");
  return *account;
}

CDbTable& LuPersBSV::GetEinzahlungen() {
  if (!einzahlungen_) {
    einzahlungen_ = CDbTable::CreateForTable("LuPersBSVUmsatz", true, true);
    CStmt& stmt = *einzahlungen_->Stmt;
    const std::string alias = einzahlungen_->TableAlias;
    stmt.AddAttribute("LuPersBSVUmsatzBSVId", false)
        .AddItem(itColumn, alias, Variant("LuPersBSVUmsatzBSVId"));
    CStmtAttribute& sum = stmt.AddAttribute("PersBSVEinz", false);
    sum.AddItem(itSum, "", Variant());
    sum.AddItem(itOpenParen, "", Variant());
    sum.AddItem(itColumn, alias, Variant("LuPersBSVUmsatzBetrag"));
    sum.AddItem(itCloseParen, "", Variant());
    stmt.AddAttribute("LuPersBSVUmsatzBez", true)
        .AddItem(itColumn, alias, Variant("LuPersBSVUmsatzBez"));
    CStmtAttribute& kinds = stmt.AddAttribute("Val_LuPersBSVUmsatzBez", true);
    kinds.AddItem(itOpenParen, "", Variant());
    kinds.AddItem(itValue, "", Variant::Array({Variant(4), Variant(7), Variant(3)}));
    kinds.AddItem(itCloseParen, "", Variant());
    stmt.AddCondition("LuPersBSVUmsatzBez", "NOT IN", "Val_LuPersBSVUmsatzBez");
    stmt.AddGroupBy("LuPersBSVUmsatzBSVId");
    AddRelation(*einzahlungen_, Variant("LuPersBSVUmsatzBSVId"), Variant("LuPersBSVId"),
                "LuPersBSVUmsatz");
  }
  return *einzahlungen_;
}

LuPersBSVKto& LuPersBSV::SyncedKto() {
  LuPersBSVKto& account = GetKto();
  if (Relation == nullptr || Relation->Master != &account) SyncDetail(account);
  return account;
}

int LuPersBSV::GetAccountPersonId() {
  LuPersBSVKto& account = SyncedKto();
  if (!LuHasCurrentRow(account)) return 0;
  return account.GetPersonId();
}

bool LuPersBSV::IsInterestDate(TDateTime date) {
  const TDateTime interestDate = DateField(FieldByName("LuPersBSVZinsdatum"));
  if (interestDate <= 0 || date <= 0) return false;
  return DayOf(date) == DayOf(interestDate) && MonthOf(date) == MonthOf(interestDate);
}

bool LuPersBSV::InterestEnabled() { return FieldByName("LuPersBSVGenZins").AsInteger() != 0; }

int LuPersBSV::InterestMonths(bool& exists) {
  exists = true;
  return 12;
}

bool LuPersBSV::PrepareRates() {
  LuPersBSVKto& account = SyncedKto();
  hasAccount_ = LuHasCurrentRow(account);
  opening_ = hasAccount_ ? DateOf(account.GetOpeningDate()) : 0;
  allocation_ = DateField(FieldByName("LuPersBSVZugeteiltAm"));
  rate_ = FieldByName("LuPersBSVHabensatz").AsFloat();
  return hasAccount_;
}

// One rate from the account's opening up to the allocation (open while not allocated).
double LuPersBSV::SegmentInterest(TDateTime von, TDateTime bis, double balance) {
  if (!hasAccount_) return 0;
  if (!(allocation_ >= von || allocation_ <= 0) || opening_ > bis) return 0;
  const TDateTime s = std::max(von, opening_);
  const TDateTime e = allocation_ > 0 && allocation_ < bis ? allocation_ : bis;
  const int days = LuDays360(false, s, e);
  return days > 0 ? rate_ * balance / 100 * days / 360 : 0;
}

void LuPersBSV::PostingsChanged() {
  // The balance and the sum paid in were read before the new postings.
  if (aktuellerUmsatz_ && aktuellerUmsatz_->Active()) aktuellerUmsatz_->Reopen();
  if (einzahlungen_ && einzahlungen_->Active()) einzahlungen_->Reopen();
  RecalcFields();
}

void LuPersBSV::DoAfterInsert() {
  LuPersLaufkonto::DoAfterInsert();
  FieldByName("LuPersBSVGenZins").SetValue(Variant(0));
}

void LuPersBSV::DoBeforePost() {
  LuPersLaufkonto::DoBeforePost();
  // Without an interest date the interest is credited at the end of the account's first year.
  if (DateField(FieldByName("LuPersBSVZinsdatum")) > 0) return;
  LuPersBSVKto& account = SyncedKto();
  if (!LuHasCurrentRow(account)) return;
  const TDateTime opening = account.GetOpeningDate();
  if (opening > 0) {
    FieldByName("LuPersBSVZinsdatum")
        .SetValue(Variant::FromDateTime(EncodeDate(YearOf(opening), 12, 31)));
  }
}

void LuPersBSV::DoFieldChange(TField& field) {
  LuPersLaufkonto::DoFieldChange(field);
  if (field.FieldName() != "LuPersBSVBesparungPrz" || field.IsNull()) return;
  // The target follows the percentage; a changed contract sum alone leaves it as it is.
  const double sum = FieldByName("LuPersBSVSumme").AsFloat();
  if (sum > 0) {
    FieldByName("LuPersBSVAnsparsumme")
        .SetValue(Variant(LuRoundTo(sum * field.AsFloat() / 100, 2)));
  }
}

void LuPersBSV::DoCalcFields() {
  LuPersLaufkonto::DoCalcFields();
  CDbTable& paidIn = GetEinzahlungen();
  SyncDetail(paidIn);
  double balance = 0;
  const TDateTime allocation = DateField(FieldByName("LuPersBSVZugeteiltAm"));
  if (allocation > 0 && Date() >= allocation) {
    // Allocated: the balance is the loan's value (in the index currency, negative for a debt).
    CDbTable& loan = GetKredit();
    SyncDetail(loan);
    auto* holding = dynamic_cast<LuPersAssetBasis*>(&loan);
    if (holding != nullptr && LuHasCurrentRow(loan)) {
      const double value = holding->GetCurrentValue();
      if (value != 0) {
        CDbTable& whrg = GetWhrg();
        SyncDetail(whrg);
        auto* currency = dynamic_cast<LuWhrg*>(&whrg);
        balance = currency == nullptr ? value : currency->FromIndexCurrency(Now(), value);
      }
    }
  } else {
    CDbTable& current = GetAktuellerUmsatz();
    SyncDetail(current);
    if (LuHasCurrentRow(current)) balance = current.FieldByName("LuPersBSVUmsatzStand").AsFloat();
  }
  FieldByName("LuPersBSVAktStand").SetValue(Variant(balance));
  FieldByName("LuPersBSVSumEinz")
      .SetValue(
          Variant(LuHasCurrentRow(paidIn) ? paidIn.FieldByName("PersBSVEinz").AsFloat() : 0.0));
}

// The savings balance counts only once the allocation lies behind today (always without one);
// after it the balance is the loan's, and a debt counts 0.
double LuPersBSV::GetCurrentValue() {
  const TDateTime allocation = DateField(FieldByName("LuPersBSVZugeteiltAm"));
  if (allocation > 0 && !(Date() > allocation)) return 0;
  const double balance = std::max(FieldByName("LuPersBSVAktStand").AsFloat(), 0.0);
  return ToIndex(Now(), balance);
}

int LuPersBSV::GetAssetType(bool& capitalAsset) {
  capitalAsset = true;
  return kAssetType;
}

int LuPersBSV::GetRiskClass() { return FieldByName("LuPersBSVRisikoklasse").AsInteger(); }

std::string LuPersBSV::GetDescription() { return SyncedKto().GetBankName(); }

std::string LuPersBSV::GetNumber() {
  LuPersBSVKto& account = SyncedKto();
  return LuHasCurrentRow(account) ? account.LuPersAssetKto::GetNumber() : std::string();
}

TDateTime LuPersBSV::GetStartDate() {
  LuPersBSVKto& account = SyncedKto();
  return LuHasCurrentRow(account) ? account.GetOpeningDate() : 0;
}

TDateTime LuPersBSV::GetEndDate() { return DateField(FieldByName("LuPersBSVZugeteiltAm")); }

double LuPersBSV::GetPaidIn() { return ToIndex(Now(), FieldByName("LuPersBSVSumEinz").AsFloat()); }

double LuPersBSV::GetContractSum() {
  return ToIndex(GetStartDate(), FieldByName("LuPersBSVSumme").AsFloat());
}

double LuPersBSV::GetPeriodicPayment() {
  return ToIndex(GetStartDate(), FieldByName("LuPersBSVSparbetrag").AsFloat());
}

std::string LuPersBSV::GetIntervalName() {
  CDbTable& interval = GetSparIntervall();
  SyncDetail(interval);
  return LuHasCurrentRow(interval) ? interval.FieldByName("LuIntervallBez").AsString()
                                   : std::string();
}

std::string LuPersBSV::GetFremdText() { return SyncedKto().GetFremdText(); }

double LuPersBSV::GetInterestRate() { return FieldByName("LuPersBSVHabensatz").AsFloat(); }

int LuPersBSV::GetPersonId() { return GetAccountPersonId(); }

// --- LuPersBSVKto --------------------------------------------------------------------------------

LuPersBSVKto::LuPersBSVKto() {
  static_cast<void>(registered);
  CStmt& stmt = *Stmt;
  if (stmt.FindAttribute("LuPersKtoTypId") == nullptr) {
    stmt.AddAttribute("LuPersKtoTypId", true)
        .AddItem(itColumn, stmt.Table->Alias, Variant("LuPersKtoTypId"));
  }
  stmt.SetLiteral("Val_LuPersKtoTypId", Variant(kAccountType));
  stmt.AddCondition("LuPersKtoTypId", "=", "Val_LuPersKtoTypId", ckCompare, true);
  AddCalcColumn("LuPersBSVAktStand", ftBCD, 18, 2);
}

LuPersBSVKto::~LuPersBSVKto() = default;

LuPersBSV& LuPersBSVKto::GetBSV() {
  if (bsv_ == nullptr) {
    if (Relation != nullptr) bsv_ = dynamic_cast<LuPersBSV*>(Relation->Master);
    if (bsv_ == nullptr) {
      CDbTable& detail =
          AddDetail("LuPersBSV", Variant("LuPersBSVKtoId"), Variant("LuPersKtoId"), "LuPersBSV");
      bsv_ = dynamic_cast<LuPersBSV*>(&detail);
      if (bsv_ == nullptr) throw EPlain("Die Klasse LuPersBSV ist nicht registriert.");
    }
  }
  return *bsv_;
}

void LuPersBSVKto::MarkTaxYears(int personIdOverride) {
  LuPersBSV& contract = GetBSV();
  if (Relation == nullptr || Relation->Master != &contract) SyncDetail(contract);
  TScopeExit reset([&contract] { contract.SetTaxPersonOverride(0); });
  contract.SetTaxPersonOverride(personIdOverride);
  if (LuHasCurrentRow(contract)) contract.MarkTaxYears();
}

void LuPersBSVKto::DoAfterInsert() {
  LuPersAssetKto::DoAfterInsert();
  SetTypId(kAccountType);
}

void LuPersBSVKto::DoCalcFields() {
  LuPersAssetKto::DoCalcFields();
  LuPersBSV& contract = GetBSV();
  if (Relation == nullptr || Relation->Master != &contract) SyncDetail(contract);
  FieldByName("LuPersBSVAktStand")
      .SetValue(Variant(
          LuHasCurrentRow(contract) ? contract.FieldByName("LuPersBSVAktStand").AsFloat() : 0.0));
}

// --- LuPersBSVUmsatz -----------------------------------------------------------------------------

LuPersBSVUmsatz::LuPersBSVUmsatz() : LuPersLaufkontoUmsatz(LuBSVSpalten().Postings) {
  static_cast<void>(registered);
  SetTableName("LuPersBSVUmsatz");
}

LuPersBSV& LuPersBSVUmsatz::GetBSV() {
  auto* contract = dynamic_cast<LuPersBSV*>(&GetHolding());
  if (contract == nullptr) throw EPlain("Die Klasse LuPersBSV ist nicht registriert.");
  return *contract;
}

std::unique_ptr<LuPersLaufkontoUmsatz> LuPersBSVUmsatz::CreateFresh() {
  return std::make_unique<LuPersBSVUmsatz>();
}

LuPersLaufkonto& LuPersBSVUmsatz::CreateHoldingCompanion() {
  CDbTable& detail =
      AddDetail("LuPersBSV", Variant("LuPersBSVId"), Variant("LuPersBSVUmsatzBSVId"), "LuPersBSV");
  auto* contract = dynamic_cast<LuPersLaufkonto*>(&detail);
  if (contract == nullptr) throw EPlain("Die Klasse LuPersBSV ist nicht registriert.");
  return *contract;
}
