#include "domain/LuEStMarks.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <utility>

#include "domain/LuParameter.h"
#include "domain/LuPersonen.h"
#include "domain/LuRowHelpers.h"
#include "framework/CAppManaging.h"
#include "framework/CDbObjects.h"
#include "framework/CDbTableLogManaging.h"
#include "framework/CStatementDefinition.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/FormatSettings.h"
#include "platform/sql/SQLConnection.h"

namespace {

std::string KeyList(const std::vector<int>& keys) {
  std::string text;
  for (int key : keys) {
    if (!text.empty()) text += ", ";
    text += std::to_string(key);
  }
  return text;
}

// MariaDB reads a snapshot inside a transaction (taken at its first read, maybe long before):
// only a locking read sees what other transactions committed since. SQL Server's reads see what
// is committed. The connected driver's literal form tells the one server from the other.
bool ReadsSnapshots() { return GetSqlDateStyle() == SqlDateStyle::Iso; }

TSQLConnection& Connection() { return *GetAppManager()->Connection; }

// The statements of this unit's own, run on the application's connection through a plain table
// object, so that they are traced as the table objects' statements are.
class MarkStatements {
 public:
  MarkStatements() : runner_(CDbTable::CreateForTable("LuEStVeranlagung", false, false)) {}

  void Execute(const std::string& sql, const TSqlReach& reach) {
    runner_->ExecSQL(sql, true, reach);
  }
  // A write whose answer nothing needs: inside a server transaction it travels with the next
  // statement or with the COMMIT (TSQLConnection::ExecuteLater), outside one it runs at once.
  // Traced as the table objects trace a statement; its time is that of the hand-over.
  void ExecuteLater(const std::string& sql, const TSqlReach& reach) {
    using namespace std::chrono;
    const auto tick = [] {
      return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + 1;
    };
    const int64_t start = tick();
    if (runner_->TraceLevel >= 1) WriteTrace(sql);
    Connection().ExecuteLater(sql, reach);
    if (runner_->TraceLevel >= 1) runner_->TraceElapsed(start);
  }

  // The rows of a SELECT, each as its integer columns.
  std::vector<std::vector<int>> Select(const std::string& sql) {
    std::vector<std::vector<int>> rows;
    runner_->OpenQuery(sql, true);
    TScopeExit close([this] { runner_->CloseQuery(); });
    TSQLQuery& query = *runner_->Query;
    for (query.First(); !query.Eof(); query.Next()) {
      std::vector<int> row;
      for (int i = 0; i < query.FieldCount(); ++i) {
        const Variant& value = query.Value(i);
        row.push_back(value.IsNull() ? 0 : value.ToInt());
      }
      rows.push_back(std::move(row));
    }
    return rows;
  }

 private:
  std::unique_ptr<CDbTable> runner_;
};

constexpr const char* kAssessmentTable = "LuEStVeranlagung";
constexpr const char* kLinkTable = "LuPersEStVeranlagung";

// Marks the assessments `ids` by one UPDATE on their keys, which waits for the COMMIT when a
// transaction is open. With the change log on, each marked row is logged as an update, after the
// rows `created` (the inserts of the assessments and links created for the marks), all in one
// write, as the posts of those rows would have logged them.
void WriteMarks(MarkStatements& statements, std::vector<int> ids, bool logging,
                std::vector<CDbChangeLogRow> created = {}) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  if (!ids.empty()) {
    statements.ExecuteLater("UPDATE LuEStVeranlagung SET " + std::string(kLuEStMarkColumn) +
                                " = 1 WHERE LuEStVeranlagungId IN (" + KeyList(ids) + ")",
                            TSqlReach::Table(kAssessmentTable));
  }
  if (!logging) return;
  for (int id : ids) created.push_back(CDbChangeLogRow{kAssessmentTable, 1, Variant(id)});
  WriteChangeLogRows(created);
}

// The person's assessments of `years`: rows (assessment, year), read as they are committed and
// locked with FOR UPDATE on MariaDB when `lock`.
std::string AssessmentsOfPersonSql(int personId, const std::vector<int>& years, bool lock) {
  return "SELECT v.LuEStVeranlagungId, v.LuEStVeranlagungJahr FROM LuPersEStVeranlagung l"
         " INNER JOIN LuEStVeranlagung v ON v.LuEStVeranlagungId = l.LuPersEStVeranlVeranlId"
         " WHERE l.LuPersEStVeranlPersId = " +
         std::to_string(personId) + " AND v.LuEStVeranlagungJahr IN (" + KeyList(years) + ")" +
         (lock ? " FOR UPDATE" : "");
}

