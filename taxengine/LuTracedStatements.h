// A statement run as a table object runs its own: traced with its time, a failure raised plainly.
#pragma once

#include <cstdint>
#include <string>

#include "framework/CDbObjects.h"
#include "platform/sql/SqlReach.h"

// Runs a statement without rows on the application's connection as `tracer` runs its own: traced
// with its time when the object traces, a failure traced and raised as a plain exception with the
// server's message. `reach`: what it may change (TSqlReach). The rows it touched.
int64_t LuExecuteTraced(CDbTable& tracer, const std::string& sql, const TSqlReach& reach);
