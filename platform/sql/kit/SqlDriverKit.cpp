/*
 * Turns a statement with ? marks and bound values into plain SQL text, reads driver connection
 * parameters, and holds result rows in memory. RenderBoundSql asks CountSqlMarks for the offsets
 * of the marks outside quotes and comments, then splices in each value in order through
 * AppendSqlLiteral. That function quotes text and lets numbers through unquoted only when
 * IsSqlNumber accepts them. SqlParams keeps name=value lines in their given order and matches
 * names without regard to ASCII case. SqlMemoryResult packs every cell into one byte string with
 * parallel offset and length arrays, and Next hands out pointers into that buffer.
 */
#include "platform/sql/kit/SqlDriverKit.h"

#include <charconv>
#include <cstring>

#include "platform/base/AsciiText.h"

namespace {

// from_chars takes no sign or blank and stops at the first non-digit, so "80x" leaves ptr short of
// end and throws. A value past unsigned range sets ec, and a value past max throws as well.
unsigned ParseUnsigned(const std::string& text, const char* name, unsigned max) {
  unsigned value = 0;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || ptr != end || text.empty() || value > max) {
    throw EDatabaseError("Ungültiger Verbindungsparameter " + std::string(name) + "=" + text);
  }
  return value;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

// A decimal number as the statement builder writes one: [-+]digits[.digits][(e|E)[-+]digits],
// also ".5" and "5." with digits on one side of the point.
bool IsSqlNumber(std::string_view text) {
  // Digits on both sides of the point count together, so ".5" and "5." pass while "." and "-"
  // fail. An exponent needs at least one digit, so "1e" fails, and any trailing character such as
  // "1e5x" fails the final check.
  size_t at = 0;
  if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
  size_t digits = 0;
  while (at < text.size() && IsDigit(text[at])) ++at, ++digits;
  if (at < text.size() && text[at] == '.') {
    ++at;
    while (at < text.size() && IsDigit(text[at])) ++at, ++digits;
  }
  if (digits == 0) return false;
  if (at < text.size() && (text[at] == 'e' || text[at] == 'E')) {
    ++at;
    if (at < text.size() && (text[at] == '-' || text[at] == '+')) ++at;
    size_t exponent = 0;
    while (at < text.size() && IsDigit(text[at])) ++at, ++exponent;
    if (exponent == 0) return false;
  }
  return at == text.size();
}

// Each quote is copied and then written once more, so it's becomes 'it''s'.
void AppendSqlQuoted(std::string_view text, std::string& out) {
  out += '\'';
  size_t from = 0;
  for (size_t quote = text.find('\''); quote != std::string_view::npos;
       quote = text.find('\'', quote + 1)) {
    out.append(text, from, quote + 1 - from);
    out += '\'';
    from = quote + 1;
  }
  out.append(text, from, text.size() - from);
  out += '\'';
}

void AppendSqlLiteral(const SqlParam& value, std::string& out) {
  switch (value.Type) {
    case SqlParam::Kind::Null:
      out += "NULL";
      return;
    case SqlParam::Kind::Integer: {
      char digits[24];
      const auto end = std::to_chars(digits, digits + sizeof digits, value.Integer).ptr;
      out.append(digits, end);
      return;
    }
    case SqlParam::Kind::Number:
      // Written unquoted, so it must be a number and nothing else.
      if (!IsSqlNumber(value.Text)) {
        throw EDatabaseError("Der Wert \"" + value.Text + "\" ist keine Zahl.");
      }
      out += value.Text;
      return;
    case SqlParam::Kind::Text:
      AppendSqlQuoted(value.Text, out);
      return;
  }
}

namespace {

// The characters at which CountSqlMarks has something to decide; the rest it passes in one tight
// loop (a statement's text is mostly names and blanks).
struct MarkStops {
  // '-' and '/' are stops only because they may open a comment; the loop then checks the character
  // after them.
  bool Stop[256] = {};
  constexpr MarkStops() {
    for (const char c : {'?', '\'', '"', '`', '-', '/'}) Stop[static_cast<unsigned char>(c)] = true;
  }
};
constexpr MarkStops kMarkStops;

// Whether `a` followed by `b` occurs in the text.
bool HasPair(const char* data, size_t n, char a, char b) {
  for (const char* p = static_cast<const char*>(std::memchr(data, a, n)); p != nullptr;
       p = static_cast<const char*>(std::memchr(p + 1, a, n - static_cast<size_t>(p + 1 - data)))) {
    if (p + 1 < data + n && p[1] == b) return true;
  }
  return false;
}

}  // namespace

size_t CountSqlMarks(std::string_view text, std::vector<size_t>* at) {
  size_t count = 0;
  const size_t n = text.size();
  const char* const data = text.data();
  // When no quote character and no comment opener occurs anywhere, the text is scanned with memchr
  // alone. Otherwise the character-by-character scan below runs.
  if (std::memchr(data, '\'', n) == nullptr && std::memchr(data, '"', n) == nullptr &&
      std::memchr(data, '`', n) == nullptr && !HasPair(data, n, '-', '-') &&
      !HasPair(data, n, '/', '*')) {
    // Nothing quoted and no comment (a template whose values are all bound): every ? is a mark.
    for (const char* p = static_cast<const char*>(std::memchr(data, '?', n)); p != nullptr;
         p = static_cast<const char*>(
             std::memchr(p + 1, '?', n - static_cast<size_t>(p + 1 - data)))) {
      ++count;
      if (at != nullptr) at->push_back(static_cast<size_t>(p - data));
    }
    return count;
  }
  for (size_t i = 0; i < n; ++i) {
    while (i < n && !kMarkStops.Stop[static_cast<unsigned char>(data[i])]) ++i;
    if (i == n) break;
    const char c = data[i];
    if (c == '?') {
      ++count;
      if (at != nullptr) at->push_back(i);
    } else if (c == '\'' || c == '"' || c == '`') {
      // To the closing quote; a doubled quote stays inside.
      for (++i; i < n; ++i) {
        const void* quote = std::memchr(data + i, c, n - i);
        // An unclosed quote takes the rest of the text, so no ? after it is counted.
        if (quote == nullptr) {
          i = n;
          break;
        }
        i = static_cast<size_t>(static_cast<const char*>(quote) - data);
        // In 'a''b' the second quote is followed by a third, so both are skipped and the scan goes
        // on to the quote after b.
        if (i + 1 < n && data[i + 1] == c) {
          ++i;
          continue;
        }
        break;
      }
    } else if (c == '-' && i + 1 < n && text[i + 1] == '-') {
      const size_t end = text.find('\n', i);
      // i lands on the newline, and the for loop's ++i steps past it. A comment without a newline
      // runs to the end.
      i = end == std::string_view::npos ? n : end;
    } else if (c == '/' && i + 1 < n && text[i + 1] == '*') {
      const size_t end = text.find("*/", i + 2);
      i = end == std::string_view::npos ? n : end + 1;
    }
  }
  return count;
}

std::string RenderBoundSql(std::string_view text, const std::vector<SqlParam>& values) {
  // With no values the text comes back unchanged, even if it holds ? marks.
  if (values.empty()) return std::string(text);
  std::vector<size_t> marks;
  marks.reserve(values.size());
  CountSqlMarks(text, &marks);
  // A count mismatch throws before any output is built.
  if (marks.size() != values.size()) {
    throw EDatabaseError("Die Anweisung hat " + std::to_string(marks.size()) +
                         " Platzhalter, gebunden sind " + std::to_string(values.size()) +
                         " Werte.");
  }
  std::string out;
  out.reserve(text.size() + 8 * values.size());
  size_t from = 0;
  for (size_t i = 0; i < marks.size(); ++i) {
    out.append(text, from, marks[i] - from);
    AppendSqlLiteral(values[i], out);
    // Each mark is one character wide, so the copy resumes just after it.
    from = marks[i] + 1;
  }
  out.append(text, from, text.size() - from);
  return out;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (LowerAscii(a[i]) != LowerAscii(b[i])) return false;
  }
  return true;
}

