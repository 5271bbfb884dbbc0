#include "BsNumbers.h"

#include "CStatementDefinition.h"

namespace {

// The value attribute `name` holding the literal `value`; a second call replaces the literal, so
// the object can be asked again with other values.
void SetLiteral(CStmt& stmt, const std::string& name, const Variant& value) {
  if (CStmtAttribute* attr = stmt.FindAttribute(name); attr != nullptr && !attr->Items.empty()) {
    attr->Items.front()->Value = value;
    return;
  }
  stmt.AddAttribute(name, true).AddItem(itValue, "", value);
}

}  // namespace

BsNumberInc::BsNumberInc() {
  // Every insert of every table draws a number: logging those updates would double the writes.
  LogChanges = 0;
  SetTableName("BsNumberInc");
  AddAllFieldsToStmt(true);
}

int BsNumberInc::NextNumber(const std::string& name, bool sys) {
  ClearRestrictions();
  SetLiteral(*Stmt, "Val_BsNumberIncName", Variant(name));
  SetLiteral(*Stmt, "Val_BsNumberIncSys", Variant(sys ? 1 : 0));
  Stmt->AddCondition("BsNumberIncName", "=", "Val_BsNumberIncName");
  Stmt->AddCondition("BsNumberIncSys", "=", "Val_BsNumberIncSys");
  Reopen();
  if (IsEmpty()) return 0;
  TField& value = FieldByName("BsNumberIncValue");
  // A counter row without a value has handed out nothing yet.
  const int next = (value.IsNull() ? 0 : value.AsInteger()) + 1;
  Edit();
  value.SetValue(Variant(next));
  Post();
  return next;
}
