/*
 * Splits a SQL dump read from a file descriptor into statements, the way a command-line client
 * splits them, and checks each statement against the few forms a restore runs. DumpReader fills a
 * growing buffer in chunks. It drops plain comments, keeps the text of versioned comments whose
 * version is at or below the server's, copies quoted parts whole, follows DELIMITER lines and
 * trims each statement. Each trimmed statement goes to CheckDumpStatement. That function lexes the
 * text under the session's quoting mode and dispatches on the first keyword to a checker. The
 * checker either throws EDatabaseError or returns the statement's kind, and it may rewrite DEFINER
 * clauses or ALTER DATABASE. DumpReader::Next then throws the message again, prefixed with the
 * statement's starting line.
 */
#include "platform/sql/standin/StandInBackupReader.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <vector>

#include "platform/base/Exceptions.h"
#include "platform/base/SystemErrorText.h"
#include "platform/sql/kit/SqlDriverKit.h"

namespace {

// Each refill asks read() for up to 1 << 20 = 1048576 bytes past what the buffer already holds.
constexpr size_t kReadSize = 1 << 20;

// Only the six ASCII whitespace bytes count, so bytes from 0x80 up (UTF-8 spaces included) are
// always ordinary text.
bool IsBlank(unsigned char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}
bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsHexDigit(unsigned char c) {
  return IsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
// A character of an unquoted name or keyword (bytes from 0x80 on belong to UTF-8 letters).
bool IsNameChar(unsigned char c) {
  // Digits, '_' and '$' also belong to names, so "1abc" or "a$b" is read as one token.
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || IsDigit(c) || c == '_' || c == '$' ||
         c >= 0x80;
}

// Every refusal in this file passes through here, so DumpReader::Next can catch the one exception
// type and put the statement's line before the message.
[[noreturn]] void Refuse(const std::string& reason) { throw EDatabaseError(reason); }

// --- tokens of a statement -------------------------------------------------------------------

enum class Tok { Word, Name, String, Number, Var, SysVar, Symbol };

// Text is a view into the lexed string, so a Token is valid only while that string lives and is
// unchanged.
struct Token {
  Tok Kind = Tok::Symbol;
  std::string_view Text;  // as written, quotes included
};

// Reads a statement's text as the server reads it in the given mode. The text holds no comments
// (DumpReader removed them).
class Lexer {
 public:
  // The Lexer keeps only a view of the text, which must outlive it and every Token it hands out;
  // the mode is copied.
  Lexer(std::string_view text, const DumpLexMode& mode) : s_(text), mode_(mode) {}

  // After skipping blanks, the first byte picks the kind: a quote, '@', a prefixed literal such as
  // x'..', a digit, a name byte, or else a one-byte Symbol, so "<=" comes out as two Symbol
  // tokens. It returns false only when nothing but blanks is left.
  bool Next(Token& token) {
    while (i_ < s_.size() && IsBlank(static_cast<unsigned char>(s_[i_]))) ++i_;
    if (i_ >= s_.size()) return false;
    const size_t begin = i_;
    const unsigned char c = static_cast<unsigned char>(s_[i_]);
    if (c == '\'') {
      Quoted('\'', mode_.BackslashEscapes);
      token.Kind = Tok::String;
    } else if (c == '"') {
      // Under ANSI_QUOTES a double-quoted part is a name and a backslash never escapes in it;
      // otherwise it is a string and follows the mode's backslash rule.
      Quoted('"', !mode_.AnsiQuotes && mode_.BackslashEscapes);
      token.Kind = mode_.AnsiQuotes ? Tok::Name : Tok::String;
    } else if (c == '`') {
      Quoted('`', false);
      token.Kind = Tok::Name;
    } else if (c == '@') {
      // "@@x" is a system variable; "@x" is a user variable that may be quoted or dotted, so in
      // `root`@`localhost` the host becomes one Var token, @`localhost`.
      ++i_;
      if (i_ < s_.size() && s_[i_] == '@') {
        ++i_;
        token.Kind = Tok::SysVar;
        NameChars();
      } else {
        token.Kind = Tok::Var;
        if (i_ < s_.size() && (s_[i_] == '\'' || s_[i_] == '"' || s_[i_] == '`')) {
          Quoted(s_[i_], s_[i_] != '`' && mode_.BackslashEscapes);
        } else {
          while (i_ < s_.size() &&
                 (IsNameChar(static_cast<unsigned char>(s_[i_])) || s_[i_] == '.'))
            ++i_;
        }
      }
    } else if ((c == 'x' || c == 'X' || c == 'b' || c == 'B' || c == 'n' || c == 'N') &&
               i_ + 1 < s_.size() && s_[i_ + 1] == '\'') {
      // The prefix letter stays part of the String token; only N'...' follows the backslash
      // setting, since hex and bit literals hold no escapes.
      ++i_;
      Quoted('\'', c == 'n' || c == 'N' ? mode_.BackslashEscapes : false);
      token.Kind = Tok::String;
    } else if (IsDigit(c) || (c == '.' && i_ + 1 < s_.size() &&
                              IsDigit(static_cast<unsigned char>(s_[i_ + 1])))) {
      // A leading '.' counts as a number only when a digit follows, so ".5" is a Number while a
      // lone '.' stays a Symbol separating name parts.
      Number();
      token.Kind = Tok::Number;
      // A name may begin with digits (1abc); a number does not go on with letters.
      if (i_ < s_.size() && IsNameChar(static_cast<unsigned char>(s_[i_]))) {
        NameChars();
        token.Kind = Tok::Word;
      }
    } else if (IsNameChar(c)) {
      NameChars();
      token.Kind = Tok::Word;
    } else {
      ++i_;
      token.Kind = Tok::Symbol;
    }
    // The token spans from its first byte to i_, prefix and quotes included, so callers see it as
    // written.
    token.Text = s_.substr(begin, i_ - begin);
    return true;
  }

 private:
  void NameChars() {
    while (i_ < s_.size() && IsNameChar(static_cast<unsigned char>(s_[i_]))) ++i_;
  }
  // "0x1F" stops after the hex digits. Otherwise the number is digits, an optional fraction, and
  // an exponent only when a digit follows e/E and its sign. "12.5e-3" is read whole, but "1e"
  // stops after 1, and Next then turns it into the Word "1e".
  void Number() {
    if (s_[i_] == '0' && i_ + 1 < s_.size() && (s_[i_ + 1] == 'x' || s_[i_ + 1] == 'X')) {
      i_ += 2;
      while (i_ < s_.size() && IsHexDigit(static_cast<unsigned char>(s_[i_]))) ++i_;
      return;
    }
    while (i_ < s_.size() && IsDigit(static_cast<unsigned char>(s_[i_]))) ++i_;
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      while (i_ < s_.size() && IsDigit(static_cast<unsigned char>(s_[i_]))) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      size_t j = i_ + 1;
      if (j < s_.size() && (s_[j] == '+' || s_[j] == '-')) ++j;
      if (j < s_.size() && IsDigit(static_cast<unsigned char>(s_[j]))) {
        i_ = j;
        while (i_ < s_.size() && IsDigit(static_cast<unsigned char>(s_[i_]))) ++i_;
      }
    }
  }
  // From the opening quote at i_ past the closing one (DumpReader has checked that it closes).
  void Quoted(char quote, bool backslashEscapes) {
    // Step past the opening quote.
    ++i_;
    while (i_ < s_.size()) {
      const char c = s_[i_];
      if (c == '\\' && backslashEscapes) {
        // A backslash takes the next byte with it, so \' does not close the part; this may step
        // one past the end, which the clamp after the loop corrects.
        i_ += 2;
      } else if (c == quote) {
        ++i_;
        // Two quotes in a row, as in 'it''s', stand for one and do not end the part.
        if (i_ < s_.size() && s_[i_] == quote) {
          ++i_;
        } else {
          return;
        }
      } else {
        ++i_;
      }
    }
    // Keeps i_ at most at the end, so the substr in Next stays in range.
    i_ = s_.size();
  }

  // The statement text; Lexer never owns it.
  std::string_view s_;
  // Decides whether backslashes escape and whether double quotes delimit names.
  DumpLexMode mode_;
  // Index of the next unread byte of s_.
  size_t i_ = 0;
};

// Matches only Word tokens and ignores case, so a quoted `SELECT` (a Name) is never taken for the
// keyword.
bool Is(const Token& token, std::string_view keyword) {
  return token.Kind == Tok::Word && EqualsNoCase(token.Text, keyword);
}
// True only for a one-byte Symbol equal to symbol.
bool IsSymbol(const Token& token, char symbol) {
  return token.Kind == Tok::Symbol && token.Text.size() == 1 && token.Text[0] == symbol;
}

// A name without its quotes (doubled quotes made single).
std::string Unquoted(const Token& token) {
  // Strings keep their quotes; only Name tokens are unquoted. For `a``b`, i visits a, then the
  // first backquote (adding it and skipping its double), then b, giving a`b.
  if (token.Kind != Tok::Name) return std::string(token.Text);
  const char quote = token.Text.front();
  std::string name;
  for (size_t i = 1; i + 1 < token.Text.size(); ++i) {
    name += token.Text[i];
    if (token.Text[i] == quote) ++i;
  }
  return name;
}

// The tokens of a statement, with checks that read them in order.
class Tokens {
 public:
  // Lexes the whole statement up front; text is held by reference and must stay alive and
  // unchanged while the Tokens are used.
  Tokens(const std::string& text, const DumpLexMode& mode) : text_(text) {
    Lexer lexer(text, mode);
    Token token;
    while (lexer.Next(token)) list_.push_back(token);
  }

