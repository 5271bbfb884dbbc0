// TSQLQuery: one SQL statement on a TSQLConnection, with its rows.
//
// Open runs the statement and reads all its rows into memory (the table objects read every
// row anyway): each row is converted while the server still sends the next ones and kept as a
// compact row (CompactRow.h), so the client library holds no copy of the whole result; the
// connection is free again when Open returns. The first row is current; moving to a row decodes
// its values into variants (SqlValues.h gives the type of each field type), reusing the texts'
// buffers. The field definitions come from the server. ExecSQL runs a statement without rows.
// Prepare asks the server for the field definitions without running the statement; reading
// FieldDefs of a closed query prepares it. A statement is a text, or a template with a value for
// each ? mark (SetBoundSQL, as the statement builder gives it): the values go to the server as
// literals written into the template (RenderBoundSql: quotes doubled, numbers checked), in the
// same one round trip as a text, so that nothing from outside reaches the server but as a
// literal. What ExecSQL's statement may change is what its sender states (SetReach); a text
// nobody describes may change anything, the schema too.
//
// Field types by server column type:
//
//   MariaDB                          field type     SQL Server
//   TINYINT, SMALLINT, YEAR          ftSmallint     tinyint, smallint
//   SMALLINT UNSIGNED                ftWord
//   MEDIUMINT, INT                   ftInteger      int
//   INT UNSIGNED, BIGINT             ftLargeint     bigint
//   BIT(1)                           ftBoolean      bit
//   BIT(n > 1)                       ftBytes
//   FLOAT, DOUBLE                    ftFloat        float, real
//                                    ftBCD          money, smallmoney (4 places)
//   DECIMAL(p,s)                     ftFMTBcd       decimal(p,s), numeric(p,s)
//   DATE                             ftDate         date
//   TIME                             ftTime         time
//   DATETIME                         ftDateTime
//   TIMESTAMP                        ftTimeStamp    datetime, datetime2, smalldatetime
//   CHAR, VARCHAR, ENUM, SET         ftString       char, varchar, uniqueidentifier
//                                    ftWideString   nchar, nvarchar
//   TEXT kinds, JSON                 ftMemo         text, ntext
//   BLOB kinds                       ftBlob         image, varbinary(max)
//   BINARY                           ftBytes        binary
//   VARBINARY                        ftVarBytes     varbinary
//
// TINYINT(1) is a number like any TINYINT (the system compares its flags with 0 and 1); only a
// BIT(1) column is Boolean. Size is the declared length in characters (text) or bytes (binary);
// for ftBCD and ftFMTBcd it is the scale, as the platform keeps it, with the digits in
// Precision. Required is NOT NULL.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/Variant.h"
#include "platform/dataset/CompactRow.h"
#include "platform/dataset/FieldType.h"
#include "platform/sql/SqlDriver.h"
#include "platform/sql/SqlReach.h"

class TSQLConnection;

class TSQLQuery {
 public:
  using Event = std::function<void(TSQLQuery&)>;

  explicit TSQLQuery(TSQLConnection* connection = nullptr);
  ~TSQLQuery();
  TSQLQuery(const TSQLQuery&) = delete;
  TSQLQuery& operator=(const TSQLQuery&) = delete;

  TSQLConnection* SQLConnection() const { return connection_; }
  // Closes and unprepares the query when the connection changes.
  void SetSQLConnection(TSQLConnection* connection);

  // The statement's text as it goes to the server: a bound statement's template with its values
  // written in (rendered on first use).
  const std::string& SQL() const;
  // A new text closes and unprepares the query.
  void SetSQL(std::string sql);
  // A statement as a template and the values of its ? marks (CountSqlMarks), in their order;
  // closes and unprepares the query as a new text does. The marks and values must agree in
  // number (EDatabaseError when the text is asked for or sent).
  void SetBoundSQL(std::string text, std::vector<SqlParam> values);
  // The same, the template and values copied into the query's own buffers (a statement that keeps
  // its rendering hands the same ones out for every open).
  void AssignBoundSQL(const std::string& text, const std::vector<SqlParam>& values);
  // The template and values of a bound statement; a text set by SetSQL is its own template,
  // without values.
  const std::string& BoundText() const { return text_; }
  const std::vector<SqlParam>& BoundValues() const { return boundValues_; }
  // What ExecSQL's statement may change, as its sender knows it (TSQLConnection::NoteStatement);
  // a new text forgets it and may change anything again.
  void SetReach(TSqlReach reach) { reach_ = std::move(reach); }

  // Event handlers: BeforeOpen runs before the statement goes to the server (an exception stops
  // the open), AfterOpen after the rows are in (the connection takes other statements then).
  void SetBeforeOpen(Event handler) { beforeOpen_ = std::move(handler); }
  void SetAfterOpen(Event handler) { afterOpen_ = std::move(handler); }

  void Prepare();
  void Unprepare();  // also closes
  bool Prepared() const { return prepared_; }
  void SetPrepared(bool value) { value ? Prepare() : Unprepare(); }

