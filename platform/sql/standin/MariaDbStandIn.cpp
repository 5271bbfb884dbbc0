#include "platform/sql/standin/MariaDbStandIn.h"

#include <algorithm>
#include <optional>

#include "platform/base/AsciiText.h"
#include "platform/sql/kit/SqlDriverKit.h"
#include "platform/sql/mariadb/MariaDbSession.h"
#include "platform/sql/standin/StandInBackup.h"

// Only a session configured with the driver name "MSSQL" gets the stand-in; under any other
// driver name every statement and database name goes to MariaDB unchanged.
//
// Requests are recognised on tokens read as SQL Server reads them: keywords without regard to
// case, texts in single quotes with doubled quotes inside and an optional N prefix, names bare,
// in brackets ([a]]b] is a]b) or in double quotes, comments, an optional closing semicolon. A
// statement that does not have one of the forms below goes to MariaDB unchanged.
//
//   [EXEC[UTE]] sp_server_info [[@attribute_id =] n]
//   [EXEC[UTE]] sp_pkeys [@table_name =] 'T' [, [@table_owner =] o [, [@table_qualifier =] q]]
//   [EXEC[UTE]] sp_fkeys with @pktable_name and/or @fktable_name (also positionally), owners and
//               qualifiers as SQL Server names them
//   SELECT ... FROM sysfiles | sys.database_files ...   (any SELECT reading one of them)
//   BACKUP DATABASE d TO DISK = 'f' WITH FORMAT, INIT
//   RESTORE DATABASE d FROM DISK = N'f' WITH FILE = 1, REPLACE, MOVE N'x' TO N'y', ...
//   RESTORE HEADERONLY FROM DISK = N'f' [WITH FILE = 1]   (the file checked, its header as a row)
//   DECLARE @v INT [;] UPDATE t SET @v = c = expression WHERE condition [;] SELECT @v [[AS] a] [;]
//               (a counter raised and its new value read in one step: the UPDATE runs with
//               c = LAST_INSERT_ID(expression), and the row gives that value, or NULL when the
//               UPDATE found no row; the variable must not occur elsewhere)
//
// The file catalogues list two files of the connected database: its data, the database's
// folder below the server's data folder (@@datadir + name), and its log, named after the
// logical log name SQL Server gives it: @@datadir + name + "_Log". MariaDB keeps no log of its
// own per database, so that second name is nominal; RESTORE reads the MOVE targets and lets
// MariaDB place the files itself.

namespace {

// --- tokens ------------------------------------------------------------------------------------

enum class TokenKind { Word, Name, Text, Number, Symbol };

struct Token {
  TokenKind Kind;
  std::string Value;  // quotes removed and doubled quotes made single
  size_t Begin = 0;   // the token's bytes in the statement
  size_t End = 0;
};

bool IsWordChar(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_' ||
         u == '@' || u == '#' || u == '$' || u >= 0x80;
}

// Reads a quoted part that begins at `pos` with `open` and ends with `close` (doubled: one).
// False when it does not end.
bool ReadQuoted(std::string_view sql, size_t& pos, char close, std::string& value) {
  ++pos;
  while (true) {
    const size_t end = sql.find(close, pos);
    if (end == std::string_view::npos) return false;
    value.append(sql.substr(pos, end - pos));
    if (end + 1 < sql.size() && sql[end + 1] == close) {
      value += close;
      pos = end + 2;
      continue;
    }
    pos = end + 1;
    return true;
  }
}

bool IsBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f' || c == '\v';
}

// Moves `pos` past blanks and comments; false when a comment does not end.
bool SkipBlanks(std::string_view sql, size_t& pos) {
  while (pos < sql.size()) {
    const char c = sql[pos];
    if (IsBlank(c)) {
      ++pos;
    } else if (c == '-' && pos + 1 < sql.size() && sql[pos + 1] == '-') {
      const size_t end = sql.find('\n', pos + 2);
      pos = end == std::string_view::npos ? sql.size() : end;
    } else if (c == '/' && pos + 1 < sql.size() && sql[pos + 1] == '*') {
      const size_t end = sql.find("*/", pos + 2);
      if (end == std::string_view::npos) return false;
      pos = end + 2;
    } else {
      break;
    }
  }
  return true;
}

// The statement as SQL Server reads it; false when it cannot be read (an open quote or comment).
bool Tokenize(std::string_view sql, std::vector<Token>& tokens) {
  tokens.reserve(sql.size() / 4 + 4);
  size_t pos = 0;
  while (true) {
    if (!SkipBlanks(sql, pos)) return false;
    if (pos >= sql.size()) return true;
    const char c = sql[pos];
    Token token{TokenKind::Symbol, {}, pos, pos};
    if ((c == 'N' || c == 'n') && pos + 1 < sql.size() && sql[pos + 1] == '\'') {
      ++pos;
      token.Kind = TokenKind::Text;
      if (!ReadQuoted(sql, pos, '\'', token.Value)) return false;
    } else if (c == '\'') {
      token.Kind = TokenKind::Text;
      if (!ReadQuoted(sql, pos, '\'', token.Value)) return false;
    } else if (c == '[') {
      token.Kind = TokenKind::Name;
      if (!ReadQuoted(sql, pos, ']', token.Value)) return false;
    } else if (c == '"' || c == '`') {
      token.Kind = TokenKind::Name;
      if (!ReadQuoted(sql, pos, c, token.Value)) return false;
    } else if (c >= '0' && c <= '9') {
      token.Kind = TokenKind::Number;
      while (pos < sql.size() && ((sql[pos] >= '0' && sql[pos] <= '9') || sql[pos] == '.')) ++pos;
      token.Value.assign(sql.substr(token.Begin, pos - token.Begin));
    } else if (IsWordChar(c)) {
      token.Kind = TokenKind::Word;
      while (pos < sql.size() && IsWordChar(sql[pos])) ++pos;
      token.Value.assign(sql.substr(token.Begin, pos - token.Begin));
    } else {
      token.Value = std::string(1, c);
      ++pos;
    }
    token.End = pos;
    tokens.push_back(std::move(token));
  }
}