  bool AtEnd() const { return i_ >= list_.size(); }
  // Past the end Peek returns an empty Symbol that matches no keyword or symbol, so callers may
  // look ahead without bounds checks.
  const Token& Peek(size_t ahead = 0) const {
    static const Token kNone{Tok::Symbol, {}};
    return i_ + ahead < list_.size() ? list_[i_ + ahead] : kNone;
  }
  bool Keyword(std::string_view keyword) {
    if (!Is(Peek(), keyword)) return false;
    ++i_;
    return true;
  }
  // All or nothing: if any word of the sequence differs, the position is left unchanged.
  bool Keywords(std::initializer_list<std::string_view> keywords) {
    size_t n = 0;
    for (std::string_view keyword : keywords) {
      if (!Is(Peek(n), keyword)) return false;
      ++n;
    }
    i_ += n;
    return true;
  }
  bool Symbol(char symbol) {
    if (!IsSymbol(Peek(), symbol)) return false;
    ++i_;
    return true;
  }
  void Skip() { ++i_; }
  size_t Position() const { return i_; }
  const std::vector<Token>& All() const { return list_; }

  // An object's name: one name without a database before it, not one of the restore's own.
  void ObjectName() {
    // Refuses anything but a word or quoted name, any db.name form, and names beginning with
    // kRestoreNamePrefix (matched at position 0 byte for byte), then consumes the name.
    const Token& name = Peek();
    if (name.Kind != Tok::Word && name.Kind != Tok::Name) NotRun();
    // A '.' right after the name makes it a database-qualified name.
    if (IsSymbol(Peek(1), '.')) ForeignDatabase();
    if (Unquoted(name).rfind(kRestoreNamePrefix, 0) == 0) {
      Refuse("Name, den die Wiederherstellung selbst verwendet: " + DumpExcerpt(text_));
    }
    ++i_;
  }
  void End() {
    // Any token left over means the statement goes beyond the accepted form.
    if (!AtEnd()) NotRun();
  }

  [[noreturn]] void NotRun() const {
    Refuse("Anweisung, die eine Wiederherstellung nicht ausführt: " + DumpExcerpt(text_));
  }
  [[noreturn]] void ForeignDatabase() const {
    Refuse("Anweisung für eine andere Datenbank: " + DumpExcerpt(text_));
  }
  // Used for CREATE/DROP DATABASE or SCHEMA and for USE.
  [[noreturn]] void DatabaseLevel() const {
    Refuse("die Datei wählt oder erzeugt eine Datenbank (" + DumpExcerpt(text_) +
           "): sie ist eine Sicherung mit Datenbanknamen, wie mariadb-dump --databases sie "
           "schreibt, und wird nicht in eine andere Datenbank geladen");
  }

