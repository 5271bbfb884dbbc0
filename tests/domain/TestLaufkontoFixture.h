// What the tests of the running-account holdings (bank deposits, building-savings contracts) read
// back: a kind's postings, balances and holding columns by its own column names, the marked
// assessments, the writes in the trace and the cash flows.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "domain/LuPersLaufkonten.h"
#include "framework/CStatementDefinition.h"
#include "tests/domain/TestDomainFixture.h"

using LaufkontoRows = std::vector<std::vector<std::optional<std::string>>>;

class LaufkontoFixture : public DomainFixture {
 protected:
  // The holding object of class `Holding` on one holding, opened (which catches up).
  template <class Holding>
  static std::unique_ptr<Holding> OpenHolding(int id) {
    auto holding = std::make_unique<Holding>();
    holding->AddAllFieldsToStmt(false);
    holding->Stmt->SetLiteral("Val_Id", Variant(id));
    holding->Stmt->AddCondition(holding->Spalten().Key, "=", "Val_Id");
    holding->Reopen();
    return holding;
  }

  // date, amount, balance, kind, savings, interest, user-defined of the holding's postings.
  static LaufkontoRows PostingRows(const LuLaufkontoSpalten& c, int holding) {
    const LuLaufkontoUmsatzSpalten& p = c.Postings;
    return Db().Query("SELECT DATE_FORMAT(" + p.Date + ", '%Y-%m-%d'), " + p.Amount + ", " +
                      p.Balance + ", " + p.Kind + ", " + p.Savings + ", " + p.Interest + ", " +
                      p.UserDef + " FROM " + p.Table + " WHERE " + p.Parent + " = " +
                      std::to_string(holding) + " ORDER BY " + p.Date + ", " + p.Key);
  }
  // The posting dates, amounts and balances only.
  static LaufkontoRows BalanceRows(const LuLaufkontoSpalten& c, int holding) {
    const LuLaufkontoUmsatzSpalten& p = c.Postings;
    return Db().Query("SELECT DATE_FORMAT(" + p.Date + ", '%Y-%m-%d'), " + p.Amount + ", " +
                      p.Balance + " FROM " + p.Table + " WHERE " + p.Parent + " = " +
                      std::to_string(holding) + " ORDER BY " + p.Date + ", " + p.Key);
  }
  static std::string HoldingColumn(const LuLaufkontoSpalten& c, int holding,
                                   const std::string& column) {
    return Db()
        .Scalar("SELECT " + column + " FROM " + c.Table + " WHERE " + c.Key + " = " +
                std::to_string(holding))
        .value_or("NULL");
  }

  // Year and change mark of the person's assessments.
  static LaufkontoRows Marked(int person) {
    return Db().Query(
        "SELECT v.LuEStVeranlagungJahr, v.LuEStVeranlagungGeaendert FROM LuEStVeranlagung v"
        " JOIN LuPersEStVeranlagung l ON l.LuPersEStVeranlVeranlId = v.LuEStVeranlagungId"
        " WHERE l.LuPersEStVeranlPersId = " +
        std::to_string(person) + " ORDER BY 1");
  }
  static int Writes() {
    const std::string trace = Trace();
    return CountOccurrences("\r\nUPDATE ", trace) + CountOccurrences("\r\nINSERT ", trace) +
           CountOccurrences("\r\nDELETE ", trace);
  }
  // The flows of the cash-flow list as date and amount.
  static LaufkontoRows Flows(LuPersAssetsLQ& list) {
    LaufkontoRows rows;
    if (!list.Active()) return rows;
    for (list.First(); !list.Eof(); list.Next()) {
      const TDateTime date = list.FieldByName("LuPersAssetsLQDatum").AsDateTime();
      char text[16];
      std::snprintf(text, sizeof text, "%04d-%02d-%02d", YearOf(date), MonthOf(date), DayOf(date));
      char amount[32];
      std::snprintf(amount, sizeof amount, "%.2f",
                    list.FieldByName("LuPersAssetsLQBetrag").AsFloat());
      rows.push_back({std::string(text), std::string(amount)});
    }
    return rows;
  }
};
