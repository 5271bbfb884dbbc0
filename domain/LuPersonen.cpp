/*
 * Defines the table classes for a person and its detail tables, and registers each by name with a
 * factory during static initialisation. Each class names its table, gives new rows a key from
 * LuNextKey and hooks into the post, delete and transaction events. LuPerson keeps a birthday
 * follow-up in step with the row, and on delete or archive collects the person's assessments to
 * remove or mark; while a transaction is open the marks are queued and written in DoBeforeCommit.
 * LuPersBez reads relations from a union that shows each stored row from both sides, and writes
 * through a separate writer table kept on the loaded or current rows. LuPersIdent queues the
 * documents posted during a transaction and updates their expiry follow-ups after the commit, and
 * LuPersSonst keeps a fields table whose columns come from a type and whose values are stored as
 * XML in LuPersSonstDaten.
 */
#include "domain/LuPersonen.h"

#include <algorithm>
#include <memory>
#include <string>

#include "domain/LuBenutzerWiedervorlagen.h"
#include "domain/LuEStMarks.h"
#include "domain/LuParameter.h"
#include "domain/LuRowHelpers.h"
#include "domain/LuSonst.h"
#include "framework/BsNumbers.h"
#include "framework/BsSecurities.h"
#include "framework/CAppManaging.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "framework/CXmlManager.h"
#include "platform/base/AsciiText.h"
#include "platform/base/Clock.h"
#include "platform/base/Exceptions.h"
#include "platform/base/FormatSettings.h"
#include "platform/base/ScopeGuard.h"
#include "platform/sql/SQLConnection.h"

namespace {

// Runs the registration once during static initialisation of this translation unit; each
// constructor below names the variable so that it is referenced.
const bool registered = [] {
  LuPersonenRegisterClasses();
  return true;
}();

// Sets an integer column of a new row from an option, when the option is set.
void DefaultFromOption(CDbTable& table, const char* column, const char* option) {
  // The option is read for the current user, and only a set option is converted to an integer; an
  // unset one leaves the column as the insert left it.
  const Variant value = LuGetParam(option, GetAppManager()->GetCurrentUserId());
  if (LuParamIsSet(value)) table.FieldByName(column).SetValue(Variant(value.ToInt()));
}

// After a row with the standard flag set was posted, every other loaded row loses the flag, so
// that the person has one standard row.
void KeepOneStandardRow(CDbTable& table, const char* keyColumn, const char* flagColumn) {
  // Only a row posted with the flag at 1 starts the walk. Example: address A has the flag, and B
  // is posted with the flag, so the walk clears A and leaves B.
  if (table.FieldByName(flagColumn).AsInteger() != 1) return;
  // The posted row's key lets the walk skip that row, which keeps its flag.
  const Variant key = table.FieldByName(keyColumn).Value();
  // The position is remembered so the user returns to the posted row; it is restored only if it
  // still lies within 1..RecordCount.
  const int recNo = table.RecNo();
  const bool syncDetails = table.SyncDetailsOn;
  // Cleared while walking: the rows passed over need no detail reads. It also makes the posts
  // below return from this rule at once, since their rows no longer carry the flag.
  table.SyncDetailsOn = 0;
  table.DisableControls();
  // Going back to the row scrolls, and enabling runs the deferred data event: on the normal path
  // their failures reach the caller.
  TScopeExit restore([&] {
    if (recNo >= 1 && recNo <= table.RecordCount()) table.SetRecNo(recNo);
    table.SyncDetailsOn = syncDetails;
    table.EnableControls();
  });
  table.First();
  while (!table.Eof()) {
    if (!(table.FieldByName(keyColumn).Value() == key) &&
        table.FieldByName(flagColumn).AsInteger() == 1) {
      table.Edit();
      table.FieldByName(flagColumn).SetValue(Variant(0));
      table.Post();
    }
    table.Next();
  }
  restore.Run();
}

// Kind and interval values written to LuBenutzerWVLArtId and LuBenutzerWVLIntervallId; kCompany is
// the LuPersonTypId value that DoCalcFields treats as a company.
constexpr int kFollowUpBirthday = 1;
constexpr int kFollowUpExpiry = 5;
constexpr int kIntervalOnce = 1;
constexpr int kIntervalYearly = 5;
constexpr int kCompany = 2;

}  // namespace

// Each of the eight classes is registered under its table name, with a factory that makes a fresh
// instance.
void LuPersonenRegisterClasses() {
  RegisterDbTableClass("LuPerson", [] { return std::make_unique<LuPerson>(); });
  RegisterDbTableClass("LuPersAdr", [] { return std::make_unique<LuPersAdr>(); });
  RegisterDbTableClass("LuPersKomm", [] { return std::make_unique<LuPersKomm>(); });
  RegisterDbTableClass("LuPersIdent", [] { return std::make_unique<LuPersIdent>(); });
  RegisterDbTableClass("LuPersKto", [] { return std::make_unique<LuPersKto>(); });
  RegisterDbTableClass("LuPersOrdMrkml", [] { return std::make_unique<LuPersOrdMrkml>(); });
  RegisterDbTableClass("LuPersBez", [] { return std::make_unique<LuPersBez>(); });
  RegisterDbTableClass("LuPersSonst", [] { return std::make_unique<LuPersSonst>(); });
}

// --- LuPerson ------------------------------------------------------------------------------------

