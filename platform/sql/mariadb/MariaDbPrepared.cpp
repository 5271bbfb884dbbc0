#include "platform/sql/mariadb/MariaDbPrepared.h"

#include <errmsg.h>
#include <mysqld_error.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <functional>

#include "platform/base/ScopeGuard.h"
#include "platform/sql/kit/SqlDriverKit.h"
#include "platform/sql/standin/MariaDbStandIn.h"

namespace {

// How a column's cells come in a row of the binary protocol, and so how each is taken: a text in
// place, a number or a date written as text by the row.
enum class CellKind : uint8_t { Text, Int8, Int16, Int32, Int64, Double, Float, Temporal };

struct Cell {
  CellKind Kind = CellKind::Text;
  bool Unsigned = false;
  unsigned ZeroFill = 0;  // the digits a zero-filled integer is padded to; 0: not zero-filled
  enum_field_types FieldType = MYSQL_TYPE_NULL;
  unsigned Decimals = 0;
};

// The room for an integer's text: 20 digits and a sign.
constexpr size_t kIntegerText = 21;

bool IsTime(enum_field_types type) { return type == MYSQL_TYPE_TIME || type == MYSQL_TYPE_TIME2; }

bool IsDate(enum_field_types type) { return type == MYSQL_TYPE_DATE || type == MYSQL_TYPE_NEWDATE; }

// How the server sends a column of `field` in a row of the binary protocol: integers, floating
// point numbers and temporals in their binary forms, everything else (decimals, texts, bytes,
// bits) as a length and the bytes of the text protocol.
Cell CellOf(const MYSQL_FIELD& field) {
  Cell cell;
  cell.FieldType = field.type;
  cell.Decimals = field.decimals;
  cell.Unsigned = (field.flags & UNSIGNED_FLAG) != 0;
  // A zero-filled column (a year among them) is written with the digits of its display width.
  if ((field.flags & ZEROFILL_FLAG) != 0) cell.ZeroFill = static_cast<unsigned>(field.length);
  switch (field.type) {
    case MYSQL_TYPE_TINY:
      cell.Kind = CellKind::Int8;
      break;
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_YEAR:
      cell.Kind = CellKind::Int16;
      break;
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
      cell.Kind = CellKind::Int32;
      break;
    case MYSQL_TYPE_LONGLONG:
      cell.Kind = CellKind::Int64;
      break;
    case MYSQL_TYPE_DOUBLE:
      cell.Kind = CellKind::Double;
      break;
    case MYSQL_TYPE_FLOAT:
      cell.Kind = CellKind::Float;
      break;
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_TIME2:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_DATETIME2:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIMESTAMP2:
      cell.Kind = CellKind::Temporal;
      break;
    default:
      cell.Kind = CellKind::Text;
      break;
  }
  return cell;
}

// The protocol's numbers are little-endian, as the machines this runs on: read in one load.
static_assert(std::endian::native == std::endian::little);
template <typename T>
inline T Little(const unsigned char* at) {
  T value;
  std::memcpy(&value, at, sizeof value);
  return value;
}

void AppendPadded(std::string& out, unsigned long value, int width) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof(digits), value).ptr;
  const int length = static_cast<int>(end - digits);
  if (length < width) out.append(static_cast<size_t>(width - length), '0');
  out.append(digits, end);
}

// A date or time in the form the server writes it as text: "YYYY-MM-DD", "[-]HH:MM:SS" (hours
// beyond 23), "YYYY-MM-DD HH:MM:SS", with as many digits of the second's fraction as the column
// has (an expression without a fixed number: those that are there, up to six).
void AppendTemporal(std::string& out, const MYSQL_TIME& time, enum_field_types type,
                    unsigned decimals) {
  if (!IsTime(type)) {
    AppendPadded(out, time.year, 4);
    out += '-';
    AppendPadded(out, time.month, 2);
    out += '-';
    AppendPadded(out, time.day, 2);
    if (IsDate(type)) return;
    out += ' ';
    AppendPadded(out, time.hour, 2);
  } else {
    if (time.neg) out += '-';
    // Days of a long time span, where the client library keeps them apart from the hours.
    AppendPadded(out, time.hour + time.day * 24UL, 2);
  }
  out += ':';
  AppendPadded(out, time.minute, 2);
  out += ':';
  AppendPadded(out, time.second, 2);
  unsigned digits = decimals;
  if (digits > 6) {
    digits = 6;
    if (time.second_part == 0) return;
  }
  if (digits == 0) return;
  std::string fraction;
  AppendPadded(fraction, time.second_part, 6);
  out += '.';
  out.append(fraction, 0, digits);
}

