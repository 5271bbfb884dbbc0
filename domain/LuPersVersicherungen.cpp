// Insurance policies (LuPersVersicherung): the registration, the related objects and lookups, the
// holding's answers, the hooks, the extra fields and the risks. The premiums, cash flows and tax
// values are in LuPersVersicherungenValues.cpp, the details in LuPersVersicherungenDetails.cpp.
#include "domain/LuPersVersicherungen.h"

#include <memory>

#include "domain/LuGlobalFunctions.h"
#include "domain/LuParameter.h"
#include "domain/LuRowHelpers.h"
#include "domain/LuStmtHelpers.h"
#include "domain/LuVersicherungen.h"
#include "domain/LuWaehrungen.h"
#include "framework/CAppManaging.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "framework/CXmlManager.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/AsciiText.h"
#include "platform/base/Clock.h"
#include "platform/base/Exceptions.h"
#include "platform/base/ScopeGuard.h"

namespace {

// Ties an insurance policy row to its kind, currency, insurer, payment interval, surrender value,
// loans and risks, and answers the asset queries of its base class from them. Each related table
// is created on first use and synced with the current row before it is read. The extra fields are
// stored as XML in LuPersVersZusatz: LoadExtraFields unpacks them into an in-memory two-column
// table named after the kind's field names, and SaveExtraFields packs them back before each post.
// In search mode the same table holds search values, which DoBeforeOpen turns into pattern
// conditions once DoExecuteSearch has flagged a search. Changing the kind reloads the extra fields
// and rebuilds the policy's risks from the kind's risks; the class registration runs once through
// this static initializer, which the constructor references.
const bool registered = [] {
  LuPersVersicherungenRegisterClasses();
  return true;
}();

// How the XML writer writes `name` as the value of an attribute and `value` as the text of an
// element: the extra-field search looks for exactly these forms in the stored XML.
std::string XmlAttributeForm(const std::string& name) {
  CXmlMgr xml;
  xml.Open("<E/>");
  // Without indentation no whitespace surrounds the element, so the cut below yields only the
  // value.
  xml.SetAutoIndent(false);
  xml.Document()->child("E").append_attribute("A").set_value(name.c_str());
  const std::string text = xml.GetXml();
  // The 3 skips the opening `A="`; the last quote in the text closes the only attribute, because
  // quotes inside the value are written escaped.
  const size_t begin = text.find("A=\"") + 3;
  const size_t end = text.rfind('"');
  return text.substr(begin, end - begin);
}

std::string XmlTextForm(const std::string& value) {
  // An empty value returns at once, so the cut below never depends on how an empty element is
  // written.
  if (value.empty()) return std::string();
  CXmlMgr xml;
  xml.Open("<E/>");
  xml.SetAutoIndent(false);
  xml.Document()->child("E").text().set(value.c_str());
  const std::string text = xml.GetXml();
  // The 3 skips `<E>`; the text runs up to the last closing tag.
  const size_t begin = text.find("<E>") + 3;
  const size_t end = text.rfind("</E>");
  return text.substr(begin, end - begin);
}

// `text` for a LIKE pattern in which every character stands for itself: the wildcards and the
// server's escape character (the backslash) are escaped.
std::string LikeLiteral(const std::string& text) {
  // Example: 50%_a becomes 50\%\_a, so no character of the input acts as a wildcard.
  std::string result;
  result.reserve(text.size());
  for (char c : text) {
    if (c == '%' || c == '_' || c == '\\') result += '\\';
    result += c;
  }
  return result;
}

// The asset type that GetAssetType reports for every policy, whatever its kind.
constexpr int kAssetTypeInsurance = 8;

// Outside filling, users may edit values and move between rows but cannot add or delete them: the
// set of rows comes from the kind.
constexpr uint8_t kExtraFieldRights = drEdit | drNavigate;

// Full rights, held only while the code fills the table; scope guards put kExtraFieldRights back
// afterwards.
constexpr uint8_t kExtraFieldFillRights = drInsert | drEdit | drDelete | drSearch | drNavigate;

}  // namespace

void LuPersVersicherungenRegisterClasses() {
  // The base insurance classes are registered first, then five classes by name, each with its
  // factory.
  LuVersicherungenRegisterClasses();
  RegisterDbTableClass("LuPersVersicherung", [] { return std::make_unique<LuPersVersicherung>(); });
  RegisterDbTableClass("LuPersVersicherungAusz",
                       [] { return std::make_unique<LuPersVersicherungAusz>(); });
  RegisterDbTableClass("LuPersVersZuPersKredit",
                       [] { return std::make_unique<LuPersVersZuPersKredit>(); });
  RegisterDbTableClass("LuPersVersicherungRisiko",
                       [] { return std::make_unique<LuPersVersicherungRisiko>(); });
  RegisterDbTableClass("LuPersVersicherungRKW",
                       [] { return std::make_unique<LuPersVersicherungRKW>(); });
}

