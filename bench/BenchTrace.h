// The statement trace of a run made before the benchmarks: it tells the benchmarks which
// statements our code sends, so that the bare client can send as many (or the same).
#pragma once

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "framework/GlobalFunctions.h"

// Switches the statement trace on for the programs' objects created from now on: a registry of
// its own with TraceLevel=1 and the trace file below `appDir`.
inline void BenchTraceOn(const std::string& appDir) {
  const std::string temp = appDir + "/temp";
  const std::string registry = appDir + "/registry.ini";
  mkdir(temp.c_str(), 0700);
  if (std::FILE* file = std::fopen(registry.c_str(), "w")) {
    std::fputs("[Software\\Quillmark]\nTraceLevel=1\n", file);
    std::fclose(file);
  }
  setenv("QUILLMARK_REGISTRY", registry.c_str(), 1);
  setenv("TEMP", temp.c_str(), 1);
}

// And off again: the objects created from now on find no registry.
inline void BenchTraceOff() { setenv("QUILLMARK_REGISTRY", "/nonexistent/registry.ini", 1); }

// The writes (UPDATE, INSERT, DELETE) in a trace.
inline int BenchTraceWrites(const std::string& trace) {
  int writes = 0;
  for (const char* kind : {"\r\nUPDATE", "\r\nINSERT", "\r\nDELETE"}) {
    writes += CountOccurrences(kind, trace);
  }
  return writes;
}
