#include "platform/sql/Provider.h"

#include "platform/base/Exceptions.h"
#include "platform/base/FormatSettings.h"
#include "platform/sql/SQLConnection.h"

void TDataSetProvider::GetRecords(std::vector<TFieldDef>& defs, TRowStore& rows) {
  if (query_ == nullptr) throw EDatabaseError("Keine Datenmenge für den Provider");
  // A store the data set recycled keeps its memory for these rows.
  rows.Recycle();
  keepDefs_ = false;
  if (!query_->Active()) {
    // Converted while the server still sends, without a copy of the whole result in the client
    // library, straight from the driver's cells into compact rows in the store's arena. Every
    // row is read before any of them reaches the data set, so that nothing that runs on the
    // rows (calculated fields, filters, AfterOpen) meets a busy connection.
    query_->ReadForward(
        [&](const SqlRowView& row) { rows.Add(query_->ConvertRow(row, rows.Arena())); },
        [&](TSQLQuery& query) {
          if (afterColumns_) afterColumns_(query);
        });
    if (!keepDefs_) defs = query_->FieldDefs();
    return;
  }
  defs = query_->FieldDefs();
  query_->First();
  while (!query_->Eof()) {
    rows.Add(query_->TakeValues());
    query_->Next();
  }
}

std::string SqlLiteralOf(const Variant& value, bool binary) {
  static const char* kHex = "0123456789ABCDEF";
  switch (value.Type()) {
    case VarType::Empty:
    case VarType::Null:
      return "NULL";
    case VarType::Boolean:
      return value.ToBool() ? "1" : "0";
    case VarType::Integer:
    case VarType::Int64:
      return std::to_string(value.ToInt64());
    case VarType::Bcd:
      return value.ToBcd(-1).ToText('.');
    case VarType::Currency:
      return value.ToBcd(4).ToText('.');
    case VarType::Double: {
      std::string s = value.ToBcd(-1).ToText('.');
      return s;
    }
    case VarType::DateTime:
    case VarType::SqlTimeStamp: {
      TDateTime dt = value.ToDateTime();
      bool iso = GetSqlDateStyle() == SqlDateStyle::Iso;
      bool hasTime = TimeOf(dt) != 0.0;
      bool hasDate = DateOf(dt) != 0.0;
      std::string format;
      if (hasDate) format = iso ? "yyyy-mm-dd" : "dd.mm.yyyy";
      if (hasTime || !hasDate) format += std::string(hasDate ? " " : "") + "hh:nn:ss";
      return "'" + FormatDateTime(format, dt, GermanFormatSettings()) + "'";
    }
    default:
      break;
  }
  std::string text = value.ToString();
  if (binary) {
    if (text.empty()) return "''";
    std::string out = "X'";
    for (unsigned char c : text) {
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
    return out + "'";
  }
  std::string out = "'";
  for (char c : text) {
    if (c == '\'') out += '\'';
    out += c;
  }
  return out + "'";
}

std::string TRowUpdate::Sql() const {
  if (TableName.empty() || Keys.empty() || Values.empty()) {
    throw EDatabaseError("Unvollständige Zeilenänderung");
  }
  std::string sql = "UPDATE " + TableName + " SET ";
  for (size_t i = 0; i < Values.size(); ++i) {
    if (i > 0) sql += ", ";
    sql += Values[i].Name + " = " + SqlLiteralOf(Values[i].Value, Values[i].Binary);
  }
  sql += " WHERE ";
  for (size_t i = 0; i < Keys.size(); ++i) {
    if (i > 0) sql += " AND ";
    if (Keys[i].second.IsNullOrEmpty()) {
      sql += Keys[i].first + " IS NULL";
    } else {
      sql += Keys[i].first + " = " + SqlLiteralOf(Keys[i].second);
    }
  }
  return sql;
}

int64_t TRowUpdate::Apply(TSQLConnection& connection) const {
  return connection.ExecuteDirect(Sql(), TSqlReach::Table(TableName));
}