class Cursor {
 public:
  explicit Cursor(const std::vector<Token>& tokens) : tokens_(tokens) {}

  bool AtEnd() const { return pos_ >= tokens_.size(); }
  const Token* Peek() const { return AtEnd() ? nullptr : &tokens_[pos_]; }
  // The closing semicolon and nothing after it.
  bool Finish() {
    Symbol(';');
    return AtEnd();
  }
  bool Keyword(std::string_view word) {
    const Token* t = Peek();
    if (t == nullptr || t->Kind != TokenKind::Word || !EqualsNoCase(t->Value, word)) return false;
    ++pos_;
    return true;
  }
  bool Symbol(char c) {
    const Token* t = Peek();
    if (t == nullptr || t->Kind != TokenKind::Symbol || t->Value[0] != c) return false;
    ++pos_;
    return true;
  }
  // A bare name (not a variable) or a quoted one.
  bool Name(std::string& value) {
    const Token* t = Peek();
    if (t == nullptr) return false;
    if (t->Kind == TokenKind::Name || (t->Kind == TokenKind::Word && t->Value[0] != '@')) {
      value = t->Value;
      ++pos_;
      return true;
    }
    return false;
  }
  bool Text(std::string& value) {
    const Token* t = Peek();
    if (t == nullptr || t->Kind != TokenKind::Text) return false;
    value = t->Value;
    ++pos_;
    return true;
  }
  bool Number(std::string& value) {
    const Token* t = Peek();
    if (t == nullptr || t->Kind != TokenKind::Number) return false;
    value = t->Value;
    ++pos_;
    return true;
  }
  // A variable (@name) as written.
  bool Variable(std::string& name) {
    const Token* t = Peek();
    if (t == nullptr || t->Kind != TokenKind::Word || t->Value[0] != '@') return false;
    name = t->Value;
    ++pos_;
    return true;
  }
  size_t Position() const { return pos_; }
  void MoveTo(size_t pos) { pos_ = pos; }
  // A name of up to three parts (database.owner.object); the last part.
  bool ObjectName(std::string& last) {
    if (!Name(last)) return false;
    for (int parts = 1; parts < 3 && Symbol('.'); ++parts) {
      if (!Name(last)) return false;
    }
    return true;
  }

 private:
  const std::vector<Token>& tokens_;
  size_t pos_ = 0;
};

// --- the catalogue procedures -------------------------------------------------------------------

struct ProcArgument {
  std::string Name;                  // "@table_name" in lower case; empty when positional
  std::optional<std::string> Value;  // nullopt for NULL
};

// [EXEC[UTE]] proc [arg {, arg}] [;] where arg is [@name =] 'text' | name | number | NULL.
bool ParseProcedureCall(const std::vector<Token>& tokens, std::string& procedure,
                        std::vector<ProcArgument>& arguments) {
  Cursor c(tokens);
  if (!c.Keyword("EXECUTE")) c.Keyword("EXEC");
  if (!c.ObjectName(procedure)) return false;
  procedure = LowerAscii(procedure);
  if (c.Finish()) return true;
  do {
    ProcArgument argument;
    const Token* t = c.Peek();
    if (t == nullptr) return false;
    if (t->Kind == TokenKind::Word && t->Value[0] == '@') {
      argument.Name = LowerAscii(t->Value);
      c.Keyword(t->Value);
      if (!c.Symbol('=')) return false;
    } else if (!arguments.empty() && !arguments.back().Name.empty()) {
      return false;  // no positional argument after a named one
    }
    std::string value;
    if (c.Keyword("NULL")) {
      argument.Value = std::nullopt;
    } else if (c.Text(value) || c.Number(value) || c.Name(value)) {
      argument.Value = value;
    } else {
      return false;
    }
    arguments.push_back(std::move(argument));
  } while (c.Symbol(','));
  return c.Finish();
}

// The arguments by the procedure's parameter names; false for an unknown or repeated name or
// too many arguments.
bool BindArguments(const std::vector<ProcArgument>& arguments,
                   const std::vector<std::string>& parameters,
                   std::vector<std::optional<std::string>>& values) {
  values.assign(parameters.size(), std::nullopt);
  std::vector<bool> given(parameters.size(), false);
  for (size_t i = 0; i < arguments.size(); ++i) {
    size_t index = i;
    if (!arguments[i].Name.empty()) {
      index = parameters.size();
      for (size_t p = 0; p < parameters.size(); ++p) {
        if (parameters[p] == arguments[i].Name) index = p;
      }
    }
    if (index >= parameters.size() || given[index]) return false;
    given[index] = true;
    values[index] = arguments[i].Value;
  }
  return true;
}

// The schema for a qualifier: the one given, else the connected database.
std::string SchemaExpression(const std::optional<std::string>& qualifier) {
  return qualifier && !qualifier->empty() ? StandInQuoteText(*qualifier) : "DATABASE()";
}

// A condition on a table-name column that ignores case, as SQL Server's default collation does.
// MariaDB on Linux keeps table names as written, and its catalogue finds a table named in a
// plain equality by its file name, with case; comparing lowered names avoids that shortcut.
std::string TableNameMatches(const std::string& column, const std::string& table) {
  return "LOWER(" + column + ") = LOWER(" + StandInQuoteText(table) + ")";
}