// The persons a new assessment of the person links: the person, then each spouse once.
std::vector<int> LinkedPersons(int personId, bool linkSpouses) {
  std::vector<int> linked{personId};
  if (!linkSpouses) return linked;
  LuPerson person;
  person.AddAllFieldsToStmt(false);
  person.Stmt->AddLiteralCondition("LuPersonId", "=", Variant(personId));
  person.Reopen();
  if (!LuHasCurrentRow(person)) return linked;
  // A marriage stored from both sides is read twice.
  LuPersBez& spouses = person.GetEheBez();
  for (spouses.First(); !spouses.Eof(); spouses.Next()) {
    const int spouse = spouses.GetPersId2();
    if (spouse > 0 && std::find(linked.begin(), linked.end(), spouse) == linked.end()) {
      linked.push_back(spouse);
    }
  }
  return linked;
}

// A table object that writes new rows of `table` and reads none; it logs nothing itself (the
// marks log what they create in one write).
std::unique_ptr<CDbTable> RowWriter(const char* table, const char* keyColumn) {
  std::unique_ptr<CDbTable> writer = CDbTable::CreateForTable(table, false, true);
  writer->AddAllFieldsToStmt(false);
  writer->Stmt->AddCondition(keyColumn, "", "", ckIsNull);
  writer->Reopen();
  return writer;
}

// Appends the assessment of the year (its key from its counter) and its link rows; their keys
// into `created` when it is given.
void CreateAssessment(std::unique_ptr<CDbTable>& assessmentWriter, std::unique_ptr<CDbTable>& links,
                      int year, const std::vector<int>& linked,
                      std::vector<CDbChangeLogRow>* created) {
  if (!assessmentWriter) assessmentWriter = RowWriter(kAssessmentTable, "LuEStVeranlagungId");
  CDbTable& assessments = *assessmentWriter;
  const int id = LuNextKey("LuEStVeranlagung");
  assessments.Append();
  assessments.FieldByName("LuEStVeranlagungId").SetValue(Variant(id));
  assessments.FieldByName(kLuEStMarkColumn).SetValue(Variant(1));
  assessments.FieldByName("LuEStVeranlagungJahr").SetValue(Variant(year));
  assessments.FieldByName("LuEStVeranlagungVPGekuerzt").SetValue(Variant(0));
  assessments.FieldByName("LuEStVeranlagungAutoBerech").SetValue(Variant(1));
  // The other flags of the assessment are never empty in the table.
  for (const char* flag : {"LuEStVeranlagungKapPersSatz", "LuEStVeranlagungKinderFB"}) {
    if (TField* field = assessments.FindField(flag); field != nullptr && field->IsNull()) {
      field->SetValue(Variant(0));
    }
  }
  assessments.Post();
  if (created != nullptr) created->push_back(CDbChangeLogRow{kAssessmentTable, 0, Variant(id)});

  if (!links) links = RowWriter(kLinkTable, "LuPersEStVeranlId");
  for (int person : linked) {
    const int linkId = LuNextKey("LuPersEStVeranlagung");
    links->Append();
    links->FieldByName("LuPersEStVeranlId").SetValue(Variant(linkId));
    links->FieldByName("LuPersEStVeranlVeranlId").SetValue(Variant(id));
    links->FieldByName("LuPersEStVeranlPersId").SetValue(Variant(person));
    links->Post();
    if (created != nullptr) created->push_back(CDbChangeLogRow{kLinkTable, 0, Variant(linkId)});
  }
}