  // EDatabaseError when the statement gives no rows, with the server's message when it fails
  // (also when the server or the network cuts the result off), and "Feld 'X': ..." when a
  // value cannot be read as its field type; the rest of the result is then dropped and the
  // query stays closed.
  void Open();
  void Close();
  // Whether the query holds the rows of an Open.
  bool Active() const { return active_; }
  void SetActive(bool value) { value ? Open() : Close(); }
  // The next Open or ReadForward takes its columns and rows from `result` instead of the server
  // (no statement is sent). A new text, a new connection or an Unprepare drops it unused; the
  // caller hands over only rows the text would give on this connection now.
  void ServeNext(std::unique_ptr<ISqlResult> result) { served_ = std::move(result); }
  // Whether the next Open or ReadForward takes the rows ServeNext handed over.
  bool WillBeServed() const { return served_ != nullptr; }
  // Runs the statement (rows it gives are dropped) and returns the rows it touched. The query
  // stays closed.
  int64_t ExecSQL();

  // Runs the statement forward only: `columns` hears the field definitions of the result as
  // they arrive, then `row` every row while the server still sends (its cells are valid only
  // during the call; ConvertRow turns them into values). BeforeOpen runs before the statement,
  // AfterOpen after the last row. The query stays closed and keeps no rows; its FieldDefs are
  // the result's. Errors as Open, and EDatabaseError when the server or the network cuts the
  // result off; an exception of a handler ends the read, and the rest of the result is dropped.
  using RowSink = std::function<void(const SqlRowView& row)>;
  void ReadForward(const RowSink& row, const Event& columns = nullptr);
  // The values of a row of ReadForward, converted by the field types of its result.
  void ConvertRow(const SqlRowView& row, std::vector<Variant>& values) const;
  // The values of a row of ReadForward as a compact row in `arena`, converted straight from
  // the cells.
  TCompactRow ConvertRow(const SqlRowView& row, TRowArena& arena) const;

  // The field definitions of the open rows, or of the prepared statement; a closed query is
  // prepared to read them. The flags may be changed (the table objects clear Required of
  // columns they do not write).
  std::vector<TFieldDef>& FieldDefs();
  // Stands for the columns of the last result (or description) as the server gave them: the same
  // stamp means the same names, types, sizes and NOT NULL flags in the same order (whatever the
  // caller did to the flags since); other columns, of this query or any other, never show it.
  // 0 before any.
  uint64_t ColumnsStamp() const { return columnsStamp_; }
  int FieldCount() const { return static_cast<int>(fieldDefs_.size()); }
  // Index of the field `name` (compared without regard to case); -1 when there is none.
  int FindField(std::string_view name) const;
  // As FindField; EDatabaseError "Feld 'X' nicht gefunden" when there is none.
  int FieldIndex(std::string_view name) const;

  // Navigation over the fetched rows.
  void First();
  void Next();
  bool Eof() const { return eof_; }
  bool Bof() const { return bof_; }
  bool IsEmpty() const { return RecordCount() == 0; }
  int64_t RecordCount() const;
  int64_t RecNo() const { return recNo_; }  // 1 for the first row; 0 when there is none
  void SetRecNo(int64_t recNo);

  // Values of the current row. Null when the query is empty.
  const Variant& Value(int index) const;
  const Variant& FieldByName(std::string_view name) const { return Value(FieldIndex(name)); }
  const std::vector<Variant>& Values() const { return values_; }
  // Hands the current row's values over to the caller (the query keeps a row of empty values of the
  // same width until the next move), so that a provider fetching every row copies nothing.
  std::vector<Variant> TakeValues() {
    std::vector<Variant> row(values_.size());
    row.swap(values_);
    return row;
  }

 private:
  friend class TSQLConnection;
  ISqlConnection& Session() const;
  void SetFieldDefs(const std::vector<SqlColumn>& columns);
  // What belonged to the statement before a new text: its rendering, its reach, and its
  // field definitions (none until its result or the server tells them).
  void ForgetStatement();
  // Runs the statement forward only (BeforeOpen first); the result, its field definitions taken.
  std::unique_ptr<ISqlResult> ExecuteForward();
  void ReadRows(ISqlResult& result);  // every row of the result into rows_
  void MoveTo(size_t row);            // the row into values_

  TSQLConnection* connection_ = nullptr;
  std::string text_;                   // the text, or a bound statement's template
  std::vector<SqlParam> boundValues_;  // a bound statement's values
  mutable std::string sql_;            // a bound statement's text, rendered (SQL())
  mutable bool rendered_ = false;      // whether sql_ holds it
  TSqlReach reach_;                    // see SetReach
  Event beforeOpen_;
  Event afterOpen_;
  bool prepared_ = false;
  bool fieldDefsKnown_ = false;
  std::vector<TFieldDef> fieldDefs_;
  // The definitions a new statement let go, kept for the next ones (mostly the same columns
  // again): their names' buffers are reused instead of made anew.
  std::vector<TFieldDef> spareDefs_;
  // See ColumnsStamp: what fieldDefs_ and spareDefs_ hold, each (0: nothing known); a stamp goes
  // where its definitions go.
  uint64_t columnsStamp_ = 0;
  uint64_t spareStamp_ = 0;
  // NOT NULL of each column as the server gave it (the definitions' flags may be cleared).
  std::vector<uint8_t> required_;
  std::vector<uint8_t> spareRequired_;
  std::vector<TFieldType> types_;  // the result's column types, as the driver gave them
  bool active_ = false;
  TRowArena arena_;                // the bytes of rows_
  std::vector<TCompactRow> rows_;  // every row of the open result
  std::vector<Variant> values_;    // the current row's values
  int64_t recNo_ = 0;
  bool eof_ = true;
  bool bof_ = true;
  std::unique_ptr<ISqlResult> served_;  // see ServeNext
};
