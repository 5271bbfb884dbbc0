// The cell values of the SQL Server driver: db-lib hands each non-NULL cell over as bytes in the
// layout of the column's client type (the structures of sybdb.h in the host's byte order), and
// the driver passes them on in the text forms of SqlDriver.h. Nothing here talks to a server or
// calls the library, so every layout can be checked with byte patterns alone.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

// The text form of one cell: `clientType` is the column's db-lib client type (dbcoltype, e.g.
// SYBINT4), `data` and `length` what dbdata and dbdatlen give for the cell. Text and binary
// cells are their bytes. std::nullopt for the types left to the library's own conversion
// (unique identifiers and anything not listed in SqlDriver.h). A length that does not fit the
// type throws EDatabaseError rather than reading past the cell.
std::optional<std::string> TdsValueText(int clientType, const unsigned char* data, size_t length);