 private:
  // Referenced only to quote the statement in error messages.
  const std::string& text_;
  // Every token of the statement, in order.
  std::vector<Token> list_;
  // Index of the next unread token in list_.
  size_t i_ = 0;
};

// --- the statements a dump consists of -------------------------------------------------------

// SET of session settings only: no GLOBAL, and no parenthesis (no function call or subquery can
// run, no SET STATEMENT ... FOR another statement).
DumpStatementKind CheckSet(Tokens& t) {
  // Skip SET, then refuse when the next word introduces a global, password, role, default role,
  // statement-scoped or transaction setting.
  t.Skip();
  for (std::string_view refused : {"GLOBAL", "PASSWORD", "ROLE", "DEFAULT", "STATEMENT",
                                   "TRANSACTION", "PERSIST", "PERSIST_ONLY"}) {
    if (Is(t.Peek(), refused)) t.NotRun();
  }
  // Scans every token, so "SET @a = (SELECT 1)" or "SET x=1, GLOBAL y=2" is refused. "@@GLOBAL.x"
  // lexes as SysVar "@@GLOBAL", then '.', then x, so the SysVar test catches it.
  for (const Token& token : t.All()) {
    if (IsSymbol(token, '(') || Is(token, "GLOBAL") ||
        (token.Kind == Tok::SysVar && EqualsNoCase(token.Text, "@@GLOBAL")))
      t.NotRun();
  }
  return DumpStatementKind::Session;
}

// user@host after DEFINER =.
void DefinerUser(Tokens& t) {
  // CURRENT_USER may carry empty parentheses; "CURRENT_USER(x)" finds '(' but no ')' and is
  // refused.
  if (t.Keyword("CURRENT_USER")) {
    if (t.Symbol('(') && !t.Symbol(')')) t.NotRun();
    return;
  }
  if (t.Keyword("CURRENT_ROLE")) return;
  // The user is a word, quoted name or string, optionally followed by the host as one Var token:
  // 'app'@'%' gives String 'app', then Var @'%'.
  const Tok kind = t.Peek().Kind;
  if (kind != Tok::Word && kind != Tok::Name && kind != Tok::String) t.NotRun();
  t.Skip();
  if (t.Peek().Kind == Tok::Var) t.Skip();
}

// Case-insensitive match against the fixed list of engines.
bool IsAllowedEngine(std::string_view engine) {
  for (std::string_view allowed :
       {"InnoDB", "MyISAM", "Aria", "MEMORY", "HEAP", "CSV", "ARCHIVE", "BLACKHOLE"}) {
    if (EqualsNoCase(engine, allowed)) return true;
  }
  return false;
}

// The rest of CREATE TABLE / CREATE SEQUENCE after the name.
void CheckTableDefinition(Tokens& t, const std::string& text) {
  // Scans from just after the name to the statement's end, so a match anywhere in the column list
  // or the options counts.
  const std::vector<Token>& all = t.All();
  bool engine = false;
  for (size_t i = t.Position(); i < all.size(); ++i) {
    const Token& token = all[i];
    // Word or name tokens on both sides of a '.' mean a qualified reference; a decimal such as 1.5
    // is one Number token and never matches.
    const bool nameBefore = i > 0 && (all[i - 1].Kind == Tok::Word || all[i - 1].Kind == Tok::Name);
    const bool nameAfter =
        i + 1 < all.size() && (all[i + 1].Kind == Tok::Word || all[i + 1].Kind == Tok::Name);
    if (IsSymbol(token, '.') && nameBefore && nameAfter) t.ForeignDatabase();
    if (Is(token, "SELECT")) t.NotRun();
    if (Is(token, "ENGINE") || Is(token, "TYPE")) {
      size_t v = i + 1;
      if (v < all.size() && IsSymbol(all[v], '=')) ++v;
      // With '=' after it, TYPE is the engine option; without it, as in "type INT", it is a column
      // and is passed over. ENGINE is taken as the engine option with or without '='.
      if (Is(token, "TYPE") && v == i + 1) continue;  // a column type named TYPE
      // A quoted string keeps its quotes through Unquoted, so ENGINE='InnoDB' yields 'InnoDB' with
      // quotes and matches no listed engine.
      if (v >= all.size() || all[v].Kind == Tok::Symbol) t.NotRun();
      const std::string name = Unquoted(all[v]);
      if (!IsAllowedEngine(name)) {
        Refuse("Speicher-Engine " + name +
               ", die eine Wiederherstellung nicht anlegt: " + DumpExcerpt(text));
      }
      // Set once an ENGINE or TYPE option passes the check.
      engine = true;
    }
    // DATA DIRECTORY and INDEX DIRECTORY table options are refused.
    if ((Is(token, "DATA") || Is(token, "INDEX")) && i + 1 < all.size() &&
        Is(all[i + 1], "DIRECTORY"))
      t.NotRun();
    // CONNECTION and UNION count as options only before '=', a string or '('; a column named
    // connection, followed by its type word, passes.
    if ((Is(token, "CONNECTION") || Is(token, "UNION")) && i + 1 < all.size() &&
        (IsSymbol(all[i + 1], '=') || all[i + 1].Kind == Tok::String || IsSymbol(all[i + 1], '(')))
      t.NotRun();
  }
  // Every CREATE TABLE or CREATE SEQUENCE must name its engine somewhere after the name.
  if (!engine) Refuse("Tabelle ohne Angabe der Speicher-Engine: " + DumpExcerpt(text));
}

// Case-insensitive match against the server's own database names.
bool IsServerDatabase(std::string_view name) {
  for (std::string_view system : {"mysql", "information_schema", "performance_schema", "sys"}) {
    if (EqualsNoCase(name, system)) return true;
  }
  return false;
}

bool IsNameToken(const Token& token) { return token.Kind == Tok::Word || token.Kind == Tok::Name; }

// The body of a view, trigger, routine or event: it reaches no database of the server's own, no
// workspace of a restore, no file of the server, and builds no statement at run time (which no
// check could read). Two-part names go to `qualifiers`: whether their first part is a table
// alias or another database, only the restore can tell, which knows the server's databases.
void CheckBody(Tokens& t, const std::string& text, std::vector<std::string>* qualifiers) {
  // Scans the whole statement from its first token, header included, not just the body.
  const std::vector<Token>& all = t.All();
  for (size_t i = 0; i < all.size(); ++i) {
    const Token& token = all[i];
    if (IsNameToken(token)) {
      const std::string name = Unquoted(token);
      // Here the prefix is compared without regard to case.
      if (name.size() >= kRestoreNamePrefix.size() &&
          EqualsNoCase(std::string_view(name).substr(0, kRestoreNamePrefix.size()),
                       kRestoreNamePrefix)) {
        Refuse("Name, den die Wiederherstellung selbst verwendet: " + DumpExcerpt(text));
      }
    }
    if (token.Kind == Tok::Word) {
      // A default Token is a Symbol, so at the end it matches no keyword.
      const Token& next = i + 1 < all.size() ? all[i + 1] : Token{};
      // EXECUTE counts only when a name follows it.
      if (Is(token, "PREPARE") || (Is(token, "EXECUTE") && IsNameToken(next))) {
        Refuse("Anweisung, die zur Laufzeit gebildetes SQL ausführt: " + DumpExcerpt(text));
      }
      if (Is(token, "OUTFILE") || Is(token, "DUMPFILE") || Is(token, "LOAD_FILE") ||
          (Is(token, "LOAD") && (Is(next, "DATA") || Is(next, "XML")))) {
        Refuse("Anweisung mit Zugriff auf Dateien des Servers: " + DumpExcerpt(text));
      }
    }
    // name . name: not the second part of a longer name.
    if (!IsSymbol(token, '.') || i == 0 || i + 1 >= all.size() || !IsNameToken(all[i - 1]) ||
        !IsNameToken(all[i + 1]) || (i >= 2 && IsSymbol(all[i - 2], '.')))
      continue;
    // Only the first dot of a chain reaches here. For a.b.c the first part is a database, which is
    // refused; "t.id" adds "t" to qualifiers, while "mysql.user" is refused at once.
    const bool threeParts =
        i + 3 < all.size() && IsSymbol(all[i + 2], '.') && IsNameToken(all[i + 3]);
    const std::string first = Unquoted(all[i - 1]);
    if (threeParts || IsServerDatabase(first)) t.ForeignDatabase();
    // Callers may pass null and then receive no list.
    if (qualifiers != nullptr) qualifiers->push_back(first);
  }
}

// `definer` receives the bytes of "DEFINER = user@host" when the statement names one.
DumpStatementKind CheckCreate(Tokens& t, const std::string& text,
                              std::vector<std::string>* qualifiers,
                              std::pair<size_t, size_t>& definer) {
  // Skip CREATE and an optional OR REPLACE, then take view and routine header options in any order
  // until another word comes.
  t.Skip();
  t.Keywords({"OR", "REPLACE"});
  for (;;) {
    if (t.Keyword("ALGORITHM")) {
      if (!t.Symbol('=') || t.Peek().Kind != Tok::Word) t.NotRun();
      t.Skip();
    } else if (Is(t.Peek(), "DEFINER")) {
      // Tokens point into text, so a pointer difference gives the byte offset of DEFINER.
      const size_t begin = static_cast<size_t>(t.Peek().Text.data() - text.data());
      t.Skip();
      if (!t.Symbol('=')) t.NotRun();
      DefinerUser(t);
      // The end is one past the last token DefinerUser consumed. In "CREATE DEFINER=`root`@`%`
      // VIEW v" this gives {7, 25}, the 18 bytes that CheckDumpStatement replaces.
      const Token& last = t.All()[t.Position() - 1];
      definer = {begin, static_cast<size_t>(last.Text.data() + last.Text.size() - text.data())};
    } else if (t.Keywords({"SQL", "SECURITY"})) {
      if (!t.Keyword("DEFINER") && !t.Keyword("INVOKER")) t.NotRun();
    } else if (t.Keyword("AGGREGATE")) {
    } else {
      break;
    }
  }
  // CREATE DATABASE or SCHEMA.
  if (t.Keyword("DATABASE") || t.Keyword("SCHEMA")) t.DatabaseLevel();
  // The kind is tried in this order: table or sequence, trigger, routine, then view or event;
  // anything else is refused.
  const bool table = t.Keyword("TABLE") || t.Keyword("SEQUENCE");
  const bool trigger = !table && t.Keyword("TRIGGER");
  const bool routine = !table && !trigger && (t.Keyword("PROCEDURE") || t.Keyword("FUNCTION"));
  if (!table && !trigger && !routine && !t.Keyword("VIEW") && !t.Keyword("EVENT")) t.NotRun();
  // Optional IF NOT EXISTS; Keywords consumes it only when all three words match.
  t.Keywords({"IF", "NOT", "EXISTS"});
  t.ObjectName();
  // Tables and sequences are Load statements; views, triggers, routines and events are Object
  // statements.
  if (table) {
    CheckTableDefinition(t, text);
    return DumpStatementKind::Load;
  }
  if (trigger) {
    // Trigger header: timing, event, then ON and the table, which passes the same name checks.
    if (!t.Keyword("BEFORE") && !t.Keyword("AFTER")) t.NotRun();
    if (!t.Keyword("INSERT") && !t.Keyword("UPDATE") && !t.Keyword("DELETE")) t.NotRun();
    if (!t.Keyword("ON")) t.NotRun();
    t.ObjectName();
  }
  // A stored routine has its parameter list; without it, CREATE FUNCTION loads a library into
  // the server (SONAME).
  if (routine && !t.Symbol('(')) t.NotRun();
  // The remaining tokens are not parsed; CheckBody rescans the whole statement for forbidden words
  // and names.
  CheckBody(t, text, qualifiers);
  return DumpStatementKind::Object;
}

// Dropping tables or sequences is Load; views, triggers, routines and events are Object. Only
// tables, sequences and views take a comma-separated list.
DumpStatementKind CheckDrop(Tokens& t) {
  t.Skip();
  if (t.Keyword("DATABASE") || t.Keyword("SCHEMA")) t.DatabaseLevel();
  DumpStatementKind kind = DumpStatementKind::Object;
  bool list = false;
  if (t.Keyword("TABLE") || t.Keyword("TABLES") || t.Keyword("SEQUENCE")) {
    kind = DumpStatementKind::Load;
    list = true;
  } else if (t.Keyword("VIEW")) {
    list = true;
  } else if (!t.Keyword("TRIGGER") && !t.Keyword("PROCEDURE") && !t.Keyword("FUNCTION") &&
             !t.Keyword("EVENT")) {
    t.NotRun();
  }
  t.Keywords({"IF", "EXISTS"});
  do {
    t.ObjectName();
  } while (list && t.Symbol(','));
  // Optional RESTRICT or CASCADE, then nothing may follow.
  if (list && !t.Keyword("RESTRICT")) t.Keyword("CASCADE");
  t.End();
  return kind;
}

// After each name, any run of words is skipped, so "`t` WRITE" and "t AS a READ LOCAL" both pass,
// but a quoted alias ends the table.
DumpStatementKind CheckLock(Tokens& t) {
  t.Skip();
  if (!t.Keyword("TABLES") && !t.Keyword("TABLE")) t.NotRun();
  do {
    t.ObjectName();
    while (t.Peek().Kind == Tok::Word) t.Skip();  // [AS alias] READ [LOCAL] / WRITE ...
  } while (t.Symbol(','));
  t.End();
  return DumpStatementKind::Load;
}

// Accepts a word or quoted name made only of ASCII name bytes, such as utf8mb4 or `utf8mb4_bin`;
// strings and symbols are refused.
bool IsCharsetName(const Token& token) {
  const std::string name = Unquoted(token);
  if (name.empty() || token.Kind == Tok::Symbol) return false;
  if (token.Kind == Tok::String) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return IsNameChar(static_cast<unsigned char>(c)) && static_cast<unsigned char>(c) < 0x80;
  });
}

