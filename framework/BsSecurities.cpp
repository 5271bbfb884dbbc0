#include "framework/BsSecurities.h"

#include <algorithm>
#include <memory>

#include "framework/CAppManaging.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/Exceptions.h"
#include "platform/sql/SQLConnection.h"

namespace {

const bool registered = [] {
  RegisterDbTableClass("BsUser", [] { return std::make_unique<BsUser>(); });
  RegisterDbTableClass("BsAuthRole", [] { return std::make_unique<BsAuthRole>(); });
  RegisterDbTableClass("BsAuthKey", [] { return std::make_unique<BsAuthKey>(); });
  return true;
}();

// The server's refusal of a row whose key exists already (MariaDB, SQL Server).
bool IsDuplicateKey(const std::string& message) {
  return message.find("Duplicate entry") != std::string::npos ||
         message.find("duplicate key") != std::string::npos;
}

// The server chose the statement as the victim of a deadlock (MariaDB, SQL Server): two INSERTs
// racing for the same key can end so as well.
bool IsDeadlock(const std::string& message) {
  return message.find("Deadlock found") != std::string::npos ||
         message.find("deadlock victim") != std::string::npos;
}

// The column `name` of the bound table as an attribute for conditions, unless there is one.
void EnsureColumn(CStmt& stmt, const std::string& alias, const std::string& name) {
  if (stmt.FindAttribute(name) != nullptr) return;
  stmt.AddAttribute(name, true).AddItem(itColumn, alias, Variant(name));
}

}  // namespace

// --- BsUser --------------------------------------------------------------------------------------

BsUser::BsUser() {
  static_cast<void>(registered);
  SetTableName("BsUser");
  AddCalcColumn("BsUserConcatedName", ftString, 105, 0);
}

void BsUser::SelectByLogin(const std::string& login, bool onlyActive) {
  ClearRestrictions();
  EnsureColumn(*Stmt, TableAlias, "BsUserLogin");
  Stmt->AddLiteralCondition("BsUserLogin", "=", Variant(login));
  if (onlyActive) {
    EnsureColumn(*Stmt, TableAlias, "BsUserActive");
    Stmt->AddLiteralCondition("BsUserActive", "=", Variant(1));
  }
  Reopen();
}

void BsUser::GetPasswordByLogin(const std::string& login, std::string& password) {
  password.clear();
  SelectByLogin(login, true);
  if (!IsEmpty()) password = FieldByName("BsUserPassword").AsString();
}

bool BsUser::HasRow() const { return Active() && !IsEmpty(); }

std::string BsUser::Text(const char* fieldName) const {
  return HasRow() ? FieldByName(fieldName).AsString() : std::string();
}

int BsUser::Number(const char* fieldName) const {
  return HasRow() ? FieldByName(fieldName).AsInteger() : 0;
}

int BsUser::GetId() const { return Number("BsUserId"); }
std::string BsUser::GetLogin() const { return Text("BsUserLogin"); }
std::string BsUser::GetName() const { return Text("BsUserName"); }
std::string BsUser::GetFirstname() const { return Text("BsUserFirstname"); }
std::string BsUser::GetPassword() const { return Text("BsUserPassword"); }
int BsUser::GetEmployee() const { return Number("BsUserEmployee"); }
void BsUser::SetId(int id) { FieldByName("BsUserId").SetValue(Variant(id)); }
void BsUser::SetPassword(const std::string& password) {
  FieldByName("BsUserPassword").SetValue(Variant(password));
}
void BsUser::SetActive(int active) { FieldByName("BsUserActive").SetValue(Variant(active)); }
void BsUser::SetEmployee(int employee) {
  FieldByName("BsUserEmployee").SetValue(Variant(employee));
}

void BsUser::Post() {
  for (int attempt = 1;; ++attempt) {
    const bool inserting = State() == TDataSetState::dsInsert;
    // Inside a server transaction a deadlock has rolled back more than this INSERT.
    const bool ownStatement = !GetAppManager()->Connection->InTransaction();
    try {
      CDbTable::Post();
      return;
    } catch (const EPlain& e) {
      const bool duplicate = IsDuplicateKey(e.Message());
      if (!inserting || attempt >= kIdAttempts || State() != TDataSetState::dsInsert ||
          !(duplicate || (ownStatement && IsDeadlock(e.Message())))) {
        throw;
      }
      // Another process took the id (or the login): the next post reads both again. After a
      // deadlock nothing says the id is taken.
      if (duplicate) nextIdAtLeast_ = FieldByName("BsUserId").AsInteger() + 1;
    }
  }
}