int LuPersVersTaxPersonOf(int policyId) {
  // The stored row is read by id: a beneficiary of 1 or more is the tax person; below that, the
  // holder is.
  const int entitled =
      LuReadIntColumn("LuPersVersicherung", "LuPersVersId", policyId, "LuPersVersPersIdBerechtigt");
  if (entitled >= 1) return entitled;
  return LuReadIntColumn("LuPersVersicherung", "LuPersVersId", policyId, "LuPersVersPersId");
}

void MarkPersVersTaxYear(LuPersVersicherung& policy, int year) {
  // Recalculates first so that LuPersVersEStPersId is current, then marks just the one year.
  policy.RecalcFields();
  policy.MarkTaxYearRange(policy.FieldByName("LuPersVersEStPersId").AsInteger(), year, year);
}

// --- LuPersVersicherung --------------------------------------------------------------------------

LuPersVersicherung::LuPersVersicherung() {
  // Referencing the initializer here ties the registration to any use of this class.
  static_cast<void>(registered);
  SetTableName("LuPersVersicherung");
  AddCalcColumn("LuPersVersKrediteAktStand", ftBCD, 16, 2);
  AddCalcColumn("LuPersVersWert", ftBCD, 16, 2);
  AddCalcColumn("LuPersVersWertVom", ftDate, 0, 0);
  AddCalcColumn("LuPersVersBeitragEnde", ftDate, 0, 0);
  AddCalcColumn("LuPersVersPauschGrenze", ftBCD, 16, 2);
  AddCalcColumn("LuPersVersEStPersId", ftInteger, 0, 0);
  AddCalcColumn("LuPersVersBeitragAkt", ftBCD, 16, 2);
  // The flat-rate limit is a per-user parameter, 0 when it is unset; DoCalcFields converts it into
  // the policy currency.
  const Variant limit = LuGetParam("PrmVersPauschGrenze", GetAppManager()->GetCurrentUserId());
  flatRateLimit_ = LuParamIsSet(limit) ? limit.ToDouble() : 0.0;
  searchPending_ = false;
  // Read in DoCalcFields; GetRueckkaufswert clears it when it creates the surrender detail,
  // because a freshly added detail needs no reopen.
  surrenderRefresh_ = true;
}

LuPersVersicherung::~LuPersVersicherung() {
  // Releases the three tables owned through unique pointers; the tables reached through AddDetail
  // are held here only by raw pointer.
  extraFields_.reset();
  intervall_.reset();
  gesellschaft_.reset();
}

// --- details

LuPersVersicherungAusz& LuPersVersicherung::GetAuszahlungen() {
  // Created once through AddDetail, which links the detail's LuPersVersAuszVersId to the policy's
  // LuPersVersId, and then cast to its concrete type.
  if (auszahlungen_ == nullptr) {
    auszahlungen_ = dynamic_cast<LuPersVersicherungAusz*>(
        &AddDetail("LuPersVersicherungAusz", Variant("LuPersVersAuszVersId"),
                   Variant("LuPersVersId"), "LuPersVersicherungAusz"));
  }
  return *auszahlungen_;
}

LuPersVersZuPersKredit& LuPersVersicherung::GetKredite() {
  if (kredite_ == nullptr) {
    kredite_ = dynamic_cast<LuPersVersZuPersKredit*>(
        &AddDetail("LuPersVersZuPersKredit", Variant("LuPersVersZuPersKrVersId"),
                   Variant("LuPersVersId"), "LuPersVersZuPersKredit"));
  }
  return *kredite_;
}

LuPersVersicherungRisiko& LuPersVersicherung::GetRisiken() {
  if (risiken_ == nullptr) {
    risiken_ = dynamic_cast<LuPersVersicherungRisiko*>(
        &AddDetail("LuPersVersicherungRisiko", Variant("LuPersVersRisikoPersVersId"),
                   Variant("LuPersVersId"), "LuPersVersicherungRisiko"));
  }
  return *risiken_;
}