// ALTER TABLE t DISABLE/ENABLE KEYS, or ALTER DATABASE [d] with character set and collation,
// which is meant for the database being restored: its name is left out.
DumpStatementKind CheckAlter(Tokens& t, std::string& text) {
  // Skip ALTER. Only the two forms below pass, and the ALTER TABLE form must end right after KEYS.
  t.Skip();
  if (t.Keyword("TABLE")) {
    t.ObjectName();
    if (!t.Keyword("DISABLE") && !t.Keyword("ENABLE")) t.NotRun();
    if (!t.Keyword("KEYS")) t.NotRun();
    t.End();
    return DumpStatementKind::Load;
  }
  if (!t.Keyword("DATABASE") && !t.Keyword("SCHEMA")) t.NotRun();
  const auto isOption = [](const Token& token) {
    return Is(token, "DEFAULT") || Is(token, "CHARACTER") || Is(token, "CHARSET") ||
           Is(token, "COLLATE");
  };
  // The optional database name is consumed and then left out of the rewritten text.
  if (!isOption(t.Peek())) {
    if (t.Peek().Kind != Tok::Word && t.Peek().Kind != Tok::Name) t.NotRun();
    t.Skip();
  }
  // "ALTER DATABASE `shop` CHARACTER SET = utf8mb4 COLLATE utf8mb4_bin" becomes "ALTER DATABASE
  // CHARACTER SET utf8mb4 COLLATE utf8mb4_bin".
  std::string rewritten = "ALTER DATABASE";
  bool any = false;
  while (!t.AtEnd()) {
    t.Keyword("DEFAULT");
    std::string option;
    if (t.Keywords({"CHARACTER", "SET"}) || t.Keyword("CHARSET")) {
      option = " CHARACTER SET ";
    } else if (t.Keyword("COLLATE")) {
      option = " COLLATE ";
    } else {
      t.NotRun();
    }
    // '=' is optional before the value.
    t.Symbol('=');
    if (!IsCharsetName(t.Peek())) t.NotRun();
    rewritten += option + Unquoted(t.Peek());
    t.Skip();
    any = true;
  }
  // ALTER DATABASE with a name but no option is refused.
  if (!any) t.NotRun();
  // The caller's text is replaced, so the rewritten form is what runs.
  text = rewritten;
  return DumpStatementKind::Object;
}