std::string PrimaryKeysSql(const std::string& table, const std::optional<std::string>& qualifier) {
  return "SELECT CAST(k.TABLE_SCHEMA AS CHAR(128)) AS TABLE_QUALIFIER, "
         "CAST('dbo' AS CHAR(128)) AS TABLE_OWNER, "
         "CAST(k.TABLE_NAME AS CHAR(128)) AS TABLE_NAME, "
         "CAST(k.COLUMN_NAME AS CHAR(128)) AS COLUMN_NAME, "
         "CAST(k.ORDINAL_POSITION AS SIGNED) AS KEY_SEQ, "
         "CAST(k.CONSTRAINT_NAME AS CHAR(128)) AS PK_NAME "
         "FROM information_schema.KEY_COLUMN_USAGE k "
         "WHERE k.CONSTRAINT_NAME = 'PRIMARY' AND k.TABLE_SCHEMA = " +
         SchemaExpression(qualifier) + " AND " + TableNameMatches("k.TABLE_NAME", table) +
         " ORDER BY k.TABLE_NAME, k.ORDINAL_POSITION";
}

// SQL Server's rule codes: 0 cascade, 1 no action, 2 set null, 3 set default.
std::string RuleCode(const char* column) {
  return std::string("CAST(CASE r.") + column +
         " WHEN 'CASCADE' THEN 0 WHEN 'SET NULL' THEN 2 WHEN 'SET DEFAULT' THEN 3 ELSE 1 END "
         "AS SIGNED) AS " +
         column;
}

std::string ForeignKeysSql(const std::optional<std::string>& pkTable,
                           const std::optional<std::string>& pkQualifier,
                           const std::optional<std::string>& fkTable,
                           const std::optional<std::string>& fkQualifier) {
  std::string sql =
      "SELECT CAST(k.REFERENCED_TABLE_SCHEMA AS CHAR(128)) AS PKTABLE_QUALIFIER, "
      "CAST('dbo' AS CHAR(128)) AS PKTABLE_OWNER, "
      "CAST(k.REFERENCED_TABLE_NAME AS CHAR(128)) AS PKTABLE_NAME, "
      "CAST(k.REFERENCED_COLUMN_NAME AS CHAR(128)) AS PKCOLUMN_NAME, "
      "CAST(k.TABLE_SCHEMA AS CHAR(128)) AS FKTABLE_QUALIFIER, "
      "CAST('dbo' AS CHAR(128)) AS FKTABLE_OWNER, "
      "CAST(k.TABLE_NAME AS CHAR(128)) AS FKTABLE_NAME, "
      "CAST(k.COLUMN_NAME AS CHAR(128)) AS FKCOLUMN_NAME, "
      "CAST(k.ORDINAL_POSITION AS SIGNED) AS KEY_SEQ, " +
      RuleCode("UPDATE_RULE") + ", " + RuleCode("DELETE_RULE") +
      ", CAST(k.CONSTRAINT_NAME AS CHAR(128)) AS FK_NAME, "
      "CAST(r.UNIQUE_CONSTRAINT_NAME AS CHAR(128)) AS PK_NAME, "
      "CAST(7 AS SIGNED) AS DEFERRABILITY "
      "FROM information_schema.KEY_COLUMN_USAGE k "
      "JOIN information_schema.REFERENTIAL_CONSTRAINTS r "
      "ON r.CONSTRAINT_SCHEMA = k.CONSTRAINT_SCHEMA AND r.CONSTRAINT_NAME = k.CONSTRAINT_NAME "
      "AND r.TABLE_NAME = k.TABLE_NAME "
      "WHERE k.REFERENCED_TABLE_NAME IS NOT NULL";
  sql += " AND k.REFERENCED_TABLE_SCHEMA = " + SchemaExpression(pkQualifier) +
         " AND k.TABLE_SCHEMA = " + SchemaExpression(fkQualifier);
  if (pkTable) sql += " AND " + TableNameMatches("k.REFERENCED_TABLE_NAME", *pkTable);
  if (fkTable) sql += " AND " + TableNameMatches("k.TABLE_NAME", *fkTable);
  // One key's column pairs together, in key order.
  sql += pkTable ? " ORDER BY k.TABLE_SCHEMA, k.TABLE_NAME, k.CONSTRAINT_NAME, k.ORDINAL_POSITION"
                 : " ORDER BY k.REFERENCED_TABLE_SCHEMA, k.REFERENCED_TABLE_NAME, "
                   "k.CONSTRAINT_NAME, k.ORDINAL_POSITION";
  return sql;
}

std::vector<SqlColumn> ServerInfoColumns() {
  return {{"attribute_id", ftInteger, 0, 0, 0, true},
          {"attribute_name", ftString, 60, 0, 0, true},
          {"attribute_value", ftString, 255, 0, 0, false}};
}

// The leading "10.11.6" of "10.11.6-MariaDB-...": a version text whose first part is a number.
std::string NumericVersion(const std::string& version) {
  size_t end = 0;
  while (end < version.size() &&
         ((version[end] >= '0' && version[end] <= '9') || version[end] == '.'))
    ++end;
  std::string numeric = version.substr(0, end);
  while (!numeric.empty() && numeric.back() == '.') numeric.pop_back();
  return numeric.empty() ? "0" : numeric;
}