LuVersArt& LuPersVersicherung::GetArt() {
  // The link runs the other way from the detail lists: the kind's id is matched to the policy's
  // LuPersVersArtId, giving one lookup row.
  if (art_ == nullptr) {
    art_ = dynamic_cast<LuVersArt*>(
        &AddDetail("LuVersArt", Variant("LuVersArtId"), Variant("LuPersVersArtId"), "LuVersArt"));
  }
  return *art_;
}

LuWhrg& LuPersVersicherung::GetWhrg() {
  if (whrg_ == nullptr) {
    whrg_ = dynamic_cast<LuWhrg*>(
        &AddDetail("LuWhrg", Variant("LuWhrgId"), Variant("LuPersVersWhrgId"), "LuWhrg"));
  }
  return *whrg_;
}

LuVersGesellschaft& LuPersVersicherung::GetGesellschaft() {
  // The insurer is owned here and joined with AddRelation rather than AddDetail.
  if (!gesellschaft_) {
    gesellschaft_ = std::make_unique<LuVersGesellschaft>();
    AddRelation(*gesellschaft_, Variant("LuVersGesId"), Variant("LuPersVersGesId"),
                "LuVersGesellschaft");
  }
  return *gesellschaft_;
}

CDbTable& LuPersVersicherung::GetIntervall() {
  if (!intervall_) {
    intervall_ = CDbTable::CreateForTable("LuIntervall", true, true);
    AddRelation(*intervall_, Variant("LuIntervallId"), Variant("LuPersVersBeitragIntervall"),
                "LuIntervall");
  }
  return *intervall_;
}

CDbTable& LuPersVersicherung::GetRueckkaufswert() {
  if (rueckkaufswert_ == nullptr) {
    // No class name is given: a plain table over the view of the current surrender value, which
    // DoCalcFields reads.
    rueckkaufswert_ = &AddDetail("", Variant("LuPersVersRKWVersId"), Variant("LuPersVersId"),
                                 "LuVwAktuellerPersVersRKWIstStand");
    surrenderRefresh_ = false;
  }
  return *rueckkaufswert_;
}

CDbTable& LuPersVersicherung::GetExtraFields() {
  // Pays off a load that DoSyncDetails deferred while tax values were being read.
  if (extraFieldsOwed_) LoadExtraFields();
  return ExtraFieldsTable();
}

CDbTable& LuPersVersicherung::ExtraFieldsTable() {
  // Built once: two 256-character string columns holding a name and a value, with the restricted
  // rights.
  if (!extraFields_) {
    extraFields_ = std::make_unique<CDbTable>();
    extraFields_->AddColumn("LuPersVersZusatzBez", ftString, 256, 0);
    extraFields_->AddColumn("LuPersVersZusatzWert", ftString, 256, 0);
    extraFields_->CreateDataSetFromColumns();
    extraFields_->Rights = kExtraFieldRights;
  }
  return *extraFields_;
}

// --- lookups of the current row

bool LuPersVersicherung::KindExists() {
  LuVersArt& art = GetArt();
  // Syncs the kind to the current row, so the answer follows the row the cursor is on.
  SyncDetail(art);
  return LuHasCurrentRow(art);
}

bool LuPersVersicherung::KindIsCapitalFunded() {
  // Only a flag of exactly 1 counts here, whereas GetAssetType accepts any nonzero value.
  return KindExists() && LuIntValue(GetArt(), "LuVersArtKapitalgedeckt") == 1;
}

bool LuPersVersicherung::HasInterval() {
  CDbTable& intervall = GetIntervall();
  SyncDetail(intervall);
  return LuHasCurrentRow(intervall);
}

int LuPersVersicherung::IntervalMonths() {
  // Returns 0 without an interval row, so callers can treat 0 as having no payment period.
  if (!HasInterval()) return 0;
  return LuIntValue(GetIntervall(), "LuIntervallAnzMon");
}

bool LuPersVersicherung::IsHolder() {
  if (!LuHasCurrentRow(*this)) return false;
  return LuIntValue(*this, "LuPersVersPersId") == OpenedPersonId();
}

bool LuPersVersicherung::HasOtherBeneficiary() {
  if (!LuHasCurrentRow(*this)) return false;
  const int entitled = LuIntValue(*this, "LuPersVersPersIdBerechtigt");
  // A beneficiary counts only when it is set (1 or more) and differs from the holder; a
  // beneficiary equal to the holder is no other beneficiary.
  return entitled >= 1 && entitled != LuIntValue(*this, "LuPersVersPersId");
}

// --- the holding's answers

