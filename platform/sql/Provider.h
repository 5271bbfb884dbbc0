// Providers: how a client data set gets its rows from a query and writes a changed row back.
//
// TDataSetProvider takes the field definitions and all rows of its query: of a closed query by
// running it forward only (the query stays closed), of an open one from its fetched rows.
// TRowUpdate writes columns of one row, found by key values, with an UPDATE through a connection
// (the blob writes of the table objects); its SQL text is built from literals in the connection's
// date form.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/base/Variant.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/sql/SQLQuery.h"

class TSQLConnection;
class TDataSet;

enum TProviderOption : uint8_t { poRetainServerOrder = 1 };

class TDataSetProvider : public TCustomProvider {
 public:
  explicit TDataSetProvider(TSQLQuery* query = nullptr) : query_(query) {}

  TSQLQuery* DataSet() const { return query_; }
  void SetDataSet(TSQLQuery* query) { query_ = query; }
  uint8_t Options() const { return options_; }
  void SetOptions(uint8_t options) { options_ = options; }
  // Runs when the field definitions of the result are known, before its rows are read.
  void SetAfterColumns(TSQLQuery::Event handler) { afterColumns_ = std::move(handler); }
  // Said by the AfterColumns handler of a read: the definitions GetRecords was given hold what
  // the query's would give them already (the data set's of its last open, of the same columns),
  // and stay as they are.
  void KeepDefs() { keepDefs_ = true; }

  // The query's field definitions and rows (values in definition order). EDatabaseError
  // without a query; the query's own errors pass unchanged.
  void GetRecords(std::vector<TFieldDef>& defs, TRowStore& rows) override;

 private:
  TSQLQuery* query_ = nullptr;
  uint8_t options_ = 0;
  TSQLQuery::Event afterColumns_;
  bool keepDefs_ = false;  // see KeepDefs
};

// One value of a row update: column name, value, and whether it is binary (written as a hex
// literal; texts and memos are quoted).
struct TRowValue {
  std::string Name;
  Variant Value;
  bool Binary = false;
};

class TRowUpdate {
 public:
  std::string TableName;
  std::vector<std::pair<std::string, Variant>> Keys;  // WHERE name = value (IS NULL for null)
  std::vector<TRowValue> Values;                      // SET name = value

  // "UPDATE T SET A = 'x', B = X'00ff' WHERE K1 = 1 AND K2 IS NULL".
  // EDatabaseError without table, keys or values.
  std::string Sql() const;
  // Runs Sql through the connection; the number of rows it changed.
  int64_t Apply(TSQLConnection& connection) const;
};

// The SQL literal of a value: NULL, numbers with a decimal point, quoted text (quotes doubled),
// dates in the form of the current SqlDateStyle, binary as X'..' when `binary`.
std::string SqlLiteralOf(const Variant& value, bool binary = false);