std::unique_ptr<ISqlResult> ServerInfo(MariaDbSession& session,
                                       const std::optional<std::string>& attribute) {
  const std::string version = session.ServerVersion();
  const std::vector<std::pair<int, std::pair<const char*, std::string>>> rows = {
      {1, {"DBMS_NAME", "MariaDB"}},
      {2, {"DBMS_VER", "MariaDB - " + version}},
      {10, {"OWNER_TERM", "owner"}},
      {11, {"TABLE_TERM", "table"}},
      {12, {"MAX_OWNER_NAME_LENGTH", "64"}},
      {13, {"TABLE_LENGTH", "64"}},
      {14, {"MAX_QUAL_LENGTH", "64"}},
      {15, {"COLUMN_LENGTH", "64"}},
      {16, {"IDENTIFIER_CASE", "SENSITIVE"}},
      {17, {"TX_ISOLATION", "3"}},
      {18, {"COLLATION_SEQ", "charset=utf8mb4"}},
      {19, {"SAVEPOINT_SUPPORT", "Y"}},
      {20, {"MULTI_RESULT_SETS", "Y"}},
      {22, {"ACCESSIBLE_TABLES", "Y"}},
      {100, {"USERID_LENGTH", "128"}},
      {101, {"QUALIFIER_TERM", "database"}},
      {102, {"NAMED_TRANSACTIONS", "N"}},
      {103, {"SPROC_AS_LANGUAGE", "Y"}},
      {104, {"ACCESSIBLE_SPROC", "Y"}},
      {105, {"MAX_INDEX_COLS", "32"}},
      {106, {"RENAME_TABLE", "Y"}},
      {107, {"RENAME_COLUMN", "Y"}},
      {108, {"DROP_COLUMN", "Y"}},
      {109, {"INCREASE_COLUMN_LENGTH", "Y"}},
      {110, {"DDL_IN_TRANSACTION", "N"}},
      {111, {"DESCENDING_INDEXES", "Y"}},
      {112, {"SP_RENAME", "N"}},
      {113, {"REMOTE_SPROC", "N"}},
      {500, {"SYS_SPROC_VERSION", NumericVersion(version)}},
  };
  auto result = std::make_unique<SqlMemoryResult>(ServerInfoColumns());
  for (const auto& [id, entry] : rows) {
    if (attribute && *attribute != std::to_string(id)) continue;
    result->AddRow();
    result->AddCell(std::to_string(id));
    result->AddCell(entry.first);
    result->AddCell(entry.second);
  }
  return result;
}

// What a procedure call asks: rows of our own (`memory`) or a MariaDB query (`sql`).
struct ProcedureAnswer {
  bool ServerInfo = false;
  std::optional<std::string> Attribute;
  std::string Sql;
};

[[noreturn]] void MissingParameter(const char* procedure, const char* parameter) {
  throw EDatabaseError(std::string("Procedure or function '") + procedure +
                       "' expects parameter '" + parameter + "', which was not supplied.");
}

bool RecogniseProcedure(const std::vector<Token>& tokens, ProcedureAnswer& answer) {
  std::string procedure;
  std::vector<ProcArgument> arguments;
  if (!ParseProcedureCall(tokens, procedure, arguments)) return false;
  std::vector<std::optional<std::string>> values;
  if (procedure == "sp_server_info") {
    if (!BindArguments(arguments, {"@attribute_id"}, values)) return false;
    answer.ServerInfo = true;
    answer.Attribute = values[0];
    return true;
  }
  if (procedure == "sp_pkeys") {
    if (!BindArguments(arguments, {"@table_name", "@table_owner", "@table_qualifier"}, values))
      return false;
    if (!values[0]) MissingParameter("sp_pkeys", "@table_name");
    answer.Sql = PrimaryKeysSql(*values[0], values[2]);
    return true;
  }
  if (procedure == "sp_fkeys") {
    if (!BindArguments(arguments,
                       {"@pktable_name", "@pktable_owner", "@pktable_qualifier", "@fktable_name",
                        "@fktable_owner", "@fktable_qualifier"},
                       values))
      return false;
    if (!values[0] && !values[3]) MissingParameter("sp_fkeys", "@pktable_name");
    answer.Sql = ForeignKeysSql(values[0], values[2], values[3], values[5]);
    return true;
  }
  return false;
}

// --- the file catalogues ----------------------------------------------------------------------

enum class FileCatalogue { None, SysFiles, DatabaseFiles };

// The catalogue named at token `i` (sysfiles, dbo.sysfiles, sys.sysfiles, sys.database_files, in
// brackets or not) and the index of its last token.
FileCatalogue CatalogueAt(const std::vector<Token>& tokens, size_t i, size_t& last) {
  auto nameAt = [&](size_t k) -> const std::string* {
    if (k >= tokens.size()) return nullptr;
    const Token& t = tokens[k];
    if (t.Kind == TokenKind::Name || (t.Kind == TokenKind::Word && t.Value[0] != '@'))
      return &t.Value;
    return nullptr;
  };
  auto dotAt = [&](size_t k) {
    return k < tokens.size() && tokens[k].Kind == TokenKind::Symbol && tokens[k].Value == ".";
  };
  const std::string* first = nameAt(i);
  if (first == nullptr) return FileCatalogue::None;
  if (dotAt(i + 1)) {
    const std::string* second = nameAt(i + 2);
    if (second == nullptr || dotAt(i + 3)) return FileCatalogue::None;
    last = i + 2;
    if (EqualsNoCase(*first, "sys") && EqualsNoCase(*second, "database_files"))
      return FileCatalogue::DatabaseFiles;
    if ((EqualsNoCase(*first, "sys") || EqualsNoCase(*first, "dbo")) &&
        EqualsNoCase(*second, "sysfiles"))
      return FileCatalogue::SysFiles;
    return FileCatalogue::None;
  }
  last = i;
  return EqualsNoCase(*first, "sysfiles") ? FileCatalogue::SysFiles : FileCatalogue::None;
}

// Words after a table that are not its alias.
bool IsClauseWord(const std::string& word) {
  static const char* const kWords[] = {
      "WHERE",         "ORDER", "GROUP",  "HAVING", "UNION",  "JOIN",      "INNER",
      "LEFT",          "RIGHT", "CROSS",  "FULL",   "OUTER",  "ON",        "LIMIT",
      "FOR",           "WITH",  "OPTION", "INTO",   "EXCEPT", "INTERSECT", "NATURAL",
      "STRAIGHT_JOIN", "USING", "LOCK",   "WINDOW", "OFFSET"};
  for (const char* w : kWords) {
    if (EqualsNoCase(word, w)) return true;
  }
  return false;
}