// SELECT SETVAL(s, n, b [, r]) or DO SETVAL(...): a sequence's next value, as the dump sets it.
DumpStatementKind CheckSetval(Tokens& t) {
  // Skip SELECT or DO. "SELECT SETVAL(`s`, 1001, 0)" passes with two numbers after the name.
  t.Skip();
  if (!t.Keyword("SETVAL") || !t.Symbol('(')) t.NotRun();
  t.ObjectName();
  // Counts the numeric arguments after the name; each may carry a leading '-', and only two or
  // three are accepted.
  int numbers = 0;
  while (t.Symbol(',')) {
    t.Symbol('-');
    if (t.Peek().Kind != Tok::Number) t.NotRun();
    t.Skip();
    ++numbers;
  }
  if (numbers < 2 || numbers > 3 || !t.Symbol(')')) t.NotRun();
  t.End();
  return DumpStatementKind::Load;
}

// INSERT/REPLACE [modifiers] [INTO] t [(columns)] VALUES rows of constants. Rows make up most of
// a dump, so they are read as they come, without a list of tokens.
DumpStatementKind CheckInsert(const std::string& text, const DumpLexMode& mode) {
  // Uses a bare Lexer one token at a time, so no token list is built for large row data.
  Lexer lexer(text, mode);
  Token token;
  const auto notRun = [&]() {
    Refuse("Anweisung, die eine Wiederherstellung nicht ausführt: " + DumpExcerpt(text));
  };
  // CheckDumpStatement has already seen that this first token is INSERT or REPLACE.
  lexer.Next(token);  // INSERT or REPLACE
  bool any = lexer.Next(token);
  // Modifiers and INTO may come in any order and number.
  while (any && (Is(token, "LOW_PRIORITY") || Is(token, "DELAYED") || Is(token, "HIGH_PRIORITY") ||
                 Is(token, "IGNORE") || Is(token, "INTO")))
    any = lexer.Next(token);
  if (!any || (token.Kind != Tok::Word && token.Kind != Tok::Name)) notRun();
  // A table name starting with kRestoreNamePrefix is refused.
  if (Unquoted(token).rfind(kRestoreNamePrefix, 0) == 0) notRun();
  any = lexer.Next(token);
  // A '.' after the table name means another database's table.
  if (any && IsSymbol(token, '.')) {
    Refuse("Anweisung für eine andere Datenbank: " + DumpExcerpt(text));
  }
  // The column list may hold only names and commas up to ')'.
  if (any && IsSymbol(token, '(')) {
    while ((any = lexer.Next(token)) && !IsSymbol(token, ')')) {
      if (token.Kind != Tok::Word && token.Kind != Tok::Name && !IsSymbol(token, ',')) notRun();
    }
    if (any) any = lexer.Next(token);
  }
  if (!any || !(Is(token, "VALUES") || Is(token, "VALUE"))) notRun();
  // An introducer word starting with '_' must be directly followed by a number or string: "_binary
  // 'x'" passes, "_binary NULL" or "_binary (" is refused.
  bool introducer = false;  // _binary 'x': a character set before a constant
  // Each token of the rows must be a number, a string, NULL/TRUE/FALSE, one of ( ) , - +, or an
  // introducer; any other word, such as a function name, is refused.
  while (lexer.Next(token)) {
    switch (token.Kind) {
      case Tok::Number:
      case Tok::String:
        introducer = false;
        continue;
      case Tok::Symbol:
        if (!introducer && token.Text.size() == 1 && std::strchr("(),-+", token.Text[0]) != nullptr)
          continue;
        break;
      case Tok::Word:
        if (introducer) break;
        if (Is(token, "NULL") || Is(token, "TRUE") || Is(token, "FALSE")) continue;
        if (token.Text.size() > 1 && token.Text[0] == '_') {
          introducer = true;
          continue;
        }
        break;
      default:
        break;
    }
    Refuse("Zeilen mit Werten, die keine Konstanten sind: " + DumpExcerpt(text));
  }
  // An introducer with no constant after it at the very end is refused.
  if (introducer) notRun();
  return DumpStatementKind::Load;
}

}  // namespace