// The shortest decimal text that reads back as the same value, its exponent written as the
// server writes it ("1e300", "-2.5e-310").
template <typename T>
void AppendFloating(std::string& out, T value) {
  char text[40];
  const auto end = std::to_chars(text, text + sizeof(text), value).ptr;
  for (const char* p = text; p != end; ++p) {
    if (*p == '+' && p != text && p[-1] == 'e') continue;
    out += *p;
  }
}

}  // namespace

MYSQL_STMT* MariaDbPreparedStatements::Find(std::string_view sql) {
  for (Entry& entry : entries_) {
    if (entry.Sql == sql) {
      entry.LastUse = ++uses_;
      return entry.Statement.get();
    }
  }
  return nullptr;
}

MYSQL_STMT* MariaDbPreparedStatements::Keep(std::string_view sql, MariaDbStatementPtr statement) {
  if (entries_.size() >= kMariaDbPreparedStatements) {
    const auto oldest =
        std::min_element(entries_.begin(), entries_.end(),
                         [](const Entry& a, const Entry& b) { return a.LastUse < b.LastUse; });
    entries_.erase(oldest);  // closes it on the server
  }
  entries_.push_back({std::string(sql), std::move(statement), ++uses_});
  return entries_.back().Statement.get();
}

void MariaDbPreparedStatements::Drop(MYSQL_STMT* statement) {
  std::erase_if(entries_, [&](const Entry& entry) { return entry.Statement.get() == statement; });
}

void MariaDbPreparedStatements::Refuse(std::string_view sql) {
  if (refused_.size() >= kMariaDbRefusedStatements) refused_.clear();
  refused_.emplace(sql);
}

MYSQL_STMT* MariaDbSession::Prepare(std::string_view sql) {
  MariaDbStatementPtr statement{mysql_stmt_init(mysql_)};
  if (!statement) Fail();
  NoteRoundTrip();
  if (mysql_stmt_prepare(statement.get(), sql.data(), sql.size()) != 0) {
    // The text went to the server, though nothing runs it.
    if (info_.Trace) info_.Trace(sql);
    const unsigned number = mysql_stmt_errno(statement.get());
    // Statements that only the text protocol takes (or that are wrong either way: as text they
    // fail with the server's message where the caller expects it).
    if (number == ER_UNSUPPORTED_PS || number == ER_PARSE_ERROR) {
      prepared_->Refuse(sql);
      return nullptr;
    }
    Fail(Error(statement.get()));
  }
  // A statement without rows (or a procedure, whose rows are known only when it runs) goes as
  // text, where its changes and its several results are dealt with.
  if (mysql_stmt_field_count(statement.get()) == 0) {
    if (info_.Trace) info_.Trace(sql);
    prepared_->Refuse(sql);
    return nullptr;
  }
  return prepared_->Keep(sql, std::move(statement));
}

