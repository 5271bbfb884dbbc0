#include "platform/sql/mariadb/MariaDbPrepared.h"

#include <errmsg.h>
#include <mysqld_error.h>

#include <algorithm>
#include <charconv>
#include <functional>

#include "platform/base/ScopeGuard.h"
#include "platform/sql/kit/SqlDriverKit.h"
#include "platform/sql/standin/MariaDbStandIn.h"

namespace {

// The first buffer of a column read as text; a longer cell grows it (MYSQL_DATA_TRUNCATED).
constexpr unsigned long kFirstTextBuffer = 256;
constexpr unsigned long kSmallestTextBuffer = 64;
// The room for an integer's text: 20 digits and a sign.
constexpr size_t kIntegerText = 21;

// How a column's cells come from the client library.
enum class CellKind { Text, Integer, Double, Float, Temporal };

struct Cell {
  CellKind Kind = CellKind::Text;
  enum_field_types FieldType = MYSQL_TYPE_NULL;
  unsigned Decimals = 0;
  bool Unsigned = false;
  std::string Buffer;
  int64_t Integer = 0;
  double Double = 0;
  float Float = 0;
  MYSQL_TIME Time{};
  my_bool Error = 0;
};

bool IsTemporal(enum_field_types type) {
  switch (type) {
    case MYSQL_TYPE_DATE:
    case MYSQL_TYPE_NEWDATE:
    case MYSQL_TYPE_TIME:
    case MYSQL_TYPE_TIME2:
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_DATETIME2:
    case MYSQL_TYPE_TIMESTAMP:
    case MYSQL_TYPE_TIMESTAMP2:
      return true;
    default:
      return false;
  }
}

// An integer column whose text is its plain digits: one the server writes zero-filled (a
// ZEROFILL column, a year) stays text.
bool IsPlainInteger(const MYSQL_FIELD& field) {
  if ((field.flags & ZEROFILL_FLAG) != 0) return false;
  switch (field.type) {
    case MYSQL_TYPE_TINY:
    case MYSQL_TYPE_SHORT:
    case MYSQL_TYPE_INT24:
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_LONGLONG:
      return true;
    default:
      return false;
  }
}

bool IsTime(enum_field_types type) { return type == MYSQL_TYPE_TIME || type == MYSQL_TYPE_TIME2; }

bool IsDate(enum_field_types type) { return type == MYSQL_TYPE_DATE || type == MYSQL_TYPE_NEWDATE; }

// The buffer type the client library fills a temporal column's MYSQL_TIME by.
enum_field_types TemporalBufferType(enum_field_types type) {
  if (IsDate(type)) return MYSQL_TYPE_DATE;
  if (IsTime(type)) return MYSQL_TYPE_TIME;
  return MYSQL_TYPE_DATETIME;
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

// The rows of a prepared statement's execution as the server sends them, each converted to the
// text forms of Execute while the next ones travel (no copy of the whole result first). Until its
// last row is read or it is freed, the session takes no other statement; freed early, it drops
// the rows not read, so that the session takes the next statement.
class MariaDbPreparedRows final : public SqlForwardResult {
 public:
  MariaDbPreparedRows(MYSQL_STMT* statement, std::vector<SqlColumn> columns,
                      std::vector<Cell> cells, std::vector<MYSQL_BIND> binds,
                      std::function<void()> fail)
      : statement_(statement),
        columns_(std::move(columns)),
        cells_(std::move(cells)),
        binds_(std::move(binds)),
        fail_(std::move(fail)),
        texts_(cells_.size()),
        nulls_(cells_.size(), 0),
        cellLengths_(cells_.size(), 0),
        buffers_(cells_.size(), nullptr),
        values_(cells_.size()),
        lengths_(cells_.size()) {
    // The binds point into the cells, which moved here with their buffers.
    for (size_t i = 0; i < cells_.size(); ++i) {
      Point(i);
      if (cells_[i].Kind == CellKind::Integer) texts_[i].resize(kIntegerText);
      if (cells_[i].Kind != CellKind::Text) converted_.push_back(i);
    }
    if (mysql_stmt_bind_result(statement_, binds_.data()) != 0) Fail();
  }
  ~MariaDbPreparedRows() override {
    if (ended_) {
      mysql_stmt_free_result(statement_);
    } else {
      mysql_stmt_reset(statement_);
    }
  }
  MariaDbPreparedRows(const MariaDbPreparedRows&) = delete;
  MariaDbPreparedRows& operator=(const MariaDbPreparedRows&) = delete;

  const std::vector<SqlColumn>& Columns() const override { return columns_; }
  bool Next(SqlRowView& row) override {
    if (ended_) return false;
    const int status = mysql_stmt_fetch(statement_);
    if (status == MYSQL_NO_DATA) {
      ended_ = true;
      return false;
    }
    if (status == 1) Fail();
    if (status == MYSQL_DATA_TRUNCATED) {
      // Longer cells than their buffers: each buffer grows to its cell and the cell is read
      // again; the larger buffer stays for the next rows.
      bool grown = false;
      for (size_t i = 0; i < cells_.size(); ++i) {
        Cell& cell = cells_[i];
        if (cell.Kind != CellKind::Text || nulls_[i] != 0 || cellLengths_[i] <= cell.Buffer.size())
          continue;
        cell.Buffer.resize(cellLengths_[i]);
        Point(i);
        if (mysql_stmt_fetch_column(statement_, &binds_[i], static_cast<unsigned>(i), 0) != 0) {
          Fail();
        }
        grown = true;
      }
      if (grown && mysql_stmt_bind_result(statement_, binds_.data()) != 0) Fail();
    }
    // Most cells are texts the client library wrote into their buffers, and in a wide result most
    // of those are NULL: every cell is taken as such without looking at its kind, and the few
    // others written as text after.
    const size_t count = cells_.size();
    for (size_t i = 0; i < count; ++i) {
      const bool isNull = nulls_[i] != 0;
      values_[i] = isNull ? nullptr : buffers_[i];
      lengths_[i] = isNull ? 0 : cellLengths_[i];
    }
    for (size_t i : converted_) {
      if (nulls_[i] != 0) continue;
      const Cell& cell = cells_[i];
      std::string& text = texts_[i];
      if (cell.Kind == CellKind::Integer) {
        // The text's room was made once (kIntegerText); the digits are written into it.
        char* digits = text.data();
        const auto end = cell.Unsigned ? std::to_chars(digits, digits + kIntegerText,
                                                       static_cast<uint64_t>(cell.Integer))
                                       : std::to_chars(digits, digits + kIntegerText, cell.Integer);
        values_[i] = digits;
        lengths_[i] = static_cast<unsigned long>(end.ptr - digits);
        continue;
      }
      text.clear();
      if (cell.Kind == CellKind::Double) {
        AppendFloating(text, cell.Double);
      } else if (cell.Kind == CellKind::Float) {
        AppendFloating(text, cell.Float);
      } else {
        AppendTemporal(text, cell.Time, cell.FieldType, cell.Decimals);
      }
      values_[i] = text.data();
      lengths_[i] = static_cast<unsigned long>(text.size());
    }
    row.Values = values_.data();
    row.Lengths = lengths_.data();
    return true;
  }

 private:
  // The bind of text cell `i` at its buffer as it is now.
  void Point(size_t i) {
    Cell& cell = cells_[i];
    MYSQL_BIND& bind = binds_[i];
    bind.is_null = &nulls_[i];
    bind.length = &cellLengths_[i];
    bind.error = &cell.Error;
    switch (cell.Kind) {
      case CellKind::Integer:
        bind.buffer = &cell.Integer;
        break;
      case CellKind::Double:
        bind.buffer = &cell.Double;
        break;
      case CellKind::Float:
        bind.buffer = &cell.Float;
        break;
      case CellKind::Temporal:
        bind.buffer = &cell.Time;
        break;
      case CellKind::Text:
        bind.buffer = cell.Buffer.data();
        buffers_[i] = cell.Buffer.data();
        bind.buffer_length = static_cast<unsigned long>(cell.Buffer.size());
        break;
    }
  }
  [[noreturn]] void Fail() {
    ended_ = true;  // the failure frees the statement's result
    fail_();
    throw EDatabaseError("Die vorbereitete Anweisung ist fehlgeschlagen.");  // not reached
  }

  MYSQL_STMT* statement_;
  std::vector<SqlColumn> columns_;
  std::vector<Cell> cells_;
  std::vector<MYSQL_BIND> binds_;
  std::function<void()> fail_;
  std::vector<std::string> texts_;  // per column: a number's or a date's text of the row
  // Per column, as the client library writes them for each row: NULL or not, the text's length;
  // and where a text cell's buffer is.
  std::vector<my_bool> nulls_;
  std::vector<unsigned long> cellLengths_;
  std::vector<const char*> buffers_;
  std::vector<size_t> converted_;  // the columns whose cells are written as text by the row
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
  std::vector<Cell> cells(count);
  std::vector<MYSQL_BIND> binds(count, MYSQL_BIND{});
  for (unsigned i = 0; i < count; ++i) {
    const MYSQL_FIELD& field = fields[i];
    columns.push_back(DescribeMariaDbField(field));
    Cell& cell = cells[i];
    MYSQL_BIND& bind = binds[i];
    cell.FieldType = field.type;
    cell.Decimals = field.decimals;
    if (IsPlainInteger(field)) {
      // Read as the number it is and written by the row (the same digits the client library
      // would write, without its conversion's work per cell).
      cell.Kind = CellKind::Integer;
      cell.Unsigned = (field.flags & UNSIGNED_FLAG) != 0;
      bind.buffer_type = MYSQL_TYPE_LONGLONG;
      bind.is_unsigned = cell.Unsigned;
    } else if (field.type == MYSQL_TYPE_DOUBLE) {
      cell.Kind = CellKind::Double;
      bind.buffer_type = MYSQL_TYPE_DOUBLE;
    } else if (field.type == MYSQL_TYPE_FLOAT) {
      // Written as the single-precision value it is: "0.1", as the text protocol gives it.
      cell.Kind = CellKind::Float;
      bind.buffer_type = MYSQL_TYPE_FLOAT;
    } else if (IsTemporal(field.type)) {
      cell.Kind = CellKind::Temporal;
      bind.buffer_type = TemporalBufferType(field.type);
      bind.buffer_length = sizeof(cell.Time);
    } else {
      // Zero-filled integers, decimals, texts and bytes: the client library writes numbers as the
      // server's text protocol does and copies the others.
      cell.Kind = CellKind::Text;
      cell.Buffer.resize(
          std::clamp<unsigned long>(field.length, kSmallestTextBuffer, kFirstTextBuffer));
      bind.buffer_type = MYSQL_TYPE_STRING;
    }
  }
  auto rows = std::make_unique<MariaDbPreparedRows>(statement, std::move(columns), std::move(cells),
                                                    std::move(binds), fail);
  resetEarlyEnd.Dismiss();  // the rows reset the statement when they end early
  return rows;
}