LuPerson::LuPerson() {
  static_cast<void>(registered);
  SetTableName("LuPerson");
  // These columns are not stored; DoCalcFields fills them for each row, and the third argument is
  // their string length.
  AddCalcColumn("LuPersonConcatedName", ftString, 105, 0);
  AddCalcColumn("LuPersonConcatedNameReverse", ftString, 105, 0);
  AddCalcColumn("LuPersonAnredeTitel", ftString, 60, 0);
  AddCalcColumn("LuPersonNameFirma", ftString, 60, 0);
  AddCalcColumn("LuPersonIstPerson", ftInteger, 0, 0);

  // An employee sees his own persons and the unassigned ones; the conditions are fixed, so no
  // later restriction of the object lifts them.
  CAppManager* app = GetAppManager();
  // The restriction applies only when the option is on, a user is logged in and that user has a
  // non-zero employee.
  if (LuGetParamBool("PrmRestrictToUser") && app->User && app->User->GetEmployee() != 0) {
    CStmt& stmt = *Stmt;
    const std::string alias = stmt.GetAttributeTableAlias("LuPersonMitarbId");
    // The attribute is added only if it is absent, so that the conditions below can refer to it.
    if (stmt.FindAttribute("LuPersonMitarbId") == nullptr) {
      stmt.AddAttribute("LuPersonMitarbId", true)
          .AddItem(itColumn, alias, Variant("LuPersonMitarbId"));
    }
    // Builds (LuPersonMitarbId = current user OR LuPersonMitarbId IS NULL), with parentheses so
    // the OR stays one term beside any other conditions.
    stmt.AddCondition("", "", "", ckOpenParen, true);
    stmt.AddLiteralCondition("LuPersonMitarbId", "=", Variant(app->GetCurrentUserId()), true);
    stmt.AddCondition("", "", "", ckOr, true);
    stmt.AddCondition("LuPersonMitarbId", "", "", ckIsNull, true);
    stmt.AddCondition("", "", "", ckCloseParen, true);
  }
  // Read once here; DoAfterPost uses it to decide whether the birthday follow-up is maintained.
  birthdayFlag_ = LuGetParamBool("PrmGebTagIstWVL");
}

LuPerson::~LuPerson() {
  // The lookups and the follow-up are related to this object: they go while it is whole.
  assessments_.reset();
  birthday_.reset();
  anrede_.reset();
  titel_.reset();
}

TDateTime LuPerson::GetGebTag() {
  // Returns 0 when no row is current (unless one is being inserted) or when the date is null;
  // callers treat a value <= 0 as no birthday.
  if (!LuHasCurrentRow(*this) && State() != TDataSetState::dsInsert) return 0;
  const TField& field = FieldByName("LuPersonGebTag");
  return field.IsNull() ? 0 : field.AsDateTime();
}

// Finds the most recent birthday on or before today, stepping back over years whose month lacks
// the day. Example: born 29 Feb and today 10 Feb 2024: 29 Feb 2024 is after today, 2023 to 2021
// have no 29 Feb, so the result is 29 Feb 2020.
TDateTime LuPerson::GetLastBirthday() {
  if (!LuHasCurrentRow(*this)) return 0;
  const TDateTime birth = GetGebTag();
  if (birth <= 0) return 0;
  int birthYear = 0;
  int month = 0;
  int day = 0;
  DecodeDate(birth, birthYear, month, day);
  const TDateTime today = Date();
  int year = YearOf(today);
  auto fits = [&](int y) { return DaysInAMonth(y, month) >= day; };
  while (!fits(year)) --year;
  TDateTime result = EncodeDate(year, month, day);
  while (result > today) {
    --year;
    while (!fits(year)) --year;
    result = EncodeDate(year, month, day);
  }
  return result;
}

// The lookup is created on first use and related to this table, so it follows the current row's
// LuPersonTitelId.
CDbTable& LuPerson::GetTitel() {
  if (!titel_) {
    titel_ = CDbTable::CreateForTable("LuTitel", true, true);
    AddRelation(*titel_, Variant("LuTitelId"), Variant("LuPersonTitelId"), "LuTitel");
  }
  return *titel_;
}

CDbTable& LuPerson::GetAnrede() {
  if (!anrede_) {
    anrede_ = CDbTable::CreateForTable("LuAnrede", true, true);
    AddRelation(*anrede_, Variant("LuAnredeId"), Variant("LuPersonAnredeId"), "LuAnrede");
  }
  return *anrede_;
}

// The follow-up is limited to the birthday kind and related on two columns, so it shows the row
// for this person and the person's adviser.
LuBenutzerWVL& LuPerson::GetBirthdayFollowUp() {
  if (!birthday_) {
    birthday_ = std::make_unique<LuBenutzerWVL>();
    birthday_->AddAllFieldsToStmt(false);
    CStmt& stmt = *birthday_->Stmt;
    stmt.AddLiteralCondition("LuBenutzerWVLArtId", "=", Variant(kFollowUpBirthday), true);
    AddRelation(*birthday_,
                Variant::Array({Variant("LuBenutzerWVLPersId"), Variant("LuBenutzerWVLUserId")}),
                Variant::Array({Variant("LuPersonId"), Variant("LuPersonMitarbId")}),
                "LuBenutzerWVL");
    // Related to an open person it was opened just now.
    if (!birthday_->Active()) birthday_->Reopen();
  }
  return *birthday_;
}

// A detail keyed by LuPersBezPersId1 = LuPersonId, restricted to relations whose second type is
// the marriage option; it is reopened so the new condition takes effect.
LuPersBez& LuPerson::GetEheBez() {
  if (eheBez_ == nullptr) {
    eheBez_ = &LuTypedDetail<LuPersBez>(*this, "LuPersBez", "LuPersBezPersId1", "LuPersonId",
                                        "LuPersBez");
    eheBez_->AddAllFieldsToStmt(false);
    CStmt& stmt = *eheBez_->Stmt;
    stmt.AddLiteralCondition("LuPersBezTyp2", "=", Variant(LuGetParamInt("PrmBezTypEhe")), true);
    eheBez_->Reopen();
  }
  return *eheBez_;
}

