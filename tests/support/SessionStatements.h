// The statements the server counts for the application's own session (its Questions counter):
// what a piece of work cost in statements, as the server saw them, not as the layer counts them.
#pragma once

#include <functional>

#include "framework/CAppManaging.h"
#include "platform/sql/SQLQuery.h"

// The session's Questions counter now; reading it counts as one statement.
inline long long SessionQuestions() {
  TSQLQuery query(GetAppManager()->Connection.get());
  query.SetSQL("SHOW SESSION STATUS LIKE 'Questions'");
  query.Open();
  const long long value = query.Value(1).ToInt64();
  query.Close();
  return value;
}

// The statements the server counted for the session while `work` ran.
inline int SessionStatements(const std::function<void()>& work) {
  const long long before = SessionQuestions();
  work();
  return static_cast<int>(SessionQuestions() - before - 1);  // the second read counts itself
}