// The rows of a catalogue as a derived table for MariaDB.
std::string CatalogueRows(MariaDbSession& session, FileCatalogue catalogue) {
  int64_t affected = 0;
  std::unique_ptr<ISqlResult> facts =
      session.ExecuteOnServer("SELECT DATABASE(), @@datadir", affected);
  std::optional<std::string> database;
  std::string dataDir;
  SqlRowView row;
  if (facts != nullptr && facts->Next(row)) {
    if (row.Values[0] != nullptr) database.emplace(row.Values[0], row.Lengths[0]);
    if (row.Values[1] != nullptr) dataDir.assign(row.Values[1], row.Lengths[1]);
  }
  if (!dataDir.empty() && dataDir.back() != '/') dataDir += '/';
  const std::string name = database.value_or("");
  const std::string dataName = StandInQuoteText(name);
  const std::string logName = StandInQuoteText(name + "_Log");
  const std::string dataFile = StandInQuoteText(dataDir + name);
  const std::string logFile = StandInQuoteText(dataDir + name + "_Log");
  // The data size in 8 KB pages, as SQL Server counts it.
  const std::string pages =
      "(SELECT CAST(COALESCE(CEILING(SUM(DATA_LENGTH + INDEX_LENGTH) / 8192), 0) AS SIGNED) "
      "FROM information_schema.TABLES WHERE TABLE_SCHEMA = " +
      dataName + ")";
  std::string first, second;
  if (catalogue == FileCatalogue::SysFiles) {
    first = "SELECT CAST(1 AS SIGNED) AS fileid, CAST(1 AS SIGNED) AS groupid, " + pages +
            " AS size, CAST(-1 AS SIGNED) AS maxsize, CAST(128 AS SIGNED) AS growth, "
            "CAST(2 AS SIGNED) AS status, CAST(0 AS SIGNED) AS perf, CAST(" +
            dataName + " AS CHAR(128)) AS name, CAST(" + dataFile + " AS CHAR(260)) AS filename";
    second = "SELECT 2, 0, 0, -1, 10, 1048642, 0, " + logName + ", " + logFile;
  } else {
    first =
        "SELECT CAST(1 AS SIGNED) AS file_id, CAST(0 AS SIGNED) AS type, "
        "CAST('ROWS' AS CHAR(60)) AS type_desc, CAST(1 AS SIGNED) AS data_space_id, CAST(" +
        dataName + " AS CHAR(128)) AS name, CAST(" + dataFile +
        " AS CHAR(260)) AS physical_name, CAST(0 AS SIGNED) AS state, "
        "CAST('ONLINE' AS CHAR(60)) AS state_desc, " +
        pages +
        " AS size, CAST(-1 AS SIGNED) AS max_size, CAST(128 AS SIGNED) AS growth, "
        "CAST(0 AS SIGNED) AS is_read_only, CAST(0 AS SIGNED) AS is_percent_growth";
    second =
        "SELECT 2, 1, 'LOG', 0, " + logName + ", " + logFile + ", 0, 'ONLINE', 0, -1, 10, 0, 1";
  }
  if (!database) return "(" + first + " FROM DUAL WHERE 1 = 0)";
  return "(" + first + " UNION ALL " + second + ")";
}

// Whether a SELECT reads sysfiles or sys.database_files (RewriteCatalogueSelect rewrites it).
bool ReadsCatalogue(const std::vector<Token>& tokens) {
  if (tokens.empty() || tokens[0].Kind != TokenKind::Word ||
      !EqualsNoCase(tokens[0].Value, "SELECT"))
    return false;
  for (size_t i = 1; i < tokens.size(); ++i) {
    size_t last = i;
    if (tokens[i - 1].Kind == TokenKind::Word &&
        (EqualsNoCase(tokens[i - 1].Value, "FROM") || EqualsNoCase(tokens[i - 1].Value, "JOIN")) &&
        CatalogueAt(tokens, i, last) != FileCatalogue::None)
      return true;
  }
  return false;
}

// A SELECT that reads sysfiles or sys.database_files, rewritten for MariaDB with the catalogue
// as a derived table (so columns, aliases, *, conditions and sorts all work as written); quoted
// names become MariaDB's backquoted names. Empty when the statement reads neither.
std::string RewriteCatalogueSelect(MariaDbSession& session, std::string_view sql,
                                   const std::vector<Token>& tokens) {
  if (tokens.empty() || tokens[0].Kind != TokenKind::Word ||
      !EqualsNoCase(tokens[0].Value, "SELECT"))
    return {};
  std::string rewritten;
  bool found = false;
  size_t copied = 0;
  for (size_t i = 0; i < tokens.size(); ++i) {
    const Token& t = tokens[i];
    size_t last = i;
    FileCatalogue catalogue = FileCatalogue::None;
    if (i > 0 && tokens[i - 1].Kind == TokenKind::Word &&
        (EqualsNoCase(tokens[i - 1].Value, "FROM") || EqualsNoCase(tokens[i - 1].Value, "JOIN")))
      catalogue = CatalogueAt(tokens, i, last);
    rewritten.append(sql.substr(copied, t.Begin - copied));
    if (catalogue != FileCatalogue::None) {
      found = true;
      rewritten += CatalogueRows(session, catalogue);
      const Token* next = last + 1 < tokens.size() ? &tokens[last + 1] : nullptr;
      const bool hasAlias =
          next != nullptr &&
          (next->Kind == TokenKind::Name ||
           (next->Kind == TokenKind::Word && next->Value[0] != '@' && !IsClauseWord(next->Value)));
      if (!hasAlias) {
        rewritten +=
            catalogue == FileCatalogue::SysFiles ? " AS `sysfiles`" : " AS `database_files`";
      }
      copied = tokens[last].End;
      i = last;
      continue;
    }
    if (t.Kind == TokenKind::Name) {
      rewritten += StandInQuoteName(t.Value);
    } else {
      rewritten.append(sql.substr(t.Begin, t.End - t.Begin));
    }
    copied = t.End;
  }
  if (!found) return {};
  rewritten.append(sql.substr(copied));
  return rewritten;
}

