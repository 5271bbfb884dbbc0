#include "BsNumbers.h"

#include "CStatementDefinition.h"

BsNumberInc::BsNumberInc() {
  // Every insert of every table draws a number: logging those updates would double the writes.
  LogChanges = 0;
  SetTableName("BsNumberInc");
  AddAllFieldsToStmt(true);
}

int BsNumberInc::NextNumber(const std::string& name, bool sys) {
  ClearRestrictions();
  Stmt->SetLiteral("Val_BsNumberIncName", Variant(name));
  Stmt->SetLiteral("Val_BsNumberIncSys", Variant(sys ? 1 : 0));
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