CDbTable& LuPerson::GetAssessments() {
  // Created without restriction; DoBeforeDelete sets its statement before each use.
  if (!assessments_) assessments_ = CDbTable::CreateForTable("LuEStVeranlagung", true, true);
  return *assessments_;
}

void LuPerson::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  // A new person gets the next key of its table, and LuPersonAnsprache defaults to 1.
  FieldByName("LuPersonId").SetValue(Variant(LuNextKey(TableName)));
  FieldByName("LuPersonAnsprache").SetValue(Variant(1));
}

void LuPerson::DoCalcFields() {
  CDbTable::DoCalcFields();
  // Without a positioned row, the calculated columns are left as the base class set them.
  if (RecNo() <= 0) return;
  TField* titelId = FindField("LuPersonTitelId");
  TField* name = FindField("LuPersonName");
  TField* vorname = FindField("LuPersonVorname");
  TField* anredeId = FindField("LuPersonAnredeId");
  TField* typId = FindField("LuPersonTypId");

  std::string titel;
  // Example: title Dr., name Muster, first name Eva gives "Dr. Muster, Eva" and "Dr. Eva Muster";
  // without a first name both give "Dr. Muster".
  if (titelId != nullptr && name != nullptr && vorname != nullptr) {
    CDbTable& lookup = GetTitel();
    // Moves the title lookup to this row's title id before it is read.
    SyncDetail(lookup);
    if (LuHasCurrentRow(lookup)) titel = lookup.FieldByName("LuTitelBez").AsString();
    const std::string n = name->AsString();
    const std::string v = vorname->AsString();
    const std::string prefix = titel.empty() ? std::string() : titel + " ";
    FieldByName("LuPersonConcatedName").SetValue(Variant(prefix + n + (v.empty() ? "" : ", " + v)));
    FieldByName("LuPersonConcatedNameReverse")
        .SetValue(Variant(prefix + (v.empty() ? "" : v + " ") + n));
  } else {
    FieldByName("LuPersonConcatedName").SetValue(Variant(std::string()));
    FieldByName("LuPersonConcatedNameReverse").SetValue(Variant(std::string()));
  }

  std::string anredeTitel;
  if (titelId != nullptr && anredeId != nullptr) {
    // The salutation follows the row through the detail synchronisation, not from here.
    CDbTable& anrede = GetAnrede();
    if (LuHasCurrentRow(anrede)) anredeTitel = anrede.FieldByName("LuAnredeBez").AsString();
    // The title lookup is read where it stands, without another sync.
    CDbTable& lookup = GetTitel();
    const std::string t =
        LuHasCurrentRow(lookup) ? lookup.FieldByName("LuTitelBez").AsString() : std::string();
    // Example: salutation Herr and title Dr. give "Herr Dr."; a title alone gives "Dr.".
    if (!t.empty()) anredeTitel = (anredeTitel.empty() ? "" : anredeTitel + " ") + t;
  }
  FieldByName("LuPersonAnredeTitel").SetValue(Variant(anredeTitel));

  // A null or missing type counts as a person: LuPersonIstPerson is 1, and LuPersonNameFirma stays
  // empty.
  const bool company = typId != nullptr && !typId->IsNull() && typId->AsInteger() == kCompany;
  FieldByName("LuPersonNameFirma")
      .SetValue(Variant(company && name != nullptr ? name->AsString() : std::string()));
  FieldByName("LuPersonIstPerson").SetValue(Variant(company ? 0 : 1));
}

void LuPerson::DoAfterEdit() {
  CDbTable::DoAfterEdit();
  // The follow-up as it stands when the edit begins is the one the post updates: a new adviser
  // takes over the old adviser's follow-up.
  SyncDetail(GetBirthdayFollowUp());
}

void LuPerson::DoBeforePost() {
  CDbTable::DoBeforePost();
  // Detail sync stays off through the post itself; DoAfterPost switches it back on.
  SyncDetailsOn = 0;
}

void LuPerson::DoAfterPost() {
  CDbTable::DoAfterPost();
  {
    // The guard turns detail sync back on even when the follow-up update throws.
    TScopeExit syncDetails([this] { SyncDetailsOn = 1; });
    if (birthdayFlag_) UpdateBirthdayFollowUp();
  }
  // Outside a transaction the details are refreshed at once.
  if (!InTransaction) RefreshDetails();
}

// Inside a transaction the follow-up joins it, so its rows are committed with the person;
// otherwise it only needs to be open.
void LuPerson::UpdateBirthdayFollowUp() {
  LuBenutzerWVL& followUp = GetBirthdayFollowUp();
  if (InTransaction) {
    JoinTransaction(followUp);
  } else if (!followUp.Active()) {
    followUp.Reopen();
  }
  const int adviser = FieldByName("LuPersonMitarbId").AsInteger();
  const TDateTime birth = GetGebTag();
  // Without an adviser or a birthday, no follow-up may remain, so an existing row is deleted.
  if (adviser <= 0 || birth <= 0) {
    if (!followUp.IsEmpty()) followUp.Delete();
    return;
  }
  // The follow-up is dated from the last birthday and repeats yearly.
  const TDateTime last = GetLastBirthday();
  LuPostFollowUp(followUp,
                 {{"LuBenutzerWVLDatumVon", Variant::FromDateTime(last)},
                  {"LuBenutzerWVLPersId", FieldByName("LuPersonId").Value()},
                  {"LuBenutzerWVLArtId", Variant(kFollowUpBirthday)},
                  {"LuBenutzerWVLIntervallId", Variant(kIntervalYearly)},
                  {"LuBenutzerWVLUserId", Variant(adviser)}},
                 "Geburtstag", [this, birth] {
                   return "Geburtstag (" + DateToStr(birth) + ") von " +
                          FieldByName("LuPersonConcatedName").AsString();
                 });

  // A birthday already past this year counts as dealt with.
  if (!(Date() > last)) return;
  CDbTable& done = followUp.GetErl();
  followUp.SyncDetail(done);
  const std::string lastText = DateToStr(last);
  // Dates are compared as text, which ignores time parts; a done entry for the same birthday stops
  // a second one being added on every post. Example: today 10 March, birthday 5 Feb, so the entry
  // is dated 5 Feb this year.
  for (done.First(); !done.Eof(); done.Next()) {
    if (DateToStr(done.FieldByName("LuBenutzerWVLErlDatum").AsDateTime()) == lastText) return;
  }
  // The done row joins the follow-up's transaction, so it is committed with it.
  if (followUp.InTransaction) followUp.JoinTransaction(done);
  done.Append();
  // The done row points at the follow-up row through that row's key.
  done.FieldByName("LuBenutzerWVLErlWVLId")
      .SetValue(followUp.FieldByName("LuBenutzerWVLId").Value());
  done.FieldByName("LuBenutzerWVLErlDatum").SetValue(Variant::FromDateTime(last));
  done.Post();
}