void LuPersVersicherung::MarkTaxYears() {
  int first = 0;
  int last = 0;
  // GetPayoutYearRange fills both years; RecalcFields then makes LuPersVersEStPersId current
  // before it is read.
  GetPayoutYearRange(first, last);
  RecalcFields();
  MarkTaxYearRange(LuIntValue(*this, "LuPersVersEStPersId"), first, last);
}

void LuPersVersicherung::GetTaxPositions(LuTaxPositionSet& positions) {
  // Starts from the deduction positions and adds capital, other income and the flat-tax capital
  // position.
  positions = LuTaxDeductionPositions();
  positions.set(tpCapital);
  positions.set(tpOtherIncome);
  positions.set(tpFlatTaxCapital);
}

void LuPersVersicherung::RestrictToPerson(int personId, bool holderOnly) {
  // Selects the policies the person holds (with holderOnly, only those without a beneficiary) or
  // on which the person is the beneficiary; both comparisons use the same literal.
  ClearRestrictions();
  CStmt& stmt = *Stmt;
  LuConditionColumn(stmt, "LuPersVersPersId");
  LuConditionColumn(stmt, "LuPersVersPersIdBerechtigt");
  stmt.SetLiteral("Val_LuPersVersPersId", Variant(personId));
  stmt.AddCondition("LuPersVersPersId", "=", "Val_LuPersVersPersId");
  if (holderOnly) stmt.AddCondition("LuPersVersPersIdBerechtigt", "", "", ckIsNull);
  // No parentheses: nothing adds a condition after these.
  stmt.AddCondition("", "", "", ckOr);
  stmt.AddCondition("LuPersVersPersIdBerechtigt", "=", "Val_LuPersVersPersId");
}

double LuPersVersicherung::GetCurrentValue() {
  // The holder of a policy whose value belongs to another beneficiary sees 0.
  if (IsHolder() && HasOtherBeneficiary()) return 0;
  if (!LuHasCurrentRow(*this)) return 0;
  const double value = LuFloatValue(*this, "LuPersVersWert");
  const TDateTime since = LuDateValue(*this, "LuPersVersWertVom");
  // A value dated in the future does not count yet: a surrender value of 1000 dated tomorrow gives
  // 0 today.
  if (Date() < DateOf(since)) return 0;
  // Values of zero or below are returned unconverted; positive ones are converted into the index
  // currency at the current time.
  if (value <= 0) return value;
  LuWhrg& whrg = GetWhrg();
  SyncDetail(whrg);
  return whrg.ToIndexCurrency(Now(), value);
}

int LuPersVersicherung::GetAssetType(bool& capitalAsset) {
  // Any flag that is not null and not zero marks a capital asset; the returned type is the same
  // constant either way.
  capitalAsset = false;
  if (KindExists()) {
    const TField& flag = GetArt().FieldByName("LuVersArtKapitalgedeckt");
    capitalAsset = !flag.IsNull() && flag.AsInteger() != 0;
  }
  return kAssetTypeInsurance;
}

int LuPersVersicherung::GetRiskClass() { return LuIntValue(*this, "LuPersVersRisikoklasse"); }

std::string LuPersVersicherung::GetDescription() {
  LuVersGesellschaft& insurer = GetGesellschaft();
  SyncDetail(insurer);
  // The insurer's name, or empty when no insurer row matches.
  return LuHasCurrentRow(insurer) ? insurer.FieldByName("LuVersGesBez").AsString() : std::string();
}

std::string LuPersVersicherung::GetNumber() { return FieldByName("LuPersVersNr").AsString(); }
TDateTime LuPersVersicherung::GetStartDate() { return LuDateValue(*this, "LuPersVersBeginn"); }
TDateTime LuPersVersicherung::GetEndDate() { return LuDateValue(*this, "LuPersVersEnde"); }

double LuPersVersicherung::GetContractSum() {
  const double sum = LuFloatValue(*this, "LuPersVersSumme");
  // Amounts of zero or below stay unconverted; positive sums are converted at the policy's start
  // date.
  if (sum <= 0) return sum;
  LuWhrg& whrg = GetWhrg();
  SyncDetail(whrg);
  return whrg.ToIndexCurrency(LuDateValue(*this, "LuPersVersBeginn"), sum);
}

std::string LuPersVersicherung::GetTypeName() {
  return KindExists() ? GetArt().FieldByName("LuVersArtBez").AsString() : std::string();
}

