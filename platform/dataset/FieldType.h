// Field types and field definitions of the data sets and the SQL layer.
//
// The numbers are the platform's field type codes, which the table objects keep as a byte in
// their column definitions and write into data packets; they must not change.
#pragma once

#include <cstdint>
#include <string>

enum TFieldType : uint8_t {
  ftUnknown = 0,
  ftString = 1,    // text up to a declared length (VARCHAR, CHAR)
  ftSmallint = 2,  // 16-bit integer (and the 8-bit kinds)
  ftInteger = 3,   // 32-bit integer
  ftWord = 4,      // unsigned 16-bit integer
  ftBoolean = 5,
  ftFloat = 6,  // double precision
  ftCurrency = 7,
  ftBCD = 8,  // exact decimal
  ftDate = 9,
  ftTime = 10,
  ftDateTime = 11,
  ftBytes = 12,     // fixed-length binary
  ftVarBytes = 13,  // variable-length binary
  ftAutoInc = 14,
  ftBlob = 15,  // binary large object
  ftMemo = 16,  // text large object
  ftGraphic = 17,
  ftFmtMemo = 18,
  ftFixedChar = 23,
  ftWideString = 24,
  ftLargeint = 25,   // 64-bit integer
  ftTimeStamp = 36,  // SQL time stamp
  ftFMTBcd = 37,     // exact decimal with up to 32 digits
  ftGuid = 38,
};

// The type's name as the platform's messages give it ("ftInteger" -> "Integer").
const char* FieldTypeName(TFieldType type);

// One column as a query reports it and a data set creates its field from it.
struct TFieldDef {
  std::string Name;
  TFieldType DataType = ftUnknown;
  int Size = 0;
  int Precision = 0;
  int Scale = 0;
  bool Required = false;
};