void LuPerson::DoBeforeDelete() {
  CDbTable::DoBeforeDelete();
  // The person's assessments are read while the person still exists; DoAfterDelete works from this
  // open set and does nothing if it is not open.
  CDbTable& assessments = GetAssessments();
  assessments.ResetStmt();
  assessments.AddAllFieldsToStmt(false);
  LuRestrictToPersonsAssessments(*assessments.Stmt, FieldByName("LuPersonId").AsInteger());
  assessments.Reopen();
}

void LuPerson::DoAfterDelete() {
  CDbTable::DoAfterDelete();
  CDbTable& assessments = GetAssessments();
  if (!assessments.Active()) return;
  // The database removed the person's link rows with the person: an assessment without a link
  // row left was the person's alone and goes; the others are to be recalculated.
  std::unique_ptr<CDbTable> links = CDbTable::CreateForTable("LuPersEStVeranlagung", true, true);
  // Related per assessment, so that SyncDetail shows the link rows each assessment still has.
  assessments.AddRelation(*links, Variant("LuPersEStVeranlVeranlId"), Variant("LuEStVeranlagungId"),
                          "LuPersEStVeranlagung");
  std::vector<int> own;
  std::vector<int> marks;
  for (assessments.First(); !assessments.Eof(); assessments.Next()) {
    assessments.SyncDetail(*links);
    // Example: assessment 7 has no link left and goes into own; assessment 9 still links a spouse
    // and goes into marks.
    const int id = assessments.FieldByName("LuEStVeranlagungId").AsInteger();
    (links->IsEmpty() ? own : marks).push_back(id);
  }
  // By their keys, in the delete's own transaction: a recalculation that wrote one of them since
  // it was read must not make the delete miss it and leave an assessment of no one behind. One
  // that has gained a person since keeps its row.
  if (!own.empty()) {
    std::string keys;
    // Builds the IN list, for example "7, 12".
    for (int id : own) keys += (keys.empty() ? "" : ", ") + std::to_string(id);
    CDbTable::CreateForTable("LuEStVeranlagung", false, false)
        ->ExecSQL("DELETE FROM LuEStVeranlagung WHERE LuEStVeranlagungId IN (" + keys +
                      ") AND NOT EXISTS (SELECT 1 FROM LuPersEStVeranlagung WHERE"
                      " LuPersEStVeranlVeranlId = LuEStVeranlagungId)",
                  true, TSqlReach::Rows());
    // Closed, since it may still hold rows that the statement just deleted.
    assessments.Close();
  }
  MarkAssessments(marks);
}

void LuPerson::DoBeforeArchive() {
  // Archiving deletes nothing: every assessment of the person is only marked.
  CDbTable::DoBeforeArchive();
  std::unique_ptr<CDbTable> assessments = CDbTable::CreateForTable("LuEStVeranlagung", true, true);
  assessments->AddAllFieldsToStmt(false);
  LuRestrictToPersonsAssessments(*assessments->Stmt, FieldByName("LuPersonId").AsInteger());
  assessments->Reopen();
  std::vector<int> marks;
  for (assessments->First(); !assessments->Eof(); assessments->Next()) {
    marks.push_back(assessments->FieldByName("LuEStVeranlagungId").AsInteger());
  }
  MarkAssessments(marks);
}

void LuPerson::MarkAssessments(const std::vector<int>& assessmentIds) {
  // In a transaction the ids are queued until DoBeforeCommit writes them; otherwise they are
  // marked at once.
  if (InTransaction) {
    pendingMarks_.insert(pendingMarks_.end(), assessmentIds.begin(), assessmentIds.end());
  } else {
    LuEStMarkAssessments(assessmentIds);
  }
}

void LuPerson::DoStartTransaction() {
  CDbTable::DoStartTransaction();
  // A new transaction starts with an empty queue, so ids left from a rolled-back transaction are
  // not written.
  pendingMarks_.clear();
}

void LuPerson::DoBeforeCommit() {
  CDbTable::DoBeforeCommit();
  // Inside the commit's server transaction: the marks are stored with the person's rows.
  LuEStMarkAssessments(pendingMarks_);
}

// --- LuPersAdr, LuPersKomm, LuPersOrdMrkml -------------------------------------------------------

LuPersAdr::LuPersAdr() {
  static_cast<void>(registered);
  SetTableName("LuPersAdr");
}

void LuPersAdr::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  FieldByName("LuPersAdrId").SetValue(Variant(LuNextKey(TableName)));
  // A new address is never the standard one, and its type comes from the option when that is set.
  FieldByName("LuPersAdrStd").SetValue(Variant(0));
  DefaultFromOption(*this, "LuPersAdrTypId", "PrmStdAdrTyp");
}