double LuPersVersicherung::GetPeriodicPayment() {
  // Today's premium for the whole policy; it is converted at the start date, not at today as in
  // GetCurrentValue.
  const double premium = GetPremiumAt(vpWhole, Date());
  if (premium <= 0) return premium;
  LuWhrg& whrg = GetWhrg();
  SyncDetail(whrg);
  return whrg.ToIndexCurrency(LuDateValue(*this, "LuPersVersBeginn"), premium);
}

std::string LuPersVersicherung::GetIntervalName() {
  return HasInterval() ? GetIntervall().FieldByName("LuIntervallBez").AsString() : std::string();
}

std::string LuPersVersicherung::GetFremdText() {
  // Empty when the table is closed or has no rows, so no field is read without a row.
  if (!Active() || IsEmpty()) return std::string();
  return GetTrueFalseDesc(LuIntValue(*this, "LuPersVersFremdvertrag"));
}

int LuPersVersicherung::GetOwnerPersonId() {
  // A distinct beneficiary owns the policy; otherwise the base class decides.
  if (HasOtherBeneficiary()) return LuIntValue(*this, "LuPersVersPersIdBerechtigt");
  return LuPersAssetBasis::GetOwnerPersonId();
}

// --- hooks

void LuPersVersicherung::DoAfterInsert() {
  LuPersAssetBasis::DoAfterInsert();
  // Each new row takes the next key and starts with the three flags off.
  LuSetField(*this, "LuPersVersId", Variant(LuNextKey(TableName)));
  LuSetField(*this, "LuPersVersFremdvertrag", Variant(0));
  LuSetField(*this, "LuPersVersRentenvertrag", Variant(0));
  LuSetField(*this, "LuPersVersSteuerPausch", Variant(0));
  const Variant indexCurrency = LuIndexCurrencyId();
  // The currency defaults to the index currency only when one with an id above 0 exists.
  if (!indexCurrency.IsNull() && indexCurrency.ToInt() > 0) {
    LuSetField(*this, "LuPersVersWhrgId", indexCurrency);
  }
}

void LuPersVersicherung::DoBeforeOpen() {
  LuPersAssetBasis::DoBeforeOpen();
  // The guard clears the mark even when the open fails, so a search is never applied to a later
  // open.
  TScopeExit clearMark([this] { searchPending_ = false; });
  if (!searchPending_) return;
  CDbTable& fields = ExtraFieldsTable();
  // Posts a pending edit so the last value typed in is part of the search.
  if (LuIsEditing(fields)) fields.Post();
  CStmt& stmt = *Stmt;
  LuForEachRow(fields, [&] {
    const std::string name = fields.FieldByName("LuPersVersZusatzBez").AsString();
    std::string value = fields.FieldByName("LuPersVersZusatzWert").AsString();
    // Rows left empty add no condition, so untouched extra fields do not restrict the search.
    if (value.empty()) return;
    LuConditionColumn(stmt, "LuPersVersZusatz");
    // The user's leading and trailing asterisks are wildcards; everything else stands for
    // itself, in the form the XML writer gives it.
    const bool leading = value.front() == '*';
    if (leading) value.erase(0, 1);
    // A lone asterisk leaves an empty value; its leading wildcard then matches any text of that
    // field.
    const bool trailing = !value.empty() && value.back() == '*';
    if (trailing) value.pop_back();
    // Example: name Color and value *red give %<FIELD ID="Color">%red</FIELD>%, matching the form
    // that SaveExtraFields writes.
    const std::string pattern = "%<FIELD ID=\"" + LikeLiteral(XmlAttributeForm(name)) + "\">" +
                                (leading ? "%" : "") + LikeLiteral(XmlTextForm(value)) +
                                (trailing ? "%" : "") + "</FIELD>%";
    // Each field gets a literal named after it, so several filled fields add separate conditions.
    const std::string attribute = "LuPersVersZusatz_" + name;
    stmt.SetLiteral(attribute, Variant(pattern));
    stmt.AddCondition("LuPersVersZusatz", "~", attribute);
  });
}

