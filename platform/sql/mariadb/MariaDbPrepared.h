// The prepared statements of a MariaDB session (ISqlConnection::ExecutePrepared).
//
// A statement the server has prepared is parsed once: a later execution sends only the values of
// its ? marks. The session keeps its statements by text, a bounded number of them, and closes the
// least recently used one when another text comes; all go with the session. It also remembers
// the texts it sends as text instead (the server refuses to prepare them, they have no rows, or
// the stand-in answers them), so that neither the server nor the stand-in is asked about them
// again.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "platform/sql/mariadb/MariaDbSession.h"

// Statements a session keeps prepared.
inline constexpr size_t kMariaDbPreparedStatements = 32;
// Texts a session remembers as not to be prepared; a larger set starts over.
inline constexpr size_t kMariaDbRefusedStatements = 256;

class MariaDbPreparedStatements {
 public:
  // The statement prepared for `sql`, now the most recently used; nullptr when none is kept.
  MYSQL_STMT* Find(std::string_view sql);
  // Keeps `statement` for `sql`, closing the least recently used one when the set is full.
  MYSQL_STMT* Keep(std::string_view sql, MariaDbStatementPtr statement);
  // Closes a statement kept here (its prepared form no longer fits the schema).
  void Drop(MYSQL_STMT* statement);

  bool Refused(std::string_view sql) const { return refused_.find(sql) != refused_.end(); }
  void Refuse(std::string_view sql);

 private:
  struct Entry {
    std::string Sql;
    MariaDbStatementPtr Statement;
    uint64_t LastUse = 0;
  };
  struct TextHash {
    using is_transparent = void;
    size_t operator()(std::string_view text) const noexcept {
      return std::hash<std::string_view>{}(text);
    }
  };

  std::vector<Entry> entries_;
  uint64_t uses_ = 0;
  std::unordered_set<std::string, TextHash, std::equal_to<>> refused_;
};