void LuPersAdr::DoAfterPost() {
  CDbTable::DoAfterPost();
  // A posted standard address takes the flag away from the person's other loaded addresses.
  KeepOneStandardRow(*this, "LuPersAdrId", "LuPersAdrStd");
}

LuPersKomm::LuPersKomm() {
  static_cast<void>(registered);
  SetTableName("LuPersKomm");
}

void LuPersKomm::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  FieldByName("LuPersKommId").SetValue(Variant(LuNextKey(TableName)));
  FieldByName("LuPersKommStd").SetValue(Variant(0));
  DefaultFromOption(*this, "LuPersKommTypId", "PrmStdKommTyp");
}

void LuPersKomm::DoAfterPost() {
  CDbTable::DoAfterPost();
  KeepOneStandardRow(*this, "LuPersKommId", "LuPersKommStd");
}

LuPersOrdMrkml::LuPersOrdMrkml() {
  static_cast<void>(registered);
  SetTableName("LuPersOrdMrkml");
}

void LuPersOrdMrkml::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  FieldByName("LuPersOrdMrkmlId").SetValue(Variant(LuNextKey(TableName)));
}

// --- LuPersIdent ---------------------------------------------------------------------------------

LuPersIdent::LuPersIdent() {
  static_cast<void>(registered);
  // Both options are read once; leadDays_ is how many days before expiry the follow-up is due.
  expiryFlag_ = LuGetParamBool("PrmWVLAusweisEnde");
  leadDays_ = LuGetParamInt("PrmWVAusweisDays");
  SetTableName("LuPersIdent");
}

LuPerson& LuPersIdent::GetPerson() {
  return LuMasterOrDetail<LuPerson>(*this, person_, "LuPerson", "LuPersonId", "LuPersIdentPersId",
                                    "LuPerson");
}

CDbTable& LuPersIdent::GetArt() {
  if (art_ == nullptr) {
    // The document kind is added as a detail on first use, keyed by LuPersIdentArt.
    art_ = &AddDetail("", Variant("LuAusweisArtId"), Variant("LuPersIdentArt"), "LuAusweisArt");
  }
  return *art_;
}

void LuPersIdent::UpdateExpiryFollowUp() {
  // No row, no validity date or an expired document means no follow-up.
  if (!LuHasCurrentRow(*this)) return;
  const TField& validField = FieldByName("LuPersIdentGueltig");
  if (validField.IsNull()) return;
  const TDateTime valid = DateOf(validField.AsDateTime());
  if (Date() > valid) return;
  // Example: valid until 30 June with 30 lead days gives a follow-up from 31 May.
  const TDateTime from = valid - leadDays_;

  LuPerson& person = GetPerson();
  // Only when the person is this table's detail does it need moving to this row; otherwise it is
  // this table's master already.
  if (person.Relation != nullptr && person.Relation->Master == this) SyncDetail(person);
  int adviser = 0;
  if (LuHasCurrentRow(person)) adviser = person.FieldByName("LuPersonMitarbId").AsInteger();
  // A missing or non-positive adviser is passed on as 0.
  if (adviser < 1) adviser = 0;

  CDbTable& art = GetArt();
  SyncDetail(art);
  const std::string artName =
      LuHasCurrentRow(art) ? art.FieldByName("LuAusweisArtBez").AsString() : std::string();

  // The label stands alone when the date is null or not positive.
  auto dateLine = [this](const char* label, const char* column) {
    std::string line = label;
    const TField& f = FieldByName(column);
    if (!f.IsNull() && f.AsDateTime() > 0) line += " " + DateToStr(f.AsDateTime());
    return line;
  };
  // The text lines are joined with CR LF.
  const std::string crlf = "\r\n";
  std::string text = "Art:";
  if (!artName.empty()) text += " " + artName;
  text += crlf + "Nr.: " + FieldByName("LuPersIdentNr").AsString();
  text += crlf + "Behörde: " + FieldByName("LuPersIdentAmt").AsString();
  text += crlf + "Ausstellungsort: " + FieldByName("LuPersIdentOrt").AsString();
  text += crlf + dateLine("Ausstellungsdatum:", "LuPersIdentDatum");
  text += crlf + dateLine("Gültig bis:", "LuPersIdentGueltig");
  // A one-time follow-up of the expiry kind for the document's person.
  LuUpsertFollowUp(adviser,
                   {{"LuBenutzerWVLPersId", FieldByName("LuPersIdentPersId").Value()},
                    {"LuBenutzerWVLDatumVon", Variant::FromDateTime(from)},
                    {"LuBenutzerWVLIntervallId", Variant(kIntervalOnce)},
                    {"LuBenutzerWVLArtId", Variant(kFollowUpExpiry)}},
                   "Ausweis - Gültigkeitsablauf", [&text] { return text; });
}

void LuPersIdent::StartTransaction() {
  CDbTable::StartTransaction();
  // pending_ holds, as text, the keys of the documents posted with changes during the transaction.
  pending_.clear();
}

void LuPersIdent::Rollback() {
  CDbTable::Rollback();
  pending_.clear();
}

void LuPersIdent::Commit() {
  CDbTable::Commit();
  // Nothing is done when the option is off, no rows are loaded or no document was posted.
  if (!expiryFlag_ || IsEmpty() || pending_.empty()) return;
  const TBookmark bookmark = GetBookmark();
  // The documents are written; a follow-up that failed is not retried, and the list goes with
  // the next transaction. Going back scrolls: on the normal path its failure reaches the caller.
  TScopeExit back([&] {
    if (BookmarkValid(bookmark)) GotoBookmark(bookmark);
  });
  for (const std::string& key : pending_) {
    // A key no longer among the loaded rows is skipped, because Locate fails.
    if (Locate("LuPersIdentId", Variant(std::stoi(key)))) UpdateExpiryFollowUp();
  }
  back.Run();
  pending_.clear();
}