void LuPersVersicherung::DoBeforePost() {
  LuPersAssetBasis::DoBeforePost();
  // Without the flat tax, a stored rate is cleared, so the rate exists only while the flag is set.
  if (LuIntValue(*this, "LuPersVersSteuerPausch") == 0 &&
      !FieldByName("LuPersVersSteuerPauschSatz").IsNull()) {
    LuSetField(*this, "LuPersVersSteuerPauschSatz", Variant::Null());
  }
  // Syncs the kind to the row being posted before its field names decide what is saved.
  SyncDetail(GetArt());
  std::string xml;
  SaveExtraFields(xml);
  // When there are no extra fields the XML is empty, so the column is stored empty.
  LuSetField(*this, "LuPersVersZusatz", Variant(Trimmed(xml)));
  const bool inserting = State() == TDataSetState::dsInsert;
  if (inserting || IsModified()) {
    RecalcFields();
    // A policy without end date runs on: its years reach to the person's latest assessment.
    const int person = LuIntValue(*this, "LuPersVersEStPersId");
    const TDateTime begin = LuDateValue(*this, "LuPersVersBeginn");
    const TDateTime end = LuDateValue(*this, "LuPersVersEnde");
    MarkTaxYearRange(person, LuYearOrZero(begin), LuYearOrZero(end));
    // A moved or shortened term takes the premiums out of the years it leaves as well.
    if (!inserting) {
      const Variant oldBegin = GetOldValue("LuPersVersBeginn");
      const Variant oldEnd = GetOldValue("LuPersVersEnde");
      const TDateTime wasBegin = oldBegin.IsNull() ? 0 : oldBegin.ToDateTime();
      const TDateTime wasEnd = oldEnd.IsNull() ? 0 : oldEnd.ToDateTime();
      // Only the calendar dates are compared. Example: a term of 2020–2024 moved to 2021–2024 also
      // marks 2020–2024, so 2020 is recomputed.
      if (DateOf(wasBegin) != DateOf(begin) || DateOf(wasEnd) != DateOf(end)) {
        MarkTaxYearRange(person, LuYearOrZero(wasBegin), LuYearOrZero(wasEnd));
      }
    }
  }
}

void LuPersVersicherung::DoCalcFields() {
  LuPersAssetBasis::DoCalcFields();
  LuWhrg& whrg = GetWhrg();
  SyncDetail(whrg);
  // Reading tax values, only the tax person is filled and the costlier lookups below are skipped.
  if (TaxValuesOnly()) {
    const int entitled = LuIntValue(*this, "LuPersVersPersIdBerechtigt");
    LuSetField(*this, "LuPersVersEStPersId",
               Variant(entitled >= 1 ? entitled : LuIntValue(*this, "LuPersVersPersId")));
    return;
  }

  LuPersVersZuPersKredit& links = GetKredite();
  SyncDetail(links);
  double loans = 0;
  LuForEachRow(links, [&] {
    CDbTable& loan = links.GetKredit();
    links.SyncDetail(loan);
    auto* asset = dynamic_cast<LuPersAssetBasis*>(&loan);
    if (asset != nullptr && LuHasCurrentRow(loan)) {
      // Each linked loan's current value comes in the index currency and is converted back into
      // the policy currency at the current time before it is summed.
      loans += whrg.FromIndexCurrency(Now(), asset->GetCurrentValue());
    }
  });
  LuSetField(*this, "LuPersVersKrediteAktStand", Variant(loans));

  const TDateTime premiumEnd = GetPremiumEnd();
  LuSetField(*this, "LuPersVersBeitragEnde",
             premiumEnd > 0 ? Variant::FromDateTime(premiumEnd) : Variant::Null());

  // Cleared first, so a policy without a surrender row shows no value and no date.
  LuSetField(*this, "LuPersVersWert", Variant::Null());
  LuSetField(*this, "LuPersVersWertVom", Variant::Null());
  CDbTable& surrender = GetRueckkaufswert();
  // The reopen waits until no transaction is open.
  if (surrenderRefresh_ && !InTransaction) {
    surrender.Reopen();
    surrenderRefresh_ = false;
  }
  SyncDetail(surrender);
  if (LuHasCurrentRow(surrender)) {
    LuSetField(*this, "LuPersVersWert", surrender.FieldByName("LuPersVersRKWWertIst").Value());
    const TField& date = surrender.FieldByName("LuPersVersRKWDatum");
    if (!date.IsNull()) LuSetField(*this, "LuPersVersWertVom", date.Value());
  }

  // The limit from the constructor, converted from the index currency into the policy currency.
  LuSetField(*this, "LuPersVersPauschGrenze",
             Variant(whrg.FromIndexCurrency(Now(), flatRateLimit_)));
  const int entitled = LuIntValue(*this, "LuPersVersPersIdBerechtigt");
  LuSetField(*this, "LuPersVersEStPersId",
             Variant(entitled >= 1 ? entitled : LuIntValue(*this, "LuPersVersPersId")));
  // Holds what GetPeriodicPayment returns, already in the index currency.
  LuSetField(*this, "LuPersVersBeitragAkt", Variant(GetPeriodicPayment()));
}