// --- checks ------------------------------------------------------------------------------------

DumpStatementKind CheckDumpStatement(std::string& text, const DumpLexMode& mode,
                                     std::vector<std::string>* qualifiers) {
  {
    // A first look with a lone Lexer, so INSERT and REPLACE statements skip building a token list.
    Lexer lexer(text, mode);
    Token first;
    if (lexer.Next(first) && (Is(first, "INSERT") || Is(first, "REPLACE")))
      return CheckInsert(text, mode);
  }
  Tokens t(text, mode);
  const Token& first = t.Peek();
  if (Is(first, "SET")) return CheckSet(t);
  if (Is(first, "CREATE")) {
    // Stays {0, 0} when no DEFINER is named, and the replace below is then skipped.
    std::pair<size_t, size_t> definer{0, 0};
    const DumpStatementKind kind = CheckCreate(t, text, qualifiers, definer);
    // The object runs with the rights of the account that restores, whoever the file names.
    if (definer.second > definer.first)
      text.replace(definer.first, definer.second - definer.first, "DEFINER=CURRENT_USER");
    return kind;
  }
  // DROP statements.
  if (Is(first, "DROP")) return CheckDrop(t);
  // LOCK TABLES statements.
  if (Is(first, "LOCK")) return CheckLock(t);
  // ALTER may rewrite text.
  if (Is(first, "ALTER")) return CheckAlter(t, text);
  // SELECT and DO pass only as a SETVAL call.
  if (Is(first, "SELECT") || Is(first, "DO")) return CheckSetval(t);
  // USE selects a database and is always refused.
  if (Is(first, "USE")) t.DatabaseLevel();
  // UNLOCK TABLES, with nothing after it.
  if (t.Keyword("UNLOCK")) {
    if (!t.Keyword("TABLES") && !t.Keyword("TABLE")) t.NotRun();
    t.End();
    return DumpStatementKind::Load;
  }
  // COMMIT with an optional WORK, nothing after.
  if (t.Keyword("COMMIT")) {
    t.Keyword("WORK");
    t.End();
    return DumpStatementKind::Load;
  }
  // Any other first word is refused; NotRun never returns.
  t.NotRun();
}

// sql_mode is a comma list. Wrapping it in commas matches whole items only:
// "STRICT_TRANS_TABLES,NO_BACKSLASH_ESCAPES" becomes ",STRICT_TRANS_TABLES,NO_BACKSLASH_ESCAPES,"
// and turns escapes off. An empty mode leaves escapes on and ANSI quotes off; matching is
// case-sensitive.
DumpLexMode DumpLexModeOf(std::string_view sqlMode) {
  const std::string mode = "," + std::string(sqlMode) + ",";
  DumpLexMode lexMode;
  lexMode.BackslashEscapes = mode.find(",NO_BACKSLASH_ESCAPES,") == std::string::npos;
  lexMode.AnsiQuotes = mode.find(",ANSI_QUOTES,") != std::string::npos;
  return lexMode;
}

// True only when the name equals, ignoring case, one of the listed character sets.
bool IsAsciiSafeCharset(std::string_view name) {
  for (std::string_view safe :
       {"utf8mb4", "utf8mb3", "utf8",     "latin1", "latin2", "latin5", "latin7",
        "ascii",   "binary",  "cp1250",   "cp1251", "cp1256", "cp1257", "cp850",
        "cp852",   "cp866",   "koi8r",    "koi8u",  "greek",  "hebrew", "armscii8",
        "geostd8", "macce",   "macroman", "dec8",   "keybcs2"}) {
    if (EqualsNoCase(name, safe)) return true;
  }
  return false;
}

// Collapses each blank run to one space and drops leading and trailing blanks. It counts UTF-8
// characters, not bytes, and after 80 it stops with " …". For example, "  SELECT\n\t1" gives
// "SELECT 1".
std::string DumpExcerpt(std::string_view text) {
  constexpr size_t kChars = 80;
  std::string excerpt;
  size_t chars = 0;
  bool blank = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (IsBlank(c)) {
      blank = !excerpt.empty();
      continue;
    }
    // Continuation bytes (10xxxxxx) start no character, so a multi-byte character is never cut.
    const bool startsCharacter = (c & 0xC0) != 0x80;
    // A pending space counts too, so the cut falls before the space and the excerpt never ends in
    // a blank.
    if (startsCharacter && chars + (blank ? 1 : 0) >= kChars) return excerpt + " …";
    if (blank) {
      excerpt += ' ';
      ++chars;
      blank = false;
    }
    excerpt += static_cast<char>(c);
    if (startsCharacter) ++chars;
  }
  return excerpt;
}

// --- splitting the file ------------------------------------------------------------------------

DumpReader::DumpReader(int fd, unsigned long serverVersion)
    : fd_(fd), serverVersion_(serverVersion) {}

// Grows the buffer until count unread bytes are there or the file ends. Consumed bytes are dropped
// first, which moves the data, so callers must take pointers into buffer_ only after Have. EINTR
// is retried, a read error is refused with the current line, and a zero-byte read sets eof_.
bool DumpReader::Have(size_t count) {
  while (buffer_.size() - pos_ < count && !eof_) {
    if (pos_ > 0) {
      buffer_.erase(0, pos_);
      pos_ = 0;
    }
    const size_t old = buffer_.size();
    buffer_.resize(old + kReadSize);
    ssize_t n;
    do {
      n = read(fd_, buffer_.data() + old, kReadSize);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      const int error = errno;
      // Shrink back to the bytes actually read before throwing.
      buffer_.resize(old);
      Refuse("Zeile " + std::to_string(line_) +
             ": die Datei kann nicht gelesen werden: " + SystemErrorText(error));
    }
    buffer_.resize(old + static_cast<size_t>(n));
    if (n == 0) eof_ = true;
  }
  return buffer_.size() - pos_ >= count;
}