std::unique_ptr<ISqlResult> MariaDbSession::ExecutePrepared(std::string_view sql,
                                                            const std::vector<SqlParam>& params) {
  // Before the client library is asked anything: run again while its rows are pending, a kept
  // statement would drop them unread, and a statement prepared or closed meanwhile would break
  // the session.
  CheckNoOpenRows();
  CheckTransaction();
  MYSQL_STMT* statement = prepared_->Find(sql);
  if (statement == nullptr) {
    // Asked only before the first preparation: the stand-in's check reads the whole text, which
    // is what a kept statement spares.
    if (prepared_->Refused(sql)) return nullptr;
    if (StandInAnswers(*this, sql)) {
      prepared_->Refuse(sql);
      return nullptr;
    }
    statement = Prepare(sql);
    if (statement == nullptr) return nullptr;
  }

  std::vector<MYSQL_BIND> binds(params.size(), MYSQL_BIND{});
  std::vector<unsigned long> lengths(params.size(), 0);
  for (size_t i = 0; i < params.size(); ++i) {
    const SqlParam& param = params[i];
    MYSQL_BIND& bind = binds[i];
    switch (param.Type) {
      case SqlParam::Kind::Null:
        bind.buffer_type = MYSQL_TYPE_NULL;
        break;
      case SqlParam::Kind::Integer:
        bind.buffer_type = MYSQL_TYPE_LONGLONG;
        bind.buffer = const_cast<int64_t*>(&param.Integer);  // only read
        break;
      case SqlParam::Kind::Text:
      case SqlParam::Kind::Number:
        // A number goes as a decimal's text, which the server reads as the number it is.
        bind.buffer_type =
            param.Type == SqlParam::Kind::Number ? MYSQL_TYPE_NEWDECIMAL : MYSQL_TYPE_STRING;
        bind.buffer = const_cast<char*>(param.Text.data());  // only read
        bind.buffer_length = static_cast<unsigned long>(param.Text.size());
        lengths[i] = bind.buffer_length;
        bind.length = &lengths[i];
        break;
    }
  }

  for (bool first = true;; first = false) {
    const unsigned long expected = mysql_stmt_param_count(statement);
    if (expected != params.size()) {
      throw EDatabaseError("Die vorbereitete Anweisung erwartet " + std::to_string(expected) +
                           " Parameter, übergeben wurden " + std::to_string(params.size()) + ".");
    }
    if (!params.empty() && mysql_stmt_bind_param(statement, binds.data()) != 0) {
      Fail(Error(statement));
    }
    // A prepared statement's execution travels alone: what waits goes first.
    SendWaiting();
    if (info_.Trace) info_.Trace(sql);
    NoteRoundTrip();
    if (mysql_stmt_execute(statement) == 0) break;
    const unsigned number = mysql_stmt_errno(statement);
    const ESqlError error = Error(statement);
    // After a change of the schema the server may refuse the statement as prepared, or send
    // other columns than the client library knows: prepared anew, once.
    if (!first || (number != ER_NEED_REPREPARE && number != CR_NEW_STMT_METADATA)) Fail(error);
    prepared_->Drop(statement);
    statement = Prepare(sql);
    if (statement == nullptr) return nullptr;
  }
  return FetchPrepared(statement);
}

namespace {

// The rows of a prepared statement's execution as the server sends them, each cell taken from the
// row as the client library reads it (no copy of the whole result first, nor of a text cell: its
// view is the row's own bytes, valid until the next row is read). Until its last row is read or
// it is freed, the session refuses other statements (MariaDbSession::OpenRows); freed early, it
// drops the rows not read, so that the session takes the next statement. Its statement is the
// kept one, which runs again for later results: once its rows have ended, the result no longer
// touches it.
//
// The client library hands each cell of a row to the statement's result callback instead of
// converting it into a bind: the callback gets the column's number and the place of its value in
// the row, which it reads and steps over itself (nullptr for a NULL cell, which has no value in
// the row). The statement therefore binds no result: a bound statement converts into its binds
// and calls no callback. Connector/C documents no more than the callback's signature; what it
// does with it (3.3) is held by the prepared statements' tests, which read every column type
// against the text protocol.
class MariaDbPreparedRows final : public SqlForwardResult {
 public:
  MariaDbPreparedRows(MariaDbSession& session, MYSQL_STMT* statement,
                      std::vector<SqlColumn> columns, std::vector<Cell> cells,
                      std::function<void()> fail)
      : session_(session),
        statement_(statement),
        columns_(std::move(columns)),
        cells_(std::move(cells)),
        fail_(std::move(fail)),
        texts_(cells_.size()),
        values_(cells_.size(), nullptr),
        lengths_(cells_.size(), 0) {
    for (size_t i = 0; i < cells_.size(); ++i) {
      const Cell& cell = cells_[i];
      if (cell.Kind >= CellKind::Int8 && cell.Kind <= CellKind::Int64) {
        // The room for the digits, made once: each row writes its number into it.
        texts_[i].resize(std::max<size_t>(kIntegerText, cell.ZeroFill));
      }
    }
    // A kept statement runs again for other rows: its callback's rows are these.
    if (mysql_stmt_attr_set(statement_, STMT_ATTR_CB_USER_DATA, this) != 0 ||
        mysql_stmt_attr_set(statement_, STMT_ATTR_CB_RESULT,
                            reinterpret_cast<const void*>(&MariaDbPreparedRows::Take)) != 0) {
      Fail();
    }
    session_.OpenRows(this);
  }
  ~MariaDbPreparedRows() override {
    if (!ended_) mysql_stmt_reset(statement_);
    session_.CloseRows(this);
  }
  MariaDbPreparedRows(const MariaDbPreparedRows&) = delete;
  MariaDbPreparedRows& operator=(const MariaDbPreparedRows&) = delete;