// --- a counter raised and read in one step ------------------------------------------------------

struct CounterUpdate {
  std::string Update;  // the UPDATE for MariaDB, the new value kept by LAST_INSERT_ID
  std::string Column;  // the name of the result's column
};

bool IsWordToken(const Token& t, std::string_view word) {
  return t.Kind == TokenKind::Word && EqualsNoCase(t.Value, word);
}

bool IsSymbolToken(const Token& t, char c) {
  return t.Kind == TokenKind::Symbol && t.Value[0] == c;
}

// Tokens from `from` up to the first one at bracket depth 0 that `stops` accepts; false when
// there is none, the part is empty or unbalanced, or it names a variable or holds a semicolon.
template <typename Stop>
bool ScanPart(const std::vector<Token>& tokens, size_t from, Stop stops, size_t& end) {
  int depth = 0;
  for (end = from; end < tokens.size(); ++end) {
    const Token& t = tokens[end];
    if (depth == 0 && stops(t)) return end > from;
    if (IsSymbolToken(t, '(')) {
      ++depth;
    } else if (IsSymbolToken(t, ')')) {
      if (--depth < 0) return false;
    } else if ((t.Kind == TokenKind::Word && t.Value[0] == '@') || IsSymbolToken(t, ';')) {
      return false;
    }
  }
  return false;
}

// Tokens [from, to) as MariaDB text: quoted names in backquotes, everything else as written.
std::string MariaDbText(std::string_view sql, const std::vector<Token>& tokens, size_t from,
                        size_t to) {
  std::string text;
  for (size_t i = from; i < to; ++i) {
    if (i > from) text += ' ';
    const Token& t = tokens[i];
    if (t.Kind == TokenKind::Name) {
      text += StandInQuoteName(t.Value);
    } else {
      text.append(sql.substr(t.Begin, t.End - t.Begin));
    }
  }
  return text;
}

bool RecogniseCounterUpdate(std::string_view sql, const std::vector<Token>& tokens,
                            CounterUpdate& counter) {
  Cursor c(tokens);
  std::string variable;
  if (!c.Keyword("DECLARE") || !c.Variable(variable)) return false;
  if (!c.Keyword("INT") && !c.Keyword("INTEGER") && !c.Keyword("BIGINT")) return false;
  c.Symbol(';');
  std::string table;
  std::string column;
  if (!c.Keyword("UPDATE") || !c.ObjectName(table) || !c.Keyword("SET") || !c.Keyword(variable) ||
      !c.Symbol('=') || !c.Name(column) || !c.Symbol('='))
    return false;
  const size_t expressionBegin = c.Position();
  size_t expressionEnd = 0;
  if (!ScanPart(
          tokens, expressionBegin, [](const Token& t) { return IsWordToken(t, "WHERE"); },
          expressionEnd))
    return false;
  const size_t conditionBegin = expressionEnd + 1;
  size_t conditionEnd = 0;
  const auto endsCondition = [](const Token& t) {
    return IsWordToken(t, "SELECT") || IsSymbolToken(t, ';');
  };
  if (!ScanPart(tokens, conditionBegin, endsCondition, conditionEnd)) return false;
  c.MoveTo(conditionEnd);
  c.Symbol(';');
  if (!c.Keyword("SELECT") || !c.Keyword(variable)) return false;
  std::string alias;
  if (c.Keyword("AS")) {
    if (!c.Name(alias) && !c.Text(alias)) return false;
  } else if (!c.Name(alias)) {
    c.Text(alias);
  }
  if (!c.Finish()) return false;
  counter.Update = "UPDATE " + StandInQuoteName(table) + " SET " + StandInQuoteName(column) +
                   " = LAST_INSERT_ID(" + MariaDbText(sql, tokens, expressionBegin, expressionEnd) +
                   ") WHERE " + MariaDbText(sql, tokens, conditionBegin, conditionEnd);
  counter.Column = alias;
  return true;
}

std::vector<SqlColumn> CounterColumns(const CounterUpdate& counter) {
  return {{counter.Column, ftInteger, 0, 0, 0, false}};
}

std::unique_ptr<ISqlResult> RunCounterUpdate(MariaDbSession& session, const CounterUpdate& counter,
                                             int64_t& affectedRows) {
  session.ExecuteOnServer(counter.Update, affectedRows);
  auto result = std::make_unique<SqlMemoryResult>(CounterColumns(counter));
  result->AddRow();
  if (affectedRows == 0) {
    result->AddNull();  // the variable keeps its NULL
    return result;
  }
  // The server sends the value kept by LAST_INSERT_ID(x) with the UPDATE's answer.
  result->AddCell(std::to_string(session.LastInsertId()));
  return result;
}

// --- BACKUP and RESTORE -----------------------------------------------------------------------

struct TransferRequest {
  bool Restore = false;
  bool HeaderOnly = false;
  std::string Database;
  std::string File;
};