// Returns -1 past the end, which equals no byte value, so comparisons with a character simply
// fail.
int DumpReader::Peek(size_t offset) {
  if (!Have(offset + 1)) return -1;
  return static_cast<unsigned char>(buffer_[pos_ + offset]);
}

// Keeps line_ by counting the newlines consumed; the caller must already have made count bytes
// available. With into null the bytes are discarded.
void DumpReader::Take(size_t count, std::string* into) {
  const char* begin = buffer_.data() + pos_;
  line_ += static_cast<size_t>(std::count(begin, begin + count, '\n'));
  pos_ += count;
  if (into == nullptr) return;
  // The server would refuse the statement only after it had been read whole, and sent.
  if (limit_ != 0 && into->size() + count >= limit_) {
    // limit_ 0 means no limit. The test uses >=, so with limit_ 1024 a statement of 1000 bytes
    // taking 24 more is refused.
    Refuse("Zeile " + std::to_string(statementLine_) +
           ": die Anweisung ist länger, als der Server annimmt (max_allowed_packet: " +
           std::to_string(limit_) + " Bytes)");
  }
  into->append(begin, count);
}

// After "/*": to the end of the comment, which becomes a blank.
void DumpReader::SkipPastCommentEnd(std::string& text) {
  // Searches the buffered bytes for '*', drops everything before it, and ends at a '/' right
  // after; if no '*' is found the whole buffer is dropped and more is read.
  for (;;) {
    if (!Have(2)) {
      // A last single byte is consumed first, so the message's line counts it.
      if (Have(1)) Take(1, nullptr);
      Refuse("Zeile " + std::to_string(line_) + ": ein Kommentar endet nicht vor dem Dateiende");
    }
    const char* begin = buffer_.data() + pos_;
    const char* star = static_cast<const char*>(std::memchr(begin, '*', buffer_.size() - pos_));
    if (star == nullptr) {
      Take(buffer_.size() - pos_, nullptr);
      continue;
    }
    Take(static_cast<size_t>(star - begin), nullptr);
    if (Peek(1) == '/') {
      Take(2, nullptr);
      text += ' ';
      return;
    }
    Take(1, nullptr);
  }
}

// From the opening quote: the quoted part as it stands, to its closing quote.
void DumpReader::CopyQuoted(char quote, bool backslashEscapes, std::string& text) {
  // Copies through Take, so quoted text counts toward the statement length limit. startLine is the
  // quote's line for the error message.
  const size_t startLine = line_;
  Take(1, &text);
  for (;;) {
    if (!Have(1)) {
      Refuse("Zeile " + std::to_string(startLine) +
             ": ein Text oder Name in Anführungszeichen endet nicht vor dem Dateiende");
    }
    const char* begin = buffer_.data() + pos_;
    const size_t available = buffer_.size() - pos_;
    const char* end = begin + available;
    const char* next = static_cast<const char*>(std::memchr(begin, quote, available));
    if (backslashEscapes) {
      const char* backslash = static_cast<const char*>(
          std::memchr(begin, '\\', static_cast<size_t>((next ? next : end) - begin)));
      if (backslash != nullptr) next = backslash;
    }
    if (next == nullptr) {
      Take(available, &text);
      continue;
    }
    Take(static_cast<size_t>(next - begin), &text);
    if (*next == '\\') {
      // The escaped byte may lie in the next chunk. At the end of the file only the backslash is
      // taken, and the next Have(1) fails with the unclosed-quote message.
      Have(2);
      Take(std::min<size_t>(2, buffer_.size() - pos_), &text);
      continue;
    }
    Take(1, &text);  // the quote: doubled, it stands for itself
    // Peek reads more when the quote was the last buffered byte.
    if (Peek() == quote) {
      Take(1, &text);
      continue;
    }
    return;
  }
}

// At the start of a statement: "DELIMITER x" as the client reads it, to the end of its line.
bool DumpReader::ReadDelimiterCommand() {
  // Matches "delimiter" in any case followed by a space or tab and reads to the newline. The first
  // blank-free word is the new delimiter, and only blanks may follow it. "DELIMITER ;;" sets ";;".
  static constexpr std::string_view kCommand = "delimiter";
  if (!Have(kCommand.size() + 1)) return false;
  if (!EqualsNoCase(std::string_view(buffer_.data() + pos_, kCommand.size()), kCommand))
    return false;
  const int after = Peek(kCommand.size());
  if (after != ' ' && after != '\t') return false;
  size_t length = kCommand.size();
  while (Have(length + 1) && buffer_[pos_ + length] != '\n') ++length;
  const std::string line(buffer_.data() + pos_ + kCommand.size(), length - kCommand.size());
  size_t begin = 0;
  while (begin < line.size() && IsBlank(static_cast<unsigned char>(line[begin]))) ++begin;
  size_t stop = begin;
  while (stop < line.size() && !IsBlank(static_cast<unsigned char>(line[stop]))) ++stop;
  const std::string delimiter = line.substr(begin, stop - begin);
  const bool restBlank = std::all_of(line.begin() + static_cast<std::ptrdiff_t>(stop), line.end(),
                                     [](char c) { return IsBlank(static_cast<unsigned char>(c)); });
  if (delimiter.empty() || !restBlank || delimiter.find_first_of("\\'\"`#") != std::string::npos ||
      delimiter.find("--") != std::string::npos || delimiter.find("/*") != std::string::npos) {
    Refuse("Zeile " + std::to_string(line_) + ": ungültiger Befehl DELIMITER");
  }
  delimiter_ = delimiter;
  // The newline stays unread and becomes a leading blank of the next statement.
  Take(length, nullptr);
  return true;
}

namespace {

// The bytes at which splitting has to look closer; a run of others is copied at once.
const std::array<bool, 256>& SpecialBytes() {
  // The quote bytes, '#', '-', '/', '*', backslash and NUL each need a closer look; the string's
  // length is given so the table is built from exactly those eight bytes.
  static const std::array<bool, 256> table = [] {
    std::array<bool, 256> t{};
    for (unsigned char c : std::string_view("'\"`#-/*\\", 8)) t[c] = true;
    t[0] = true;
    return t;
  }();
  return table;
}

}  // namespace

