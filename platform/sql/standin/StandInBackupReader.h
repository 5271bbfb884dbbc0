// The restore's reading of a dump file: statement by statement, split as the command-line client
// splits them, but without the client. No client command ever runs (only DELIMITER, which the
// dump's routines and triggers need, is understood; any other is refused), and every statement is
// checked before it is sent, so that loading a file can fill the database being restored and
// nothing else.
//
// What the checks hold:
// - Only the statements a dump of one database consists of: SET of session settings; DROP and
//   CREATE of tables, sequences, views, triggers, routines and events; INSERT and REPLACE with
//   constant values; LOCK and UNLOCK TABLES; ALTER TABLE ... DISABLE/ENABLE KEYS; setting a
//   sequence's value; COMMIT; ALTER DATABASE with character set and collation only.
// - Every object a statement creates, drops, fills or locks is named without a database; a
//   table's definition names no other database and selects nothing; the storage engine is one
//   that keeps its data in the server (no FEDERATED, CONNECT, MERGE ...) and is named; no DATA or
//   INDEX DIRECTORY.
// - Rows are constants only: no function call can run while rows are loaded.
// - SET touches only the session (no GLOBAL, no subquery or function call); after each SET the
//   restore asks the server how the next statements are read (DumpLexMode) and refuses character
//   sets in which a quote or backslash byte may be part of another character.
// - CREATE DATABASE, USE and DROP DATABASE (a dump made with --databases) are refused.
// - Views, triggers, routines and events run with the rights of the restoring account: a DEFINER
//   the file names is rewritten to CURRENT_USER, so that no object runs as another account (the
//   account needs no right to create objects for others). Their bodies name no database of the
//   server's own (mysql, information_schema, ...), no name of the restore's own, no
//   three-part name; no dynamic SQL (PREPARE, EXECUTE) and no files of the server (LOAD DATA,
//   INTO OUTFILE, LOAD_FILE). The first parts of the bodies' two-part names are handed to the
//   restore (Qualifiers), which refuses those that name another database of the server.
// What it leaves to the file: what the bodies do within the database, which is the restored
// database's own behaviour.
#pragma once

#include <string>
#include <string_view>
#include <vector>

enum class DumpStatementKind {
  Session,  // SET: session settings for the statements that follow
  Load,     // tables and sequences with their rows
  Object,   // views, triggers, routines, events, the database's defaults
};

struct DumpStatement {
  // As the server gets it: comments removed, the text of version comments that apply opened.
  std::string Text;
  size_t Line = 0;  // the file's line where it begins
  DumpStatementKind Kind = DumpStatementKind::Load;
  // Of a view, trigger, routine or event: the first parts of the two-part names of its body (a
  // table alias, NEW, OLD, or a database), as written.
  std::vector<std::string> Qualifiers;
};

// How the server reads the statements that follow (the session's sql_mode decides).
struct DumpLexMode {
  bool BackslashEscapes = true;  // off with NO_BACKSLASH_ESCAPES
  bool AnsiQuotes = false;       // with ANSI_QUOTES "x" is a name, not a text
};

class DumpReader {
 public:
  // Reads the open file `fd` (it stays open). `serverVersion` as mysql_get_server_version gives
  // it (101119 for 10.11.19) decides which version comments apply.
  DumpReader(int fd, unsigned long serverVersion);
  DumpReader(const DumpReader&) = delete;
  DumpReader& operator=(const DumpReader&) = delete;

  // The next statement, checked; false at the end of the file. EDatabaseError whose message
  // begins "Zeile N: " for a client command, a statement a restore does not run, a file that
  // ends inside a statement, or a read error.
  bool Next(DumpStatement& statement);
  void SetMode(const DumpLexMode& mode) { mode_ = mode; }
  // The longest statement the server takes (its max_allowed_packet): a longer one is refused as
  // soon as its text reaches the limit, before it is held whole.
  void SetStatementLimit(size_t bytes) { limit_ = bytes; }

 private:
  // At least `count` bytes from the current position in the buffer, unless the file ends first.
  bool Have(size_t count);
  int Peek(size_t offset = 0);
  void Take(size_t count, std::string* into);
  void SkipPastCommentEnd(std::string& text);
  void CopyQuoted(char quote, bool backslashEscapes, std::string& text);
  bool ReadDelimiterCommand();

  int fd_;
  unsigned long serverVersion_;
  DumpLexMode mode_;
  std::string buffer_;
  size_t pos_ = 0;
  bool eof_ = false;
  size_t line_ = 1;
  std::string delimiter_ = ";";
  bool inVersionComment_ = false;  // inside /*!...*/ whose text the server runs
  size_t limit_ = 0;               // 0: none
  size_t statementLine_ = 0;       // where the statement being read begins
};

// The check of one statement as DumpReader gives it, read in `mode`: its kind, with `text` as it
// is to run (ALTER DATABASE loses its database name: it is meant for the database being
// restored; a DEFINER becomes CURRENT_USER). Throws EDatabaseError with the reason (without
// line). `qualifiers`, when given, receives the first parts of a body's two-part names.
DumpStatementKind CheckDumpStatement(std::string& text, const DumpLexMode& mode,
                                     std::vector<std::string>* qualifiers = nullptr);

// How a statement is read under the session's `sqlMode` (a comma-separated list).
DumpLexMode DumpLexModeOf(std::string_view sqlMode);

// Whether the client character set reads every byte below 0x80 as that ASCII character, so that
// quotes and backslashes in the file are what they seem.
bool IsAsciiSafeCharset(std::string_view name);

// The first characters of a statement for a message, blanks run together.
std::string DumpExcerpt(std::string_view text);

// Table, view and other names beginning with this are the restore's own.
inline constexpr std::string_view kRestoreNamePrefix = "qm_restore_";