// BACKUP DATABASE d TO DISK = 'f' [WITH option {, option}]: the options FORMAT, INIT, SKIP,
// NOSKIP, STATS [= n], NAME = 'x', DESCRIPTION = 'x'; INIT or FORMAT (replace the file) is
// required, since the dump cannot be appended to an existing file.
// RESTORE DATABASE d FROM DISK = 'f' [WITH option {, option}]: FILE = 1 (a dump holds one
// backup), REPLACE, RECOVERY, STATS [= n], MOVE 'x' TO 'y'.
bool RecogniseTransfer(const std::vector<Token>& tokens, TransferRequest& request) {
  Cursor c(tokens);
  if (c.Keyword("BACKUP")) {
    request.Restore = false;
  } else if (c.Keyword("RESTORE")) {
    request.Restore = true;
  } else {
    return false;
  }
  if (request.Restore && c.Keyword("HEADERONLY")) {
    request.HeaderOnly = true;
  } else if (!c.Keyword("DATABASE") || !c.Name(request.Database)) {
    return false;
  }
  if (!c.Keyword(request.Restore ? "FROM" : "TO") || !c.Keyword("DISK") || !c.Symbol('=') ||
      !c.Text(request.File))
    return false;
  bool replaces = false;
  if (c.Keyword("WITH")) {
    do {
      std::string value;
      if (c.Keyword("STATS")) {
        if (c.Symbol('=') && !c.Number(value)) return false;
      } else if (!request.Restore && (c.Keyword("FORMAT") || c.Keyword("INIT"))) {
        replaces = true;
      } else if (!request.Restore && (c.Keyword("SKIP") || c.Keyword("NOSKIP"))) {
      } else if (!request.Restore && (c.Keyword("NAME") || c.Keyword("DESCRIPTION"))) {
        if (!c.Symbol('=') || !c.Text(value)) return false;
      } else if (request.Restore && c.Keyword("FILE")) {
        if (!c.Symbol('=') || !c.Number(value) || value != "1") return false;
      } else if (request.Restore && (c.Keyword("REPLACE") || c.Keyword("RECOVERY"))) {
      } else if (request.Restore && c.Keyword("MOVE")) {
        if (!c.Text(value) || !c.Keyword("TO") || !c.Text(value)) return false;
      } else {
        return false;
      }
    } while (c.Symbol(','));
  }
  if (!c.Finish()) return false;
  return request.Restore || replaces;
}

bool IsStandInSession(const MariaDbSession& session) {
  return EqualsNoCase(session.ConnectInfo().DriverName, "MSSQL");
}

// Whether the statement may be a request at all: every one names one of these words, each as a word
// of its own (the recognisers read whole words). Asked after OpeningOf, of the few statements
// whose first words allow a request: one pass over the text, without a copy, trying the words
// only where a name begins.
bool MayBeRequest(std::string_view sql) {
  static const std::string_view kWords[] = {"sp_server_info", "sp_pkeys", "sp_fkeys", "sysfiles",
                                            "database_files", "backup",   "restore",  "declare"};
  const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
  bool previousInName = false;
  for (size_t i = 0; i < sql.size(); ++i) {
    const bool startsName = !previousInName;
    previousInName = IsWordChar(sql[i]);
    if (!startsName || !previousInName) continue;
    const char first = lower(sql[i]);
    if (first != 's' && first != 'd' && first != 'b' && first != 'r') continue;
    for (std::string_view word : kWords) {
      if (word[0] != first || sql.size() - i < word.size()) continue;
      size_t k = 1;
      while (k < word.size() && lower(sql[i + k]) == word[k]) ++k;
      if (k == word.size()) return true;
    }
  }
  return false;
}

// Whether `sql` holds "files" in any case: every name of a file catalogue does, written bare or
// quoted (a quoted name doubles only its closing quote). Looks only where an f begins.
bool MentionsFiles(std::string_view sql) {
  size_t lower = sql.find('f');
  size_t upper = sql.find('F');
  while (lower != std::string_view::npos || upper != std::string_view::npos) {
    const size_t at = std::min(lower, upper);
    if (EqualsNoCase(sql.substr(at, 5), "files")) return true;
    if (at == lower) {
      lower = sql.find('f', at + 1);
    } else {
      upper = sql.find('F', at + 1);
    }
  }
  return false;
}

// What a statement's first words leave it to be.
enum class Opening {
  Ordinary,  // none of the requests: MariaDB's alone
  Counter,   // DECLARE ...: the counter raised and read, if anything
  Other      // possibly another request: to be read as tokens
};

// Told from the first token, as Tokenize reads it, without reading the rest of the text (an
// INSERT of many rows, a long SELECT): every request begins with a word or a quoted name (see
// the forms above), and each form names its first word, but for a procedure called without EXEC
// by a qualified name, whose first name is followed by a dot; a SELECT can read a file
// catalogue only when it names one.
Opening OpeningOf(std::string_view sql) {
  size_t pos = 0;
  if (!SkipBlanks(sql, pos) || pos >= sql.size()) return Opening::Ordinary;
  const char c = sql[pos];
  if (c == '[' || c == '"' || c == '`') return Opening::Other;
  if ((c >= '0' && c <= '9') || !IsWordChar(c)) return Opening::Ordinary;
  if ((c == 'N' || c == 'n') && pos + 1 < sql.size() && sql[pos + 1] == '\'') {
    return Opening::Ordinary;
  }
  size_t end = pos;
  while (end < sql.size() && IsWordChar(sql[end])) ++end;
  const std::string_view word = sql.substr(pos, end - pos);
  size_t next = end;
  if (!SkipBlanks(sql, next)) return Opening::Ordinary;
  if (next < sql.size() && sql[next] == '.') return Opening::Other;  // whatever the word
  if (EqualsNoCase(word, "DECLARE")) return Opening::Counter;
  if (EqualsNoCase(word, "SELECT")) {
    return MentionsFiles(sql.substr(end)) ? Opening::Other : Opening::Ordinary;
  }
  for (std::string_view first :
       {"EXEC", "EXECUTE", "BACKUP", "RESTORE", "sp_server_info", "sp_pkeys", "sp_fkeys"}) {
    if (EqualsNoCase(word, first)) return Opening::Other;
  }
  return Opening::Ordinary;
}