void BsUser::DoAfterInsert() {
  CDbTable::DoAfterInsert();
  hasScrambledPending_ = false;
  nextIdAtLeast_ = 0;
  // Provisional: DoBeforePost gives the row the highest id plus 1.
  FieldByName("BsUserId").SetValue(Variant(1));
  FieldByName("BsUserActive").SetValue(Variant(1));
  FieldByName("BsUserEmployee").SetValue(Variant(1));
}

void BsUser::DoAfterEdit() {
  CDbTable::DoAfterEdit();
  passwordChanged_ = false;
  hasScrambledPending_ = false;
}

void BsUser::DoAfterPost() {
  CDbTable::DoAfterPost();
  hasScrambledPending_ = false;
}

void BsUser::DoAfterCancel() {
  CDbTable::DoAfterCancel();
  passwordChanged_ = false;
  hasScrambledPending_ = false;
}

void BsUser::DoFieldChange(TField& field) {
  CDbTable::DoFieldChange(field);
  if (State() == TDataSetState::dsEdit && field.FieldName() == "BsUserPassword") {
    passwordChanged_ = true;
  }
}

void BsUser::DoBeforePost() {
  CDbTable::DoBeforePost();
  const bool inserting = State() != TDataSetState::dsEdit;
  TField& password = FieldByName("BsUserPassword");
  const std::string typed = password.AsString();
  // After a failed post of a new row the field still holds the text scrambled then; scrambling it
  // again would store a password nobody typed.
  const bool alreadyScrambled = hasScrambledPending_ && typed == scrambledPending_;
  if (!typed.empty() && (inserting || passwordChanged_) && !alreadyScrambled) {
    const std::string scrambled = ScrambleString(typed, true);
    password.SetValue(Variant(scrambled));
    scrambledPending_ = scrambled;
    hasScrambledPending_ = inserting;
  }
  passwordChanged_ = false;
  if (!inserting) return;

  const std::string login = FieldByName("BsUserLogin").AsString();
  auto other = std::make_unique<BsUser>();
  other->SelectByLogin(login, false);
  if (!other->IsEmpty()) {
    throw EPlain("Ein Benutzer mit dem Login " + login + " existiert bereits");
  }
  // Only the highest key is read: the statement and the columns start afresh.
  other->Close();
  other->ResetStmt();
  other->ClearFields();
  other->FieldDefs().clear();
  other->Columns->Clear();
  other->ClearCalcColumns();
  CStmtAttribute& newId = other->Stmt->AddAttribute("NewId", false);
  newId.AddItem(itMax, "", Variant());
  newId.AddItem(itOpenParen, "", Variant());
  newId.AddItem(itColumn, other->TableAlias, Variant("BsUserId"));
  newId.AddItem(itCloseParen, "", Variant());
  other->Reopen();
  if (!other->IsEmpty()) {
    TField& maxId = other->FieldByName("NewId");
    const int next = (maxId.IsNull() ? 0 : maxId.AsInteger()) + 1;
    FieldByName("BsUserId").SetValue(Variant(std::max(next, nextIdAtLeast_)));
  }
}

void BsUser::DoCalcFields() {
  CDbTable::DoCalcFields();
  if (RecNo() <= 0) return;
  std::string text = FieldByName("BsUserName").AsString();
  const std::string firstname = FieldByName("BsUserFirstname").AsString();
  if (!firstname.empty()) {
    if (!text.empty()) text += ", ";
    text += firstname;
  }
  FieldByName("BsUserConcatedName").SetValue(Variant(text));
}

// --- the rights model ----------------------------------------------------------------------------

BsAuthRole::BsAuthRole() { SetTableName("BsAuthRole"); }

BsAuthKey::BsAuthKey() { SetTableName("BsAuthKey"); }
