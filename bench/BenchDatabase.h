// The benchmarks' database: the test database of scripts/db-start, required before any run.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "tests/support/TestDatabase.h"

// Whether the test database answers; says why on standard error when it does not.
inline bool BenchDatabaseAnswers() {
  std::string problem;
  if (TestDatabaseAnswers(&problem)) return true;
  std::fprintf(stderr, "no test database (scripts/db-start): %s\n", problem.c_str());
  return false;
}

// The factor by which a benchmark's fixture grows: "--scale=N" on the command line (taken out
// of the arguments, before Google Benchmark reads them), else 1. A fixture must work, and the
// ratios hold, at ten times its default size.
inline int BenchScale(int& argc, char** argv) {
  int scale = 1;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--scale=", 8) == 0) {
      scale = std::max(1, std::atoi(argv[i] + 8));
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return scale;
}

// The same factor where a fraction makes sense (a quick check on a smaller fixture):
// "--scale=0.1"; at least 0.01.
inline double BenchScaleFactor(int& argc, char** argv) {
  double scale = 1;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    if (std::strncmp(argv[i], "--scale=", 8) == 0) {
      scale = std::max(0.01, std::atof(argv[i] + 8));
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  return scale;
}
