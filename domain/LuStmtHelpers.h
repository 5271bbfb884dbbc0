// Small pieces of statements the domain's table objects build again and again.
#pragma once

#include <memory>
#include <string>

#include "framework/CStatementDefinition.h"
#include "platform/base/DateTime.h"
#include "platform/base/Variant.h"

// The column `name` of table alias `alias` as an attribute for conditions (not selected), unless
// the statement has an attribute of that name.
inline void LuConditionColumn(CStmt& stmt, const std::string& alias, const std::string& name) {
  if (stmt.FindAttribute(name) != nullptr) return;
  stmt.AddAttribute(name, true).AddItem(itColumn, alias, Variant(name));
}

// A condition `column op value` on a value attribute named after the column (of table alias
// `alias`), with its literal.
inline void LuAddLiteralCondition(CStmt& stmt, const std::string& alias, const std::string& column,
                                  const std::string& op, const Variant& value) {
  LuConditionColumn(stmt, alias, column);
  stmt.AddLiteralCondition(column, op, value);
}

// As above, for the column of the table the statement reads it from.
inline void LuConditionColumn(CStmt& stmt, const std::string& name) {
  if (stmt.FindAttribute(name) != nullptr) return;
  // Asked before the attribute exists: afterwards the new, empty attribute would answer.
  const std::string alias = stmt.GetAttributeTableAlias(name);
  stmt.AddAttribute(name, true).AddItem(itColumn, alias, Variant(name));
}

// The selected attribute `name` = AGG(alias.column), AGG the item type `aggregate` (itMax, itSum).
inline void LuAddAggregate(CStmt& stmt, uint8_t aggregate, const std::string& name,
                           const std::string& alias, const std::string& column) {
  CStmtAttribute& attr = stmt.AddAttribute(name, false);
  attr.AddItem(aggregate, "", Variant());
  attr.AddItem(itOpenParen, "", Variant());
  attr.AddItem(itColumn, alias, Variant(column));
  attr.AddItem(itCloseParen, "", Variant());
}

// Restricts `stmt` (the statement of a holding's table object) to the rows whose account, the
// LuPersKto key in `accountColumn`, belongs to the person and is of `accountType`: EXISTS such an
// account. Asked again for another person, the former sub-select is replaced. The sub-select
// selects the account's key, with `listConditionColumns` also the person and the type.
inline void LuRestrictToPersonsAccounts(CStmt& stmt, const std::string& accountColumn, int personId,
                                        int accountType, bool listConditionColumns = false) {
  auto sub = std::make_unique<CStmt>(skSelect);
  sub->SetTable("LuPersKto", "t1a");
  sub->AddAttribute("LuPersKtoId", false).AddItem(itColumn, "t1a", Variant("LuPersKtoId"));
  for (const char* column : {"LuPersKtoPersId", "LuPersKtoTypId"}) {
    if (listConditionColumns) {
      sub->AddAttribute(column, false).AddItem(itColumn, "t1a", Variant(column));
    } else {
      LuConditionColumn(*sub, "t1a", column);
    }
  }
  sub->AddLiteralCondition("LuPersKtoPersId", "=", Variant(personId));
  sub->AddLiteralCondition("LuPersKtoTypId", "=", Variant(accountType));
  sub->AddOuterRelation(&stmt, "t1a", stmt.Table->Alias, Variant("LuPersKtoId"),
                        Variant(accountColumn));
  CStmtAttribute& restriction = stmt.AddAttribute("Stmt_LuPersKto", true);
  restriction.Items.clear();
  restriction.AddItem("", std::move(sub));
  stmt.AddCondition("", "EXISTS", "Stmt_LuPersKto");
}

// The sub-select of the key of the latest dated row of `table` for one master: among the rows with
// `masterColumn` = `masterId` and `dateColumn` not after `date`, those of the latest date, and of
// them the highest `keyColumn`.
inline std::unique_ptr<CStmt> LuLatestRowKey(const std::string& table, const std::string& keyColumn,
                                             const std::string& masterColumn,
                                             const std::string& dateColumn, const Variant& masterId,
                                             TDateTime date) {
  // The latest date not after the date asked for ...
  auto maxDate = std::make_unique<CStmt>(skSelect);
  maxDate->SetTable(table, "t1b");
  LuAddAggregate(*maxDate, itMax, "MaxDate", "t1b", dateColumn);
  LuConditionColumn(*maxDate, "t1b", masterColumn);
  LuConditionColumn(*maxDate, "t1b", dateColumn);
  maxDate->AddLiteralCondition(masterColumn, "=", masterId);
  maxDate->AddLiteralCondition(dateColumn, "<=", Variant::FromDateTime(DateOf(date)));
  // ... and the highest key among the rows of that date.
  auto maxKey = std::make_unique<CStmt>(skSelect);
  maxKey->SetTable(table, "t1a");
  LuAddAggregate(*maxKey, itMax, "MaxId", "t1a", keyColumn);
  LuConditionColumn(*maxKey, "t1a", masterColumn);
  LuConditionColumn(*maxKey, "t1a", dateColumn);
  maxKey->AddAttribute("Stmt_MaxDate", true).AddItem("", std::move(maxDate));
  maxKey->AddLiteralCondition(masterColumn, "=", masterId);
  maxKey->AddCondition(dateColumn, "=", "Stmt_MaxDate");
  return maxKey;
}