// The outer loop repeats until a statement has content; the inner loop consumes bytes up to the
// delimiter or the end of the file. begin() marks the first byte that is not a blank or comment
// and records its line, so Line and the length message point at the statement itself.
bool DumpReader::Next(DumpStatement& statement) {
  const std::array<bool, 256>& special = SpecialBytes();
  std::string& text = statement.Text;
  for (;;) {
    text.clear();
    statement.Qualifiers.clear();
    size_t startLine = 0;
    // Take uses this for its length message until begin() sets it again.
    statementLine_ = line_;
    bool any = false;  // something but blanks and comments in the statement
    const auto begin = [&] {
      if (!any) startLine = statementLine_ = line_;
      any = true;
    };
    for (;;) {
      if (!Have(1)) {
        if (inVersionComment_) {
          Refuse("Zeile " + std::to_string(line_) +
                 ": ein Kommentar endet nicht vor dem Dateiende");
        }
        if (!any) return false;
        break;  // the last statement may go without delimiter
      }
      const unsigned char c = static_cast<unsigned char>(buffer_[pos_]);
      // DELIMITER is read only before any content and outside a versioned comment; testing for 'd'
      // first spares the call for most bytes.
      if (!any && !inVersionComment_ && (c == 'd' || c == 'D') && ReadDelimiterCommand()) continue;
      // The delimiter's first byte serves as a quick test; the full delimiter is compared only on
      // a match.
      const char delimiter = delimiter_[0];
      if (c == static_cast<unsigned char>(delimiter) && Have(delimiter_.size()) &&
          buffer_.compare(pos_, delimiter_.size(), delimiter_) == 0) {
        // The delimiter is consumed but kept out of the text.
        Take(delimiter_.size(), nullptr);
        break;
      }
      switch (c) {
        case '\'':
          begin();
          CopyQuoted('\'', mode_.BackslashEscapes, text);
          continue;
        case '"':
          begin();
          CopyQuoted('"', !mode_.AnsiQuotes && mode_.BackslashEscapes, text);
          continue;
        case '`':
          begin();
          CopyQuoted('`', false, text);
          continue;
        // A '#' comment runs to the newline, which is left to be read as a blank.
        case '#':
          while (Have(1) && buffer_[pos_] != '\n') Take(1, nullptr);
          continue;
        case '-': {
          const int third = Peek(2);
          // "--" starts a comment only before a byte up to a space, or at the end, where Peek
          // gives -1; in "x--1" the third byte is '1', so the dashes stay ordinary text.
          if (Peek(1) == '-' && third <= ' ') {  // also at the end of the file (-1)
            while (Have(1) && buffer_[pos_] != '\n') Take(1, nullptr);
            continue;
          }
          break;
        }
        case '/':
          if (Peek(1) == '*') {
            if (inVersionComment_) {
              Refuse("Zeile " + std::to_string(line_) + ": verschachtelter Kommentar");
            }
            // /*!NNNNN text */ and /*M!NNNNNN text */: the server runs the text when it is of
            // that version or newer; without a version always.
            const size_t marker = Peek(2) == '!' ? 3 : (Peek(2) == 'M' && Peek(3) == '!' ? 4 : 0);
            if (marker != 0) {
              size_t digits = 0;
              unsigned long version = 0;
              for (int d; digits < 6 && (d = Peek(marker + digits)) >= '0' && d <= '9'; ++digits)
                version = version * 10 + static_cast<unsigned long>(d - '0');
              if (digits < 5) {
                digits = 0;
                version = 0;
              }
              if (version <= serverVersion_) {
                begin();
                Take(marker + digits, nullptr);
                // A space stands in for the marker, so tokens on either side do not join.
                text += ' ';
                inVersionComment_ = true;
                continue;
              }
            }
            Take(2, nullptr);
            SkipPastCommentEnd(text);
            continue;
          }
          break;
        case '*':
          if (inVersionComment_ && Peek(1) == '/') {
            Take(2, nullptr);
            text += ' ';
            inVersionComment_ = false;
            continue;
          }
          break;
        // A backslash outside quotes would be a client command such as \g; the message shows the
        // next byte when it is printable, a space otherwise.
        case '\\': {
          const int command = Peek(1);
          Refuse("Zeile " + std::to_string(line_) + ": Befehl des Kommandozeilenprogramms (\"\\" +
                 std::string(1, command > ' ' ? static_cast<char>(command) : ' ') +
                 "\"), den eine Wiederherstellung nicht ausführt");
        }
        // NUL bytes are accepted only inside quoted parts.
        case '\0':
          Refuse("Zeile " + std::to_string(line_) + ": Nullbyte außerhalb eines Textes");
        default:
          // Blanks before any content go into the text without calling begin(), so the statement's
          // line is that of its first real byte; trimming removes them later.
          if (!any && IsBlank(c)) {
            Take(1, &text);
            continue;
          }
          break;
      }
      // An ordinary byte, and the run of ordinary bytes after it.
      begin();
      const char* run = buffer_.data() + pos_;
      const size_t available = buffer_.size() - pos_;
      // n starts at 1, so the current byte is always taken, even a special one like '-' or '/'
      // that began no comment. The run then stops before any special byte or the delimiter's first
      // byte.
      size_t n = 1;
      while (n < available) {
        const unsigned char next = static_cast<unsigned char>(run[n]);
        if (special[next] || next == static_cast<unsigned char>(delimiter)) break;
        ++n;
      }
      Take(n, &text);
    }
    // Trimmed; a statement of blanks (";" alone, a comment) is none.
    size_t first = 0;
    while (first < text.size() && IsBlank(static_cast<unsigned char>(text[first]))) ++first;
    size_t end = text.size();
    while (end > first && IsBlank(static_cast<unsigned char>(text[end - 1]))) --end;
    // A statement of only blanks, such as ";;" or a lone comment, is skipped, and the outer loop
    // reads the next one.
    if (first == end) continue;
    text.erase(end);
    text.erase(0, first);
    statement.Line = startLine;
    try {
      // The check may rewrite text (DEFINER, ALTER DATABASE) and fills Qualifiers.
      statement.Kind = CheckDumpStatement(text, mode_, &statement.Qualifiers);
    } catch (const EDatabaseError& e) {
      // Only errors raised during the check get this prefix; errors from reading already name a
      // line.
      Refuse("Zeile " + std::to_string(startLine) + ": " + e.Message());
    }
    return true;
  }
}