void LuPersVersicherung::DoFieldValidate(TField& field) {
  LuPersAssetBasis::DoFieldValidate(field);
  // Nothing is checked outside editing or in search mode.
  if (!LuIsEditing(*this) || SearchMode) return;
  const std::string& name = field.FieldName();
  // Only these three percentage fields are checked.
  if (name != "LuPersVersBeitragDyn" && name != "LuPersVersBeitragStl" &&
      name != "LuPersVersSteuerPauschSatz") {
    return;
  }
  const Variant proposed = field.Value();
  // Null or empty values pass unchecked.
  if (proposed.IsNullOrEmpty()) return;
  const double value = proposed.ToDouble();
  // Out-of-range values are set to the nearest bound before Abort is called: 120 becomes 100, and
  // -5 becomes 0.
  if (value > 100) {
    field.SetValue(Variant(100.0));
    Abort();
  }
  if (value < 0) {
    field.SetValue(Variant(0.0));
    Abort();
  }
}

void LuPersVersicherung::DoFieldChange(TField& field) {
  LuPersAssetBasis::DoFieldChange(field);
  // Only the kind decides the extra-field names and the risks; SyncRisks(true) drops all risks and
  // rebuilds them from the new kind.
  if (field.FieldName() != "LuPersVersArtId") return;
  LoadExtraFields();
  SyncRisks(true);
}

void LuPersVersicherung::DoSyncDetails() {
  LuPersAssetBasis::DoSyncDetails();
  // In search mode the extra-field table holds the search values. Reading tax values, the kind
  // (whose names the extra fields take) is not read for every policy row: they are filled when
  // asked for.
  if (SearchMode) return;
  if (TaxValuesOnly()) {
    // The deferred load is paid by GetExtraFields or SaveExtraFields.
    extraFieldsOwed_ = true;
    return;
  }
  LoadExtraFields();
}

void LuPersVersicherung::DoBeginSearch() {
  LuPersAssetBasis::DoBeginSearch();
  CDbTable& fields = ExtraFieldsTable();
  fields.Rights = kExtraFieldFillRights;
  TScopeExit rights([&] { fields.Rights = kExtraFieldRights; });
  // Every kind is read, so the search offers the names of all kinds; a name shared by several
  // kinds gets one row per kind.
  auto kinds = std::make_unique<LuVersArt>();
  kinds->Open();
  fields.ClearData();
  LuForEachRow(*kinds, [&] {
    for (const std::string& name :
         LuVersArtZusatzNames(kinds->FieldByName("LuVersArtZusatz").AsString())) {
      // Values stay empty, so DoBeforeOpen ignores rows the user does not fill.
      fields.Append();
      fields.FieldByName("LuPersVersZusatzBez").SetValue(Variant(name));
      fields.Post();
    }
  });
  if (!fields.IsEmpty()) {
    // Sorted by name and set to the first row only when there is something to sort.
    fields.SortBy(Variant("LuPersVersZusatzBez"), false);
    fields.First();
  }
}

void LuPersVersicherung::DoExecuteSearch() {
  LuPersAssetBasis::DoExecuteSearch();
  // DoBeforeOpen consumes this mark at the next open.
  searchPending_ = true;
}

void LuPersVersicherung::DoAfterRollback() {
  LuPersAssetBasis::DoAfterRollback();
  // The rows are back as they were: the details, the extra fields and the values that the change
  // hooks compare with follow the restored row.
  if (Active()) DoSyncDetails();
}

// --- extra fields

void LuPersVersicherung::LoadExtraFields() {
  // Cleared first, so even an early return counts as loaded.
  extraFieldsOwed_ = false;
  CDbTable& fields = ExtraFieldsTable();
  fields.Rights = kExtraFieldFillRights;
  TScopeExit rights([&] { fields.Rights = kExtraFieldRights; });
  fields.ClearData();
  // Without a kind, or a kind without names, the table stays empty.
  if (!KindExists()) return;
  const std::vector<std::string> names =
      LuVersArtZusatzNames(GetArt().FieldByName("LuVersArtZusatz").AsString());
  if (names.empty()) return;
  for (const std::string& name : names) {
    fields.Append();
    fields.FieldByName("LuPersVersZusatzBez").SetValue(Variant(name));
    fields.Post();
  }
  const std::string text = Trimmed(FieldByName("LuPersVersZusatz").AsString());
  if (!text.empty()) {
    CXmlMgr xml;
    xml.Open(text);
    // Each name is looked up as a FIELD element with a matching ID; names missing from the XML
    // keep an empty value, and stored fields with no matching name are left out.
    LuForEachRow(fields, [&] {
      const CXmlNodeConditions conditions{
          {"ID", fields.FieldByName("LuPersVersZusatzBez").AsString()}};
      const pugi::xml_node node = xml.FindNode(pugi::xml_node(), "FIELD", conditions);
      if (!node) return;
      const pugi::xml_node child = node.first_child();
      std::string value;
      // A lone CDATA child is taken as its raw text; any other content is read through
      // GetNodeText.
      if (child && !child.next_sibling() && child.type() == pugi::node_cdata) {
        value = child.value();
      } else {
        value = xml.GetNodeText(node, "FIELD", conditions);
      }
      fields.Edit();
      fields.FieldByName("LuPersVersZusatzWert").SetValue(Variant(value));
      fields.Post();
    });
  }
  // Leaves the cursor on the first row.
  fields.First();
}