  const std::vector<SqlColumn>& Columns() const override { return columns_; }
  bool Next(SqlRowView& row) override {
    if (ended_) return false;
    // Every cell of the row passes through Take; without binds nothing is cut off.
    const int status = mysql_stmt_fetch(statement_);
    if (status == MYSQL_NO_DATA) {
      ended_ = true;
      mysql_stmt_free_result(statement_);
      session_.CloseRows(this);
      return false;
    }
    if (status == 1) Fail();
    row.Values = values_.data();
    row.Lengths = lengths_.data();
    return true;
  }

 private:
  // The statement's result callback: cell `column` of the row being read, at `*at` in the row
  // (stepped over here), or NULL when `at` is nullptr. Called for every cell of every row, and
  // most cells of a wide result are NULL or text: those take a few instructions here, the others
  // are converted apart.
  static void Take(void* data, unsigned column, unsigned char** at) {
    auto& self = *static_cast<MariaDbPreparedRows*>(data);
    if (at == nullptr) {
      self.values_[column] = nullptr;
      self.lengths_[column] = 0;
      return;
    }
    if (self.cells_[column].Kind != CellKind::Text) {
      self.Convert(column, at);
      return;
    }
    // The length as the protocol codes it (1, 3, 4 or 9 bytes), then the bytes in place.
    const unsigned char* value = *at;
    uint64_t length = value[0];
    if (length < 251) {  // 251 (NULL in the text protocol) and 255 do not occur here
      value += 1;
    } else if (length == 252) {
      length = Little<uint16_t>(value + 1);
      value += 3;
    } else if (length == 253) {
      length = Little<uint16_t>(value + 1) | uint64_t{value[3]} << 16;
      value += 4;
    } else {
      length = Little<uint64_t>(value + 1);
      value += 9;
    }
    self.values_[column] = reinterpret_cast<const char*>(value);
    self.lengths_[column] = static_cast<unsigned long>(length);
    *at = const_cast<unsigned char*>(value) + length;
  }

  // A cell that is not text (Take), written as text.
  [[gnu::noinline]] void Convert(unsigned column, unsigned char** at) {
    const unsigned char* value = *at;
    const Cell& cell = cells_[column];
    switch (cell.Kind) {
      case CellKind::Text:
        return;  // taken by Take
      case CellKind::Int8: {
        const uint8_t bits = value[0];
        PutInteger(column, cell, cell.Unsigned ? int64_t{bits} : static_cast<int8_t>(bits));
        *at += 1;
        return;
      }
      case CellKind::Int16: {
        const auto bits = Little<uint16_t>(value);
        PutInteger(column, cell, cell.Unsigned ? int64_t{bits} : static_cast<int16_t>(bits));
        *at += 2;
        return;
      }
      case CellKind::Int32: {
        const auto bits = Little<uint32_t>(value);
        PutInteger(column, cell, cell.Unsigned ? int64_t{bits} : static_cast<int32_t>(bits));
        *at += 4;
        return;
      }
      case CellKind::Int64: {
        const uint64_t bits = Little<uint64_t>(value);
        if (cell.Unsigned) {
          PutInteger(column, cell, bits);
        } else {
          PutInteger(column, cell, static_cast<int64_t>(bits));
        }
        *at += 8;
        return;
      }
      case CellKind::Double: {
        std::string& text = texts_[column];
        text.clear();
        AppendFloating(text, Little<double>(value));
        PutText(column);
        *at += 8;
        return;
      }
      case CellKind::Float: {
        // Written as the single-precision value it is: "0.1", as the text protocol gives it.
        std::string& text = texts_[column];
        text.clear();
        AppendFloating(text, Little<float>(value));
        PutText(column);
        *at += 4;
        return;
      }
      case CellKind::Temporal: {
        // A length byte, then as many of the parts as are not zero: a date's year (2 bytes),
        // month, day, hour, minute, second, microseconds (4 bytes); a time's sign, days (4
        // bytes), hour, minute, second, microseconds (4 bytes).
        const unsigned length = value[0];
        const unsigned char* parts = value + 1;
        MYSQL_TIME time{};
        if (IsTime(cell.FieldType)) {
          if (length >= 8) {
            time.neg = parts[0] != 0;
            time.day = Little<uint32_t>(parts + 1);
            time.hour = parts[5];
            time.minute = parts[6];
            time.second = parts[7];
          }
          if (length >= 12) time.second_part = Little<uint32_t>(parts + 8);
        } else {
          if (length >= 4) {
            time.year = Little<uint16_t>(parts);
            time.month = parts[2];
            time.day = parts[3];
          }
          if (length >= 7) {
            time.hour = parts[4];
            time.minute = parts[5];
            time.second = parts[6];
          }
          if (length >= 11) time.second_part = Little<uint32_t>(parts + 7);
        }
        std::string& text = texts_[column];
        text.clear();
        AppendTemporal(text, time, cell.FieldType, cell.Decimals);
        PutText(column);
        *at += 1 + length;
        return;
      }
    }
  }

