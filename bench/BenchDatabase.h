// The benchmarks' database: the test database of scripts/db-start, required before any run.
#pragma once

#include <cstdio>
#include <string>

#include "tests/support/TestDatabase.h"

// Whether the test database answers; says why on standard error when it does not.
inline bool BenchDatabaseAnswers() {
  std::string problem;
  if (TestDatabaseAnswers(&problem)) return true;
  std::fprintf(stderr, "no test database (scripts/db-start): %s\n", problem.c_str());
  return false;
}
