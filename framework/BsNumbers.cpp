#include "framework/BsNumbers.h"

#include <chrono>

#include "framework/CAppManaging.h"
#include "framework/CStatementDefinition.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/SameName.h"
#include "platform/sql/SQLConnection.h"
#include "platform/sql/SQLQuery.h"

namespace {

int64_t CounterTickCount() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + 1;
}

// Driver names are read without regard to case, as the connection layer reads them.
// A database configured as SQL Server takes the counter's update in SQL Server's form, also on
// the stand-in, which answers that form itself: the counter is one of the steps the stand-in
// exists to run. (Savepoints and claims follow the session's own dialect, SqlDialect.)
bool IsSqlServer(const TSQLConnection& connection) {
  return SameName(connection.DriverName(), "MSSQL");
}

}  // namespace

BsNumberInc::BsNumberInc() {
  // Every insert of every table draws a number: logging those updates would double the writes.
  LogChanges = 0;
  // The object is never opened: a draw writes its one statement itself, so the table's columns
  // are not bound (reading them costs more than the draw's own text).
  SetTableName("BsNumberInc");
}

int BsNumberInc::NextNumber(const std::string& name, bool sys) { return NextNumbers(name, sys, 1); }

int BsNumberInc::NextNumbers(const std::string& name, bool sys, int count) {
  const std::string step = std::to_string(count < 1 ? 1 : count);
  const std::string where = "WHERE BsNumberIncName = " + CStmt::FormatValue(Variant(name)) +
                            " AND BsNumberIncSys = " + (sys ? "1" : "0");
  if (IsSqlServer(*GetAppManager()->Connection)) {
    // The variable takes the new value in the same row operation that writes it.
    const Variant value = RunCounterStatement(
        "DECLARE @BsNumberIncValue INT\r\n"
        "UPDATE BsNumberInc\r\n"
        "SET @BsNumberIncValue = BsNumberIncValue = COALESCE(BsNumberIncValue, 0) + " +
            step + "\r\n" + where + "\r\nSELECT @BsNumberIncValue AS BsNumberIncValue",
        true);
    return value.IsNull() ? 0 : value.ToInt();
  }
  // LAST_INSERT_ID(x) keeps x for this session alone, and the server sends it with the UPDATE's
  // answer: no second round trip to ask for it.
  const Variant found = RunCounterStatement(
      "UPDATE BsNumberInc\r\n"
      "SET BsNumberIncValue = LAST_INSERT_ID(COALESCE(BsNumberIncValue, 0) + " +
          step + ")\r\n" + where,
      false);
  if (found.ToInt64() == 0) return 0;
  return static_cast<int>(GetAppManager()->Connection->LastInsertId());
}

Variant BsNumberInc::RunCounterStatement(const std::string& sql, bool withRows) {
  int64_t start = 0;
  if (TraceLevel >= 1) {
    WriteTrace(sql);
    start = CounterTickCount();
  }
  Variant value = Variant::Null();
  try {
    TSQLQuery query(GetAppManager()->Connection.get());
    query.SetSQL(sql);
    if (withRows) {
      query.Open();
      if (!query.IsEmpty()) value = query.Value(0);
    } else {
      query.SetReach(TSqlReach::Table("BsNumberInc"));
      value = Variant(query.ExecSQL());
    }
  } catch (const Exception& e) {
    WriteTrace(e.Message() + "\r\n" + sql);
    PassOn(e);
  }
  if (TraceLevel >= 1) TraceElapsed(start);
  return value;
}
