// The sql_mode of every MariaDB session of the system: doubled quotes are the only escape in
// literals, as on SQL Server, and every table refuses values that do not fit instead of cutting
// them. scripts/db-create loads the schema in the same mode and reads it from this file: keep
// the mode as quoted lines of names and commas.
#pragma once

#include <string_view>

inline constexpr std::string_view kSessionSqlMode =
    "STRICT_TRANS_TABLES,STRICT_ALL_TABLES,NO_BACKSLASH_ESCAPES,"
    "ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER,NO_ENGINE_SUBSTITUTION";
