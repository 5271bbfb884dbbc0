// TCompactRow: the values of one stored row in a single allocation. Each value is a cell of
// eight bytes (the number itself, or where its text lies) with a type byte and a scale byte, and
// the texts lie beside the cells. A data set keeps the rows it loads this way: a fraction of the
// memory of a row of variants, and one allocation per row instead of one per row and per long
// text. Decoding gives exactly the variants that were encoded (type, scale and value).
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/DateTime.h"
#include "platform/Variant.h"

class TCompactRow {
 public:
  TCompactRow() = default;
  explicit operator bool() const { return data_ != nullptr; }

  size_t Width() const { return data_ ? Header().Width : 0; }
  Variant Value(size_t index) const;
  std::vector<Variant> Values() const;

  // Collects the values of one row; Finish makes the row and leaves the builder empty for the
  // next one (its buffers keep their capacity).
  class Builder {
   public:
    // False for a value that has no compact form (an array); the row then stays in variants.
    bool Add(const Variant& value);
    // A text (String), straight from its bytes.
    void AddString(std::string_view text) { AddText(text, VarType::String); }
    TCompactRow Finish();

   private:
    void AddText(std::string_view text, VarType type);
    std::vector<uint64_t> cells_;
    std::vector<uint8_t> types_;
    std::vector<uint8_t> scales_;
    std::string texts_;
  };

 private:
  // Layout: the header, the cells, the type bytes, the scale bytes, the texts.
  struct HeaderData {
    uint32_t Width;
    uint32_t TextBytes;
  };
  HeaderData Header() const {
    HeaderData header;
    std::memcpy(&header, data_.get(), sizeof header);
    return header;
  }
  const uint8_t* Cells() const { return data_.get() + sizeof(HeaderData); }
  const uint8_t* Types() const { return Cells() + 8 * static_cast<size_t>(Header().Width); }
  const uint8_t* Scales() const { return Types() + Header().Width; }
  const char* Texts() const { return reinterpret_cast<const char*>(Scales() + Header().Width); }

  std::unique_ptr<uint8_t[]> data_;
};

inline void TCompactRow::Builder::AddText(std::string_view text, VarType type) {
  const uint64_t offset = texts_.size();
  texts_.append(text);
  cells_.push_back(offset | (static_cast<uint64_t>(text.size()) << 32));
  types_.push_back(static_cast<uint8_t>(type));
  scales_.push_back(0);
}

inline bool TCompactRow::Builder::Add(const Variant& value) {
  uint64_t cell = 0;
  uint8_t scale = 0;
  switch (value.Type()) {
    case VarType::Empty:
    case VarType::Null:
      break;
    case VarType::Boolean:
      cell = value.ToBool() ? 1 : 0;
      break;
    case VarType::Integer:
    case VarType::Int64:
      cell = static_cast<uint64_t>(value.ToInt64());
      break;
    case VarType::Double: {
      const double d = value.ToDouble();
      std::memcpy(&cell, &d, sizeof d);
      break;
    }
    case VarType::DateTime: {
      const double d = value.ToDateTime();
      std::memcpy(&cell, &d, sizeof d);
      break;
    }
    case VarType::Currency:
      cell = static_cast<uint64_t>(value.ToCurrency().Scaled);
      break;
    case VarType::Bcd: {
      const Bcd bcd = value.ToBcd(-1);
      if (bcd.Scale < 0 || bcd.Scale > 255) return false;
      cell = static_cast<uint64_t>(bcd.Unscaled);
      scale = static_cast<uint8_t>(bcd.Scale);
      break;
    }
    case VarType::String:
      AddText(value.StringRef(), VarType::String);
      return true;
    case VarType::SqlTimeStamp: {
      const SqlTimeStamp stamp = value.ToSqlTimeStamp();
      AddText(std::string_view(reinterpret_cast<const char*>(&stamp), sizeof stamp),
              VarType::SqlTimeStamp);
      return true;
    }
    default:
      return false;
  }
  cells_.push_back(cell);
  types_.push_back(static_cast<uint8_t>(value.Type()));
  scales_.push_back(scale);
  return true;
}

inline TCompactRow TCompactRow::Builder::Finish() {
  const HeaderData header{static_cast<uint32_t>(cells_.size()),
                          static_cast<uint32_t>(texts_.size())};
  const size_t size = sizeof header + 10 * cells_.size() + texts_.size();
  TCompactRow row;
  row.data_ = std::make_unique_for_overwrite<uint8_t[]>(size);
  uint8_t* out = row.data_.get();
  std::memcpy(out, &header, sizeof header);
  out += sizeof header;
  if (!cells_.empty()) {
    std::memcpy(out, cells_.data(), 8 * cells_.size());
    out += 8 * cells_.size();
    std::memcpy(out, types_.data(), types_.size());
    out += types_.size();
    std::memcpy(out, scales_.data(), scales_.size());
    out += scales_.size();
  }
  if (!texts_.empty()) std::memcpy(out, texts_.data(), texts_.size());
  cells_.clear();
  types_.clear();
  scales_.clear();
  texts_.clear();
  return row;
}

inline Variant TCompactRow::Value(size_t index) const {
  uint64_t cell = 0;
  std::memcpy(&cell, Cells() + 8 * index, sizeof cell);
  const auto type = static_cast<VarType>(Types()[index]);
  switch (type) {
    case VarType::Empty:
      return Variant();
    case VarType::Null:
      return Variant::Null();
    case VarType::Boolean:
      return Variant(cell != 0);
    case VarType::Integer:
      return Variant(static_cast<int32_t>(static_cast<int64_t>(cell)));
    case VarType::Int64:
      return Variant(static_cast<int64_t>(cell));
    case VarType::Double: {
      double d = 0;
      std::memcpy(&d, &cell, sizeof d);
      return Variant(d);
    }
    case VarType::DateTime: {
      double d = 0;
      std::memcpy(&d, &cell, sizeof d);
      return Variant::FromDateTime(d);
    }
    case VarType::Currency:
      return Variant(Currency{static_cast<int64_t>(cell)});
    case VarType::Bcd:
      return Variant(Bcd{static_cast<int64_t>(cell), Scales()[index]});
    case VarType::String:
      return Variant(std::string_view(Texts() + (cell & 0xffffffffu), cell >> 32));
    case VarType::SqlTimeStamp: {
      SqlTimeStamp stamp;
      std::memcpy(&stamp, Texts() + (cell & 0xffffffffu), sizeof stamp);
      return Variant(stamp);
    }
    default:
      return Variant();
  }
}

inline std::vector<Variant> TCompactRow::Values() const {
  std::vector<Variant> values;
  const size_t width = Width();
  values.reserve(width);
  for (size_t i = 0; i < width; ++i) values.push_back(Value(i));
  return values;
}