  // The digits of an integer cell into the room its text has, zero-filled to the column's width.
  template <typename T>
  void PutInteger(unsigned column, const Cell& cell, T value) {
    char* digits = texts_[column].data();
    values_[column] = digits;
    // Most are a union's member numbers and small keys: one or two digits written at once.
    if (value >= 0 && value < 100 && cell.ZeroFill == 0) {
      const auto small = static_cast<unsigned>(value);
      digits[0] = static_cast<char>(small < 10 ? '0' + small : '0' + small / 10);
      digits[1] = static_cast<char>('0' + small % 10);
      lengths_[column] = small < 10 ? 1 : 2;
      return;
    }
    const size_t room = texts_[column].size();
    char* end = std::to_chars(digits, digits + room, value).ptr;
    auto length = static_cast<size_t>(end - digits);
    if (length < cell.ZeroFill) {
      const size_t fill = cell.ZeroFill - length;
      std::memmove(digits + fill, digits, length);
      std::memset(digits, '0', fill);
      length = cell.ZeroFill;
    }
    lengths_[column] = static_cast<unsigned long>(length);
  }
  void PutText(unsigned column) {
    values_[column] = texts_[column].data();
    lengths_[column] = static_cast<unsigned long>(texts_[column].size());
  }
  [[noreturn]] void Fail() {
    ended_ = true;  // the failure frees the statement's result
    session_.CloseRows(this);
    fail_();
    throw EDatabaseError("Die vorbereitete Anweisung ist fehlgeschlagen.");  // not reached
  }

  MariaDbSession& session_;
  MYSQL_STMT* statement_;
  std::vector<SqlColumn> columns_;
  std::vector<Cell> cells_;
  std::function<void()> fail_;
  std::vector<std::string> texts_;  // per column: a number's or a date's text of the row
  std::vector<const char*> values_;
  std::vector<unsigned long> lengths_;
  bool ended_ = false;
};

}  // namespace

std::unique_ptr<ISqlResult> MariaDbSession::FetchPrepared(MYSQL_STMT* statement) {
  // A read that ends early (an exception) leaves the statement reset, its unread rows dropped,
  // so that the session takes the next statement.
  TScopeExit resetEarlyEnd([statement] { mysql_stmt_reset(statement); });
  const auto fail = [this, statement] {
    const ESqlError error = Error(statement);
    mysql_stmt_free_result(statement);
    Fail(error);
  };

  // The columns as this execution sends them (a schema changed since the preparation shows here).
  const MariaDbResultPtr metadata{mysql_stmt_result_metadata(statement)};
  if (!metadata) {
    if (mysql_stmt_errno(statement) != 0) fail();
    throw EDatabaseError("Die vorbereitete Anweisung liefert keine Datenmenge.");
  }
  const unsigned count = mysql_num_fields(metadata.get());
  const MYSQL_FIELD* fields = mysql_fetch_fields(metadata.get());
  std::vector<SqlColumn> columns;
  columns.reserve(count);
  std::vector<Cell> cells;
  cells.reserve(count);
  for (unsigned i = 0; i < count; ++i) {
    columns.push_back(DescribeMariaDbField(fields[i]));
    cells.push_back(CellOf(fields[i]));
  }
  auto rows = std::make_unique<MariaDbPreparedRows>(*this, statement, std::move(columns),
                                                    std::move(cells), fail);
  resetEarlyEnd.Dismiss();  // the rows reset the statement when they end early
  return rows;
}