// The person's assessments of the years into `ids`; the missing ones are created, and their rows
// go into `created` when it is given.
void FindOrCreate(MarkStatements& statements, int personId, const std::vector<int>& years,
                  bool linkSpouses, bool spousesByOption, std::vector<int>& ids,
                  std::vector<CDbChangeLogRow>* created) {
  const std::set<int> wanted(years.begin(), years.end());
  // One plain read (it travels with the post's statement, in the same round trip).
  std::set<int> found;
  for (const std::vector<int>& row : statements.Select(AssessmentsOfPersonSql(
           personId, std::vector<int>(wanted.begin(), wanted.end()), false))) {
    ids.push_back(row[0]);
    found.insert(row[1]);
  }
  std::vector<int> missing;
  for (int year : years) {
    if (found.count(year) == 0 && std::find(missing.begin(), missing.end(), year) == missing.end())
      missing.push_back(year);
  }
  if (missing.empty()) return;

  // Creating is serialised per person: the persons a new assessment links are locked in key
  // order (so that two programs linking the same spouses wait for each other instead of
  // deadlocking), then the person's assessments of the missing years are looked for again.
  const std::vector<int> linked =
      LinkedPersons(personId, linkSpouses || (spousesByOption && LuGetParamBool("PrmEStPartner")));
  std::vector<int> locked = linked;
  std::sort(locked.begin(), locked.end());
  const bool snapshots = ReadsSnapshots();
  statements.Select("SELECT LuPersonId FROM LuPerson" +
                    std::string(snapshots ? "" : " WITH (UPDLOCK, HOLDLOCK)") +
                    " WHERE LuPersonId IN (" + KeyList(locked) + ") ORDER BY LuPersonId" +
                    (snapshots ? " FOR UPDATE" : ""));
  for (const std::vector<int>& row :
       statements.Select(AssessmentsOfPersonSql(personId, missing, snapshots))) {
    ids.push_back(row[0]);
    missing.erase(std::remove(missing.begin(), missing.end(), row[1]), missing.end());
  }
  if (missing.empty()) return;
  // A person is never in two assessments of one year: a spouse who has an assessment of the year
  // already (of the spouse alone, created before the marriage) keeps it, and the new one is the
  // person's alone. Read under the lock on the spouses' rows, so that what another program
  // created for them is seen.
  std::set<std::pair<int, int>> taken;  // (spouse, year)
  if (linked.size() > 1) {
    const std::vector<int> spouses(linked.begin() + 1, linked.end());
    for (const std::vector<int>& row : statements.Select(
             "SELECT l.LuPersEStVeranlPersId, v.LuEStVeranlagungJahr FROM LuPersEStVeranlagung l"
             " INNER JOIN LuEStVeranlagung v ON v.LuEStVeranlagungId = l.LuPersEStVeranlVeranlId"
             " WHERE l.LuPersEStVeranlPersId IN (" +
             KeyList(spouses) + ") AND v.LuEStVeranlagungJahr IN (" + KeyList(missing) + ")" +
             (snapshots ? " FOR UPDATE" : ""))) {
      taken.emplace(row[0], row[1]);
    }
  }
  std::unique_ptr<CDbTable> assessments;
  std::unique_ptr<CDbTable> links;
  for (int year : missing) {
    std::vector<int> persons;
    for (int person : linked) {
      if (person == personId || taken.count({person, year}) == 0) persons.push_back(person);
    }
    CreateAssessment(assessments, links, year, persons, created);
  }
}

// The marks of one server transaction, written when it commits: the marks of every change the
// transaction holds, each assessment once.
class PendingMarks final : public TSQLBeforeCommit {
 public:
  void AddIds(const std::vector<int>& ids) { ids_.insert(ids_.end(), ids.begin(), ids.end()); }

  void AddPersonYears(int personId, const std::vector<int>& years, bool linkSpouses,
                      bool spousesByOption) {
    auto entry = std::find_if(persons_.begin(), persons_.end(),
                              [personId](const PersonYears& e) { return e.Person == personId; });
    if (entry == persons_.end()) {
      persons_.push_back(PersonYears{personId, {}, false, false});
      entry = persons_.end() - 1;
    }
    for (int year : years) {
      if (std::find(entry->Years.begin(), entry->Years.end(), year) == entry->Years.end())
        entry->Years.push_back(year);
    }
    entry->LinkSpouses = entry->LinkSpouses || linkSpouses;
    entry->SpousesByOption = entry->SpousesByOption || spousesByOption;
  }

  void Run(TSQLConnection& /*connection*/) override {
    std::vector<int> ids = std::move(ids_);
    const std::vector<PersonYears> persons = std::move(persons_);
    ids_.clear();
    persons_.clear();
    const bool logging = ChangeLogWanted();
    std::vector<CDbChangeLogRow> created;
    MarkStatements statements;
    // The creations lock persons: before the assessments' rows, in every writer the same order.
    for (const PersonYears& entry : persons) {
      FindOrCreate(statements, entry.Person, entry.Years, entry.LinkSpouses, entry.SpousesByOption,
                   ids, logging ? &created : nullptr);
    }
    WriteMarks(statements, std::move(ids), logging, std::move(created));
  }

 private:
  struct PersonYears {
    int Person = 0;
    std::vector<int> Years;
    bool LinkSpouses = false;
    bool SpousesByOption = false;  // as the option says, read when an assessment is created
  };
  std::vector<int> ids_;
  std::vector<PersonYears> persons_;
};

constexpr const char* kLuEStAutoColumn = "LuEStVeranlagungAutoBerech";

}  // namespace

std::string LuEStMarkedCondition() {
  return std::string(kLuEStMarkColumn) + " = 1 AND " + kLuEStAutoColumn + " = 1";
}

void LuRestrictToMarked(CStmt& stmt) {
  stmt.AddLiteralCondition(kLuEStMarkColumn, "=", Variant(1));
  stmt.AddLiteralCondition(kLuEStAutoColumn, "=", Variant(1));
}