// Only the first '=' splits a line, so a value may itself contain '='. Lines without '=' or with a
// blank name are skipped, and duplicate names are all kept.
SqlParams::SqlParams(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    const std::string_view name = TrimBlanks(std::string_view(line).substr(0, eq));
    if (name.empty()) continue;
    entries_.emplace_back(std::string(name),
                          std::string(TrimBlanks(std::string_view(line).substr(eq + 1))));
  }
}

// Entries are the outer loop, so the earliest matching line wins whatever the alias order:
// "Server=a" before "Host=b" gives a.
std::optional<std::string> SqlParams::Find(std::initializer_list<std::string_view> names) const {
  for (const auto& [name, value] : entries_) {
    for (std::string_view wanted : names) {
      if (EqualsNoCase(name, wanted)) return value;
    }
  }
  return std::nullopt;
}

std::string SqlParams::Host() const { return Find({"HostName", "Host", "Server"}).value_or(""); }
std::string SqlParams::Socket() const { return Find({"Socket"}).value_or(""); }
std::string SqlParams::Database() const { return Find({"Database", "DBName"}).value_or(""); }
std::string SqlParams::User() const {
  return Find({"User_Name", "UserName", "User", "UID"}).value_or("");
}
std::string SqlParams::Password() const { return Find({"Password", "PWD"}).value_or(""); }

