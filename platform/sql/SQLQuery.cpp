/*
 * Binds a statement text, with optional bound values rendered into SQL only when first asked for,
 * to a TSQLConnection that it attaches to and detaches from. Prepare takes the column descriptions
 * from the connection's cache when this session has already described the same text, and otherwise
 * asks the session once. Open reads the whole result forward into compact rows whose texts live in
 * an arena, and frees the result before positioning on the first row; ReadForward instead hands
 * each raw row to a callback and keeps nothing. Field definitions are written over those of the
 * previous statement, and the process-wide columns stamp changes only when the columns really
 * differ.
 */
#include "platform/sql/SQLQuery.h"

#include <atomic>
#include <utility>

#include "platform/sql/SQLConnection.h"
#include "platform/sql/SqlValues.h"
#include "platform/sql/kit/SqlDriverKit.h"

// Goes through SetSQLConnection so that a given connection attaches this query at once.
TSQLQuery::TSQLQuery(TSQLConnection* connection) { SetSQLConnection(connection); }

// Detaching keeps the connection from closing a query that no longer exists.
TSQLQuery::~TSQLQuery() {
  Close();
  if (connection_ != nullptr) connection_->Detach(this);
}

// A different connection unprepares the query and marks the definitions unknown, since its cached
// columns and any held result belong to the old session; the same connection keeps both.
void TSQLQuery::SetSQLConnection(TSQLConnection* connection) {
  if (connection == connection_) return;
  Unprepare();
  if (connection_ != nullptr) connection_->Detach(this);
  connection_ = connection;
  fieldDefsKnown_ = false;
  if (connection_ != nullptr) connection_->Attach(this);
}

void TSQLQuery::SetSQL(std::string sql) { SetBoundSQL(std::move(sql), {}); }

void TSQLQuery::SetBoundSQL(std::string text, std::vector<SqlParam> values) {
  Unprepare();
  text_ = std::move(text);
  boundValues_ = std::move(values);
  ForgetStatement();
}

// Copies the caller's text and values instead of taking them.
void TSQLQuery::AssignBoundSQL(const std::string& text, const std::vector<SqlParam>& values) {
  Unprepare();
  text_.assign(text);
  boundValues_.assign(values.begin(), values.end());
  ForgetStatement();
}

// When the spare slot is empty, the current definitions and their stamp are parked there, so that
// SetFieldDefs can take them back and compare them with the next statement's columns; otherwise
// they are discarded.
void TSQLQuery::ForgetStatement() {
  sql_.clear();
  rendered_ = false;
  reach_ = TSqlReach();
  fieldDefsKnown_ = false;
  if (spareDefs_.empty()) {
    spareDefs_.swap(fieldDefs_);
    spareRequired_.swap(required_);
    std::swap(spareStamp_, columnsStamp_);
  }
  fieldDefs_.clear();
  required_.clear();
  columnsStamp_ = 0;
  types_.clear();
}

// With bound values the rendered text is built once per text and cached until ForgetStatement.
const std::string& TSQLQuery::SQL() const {
  if (boundValues_.empty()) return text_;
  if (!rendered_) {
    sql_ = RenderBoundSql(text_, boundValues_);
    rendered_ = true;
  }
  return sql_;
}

// Both checks come before connection_->Session(), which would open a closed connection.
ISqlConnection& TSQLQuery::Session() const {
  if (connection_ == nullptr) {
    throw EDatabaseError("Der Abfrage ist keine Verbindung zugeordnet.");
  }
  if (text_.empty()) throw EDatabaseError("Die Abfrage hat keinen SQL-Text.");
  return connection_->Session();
}

// Describe may return false when the server cannot describe the statement without running it;
// fieldDefsKnown_ then stays false, FieldDefs runs the statement, and prepared_ is set anyway so
// the describe is not tried again.
void TSQLQuery::Prepare() {
  if (prepared_) return;
  ISqlConnection& session = Session();
  const std::string& sql = SQL();
  if (const std::vector<SqlColumn>* known = connection_->KnownColumns(sql)) {
    SetFieldDefs(*known);
    fieldDefsKnown_ = true;
  } else {
    std::vector<SqlColumn> columns;
    CountSqlStatement();
    if (session.Describe(sql, columns)) {
      connection_->NoteColumns(sql, columns);
      SetFieldDefs(columns);
      fieldDefsKnown_ = true;
    }
  }
  prepared_ = true;
}

void TSQLQuery::Unprepare() {
  Close();
  prepared_ = false;
  served_.reset();
}

