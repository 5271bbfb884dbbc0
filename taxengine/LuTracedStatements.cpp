/*
 * Runs a statement that returns no rows as a table object runs its own. When the tracer's level is
 * at least 1, it traces the text and the elapsed time, and it returns the server's count of rows
 * touched.
 */
#include "taxengine/LuTracedStatements.h"

#include <chrono>
#include <string>

#include "framework/CAppManaging.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/Exceptions.h"
#include "platform/sql/SQLConnection.h"

int64_t LuExecuteTraced(CDbTable& tracer, const std::string& sql, const TSqlReach& reach) {
  const auto now = [] {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + 1;
  };
  int64_t start = 0;
  if (tracer.TraceLevel >= 1) {
    WriteTrace(sql);
    start = now();
  }
  int64_t rows = 0;
  try {
    rows = GetAppManager()->Connection->ExecuteDirect(sql, reach);
  } catch (const Exception& e) {
    // A failure is traced whatever the trace level, message and statement together, before PassOn
    // raises it.
    WriteTrace(e.Message() + "\r\n" + sql);
    PassOn(e);
  }
  if (tracer.TraceLevel >= 1) tracer.TraceElapsed(start);
  return rows;
}