unsigned SqlParams::Port() const {
  const std::optional<std::string> port = Find({"Port"});
  // A missing or empty Port means none (0), but an explicit "Port=0" throws.
  if (!port || port->empty()) return 0;
  const unsigned value = ParseUnsigned(*port, "Port", 65535);
  if (value == 0) throw EDatabaseError("Ungültiger Verbindungsparameter Port=" + *port);
  return value;
}

unsigned SqlParams::ConnectTimeout(unsigned fallback) const {
  const std::optional<std::string> timeout = Find({"ConnectTimeout"});
  if (!timeout || timeout->empty()) return fallback;
  // Unlike Port, an explicit 0 is accepted here, and an empty value gives the fallback.
  return ParseUnsigned(*timeout, "ConnectTimeout", 3600);
}

std::optional<unsigned> SqlParams::LockTimeout() const {
  const std::optional<std::string> timeout = Find({"LockTimeout"});
  if (!timeout || timeout->empty()) return std::nullopt;
  return ParseUnsigned(*timeout, "LockTimeout", 86400);
}

// "(local)\SQLEXPRESS" gives Host localhost, Local true and Instance SQLEXPRESS; an empty host
// such as "\X" is also local. Only the first backslash splits the value.
SqlHost SplitSqlHost(std::string_view value) {
  SqlHost result;
  value = TrimBlanks(value);
  const size_t backslash = value.find('\\');
  std::string_view host = value.substr(0, backslash);
  if (backslash != std::string_view::npos) result.Instance = value.substr(backslash + 1);
  if (host.empty() || host == "." || EqualsNoCase(host, "(local)") ||
      EqualsNoCase(host, "localhost")) {
    result.Host = "localhost";
    result.Local = true;
  } else {
    result.Host = host;
  }
  return result;
}

// A forward-only result cannot report its row count or restart, so both calls always throw.
int64_t SqlForwardResult::RowCount() const {
  throw EDatabaseError("Eine vorwärts gelesene Datenmenge kennt ihre Zeilenzahl nicht.");
}

void SqlForwardResult::Rewind() {
  throw EDatabaseError("Eine vorwärts gelesene Datenmenge kann nicht zurückgesetzt werden.");
}

SqlMemoryResult::SqlMemoryResult(std::vector<SqlColumn> columns) : columns_(std::move(columns)) {}

// Records the index in offsets_ of the row's first cell; every cell added afterwards belongs to
// this row until the next AddRow.
void SqlMemoryResult::AddRow() { rowStarts_.push_back(offsets_.size()); }

void SqlMemoryResult::AddCell(std::string_view text) {
  offsets_.push_back(static_cast<int64_t>(bytes_.size()));
  lengths_.push_back(static_cast<unsigned long>(text.size()));
  bytes_.append(text);
}

void SqlMemoryResult::AddNull() {
  // An offset of -1 marks NULL, unlike empty text, which has a real offset and length 0.
  offsets_.push_back(-1);
  lengths_.push_back(0);
}

bool SqlMemoryResult::Next(SqlRowView& row) {
  if (next_ >= rowStarts_.size()) return false;
  const size_t first = rowStarts_[next_++];
  // A row's cells run up to the next row's start, or to the last cell for the final row.
  const size_t end = next_ < rowStarts_.size() ? rowStarts_[next_] : offsets_.size();
  rowValues_.assign(columns_.size(), nullptr);
  rowLengths_.assign(columns_.size(), 0);
  // A row with fewer cells than columns leaves the rest null with length 0; cells beyond the
  // column count are ignored.
  for (size_t i = 0; i < columns_.size() && first + i < end; ++i) {
    if (offsets_[first + i] >= 0) rowValues_[i] = bytes_.data() + offsets_[first + i];
    rowLengths_[i] = lengths_[first + i];
  }
  // Values and Lengths point into buffers that the next call to Next refills.
  row.Values = rowValues_.data();
  row.Lengths = rowLengths_.data();
  return true;
}