void LuPersVersicherung::SaveExtraFields(std::string& xmlText) {
  xmlText.clear();
  if (extraFieldsOwed_) LoadExtraFields();
  // Writes nothing when the table is missing or empty or has no current row.
  if (!extraFields_ || extraFields_->IsEmpty() || !LuHasCurrentRow(*extraFields_)) return;
  CDbTable& fields = *extraFields_;
  if (LuIsEditing(fields)) fields.Post();
  CXmlMgr xml;
  xml.NewDocument();
  xml.SetEncoding("UTF-8");
  const Variant path = Variant::Array({Variant("DATA"), Variant("FIELDS")});
  // Each row becomes a FIELD element under DATA/FIELDS, with the name as its ID and the value as
  // its text.
  LuForEachRow(fields, [&] {
    pugi::xml_node node =
        xml.AddNode(pugi::xml_node(), path, "FIELD",
                    {{"ID", fields.FieldByName("LuPersVersZusatzBez").AsString()}});
    node.text().set(fields.FieldByName("LuPersVersZusatzWert").AsString().c_str());
  });
  xmlText = xml.GetXml();
}

// --- risks

void LuPersVersicherung::SyncRisks(bool deleteAll) {
  // Deletes the risks whose link the kind no longer has, or all of them with deleteAll, then adds
  // one risk for each of the kind's risks not yet linked. Example: kind {A,B} and policy {A,C}
  // leave {A,B}.
  LuPersVersicherungRisiko& risks = GetRisiken();
  SyncDetail(risks);
  // Inside the policy's transaction the risks wait for its commit, and a rollback brings the
  // old ones back.
  if (InTransaction) JoinTransaction(risks);
  // The table's own rights come back through the guard, whatever happens below.
  const uint8_t rights = risks.Rights;
  TScopeExit restoreRights([&] { risks.Rights = rights; });

  LuVersArt& art = GetArt();
  SyncDetail(art);
  LuVersArtZuVersRisiko& kindRisks = art.GetRisiken();
  art.SyncDetail(kindRisks);
  // The kind offers risks only when it has a row and its risk table is open and not empty.
  const bool kindHasRisks = LuHasCurrentRow(art) && kindRisks.Active() && !kindRisks.IsEmpty();

  risks.Rights = rights | drDelete;
  if (risks.Active() && !risks.IsEmpty()) {
    risks.First();
    // The loop advances only on a kept row, because Delete moves the cursor to the next row.
    while (!risks.Eof()) {
      const Variant linkId = risks.FieldByName("LuPersVersRisikoArtZuRisikoId").Value();
      const bool keep = !deleteAll && kindHasRisks && !linkId.IsNull() &&
                        kindRisks.Locate("LuVersArtZuVersRisikoId", linkId);
      if (keep) {
        risks.Next();
      } else {
        risks.Delete();
      }
    }
  }
  // Replaces the delete right added above with the insert right.
  risks.Rights = rights | drInsert;
  if (kindHasRisks) {
    const Variant policyId = FieldByName("LuPersVersId").Value();
    LuForEachRow(kindRisks, [&] {
      const Variant linkId = Variant(kindRisks.GetId());
      // A kind risk already linked is skipped, so repeated runs add no duplicates.
      if (!risks.IsEmpty() && risks.Locate("LuPersVersRisikoArtZuRisikoId", linkId)) return;
      risks.Append();
      risks.FieldByName("LuPersVersRisikoPersVersId").SetValue(policyId);
      risks.FieldByName("LuPersVersRisikoArtZuRisikoId").SetValue(linkId);
      risks.Post();
    });
  }
}
