/*
 * Maps each field type to the name that messages show. ftUnknown and any byte outside the listed
 * enumerators yield "Unknown".
 */
#include "platform/dataset/FieldType.h"

const char* FieldTypeName(TFieldType type) {
  switch (type) {
    case ftString:
      return "String";
    case ftSmallint:
      return "Smallint";
    case ftInteger:
      return "Integer";
    case ftWord:
      return "Word";
    case ftBoolean:
      return "Boolean";
    case ftFloat:
      return "Float";
    case ftCurrency:
      return "Currency";
    case ftBCD:
      return "BCD";
    case ftDate:
      return "Date";
    case ftTime:
      return "Time";
    case ftDateTime:
      return "DateTime";
    case ftBytes:
      return "Bytes";
    case ftVarBytes:
      return "VarBytes";
    case ftAutoInc:
      return "AutoInc";
    case ftBlob:
      return "Blob";
    case ftMemo:
      return "Memo";
    case ftGraphic:
      return "Graphic";
    case ftFmtMemo:
      return "FmtMemo";
    case ftFixedChar:
      return "FixedChar";
    case ftWideString:
      return "WideString";
    case ftLargeint:
      return "Largeint";
    case ftTimeStamp:
      return "TimeStamp";
    case ftFMTBcd:
      return "FMTBcd";
    case ftGuid:
      return "Guid";
    case ftUnknown:
      // Falls out of the switch to the shared fallback, the same path that any unlisted value
      // takes.
      break;
  }
  return "Unknown";
}
