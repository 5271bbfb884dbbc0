// TSqlRowsResult: a result held in client memory, with the columns the server would describe
// for its statement and rows of text cells in the driver's forms (SqlDriver.h). A caller that
// has already read some rows (several statements' rows in one answer) hands them to the query
// that would have asked for them (TSQLQuery::ServeNext), so that they need no round trip.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/sql/SqlDriver.h"

class TSqlRowsResult : public ISqlResult {
 public:
  explicit TSqlRowsResult(std::vector<SqlColumn> columns) : columns_(std::move(columns)) {}

  // Appends a row: one cell per column, nullptr for NULL.
  void AddRow(const SqlRowView& row) {
    const size_t width = columns_.size();
    for (size_t i = 0; i < width; ++i) {
      if (row.Values[i] == nullptr) {
        isNull_.push_back(true);
        cells_.emplace_back();
      } else {
        isNull_.push_back(false);
        cells_.emplace_back(row.Values[i], row.Lengths[i]);
      }
    }
    ++rows_;
  }

  const std::vector<SqlColumn>& Columns() const override { return columns_; }
  int64_t RowCount() const override { return rows_; }
  void Rewind() override { next_ = 0; }
  bool Next(SqlRowView& row) override {
    if (next_ >= rows_) return false;
    const size_t width = columns_.size();
    values_.resize(width);
    lengths_.resize(width);
    const size_t first = static_cast<size_t>(next_) * width;
    for (size_t i = 0; i < width; ++i) {
      const std::string& cell = cells_[first + i];
      values_[i] = isNull_[first + i] ? nullptr : cell.data();
      lengths_[i] = cell.size();
    }
    row.Values = values_.data();
    row.Lengths = lengths_.data();
    ++next_;
    return true;
  }

 private:
  std::vector<SqlColumn> columns_;
  std::vector<std::string> cells_;  // row by row
  std::vector<bool> isNull_;
  int64_t rows_ = 0;
  int64_t next_ = 0;
  std::vector<const char*> values_;
  std::vector<unsigned long> lengths_;
};