std::string LuEStClaimSql(int assessmentId) {
  return "UPDATE LuEStVeranlagung SET " + std::string(kLuEStMarkColumn) +
         " = 0 WHERE LuEStVeranlagungId = " + std::to_string(assessmentId) + " AND " +
         LuEStMarkedCondition();
}

std::string LuEStClaimLockSql(const std::vector<int>& ids) {
  return "SELECT LuEStVeranlagungId FROM LuEStVeranlagung WHERE LuEStVeranlagungId IN (" +
         KeyList(ids) + ") AND " + LuEStMarkedCondition() +
         " ORDER BY LuEStVeranlagungId FOR UPDATE SKIP LOCKED";
}

std::string LuEStClaimAllSql(const std::vector<int>& ids) {
  return "UPDATE LuEStVeranlagung SET " + std::string(kLuEStMarkColumn) +
         " = 0 WHERE LuEStVeranlagungId IN (" + KeyList(ids) + ") AND " + LuEStMarkedCondition();
}

std::string LuEStMarkedPersonsSql() {
  return "SELECT LuPersEStVeranlVeranlId, LuPersEStVeranlPersId FROM LuPersEStVeranlagung WHERE "
         "LuPersEStVeranlVeranlId IN (SELECT LuEStVeranlagungId FROM LuEStVeranlagung WHERE " +
         LuEStMarkedCondition() + ") ORDER BY LuPersEStVeranlVeranlId, LuPersEStVeranlPersId";
}

void LuRestrictToPersonsAssessments(CStmt& stmt, int personId) {
  const std::string link = "LuPersEStVeranlagung";
  auto sub = std::make_unique<CStmt>(skSelect);
  sub->SetTable(link, link);
  for (const char* column : {"LuPersEStVeranlVeranlId", "LuPersEStVeranlPersId"}) {
    sub->AddAttribute(column, false).AddItem(itColumn, link, Variant(column));
  }
  sub->AddLiteralCondition("LuPersEStVeranlPersId", "=", Variant(personId));
  sub->AddOuterRelation(&stmt, link, stmt.Table->Alias, Variant("LuPersEStVeranlVeranlId"),
                        Variant("LuEStVeranlagungId"));
  stmt.AddAttribute("Stmt_LuPersEstVeranlagung", true).AddItem("", std::move(sub));
  stmt.AddCondition("", "EXISTS", "Stmt_LuPersEstVeranlagung");
}

void LuEStMarkAssessments(const std::vector<int>& assessmentIds) {
  if (assessmentIds.empty()) return;
  TSQLConnection& connection = Connection();
  // Alone, the mark is one statement: the server stores it whole without a transaction. Its
  // change-log rows belong with it, in a transaction then.
  if (!connection.InTransaction() && !ChangeLogWanted()) {
    MarkStatements statements;
    WriteMarks(statements, assessmentIds, false);
    return;
  }
  TSQLTransactionGuard transaction(connection);
  connection.BeforeCommit<PendingMarks>().AddIds(assessmentIds);
  transaction.Commit();
}

void LuEStMarkPersonsAssessments(std::vector<int> personIds) {
  personIds.erase(std::remove_if(personIds.begin(), personIds.end(), [](int p) { return p <= 0; }),
                  personIds.end());
  if (personIds.empty()) return;
  std::sort(personIds.begin(), personIds.end());
  personIds.erase(std::unique(personIds.begin(), personIds.end()), personIds.end());
  std::vector<int> ids;
  for (const std::vector<int>& row :
       MarkStatements().Select("SELECT DISTINCT LuPersEStVeranlVeranlId FROM LuPersEStVeranlagung"
                               " WHERE LuPersEStVeranlPersId IN (" +
                               KeyList(personIds) + ")")) {
    ids.push_back(row[0]);
  }
  LuEStMarkAssessments(ids);
}

namespace {

void MarkPersonYears(int personId, const std::vector<int>& years, bool linkSpouses,
                     bool spousesByOption) {
  if (personId <= 0 || years.empty()) return;
  TSQLConnection& connection = Connection();
  // Joins an open transaction (whose COMMIT writes the marks), else opens one of its own.
  TSQLTransactionGuard transaction(connection);
  connection.BeforeCommit<PendingMarks>().AddPersonYears(personId, years, linkSpouses,
                                                         spousesByOption);
  transaction.Commit();
}

}  // namespace

void LuEStMarkPersonYears(int personId, const std::vector<int>& years, bool linkSpouses) {
  MarkPersonYears(personId, years, linkSpouses, false);
}

void LuEStMarkPersonYears(int personId, const std::vector<int>& years) {
  MarkPersonYears(personId, years, false, true);
}