// A held result in served_ is used once, in place of running the text; a null result means the
// statement yields no rows.
std::unique_ptr<ISqlResult> TSQLQuery::ExecuteForward() {
  ISqlConnection& session = Session();
  if (beforeOpen_) beforeOpen_(*this);
  std::unique_ptr<ISqlResult> result;
  if (served_ != nullptr) {
    result = std::move(served_);
  } else {
    const std::string& sql = SQL();
    CountSqlStatement();
    result = session.ExecuteForward(sql);
  }
  if (result == nullptr) {
    throw EDatabaseError("Die Anweisung liefert keine Datenmenge.");
  }
  SetFieldDefs(result->Columns());
  fieldDefsKnown_ = true;
  return result;
}

void TSQLQuery::Open() {
  if (Active()) return;
  // Read forward: each row is converted while the server sends the next ones, instead of after
  // the client library has fetched (and copied) the whole result.
  std::unique_ptr<ISqlResult> result = ExecuteForward();
  // Close also clears the rows read before the failure.
  try {
    ReadRows(*result);
  } catch (...) {
    result.reset();  // drops the rest of the result: the connection takes the next statement
    Close();
    throw;
  }
  // Every row is in and the connection is free before anyone sees the rows.
  result.reset();
  active_ = true;
  values_.assign(fieldDefs_.size(), Variant::Null());
  // values_ was sized to the columns just above, so MoveTo can fill every cell.
  First();
  if (afterOpen_) afterOpen_(*this);
}

void TSQLQuery::ReadRows(ISqlResult& result) {
  SqlRowView view;
  while (result.Next(view)) rows_.push_back(ConvertRow(view, arena_));
}

// rows_ and arena_ get fresh objects rather than being cleared, so their memory is released and
// not just emptied.
void TSQLQuery::Close() {
  active_ = false;
  rows_ = std::vector<TCompactRow>();
  arena_ = TRowArena();
  values_.clear();
  recNo_ = 0;
  eof_ = true;
  bof_ = true;
}

int64_t TSQLQuery::ExecSQL() {
  Close();
  int64_t affected = 0;
  CountSqlStatement();
  ISqlConnection& session = Session();
  const std::string& sql = SQL();
  // The statement is noted before it runs, so DataStamp changes even when it fails.
  connection_->NoteStatement(reach_);
  session.Execute(sql, affected);
  return affected;
}

// Nothing is kept and the query stays inactive; the columns callback runs after the definitions
// are set, so it can look fields up.
void TSQLQuery::ReadForward(const RowSink& row, const Event& columns) {
  Close();
  std::unique_ptr<ISqlResult> result = ExecuteForward();
  if (columns) columns(*this);
  SqlRowView view;
  while (result->Next(view)) row(view);
  result.reset();
  if (afterOpen_) afterOpen_(*this);
}

// index tells which cell failed, so the error can name its field.
void TSQLQuery::ConvertRow(const SqlRowView& row, std::vector<Variant>& values) const {
  values.resize(types_.size());
  size_t index = 0;
  try {
    RowToVariants(types_, row.Values, row.Lengths, values.data(), index);
  } catch (const EConvertError& e) {
    throw EDatabaseError("Feld '" + fieldDefs_[index].Name + "': " + e.Message());
  }
}

// Example: three columns with cell lengths 4, 0 and 10 reserve 3 * sizeof(SqlTimeStamp) + 14
// bytes.
TCompactRow TSQLQuery::ConvertRow(const SqlRowView& row, TRowArena& arena) const {
  // The texts of the row take at most the bytes of its cells, and a time stamp its own size
  // (more than its shortest text); the rest goes back to the arena.
  size_t textBytes = sizeof(SqlTimeStamp) * types_.size();
  for (size_t i = 0; i < types_.size(); ++i) textBytes += row.Lengths[i];
  TCompactRow::Writer writer(arena, static_cast<uint32_t>(types_.size()), textBytes);
  size_t index = 0;
  try {
    RowToCompact(types_, row.Values, row.Lengths, writer, index);
  } catch (const EConvertError& e) {
    throw EDatabaseError("Feld '" + fieldDefs_[index].Name + "': " + e.Message());
  }
  return writer.Finish();
}

// Running the statement is the last resort, counted like any statement; a result without rows
// leaves no definitions.
std::vector<TFieldDef>& TSQLQuery::FieldDefs() {
  if (!Active() && !fieldDefsKnown_) {
    Prepare();
    if (!fieldDefsKnown_) {
      // The server cannot describe this statement without running it.
      int64_t affected = 0;
      CountSqlStatement();
      std::unique_ptr<ISqlResult> result = Session().Execute(SQL(), affected);
      SetFieldDefs(result != nullptr ? result->Columns() : std::vector<SqlColumn>());
      fieldDefsKnown_ = true;
    }
  }
  return fieldDefs_;
}

