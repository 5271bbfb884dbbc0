#include "domain/LuParameter.h"

#include <map>
#include <memory>

#include "domain/LuGlobalFunctions.h"
#include "domain/LuRowHelpers.h"
#include "framework/BsNumbers.h"
#include "framework/CAppManaging.h"
#include "framework/CDbTableColumns.h"
#include "framework/CStatementDefinition.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/AsciiText.h"
#include "platform/base/Exceptions.h"

namespace {

const bool registered = [] {
  LuParameterRegisterClasses();
  return true;
}();

// A name from an option row for the trace: control characters would start new trace lines.
std::string Printable(const std::string& text) {
  std::string result = text;
  for (char& c : result) {
    if (static_cast<unsigned char>(c) < 0x20) c = '?';
  }
  return result;
}

// The column `name` of the main table as a selected attribute; an attribute of that name that
// only served conditions so far is selected from now on.
void SelectColumn(CStmt& stmt, const std::string& alias, const std::string& name) {
  if (CStmtAttribute* attr = stmt.FindAttribute(name)) {
    attr->IsValue = false;
    return;
  }
  stmt.AddAttribute(name, false).AddItem(itColumn, alias, Variant(name));
}

// The text of a field of the row; empty when the object has no such field.
std::string FieldText(const TDataSet& dataSet, const char* name) {
  const TField* field = dataSet.FindField(name);
  return field != nullptr ? field->AsString() : std::string();
}

}  // namespace

void LuParameterRegisterClasses() {
  RegisterDbTableClass("LuParam", [] { return std::make_unique<LuParam>(); });
}

// --- LuParam
// --------------------------------------------------------------------------------------

LuParam::LuParam() {
  static_cast<void>(registered);
  SetTableName("LuParam");
  AddCalcColumn("LuParamWertBez", ftString, 50, 0);
}

LuParam::~LuParam() = default;

Variant LuParam::ReadValue(const std::string& name, int userId) {
  if (LuIsEditing(*this)) return Variant::Null();
  ClearRestrictions();
  for (const char* column : {"LuParamName", "LuParamMitarbId", "LuParamWert"}) {
    SelectColumn(*Stmt, TableAlias, column);
  }
  Stmt->AddLiteralCondition("LuParamName", "=", Variant(name));
  Stmt->AddCondition("", "", "", ckOpenParen);
  Stmt->AddLiteralCondition("LuParamMitarbId", "=", Variant(userId));
  Stmt->AddCondition("", "", "", ckOr);
  Stmt->AddCondition("LuParamMitarbId", "", "", ckIsNull);
  Stmt->AddCondition("", "", "", ckCloseParen);
  Reopen();
  if (IsEmpty()) return Variant::Null();
  // The user's own row wins; without one the first (global) row the server returned.
  if (!Locate("LuParamMitarbId", Variant(userId))) First();
  return Variant(FieldByName("LuParamWert").AsString());
}

CDbTable* LuParam::LookupTable(const std::string& optionName, const std::string& tableName,
                               const std::string& attr, const std::string& result) {
  if (auto it = lookups_.find(optionName); it != lookups_.end()) return it->second.get();
  if (rejectedLookups_.count(optionName) != 0) return nullptr;
  // The names come from data and are written into SQL as they are: anything but a plain
  // identifier could carry a statement of its own.
  if (!LuIsPlainIdentifier(tableName) || !LuIsPlainIdentifier(attr) ||
      !LuIsPlainIdentifier(result)) {
    rejectedLookups_.insert(optionName);
    WriteTrace("LuParam: Parameter " + Printable(optionName) +
               " nennt keine gültige Nachschlagetabelle (" + Printable(tableName) + ", " +
               Printable(attr) + ", " + Printable(result) + ")");
    return nullptr;
  }
  try {
    std::unique_ptr<CDbTable> lookup = CDbTable::CreateForTable(tableName, true, true);
    SelectColumn(*lookup->Stmt, lookup->TableAlias, attr);
    SelectColumn(*lookup->Stmt, lookup->TableAlias, result);
    lookup->Stmt->AddSort(attr);
    lookup->Open();
    CDbTable* raw = lookup.get();
    lookups_[optionName] = std::move(lookup);
    return raw;
  } catch (const Exception& e) {
    // A label that cannot be found stays empty: a missing table or column is no reason to stop
    // reading the options.
    rejectedLookups_.insert(optionName);
    WriteTrace("LuParam: Nachschlagetabelle " + tableName + " des Parameters " +
               Printable(optionName) + " nicht lesbar: " + e.Message());
    return nullptr;
  }
}