void LuPersIdent::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  FieldByName("LuPersIdentId").SetValue(Variant(LuNextKey(TableName)));
  DefaultFromOption(*this, "LuPersIdentArt", "PrmStdIdentTyp");
}

void LuPersIdent::DoBeforePost() {
  CDbTable::DoBeforePost();
  // Recorded before the post, for DoAfterPost to decide whether anything changed.
  modified_ = IsModified();
}

void LuPersIdent::DoAfterPost() {
  CDbTable::DoAfterPost();
  // Unchanged posts, or a switched-off option, leave the follow-up alone.
  if (!modified_ || !expiryFlag_) return;
  if (!InTransaction) {
    UpdateExpiryFollowUp();
    return;
  }
  const std::string key = FieldByName("LuPersIdentId").AsString();
  // Each document is queued once, however often it is posted.
  if (std::find(pending_.begin(), pending_.end(), key) == pending_.end()) pending_.push_back(key);
}

// --- LuPersKto -----------------------------------------------------------------------------------

LuPersKto::LuPersKto() {
  static_cast<void>(registered);
  SetTableName("LuPersKto");
}

LuPersKto::~LuPersKto() { bank_.reset(); }

int LuPersKto::GetPersId() const { return FieldByName("LuPersKtoPersId").AsInteger(); }

std::string LuPersKto::GetNr() const { return FieldByName("LuPersKtoNr").AsString(); }

TDateTime LuPersKto::GetEroeffnung() const {
  const TField& field = FieldByName("LuPersKtoEroeffnung");
  // A null opening date is returned as 0.
  return field.IsNull() ? 0 : field.AsDateTime();
}

int LuPersKto::GetFremd() const { return FieldByName("LuPersKtoFremd").AsInteger(); }

void LuPersKto::SetTypId(int typId) { FieldByName("LuPersKtoTypId").SetValue(Variant(typId)); }

CDbTable& LuPersKto::GetBank() {
  if (!bank_) {
    bank_ = CDbTable::CreateForTable("LuBank", true, true);
    // The bank lookup follows the account's LuPersKtoBLZ to LuBankId.
    AddRelation(*bank_, Variant("LuBankId"), Variant("LuPersKtoBLZ"), "LuBank");
  }
  return *bank_;
}

void LuPersKto::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  FieldByName("LuPersKtoId").SetValue(Variant(LuNextKey(TableName)));
  // A new account starts with LuPersKtoFremd at 0.
  FieldByName("LuPersKtoFremd").SetValue(Variant(0));
}

// --- LuPersBez -----------------------------------------------------------------------------------

namespace {

// BezHalf maps these output columns by position onto a source list of the same length, five in
// each.
const char* const kBezColumns[] = {"LuPersBezId", "LuPersBezPersId1", "LuPersBezPersId2",
                                   "LuPersBezTyp1", "LuPersBezTyp2"};
// The same columns with the sides exchanged.
const char* const kBezSwapped[] = {"LuPersBezId", "LuPersBezPersId2", "LuPersBezPersId1",
                                   "LuPersBezTyp2", "LuPersBezTyp1"};

// Builds one half of the union: each output column of kBezColumns reads the source column at the
// same index under the given alias.
std::unique_ptr<CStmt> BezHalf(const std::string& alias, const char* const* sources) {
  auto stmt = std::make_unique<CStmt>(skSelect);
  stmt->SetTable("LuPersBez", alias);
  for (int i = 0; i < 5; ++i) {
    stmt->AddAttribute(kBezColumns[i], false).AddItem(itColumn, alias, Variant(sources[i]));
  }
  return stmt;
}

}  // namespace

LuPersBez::LuPersBez() {
  static_cast<void>(registered);
  SetTableName("LuPersBez");
  // Every stored row once as it is and once from the other side; UNION drops a row that equals
  // its own swapped form.
  std::unique_ptr<CStmt> source = BezHalf("t1a", kBezColumns);
  // Example: stored row (4, A, B, X, Y) also appears as (4, B, A, Y, X), so one key can appear
  // twice in what is read.
  source->AppendUnion(BezHalf("t1b", kBezSwapped));
  Stmt->Reset();
  // This object reads from the union as derived table t1, and writer_ works on the stored rows for
  // every write.
  Stmt->SetTable(std::move(source), "t1");
  TableAlias = "t1";
  TableBound = 0;
  writer_ = CDbTable::CreateForTable("LuPersBez", true, true);
  writer_->AddAllFieldsToStmt(false);
  AddCalcColumn("Pers2Bez", ftString, 105, 0);
  AddCalcColumn("Pers2BezGebDat", ftDateTime, 0, 0);
  person2_ = std::make_unique<LuPerson>();
  // Seen from either side, LuPersBezPersId2 is the other person, whose name and birth date
  // DoCalcFields shows.
  AddRelation(*person2_, Variant("LuPersonId"), Variant("LuPersBezPersId2"), "LuPerson");
}

LuPersBez::~LuPersBez() {
  person2_.reset();
  writer_.reset();
}

int LuPersBez::GetPersId2() const { return FieldByName("LuPersBezPersId2").AsInteger(); }

// An empty object restricts the writer to key IS NULL, so the writer has no row.
void LuPersBez::RestrictWriterToCurrentRow() {
  writer_->ClearRestrictions();
  CStmt& stmt = *writer_->Stmt;
  if (IsEmpty()) {
    stmt.AddCondition("LuPersBezId", "", "", ckIsNull);
  } else {
    stmt.AddLiteralCondition("LuPersBezId", "=", FieldByName("LuPersBezId").Value());
  }
  writer_->Reopen();
}