// A statement of the counter's form (its first word DECLARE) and how it reads.
struct CounterReading {
  std::string Sql;
  bool Recognised = false;
  CounterUpdate Counter;
};

// The reading of a statement of the counter's form. A session asks about the same statement up
// to three times as it sends it (whether the stand-in answers it, whether on the session's own
// link, then to run it): the last one read on this thread is kept, and the reading depends on
// the text alone.
const CounterReading& ReadCounter(std::string_view sql) {
  thread_local CounterReading last;
  if (last.Sql.size() == sql.size() && last.Sql == sql) return last;
  std::vector<Token> tokens;
  CounterUpdate counter;
  const bool recognised =
      Tokenize(sql, tokens) && !tokens.empty() && RecogniseCounterUpdate(sql, tokens, counter);
  last.Sql.assign(sql);
  last.Recognised = recognised;
  last.Counter = std::move(counter);
  return last;
}

// The counter update a statement of the counter's form asks for; nullptr when it is none.
const CounterUpdate* RecognisedCounter(std::string_view sql) {
  const CounterReading& reading = ReadCounter(sql);
  return reading.Recognised ? &reading.Counter : nullptr;
}

// The statement's tokens when the session has the stand-in and the statement may be a request
// other than the counter's.
bool CandidateTokens(std::string_view sql, std::vector<Token>& tokens) {
  return MayBeRequest(sql) && Tokenize(sql, tokens) && !tokens.empty();
}

}  // namespace

bool StandInExecute(MariaDbSession& session, std::string_view sql,
                    std::unique_ptr<ISqlResult>& result, int64_t& affectedRows) {
  if (!IsStandInSession(session)) return false;
  const Opening opening = OpeningOf(sql);
  if (opening == Opening::Ordinary) return false;
  if (opening == Opening::Counter) {
    const CounterUpdate* recognised = RecognisedCounter(sql);
    if (recognised == nullptr) return false;
    const CounterUpdate counter = *recognised;
    affectedRows = 0;
    result = RunCounterUpdate(session, counter, affectedRows);
    return true;
  }
  std::vector<Token> tokens;
  if (!CandidateTokens(sql, tokens)) return false;
  affectedRows = 0;
  result.reset();

  ProcedureAnswer procedure;
  if (RecogniseProcedure(tokens, procedure)) {
    result = procedure.ServerInfo ? ServerInfo(session, procedure.Attribute)
                                  : session.ExecuteOnServer(procedure.Sql, affectedRows);
    affectedRows = 0;
    return true;
  }
  TransferRequest transfer;
  if (RecogniseTransfer(tokens, transfer)) {
    if (transfer.HeaderOnly) {
      result = StandInBackupHeader(session, transfer.File);
    } else if (transfer.Restore) {
      StandInRestoreDatabase(session, transfer.Database, transfer.File);
    } else {
      StandInBackupDatabase(session, transfer.Database, transfer.File);
    }
    return true;
  }
  const std::string rewritten = RewriteCatalogueSelect(session, sql, tokens);
  if (!rewritten.empty()) {
    result = session.ExecuteOnServer(rewritten, affectedRows);
    affectedRows = 0;
    return true;
  }
  return false;
}

bool StandInAnswers(const MariaDbSession& session, std::string_view sql) {
  if (!IsStandInSession(session)) return false;
  const Opening opening = OpeningOf(sql);
  if (opening == Opening::Ordinary) return false;
  if (opening == Opening::Counter) return ReadCounter(sql).Recognised;
  std::vector<Token> tokens;
  if (!CandidateTokens(sql, tokens)) return false;
  ProcedureAnswer procedure;
  try {
    if (RecogniseProcedure(tokens, procedure)) return true;
  } catch (const EDatabaseError&) {
    return true;  // a call without its required parameter: the stand-in answers with the error
  }
  TransferRequest transfer;
  return RecogniseTransfer(tokens, transfer) || ReadsCatalogue(tokens);
}

bool StandInAnswersInSession(const MariaDbSession& session, std::string_view sql) {
  // RunCounterUpdate sends its UPDATE through the session's own Query.
  return IsStandInSession(session) && OpeningOf(sql) == Opening::Counter &&
         ReadCounter(sql).Recognised;
}

bool StandInDescribe(MariaDbSession& session, std::string_view sql,
                     std::vector<SqlColumn>& columns) {
  if (!IsStandInSession(session)) return false;
  const Opening opening = OpeningOf(sql);
  if (opening == Opening::Ordinary) return false;
  if (opening == Opening::Counter) {
    const CounterUpdate* counter = RecognisedCounter(sql);
    if (counter == nullptr) return false;
    columns = CounterColumns(*counter);
    return true;
  }
  std::vector<Token> tokens;
  if (!CandidateTokens(sql, tokens)) return false;
  columns.clear();
  ProcedureAnswer procedure;
  if (RecogniseProcedure(tokens, procedure)) {
    if (procedure.ServerInfo) {
      columns = ServerInfoColumns();
      return true;
    }
    return session.DescribeOnServer(procedure.Sql, columns);
  }
  TransferRequest transfer;
  if (RecogniseTransfer(tokens, transfer)) {
    if (transfer.HeaderOnly) columns = StandInBackupHeaderColumns();
    return true;  // BACKUP and RESTORE DATABASE: no rows
  }
  const std::string rewritten = RewriteCatalogueSelect(session, sql, tokens);
  if (!rewritten.empty()) return session.DescribeOnServer(rewritten, columns);
  return false;
}

std::string StandInDatabase(const SqlConnectInfo& info, const std::string& database) {
  // SQL Server's administrative database: MariaDB has none, so the session has no default
  // database, which is where server-wide statements run.
  if (EqualsNoCase(info.DriverName, "MSSQL") && EqualsNoCase(database, "master")) return {};
  return database;
}