std::string LuParam::GetValueLabel() {
  const std::string value = FieldText(*this, "LuParamWert");
  const std::string tableName = FieldText(*this, "LuParamLkpObj");
  const std::string attr = FieldText(*this, "LuParamLkpAttr");
  const std::string result = FieldText(*this, "LuParamLkpRslt");
  const std::string optionName = FieldText(*this, "LuParamName");
  if (value.empty() || tableName.empty() || attr.empty() || result.empty() || optionName.empty()) {
    return std::string();
  }
  CDbTable* lookup = LookupTable(optionName, tableName, attr, result);
  if (lookup == nullptr) return std::string();
  // A row added since the lookup was read is found after one reopen.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt > 0) lookup->Reopen();
    int position = 0;
    if (lookup->FindSortedPosition(Variant(attr), Variant(value), position)) {
      lookup->SetRecNo(position);
      return lookup->FieldByName(result).AsString();
    }
  }
  return std::string();
}

void LuParam::CopyToUserRow() {
  const Variant newUser = FieldByName("LuParamMitarbId").Value();
  auto other = CDbTable::CreateForTable("LuParam", true, true);
  other->AddAllFieldsToStmt(true);
  CStmt& stmt = *other->Stmt;
  stmt.AddLiteralCondition("LuParamName", "=", Variant(FieldByName("LuParamName").AsString()));
  stmt.AddLiteralCondition("LuParamId", "<>", FieldByName("LuParamId").Value());
  if (newUser.IsNull()) {
    stmt.AddCondition("LuParamMitarbId", "", "", ckIsNull);
  } else {
    stmt.AddLiteralCondition("LuParamMitarbId", "=", newUser);
  }
  // AddAllFieldsToStmt left the object open without rows: the SELECT runs now.
  other->Reopen();
  const bool found = !other->IsEmpty();
  if (!found && newUser.IsNull()) return;
  if (found) {
    other->Edit();
  } else {
    other->Append();
  }
  for (int i = 0; i < other->FieldCount(); ++i) {
    TField& target = other->Field(i);
    if (target.FieldName() == "LuParamId" || target.FieldKind() != TFieldKind::fkData) continue;
    if (const TField* source = FindField(target.FieldName())) target.SetValue(source->Value());
  }
  if (!found) {
    BsNumberInc numbers;
    other->FieldByName("LuParamId").SetValue(Variant(numbers.NextNumber("LuParam", false)));
  }
  other->Post();
  LuPassCache::Forget();
}

void LuParam::DoAfterEdit() {
  CDbTable::DoAfterEdit();
  editUserId_ = FieldByName("LuParamMitarbId").AsInteger();
}

void LuParam::DoFieldValidate(TField& field) {
  CDbTable::DoFieldValidate(field);
  if (field.FieldName() != "LuParamWert" || !LuIsEditing(*this)) return;
  const Variant proposed = field.Value();
  if (proposed.IsString() && proposed.StringRef().empty()) {
    // An empty value is no value: the assignment made here stands, the empty one is dropped.
    field.SetValue(Variant::Null());
    Abort();
  }
  if (!proposed.IsNull()) LuCheckValueType(proposed, FieldByName("LuParamTyp").AsInteger());
}

void LuParam::DoBeforePost() {
  CDbTable::DoBeforePost();
  if (State() != TDataSetState::dsEdit) return;
  if (FieldByName("LuParamMitarbId").AsInteger() == editUserId_) return;
  // The edit moves the option to another user: the new values go into that user's row, the
  // edited row keeps its old values and user.
  CopyToUserRow();
  const Variant id = FieldByName("LuParamId").Value();
  Cancel();
  Reopen();
  Locate("LuParamId", id);
  Abort();
}