// The writer is kept on the keys of all loaded rows through an IN list; with no keys it gets no
// row.
void LuPersBez::RestrictWriterToLoadedRows() {
  writer_->ClearRestrictions();
  CStmt& stmt = *writer_->Stmt;
  const Variant keys = GetColumnValues("LuPersBezId", true);
  if (keys.IsNull()) {
    stmt.AddCondition("LuPersBezId", "", "", ckIsNull);
  } else {
    CStmtAttribute& list = stmt.AddAttribute("Val_LuPersBezId", true);
    list.Items.clear();
    list.AddItem(itOpenParen, "", Variant());
    list.AddItem(itValue, "", keys);
    list.AddItem(itCloseParen, "", Variant());
    stmt.AddCondition("LuPersBezId", "IN", "Val_LuPersBezId");
  }
  writer_->Reopen();
}

bool LuPersBez::WriterOnCurrentRow() {
  // The writer may change the stored row only when it stands on the same key as this row.
  return !writer_->IsEmpty() &&
         writer_->FieldByName("LuPersBezId").Value() == FieldByName("LuPersBezId").Value();
}

void LuPersBez::StartTransaction() {
  CDbTable::StartTransaction();
  // The writer holds every loaded row for the transaction, so DoSyncDetails can locate instead of
  // reopening.
  RestrictWriterToLoadedRows();
  // The writer's statements and the marks of the marriages they store run in the commit's one
  // server transaction.
  JoinTransaction(*writer_);
  // With sync off, DoSyncDetails locates the writer among the loaded rows instead of reopening it.
  SyncDetailsOn = 0;
}

void LuPersBez::Commit() {
  CDbTable::Commit();
  // A writer that is no member of this object's transaction (it never is since the start joins
  // it) commits by itself.
  if (writer_->InTransaction && writer_->TransactionOwner) writer_->Commit();
  SyncDetailsOn = 1;
  // After the transaction the writer is back on the current row only.
  RestrictWriterToCurrentRow();
}

void LuPersBez::Rollback() {
  CDbTable::Rollback();
  if (writer_->InTransaction && writer_->TransactionOwner) writer_->Rollback();
  SyncDetailsOn = 1;
  RestrictWriterToCurrentRow();
}

void LuPersBez::DoStartTransaction() {
  CDbTable::DoStartTransaction();
  pendingMarks_.clear();
}

void LuPersBez::DoBeforeCommit() {
  CDbTable::DoBeforeCommit();
  // Inside the commit's server transaction, after the writer's statements.
  LuEStMarkPersonsAssessments(pendingMarks_);
}

// If either type is the marriage option, both person ids are taken. Example: persons 3 and 8
// married, edited to 3 and 9 with withOld, gives 3, 9, 3, 8, so both the old and the new spouse
// are marked.
std::vector<int> LuPersBez::MarriedPersons(bool withOld) {
  const int marriage = LuGetParamInt("PrmBezTypEhe");
  std::vector<int> persons;
  auto take = [&](const Variant& typ1, const Variant& typ2, const Variant& pers1,
                  const Variant& pers2) {
    auto is = [marriage](const Variant& typ) { return !typ.IsNull() && typ.ToInt() == marriage; };
    if (!is(typ1) && !is(typ2)) return;
    for (const Variant* person : {&pers1, &pers2}) {
      if (!person->IsNull()) persons.push_back(person->ToInt());
    }
  };
  take(FieldByName("LuPersBezTyp1").Value(), FieldByName("LuPersBezTyp2").Value(),
       FieldByName("LuPersBezPersId1").Value(), FieldByName("LuPersBezPersId2").Value());
  if (withOld) {
    take(GetOldValue("LuPersBezTyp1"), GetOldValue("LuPersBezTyp2"),
         GetOldValue("LuPersBezPersId1"), GetOldValue("LuPersBezPersId2"));
  }
  return persons;
}

void LuPersBez::WriteWithMarks(const std::vector<int>& married,
                               const std::function<void()>& write) {
  // A relation that is no marriage is written without marks.
  if (married.empty()) {
    write();
    return;
  }
  // Whom a new assessment of the spouses takes in follows from their marriages: the spouses'
  // assessments are to be recalculated. Inside a transaction with its commit, else with the
  // writer's statement in one server transaction.
  if (InTransaction) {
    write();
    pendingMarks_.insert(pendingMarks_.end(), married.begin(), married.end());
    return;
  }
  TSQLTransactionGuard transaction(*GetAppManager()->Connection);
  write();
  LuEStMarkPersonsAssessments(married);
  transaction.Commit();
}

void LuPersBez::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  FieldByName("LuPersBezId").SetValue(Variant(LuNextKey("LuPersBez")));
}

void LuPersBez::DoBeforePost() {
  CDbTable::DoBeforePost();
  // An edit changes the writer only on the matching row, and an insert appends a writer row; a
  // writer not in edit means nothing is stored.
  if (State() == TDataSetState::dsEdit) {
    if (WriterOnCurrentRow()) writer_->Edit();
  } else if (State() == TDataSetState::dsInsert) {
    writer_->Append();
  }
  if (!LuIsEditing(*writer_)) return;
  writer_->AssignFields(*this);
  try {
    // Old values count only for edits, so a marriage edited away still marks its former spouses.
    WriteWithMarks(MarriedPersons(State() == TDataSetState::dsEdit), [this] { writer_->Post(); });
  } catch (...) {
    // The relation keeps its edit, so that it shows nothing that was not stored.
    writer_->Cancel();
    throw;
  }
}

void LuPersBez::DoBeforeDelete() {
  CDbTable::DoBeforeDelete();
  // A delete marks the spouses of the marriage being removed, and only when the writer holds the
  // same row.
  if (WriterOnCurrentRow()) WriteWithMarks(MarriedPersons(false), [this] { writer_->Delete(); });
}

