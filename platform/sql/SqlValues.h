// The values of the SQL layer: cells in the text form of their field type (SqlDriver.h) turned
// into variants.
//
//   ftSmallint, ftInteger, ftWord, ftAutoInc   Integer (Int64 beyond 32 bits)
//   ftLargeint                                 Int64
//   ftBoolean                                  Boolean
//   ftFloat                                    Double
//   ftCurrency                                 Currency
//   ftBCD, ftFMTBcd                            Bcd, exactly as the server wrote it (never a double)
//   ftDate, ftDateTime                         DateTime
//   ftTime                                     DateTime with date part 0 (the time of day)
//   ftTimeStamp                                SqlTimeStamp
//   ftString, ftFixedChar, ftWideString, ftMemo, ftGuid   String (UTF-8)
//   ftBlob, ftBytes, ftVarBytes                String holding the bytes
//   NULL, and the all-zero date of MariaDB     Null
//
// Fractions of a second are kept to the millisecond (further digits are cut off), as the
// platform's date-time values hold them.
#pragma once

#include <cstddef>
#include <vector>

#include "platform/base/Variant.h"
#include "platform/dataset/CompactRow.h"
#include "platform/dataset/FieldType.h"

// `data` nullptr is NULL. EConvertError when the text does not have the type's form.
void CellToVariant(TFieldType type, const char* data, unsigned long length, Variant& out);
// The cells of a whole row (types[i] for data[i], lengths[i]) into values[i], in one call; on
// an EConvertError `index` names the cell that failed.
void RowToVariants(const std::vector<TFieldType>& types, const char* const* data,
                   const unsigned long* lengths, Variant* values, size_t& index);
// The same value as the next cell of a compact row, without a variant in between.
void CellToCompact(TFieldType type, const char* data, unsigned long length,
                   TCompactRow::Builder& row);
// The cells of a whole row (types[i] for data[i], lengths[i]) into `row`, in one call; on an
// EConvertError `index` names the cell that failed.
void RowToCompact(const std::vector<TFieldType>& types, const char* const* data,
                  const unsigned long* lengths, TCompactRow::Writer& row, size_t& index);