void LuParam::DoAfterPost() {
  CDbTable::DoAfterPost();
  LuPassCache::Forget();
}

void LuParam::DoAfterDelete() {
  CDbTable::DoAfterDelete();
  LuPassCache::Forget();
}

void LuParam::DoAfterCommit() {
  CDbTable::DoAfterCommit();
  LuPassCache::Forget();
}

void LuParam::DoCalcFields() {
  CDbTable::DoCalcFields();
  FieldByName("LuParamWertBez").SetValue(Variant(GetValueLabel()));
}

// --- readers
// ---------------------------------------------------------------------------------------

Variant LuGetParam(const std::string& name, int userId) {
  // The name may hold any character; the user id ends at the first blank.
  // Names compare as the server compares them: case folded.
  const std::string key = "option " + std::to_string(userId) + " " + LowerAscii(name);
  Variant kept;
  if (LuPassCache::Find(key, kept)) return kept;
  // While a pass cache is open, the user's options are read all at the first: a recalculation
  // asks for several. The same choice as ReadValue: the user's own row, else the first global.
  const std::string all = "options of " + std::to_string(userId);
  // Read all already: an option not among them is set neither for the user nor globally.
  if (LuPassCache::Find(all, kept)) return Variant::Null();
  if (LuPassCache::IsOpen()) {
    std::unique_ptr<CDbTable> rows = CDbTable::CreateForTable("LuParam", false, false);
    for (const char* column : {"LuParamName", "LuParamMitarbId", "LuParamWert"}) {
      SelectColumn(*rows->Stmt, rows->TableAlias, column);
    }
    rows->Stmt->AddCondition("", "", "", ckOpenParen);
    rows->Stmt->AddLiteralCondition("LuParamMitarbId", "=", Variant(userId));
    rows->Stmt->AddCondition("", "", "", ckOr);
    rows->Stmt->AddCondition("LuParamMitarbId", "", "", ckIsNull);
    rows->Stmt->AddCondition("", "", "", ckCloseParen);
    rows->Reopen();
    std::map<std::string, std::pair<bool, Variant>> found;  // name -> (own row, value)
    for (rows->First(); !rows->Eof(); rows->Next()) {
      const TField& user = rows->FieldByName("LuParamMitarbId");
      const bool own = !user.IsNull() && user.AsInteger() == userId;
      auto [entry, added] =
          found.try_emplace(LowerAscii(rows->FieldByName("LuParamName").AsString()), own,
                            Variant(rows->FieldByName("LuParamWert").AsString()));
      if (!added && own && !entry->second.first) {
        entry->second = {true, Variant(rows->FieldByName("LuParamWert").AsString())};
      }
    }
    FreeDbTable(rows);
    for (const auto& [option, value] : found) {
      LuPassCache::Keep("option " + std::to_string(userId) + " " + LowerAscii(option),
                        value.second);
    }
    LuPassCache::Keep(all, Variant(1));
    if (LuPassCache::Find(key, kept)) return kept;
    LuPassCache::Keep(key, Variant::Null());
    return Variant::Null();
  }
  auto param = std::make_unique<LuParam>();
  kept = param->ReadValue(name, userId);
  LuPassCache::Keep(key, kept);
  return kept;
}

bool LuParamIsSet(const Variant& value) {
  return !value.IsNullOrEmpty() && !(value.IsString() && value.StringRef().empty());
}

namespace {

Variant CurrentUserParam(const std::string& name) {
  const Variant value = LuGetParam(name, GetAppManager()->GetCurrentUserId());
  return LuParamIsSet(value) ? value : Variant::Null();
}

}  // namespace

std::string LuGetParamText(const std::string& name) { return CurrentUserParam(name).ToString(); }

bool LuGetParamBool(const std::string& name) {
  const Variant value = CurrentUserParam(name);
  return !value.IsNull() && value.ToBool();
}

int LuGetParamInt(const std::string& name) {
  const Variant value = CurrentUserParam(name);
  return value.IsNull() ? 0 : value.ToInt();
}

double LuGetParamFloat(const std::string& name) {
  const Variant value = CurrentUserParam(name);
  return value.IsNull() ? 0.0 : value.ToDouble();
}