void LuPersBez::DoSyncDetails() {
  CDbTable::DoSyncDetails();
  // With sync on or no rows, the writer is reopened on the current row; during a transaction it is
  // located among the rows already loaded.
  if (SyncDetailsOn == 1 || IsEmpty()) {
    RestrictWriterToCurrentRow();
  } else {
    writer_->Locate("LuPersBezId", FieldByName("LuPersBezId").Value());
  }
}

void LuPersBez::DoCalcFields() {
  CDbTable::DoCalcFields();
  {
    // Sync is switched on just for this lookup and restored afterwards, so the transaction setting
    // stays in force.
    TValueRestorer syncDetails(SyncDetailsOn, 1);
    SyncDetail(*person2_);
  }
  const bool found = LuHasCurrentRow(*person2_);
  // Without a second person both columns become Null.
  FieldByName("Pers2Bez")
      .SetValue(found ? person2_->FieldByName("LuPersonConcatedName").Value() : Variant::Null());
  FieldByName("Pers2BezGebDat")
      .SetValue(found ? person2_->FieldByName("LuPersonGebTag").Value() : Variant::Null());
}

// --- LuPersSonst ---------------------------------------------------------------------------------

LuPersSonst::LuPersSonst() {
  static_cast<void>(registered);
  SetTableName("LuPersSonst");
}

LuPersSonst::~LuPersSonst() { fields_.reset(); }

CDbTable& LuPersSonst::GetFields() {
  if (!fields_) fields_ = std::make_unique<CDbTable>();
  return *fields_;
}

// Rebuilds the fields table for the current row: its columns come from the row's type, and its one
// row comes from the XML in LuPersSonstDaten.
void LuPersSonst::RebuildFields() {
  CDbTable& fields = GetFields();
  // An open table is reset first so its columns can be cleared.
  if (fields.Active()) fields.ResetAndReopen();
  fields.Columns->Clear();
  fieldsDefined_ = false;

  const bool rowAtHand = LuHasCurrentRow(*this) || State() == TDataSetState::dsInsert;
  const TField& typField = FieldByName("LuPersSonstTypId");
  // With no row, or a null or 0 type, the fields stay undefined and BuildXml returns an empty
  // string.
  if (!rowAtHand || typField.IsNull() || typField.AsInteger() == 0) return;

  {
    LuSonstTyp typ;
    typ.AddAllFieldsToStmt(true);
    typ.Stmt->AddLiteralCondition("LuSonstTypId", "=", typField.Value());
    typ.Reopen();
    // Each column named by the type becomes a string column of length 64.
    for (const std::string& name : typ.GetSpalten()) fields.AddColumn(name, ftString, 64, 0);
  }
  // A type without columns leaves the fields undefined.
  if (fields.Columns->Count() == 0) return;
  fields.CreateDataSetFromColumns();
  fieldsDefined_ = true;

  const std::string xmlText = Trimmed(FieldByName("LuPersSonstDaten").AsString());
  // Empty data leaves the defined fields without a row.
  if (xmlText.empty() || fields.FieldCount() == 0) return;
  while (!fields.IsEmpty()) fields.Delete();
  fields.Append();
  CXmlMgr xml;
  xml.Open(xmlText);
  for (int i = 0; i < fields.FieldCount(); ++i) {
    TField& column = fields.Field(i);
    const CXmlNodeConditions conditions{{"ID", column.FieldName()}};
    pugi::xml_node node = xml.FindNode(pugi::xml_node(), "FIELD", conditions);
    // A column with no FIELD element whose ID matches keeps its empty value.
    if (!node) continue;
    pugi::xml_node child = node.first_child();
    // A lone CDATA child is taken as it stands; any other content is read through GetNodeText.
    if (child && !child.next_sibling() && child.type() == pugi::node_cdata) {
      column.SetValue(Variant(std::string(child.value())));
    } else {
      column.SetValue(Variant(xml.GetNodeText(node, "FIELD", conditions)));
    }
  }
  fields.Post();
}

std::string LuPersSonst::BuildXml() {
  // Without defined fields or a current row, the empty string is stored as the data.
  if (!fieldsDefined_ || !fields_ || !LuHasCurrentRow(*fields_)) return std::string();
  CXmlMgr xml;
  xml.NewDocument();
  const Variant path = Variant::Array({Variant("DATA"), Variant("FIELDS")});
  for (int i = 0; i < fields_->FieldCount(); ++i) {
    const TField& column = fields_->Field(i);
    // Each column becomes a FIELD element with its name as ID under DATA, FIELDS. Example: column
    // Farbe with value rot gives a FIELD with ID Farbe and text rot.
    pugi::xml_node node =
        xml.AddNode(pugi::xml_node(), path, "FIELD", {{"ID", column.FieldName()}});
    node.text().set(column.AsString().c_str());
  }
  return xml.GetXml();
}

void LuPersSonst::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  FieldByName("LuPersSonstId").SetValue(Variant(LuNextKey(TableName)));
}

void LuPersSonst::DoBeforePost() {
  CDbTable::DoBeforePost();
  // Values typed into the fields table count: a pending edit there is taken in first.
  if (fields_ && LuIsEditing(*fields_)) fields_->Post();
  FieldByName("LuPersSonstDaten").SetValue(Variant(BuildXml()));
}

void LuPersSonst::DoFieldChange(TField& field) {
  CDbTable::DoFieldChange(field);
  // A type changed by the user rebuilds the fields; changes made while Internal is set do not.
  if (field.FieldName() == "LuPersSonstTypId" && !Internal) RebuildFields();
}

void LuPersSonst::DoSyncDetails() {
  CDbTable::DoSyncDetails();
  // Each row change rebuilds the fields from that row's type and data.
  RebuildFields();
}