namespace {

// Stamps of column lists, unique in the process: two queries never show the same stamp for
// different columns.
std::atomic<uint64_t> lastColumnsStamp{0};

}  // namespace

// Takes the parked definitions back when none are current, so the comparison below sees the
// previous statement's columns.
void TSQLQuery::SetFieldDefs(const std::vector<SqlColumn>& columns) {
  if (fieldDefs_.empty()) {
    fieldDefs_.swap(spareDefs_);
    required_.swap(spareRequired_);
    std::swap(columnsStamp_, spareStamp_);
  }
  // The definitions are written over those of the last statement (mostly the same columns
  // again); whether every one came out as it was is found on the way. Required is compared as
  // the server gave it: the caller may have cleared it in the definitions since.
  bool same = fieldDefs_.size() == columns.size() && columnsStamp_ != 0;
  fieldDefs_.resize(columns.size());
  required_.resize(columns.size());
  types_.clear();
  types_.reserve(columns.size());
  for (size_t i = 0; i < columns.size(); ++i) {
    const SqlColumn& column = columns[i];
    TFieldDef& def = fieldDefs_[i];
    // For BCD types the size holds the scale.
    const int size = (column.Type == ftBCD || column.Type == ftFMTBcd) ? column.Scale : column.Size;
    if (same) {
      same = def.DataType == column.Type && def.Precision == column.Precision &&
             def.Scale == column.Scale && def.Size == size &&
             required_[i] == (column.Required ? 1 : 0) && def.Name == column.Name;
    }
    if (!same) {
      def.Name.assign(column.Name);
      def.DataType = column.Type;
      def.Precision = column.Precision;
      def.Scale = column.Scale;
      def.Size = size;
      required_[i] = column.Required ? 1 : 0;
    }
    // Required is always set from the server, while required_ keeps the server's value for the
    // next comparison.
    def.Required = column.Required;
    types_.push_back(column.Type);
  }
  if (!same) columnsStamp_ = ++lastColumnsStamp;
}

// Linear, case-insensitive search; -1 when no field matches.
int TSQLQuery::FindField(std::string_view name) const {
  for (size_t i = 0; i < fieldDefs_.size(); ++i) {
    if (EqualsNoCase(fieldDefs_[i].Name, name)) return static_cast<int>(i);
  }
  return -1;
}

int TSQLQuery::FieldIndex(std::string_view name) const {
  const int index = FindField(name);
  if (index < 0) throw EDatabaseError("Feld '" + std::string(name) + "' nicht gefunden");
  return index;
}

// recNo_ counts from 1, so afterwards it equals the index of the next row.
void TSQLQuery::MoveTo(size_t row) {
  const TCompactRow& values = rows_[row];
  for (size_t i = 0; i < values_.size(); ++i) values.ValueInto(i, values_[i]);
  recNo_ = static_cast<int64_t>(row) + 1;
}

void TSQLQuery::First() {
  if (!Active()) return;
  bof_ = true;
  if (!rows_.empty()) {
    MoveTo(0);
    eof_ = false;
  } else {
    // An empty result leaves recNo 0, eof set and every value Null.
    recNo_ = 0;
    eof_ = true;
    for (Variant& value : values_) value = Variant::Null();
  }
}

void TSQLQuery::Next() {
  if (!Active() || eof_) return;
  // Example: with 3 rows at recNo 3 nothing is left, so eof is set and row 3 stays current.
  if (static_cast<size_t>(recNo_) < rows_.size()) {
    MoveTo(static_cast<size_t>(recNo_));
    bof_ = false;
  } else {
    eof_ = true;  // the last row stays current
  }
}

int64_t TSQLQuery::RecordCount() const { return static_cast<int64_t>(rows_.size()); }

void TSQLQuery::SetRecNo(int64_t recNo) {
  // Valid numbers run from 1 to RecordCount.
  if (!Active() || recNo < 1 || recNo > RecordCount()) {
    throw EDatabaseError("Datensatznummer " + std::to_string(recNo) + " ungültig");
  }
  if (recNo == recNo_) return;
  MoveTo(static_cast<size_t>(recNo - 1));
  bof_ = recNo == 1;
  eof_ = false;
}

const Variant& TSQLQuery::Value(int index) const {
  if (!Active()) throw EDatabaseError("Die Abfrage ist nicht geöffnet.");
  // The index is checked against the values of the open result.
  if (index < 0 || index >= static_cast<int>(values_.size())) {
    throw EListError("Feldindex " + std::to_string(index) + " außerhalb des gültigen Bereichs");
  }
  return values_[index];
}
