// TCompactRow: the values of one stored row in one piece of memory. Each value is a cell of
// eight bytes (the number itself, or where its text lies) with a type byte and a scale byte, and
// the texts lie beside the cells. A data set keeps the rows it loads this way: a fraction of the
// memory of a row of variants, without an allocation per long text. Decoding gives exactly the
// variants that were encoded (type, scale and value).
//
// A row owns its bytes, or lies in a TRowArena: the rows a data set loads in one go share large
// blocks, written there straight from the driver's cells (Writer), which go back in one step
// when the data set closes instead of one free per row.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/base/DateTime.h"
#include "platform/base/Exceptions.h"
#include "platform/base/Variant.h"

// Memory for many rows in large blocks, given back all together when the arena goes.
class TRowArena {
 public:
  TRowArena() = default;
  // The moved-from arena is empty (it allocates new blocks of its own).
  TRowArena(TRowArena&& other) noexcept { *this = std::move(other); }
  TRowArena& operator=(TRowArena&& other) noexcept {
    blocks_ = std::move(other.blocks_);
    other.blocks_.clear();
    next_ = std::exchange(other.next_, nullptr);
    left_ = std::exchange(other.left_, 0);
    nextBlock_ = std::exchange(other.nextBlock_, kFirstBlockBytes / 2);
    firstBytes_ = std::exchange(other.firstBytes_, 0);
    return *this;
  }

  // `size` bytes (no alignment: rows are read with memcpy), valid as long as the arena.
  uint8_t* Allocate(size_t size) {
    if (size > left_) {
      // Blocks grow from a few rows (most tables are small) to a megabyte; a row larger than
      // the next block gets a block of its own size.
      nextBlock_ = std::min(2 * nextBlock_, kMaxBlockBytes);
      const size_t block = std::max(size, nextBlock_);
      if (blocks_.empty()) firstBytes_ = block;
      blocks_.push_back(std::make_unique_for_overwrite<uint8_t[]>(block));
      next_ = blocks_.back().get();
      left_ = block;
    }
    uint8_t* out = next_;
    next_ += size;
    left_ -= size;
    return out;
  }
  // The last `size` bytes of the latest allocation, unused, for the next one.
  void GiveBack(size_t size) {
    next_ -= size;
    left_ += size;
  }
  // Empty again, as a new arena, but with its first block (of the first size) for the rows to
  // come: a data set opened again and again fills it anew instead of asking for it each time. The
  // rows it held are gone.
  void Recycle() {
    if (blocks_.empty() || firstBytes_ != kFirstBlockBytes) {
      *this = TRowArena();
      return;
    }
    blocks_.resize(1);
    next_ = blocks_.front().get();
    left_ = firstBytes_;
    nextBlock_ = kFirstBlockBytes;
  }

 private:
  static constexpr size_t kFirstBlockBytes = 4096;
  static constexpr size_t kMaxBlockBytes = size_t{1} << 20;
  std::vector<std::unique_ptr<uint8_t[]>> blocks_;
  size_t nextBlock_ = kFirstBlockBytes / 2;  // half the size of the next block
  size_t firstBytes_ = 0;                    // the size of blocks_[0]
  uint8_t* next_ = nullptr;
  size_t left_ = 0;
};

class TCompactRow {
 public:
  TCompactRow() = default;
  TCompactRow(TCompactRow&& other) noexcept
      : owned_(std::move(other.owned_)), data_(std::exchange(other.data_, nullptr)) {}
  TCompactRow& operator=(TCompactRow&& other) noexcept {
    owned_ = std::move(other.owned_);
    data_ = std::exchange(other.data_, nullptr);
    return *this;
  }
  explicit operator bool() const { return data_ != nullptr; }

  size_t Width() const { return data_ ? Header().Width : 0; }
  Variant Value(size_t index) const;
  // The value `index` into `out` (Empty beyond the row's values); a text goes into the text
  // `out` holds already, keeping its buffer, so that decoding row after row into the same
  // variants does not allocate per text.
  void ValueInto(size_t index, Variant& out) const;
  std::vector<Variant> Values() const;
  // A row of the same values that owns its bytes (one allocation, one copy): it stays when the
  // arena of this one goes.
  TCompactRow Copy() const;

  // The ways to add values, in order, to the row being made (Builder, Writer): the same cells
  // as Builder::Add gives for Variant::Null(), Variant(int32_t), Variant(int64_t), and so on,
  // straight from their parts, without a variant.
  template <typename Maker>
  class Adder {
   public:
    void AddNull() { Cell(0, VarType::Null, 0); }
    void AddBool(bool value) { Cell(value ? 1 : 0, VarType::Boolean, 0); }
    void AddInteger(int32_t value) { Cell(static_cast<uint64_t>(value), VarType::Integer, 0); }
    void AddInt64(int64_t value) { Cell(static_cast<uint64_t>(value), VarType::Int64, 0); }
    void AddDouble(double value) { Cell(std::bit_cast<uint64_t>(value), VarType::Double, 0); }
    void AddDateTime(TDateTime value) {
      Cell(std::bit_cast<uint64_t>(value), VarType::DateTime, 0);
    }
    void AddCurrency(Currency value) {
      Cell(static_cast<uint64_t>(value.Scaled), VarType::Currency, 0);
    }
    // False for a scale beyond a scale byte (the row then stays in variants).
    bool AddBcd(Bcd value) {
      if (value.Scale < 0 || value.Scale > 255) return false;
      Cell(static_cast<uint64_t>(value.Unscaled), VarType::Bcd, static_cast<uint8_t>(value.Scale));
      return true;
    }
    // A text (String), straight from its bytes.
    void AddString(std::string_view text) {
      static_cast<Maker*>(this)->AddText(text, VarType::String);
    }
    void AddTimeStamp(const SqlTimeStamp& stamp) {
      static_cast<Maker*>(this)->AddText(
          std::string_view(reinterpret_cast<const char*>(&stamp), sizeof stamp),
          VarType::SqlTimeStamp);
    }

   protected:
    void Cell(uint64_t cell, VarType type, uint8_t scale) {
      static_cast<Maker*>(this)->AddCell(cell, type, scale);
    }
  };

  // Collects the values of one row; Finish makes the row and leaves the builder empty for the
  // next one (its buffers keep their capacity).
  class Builder : public Adder<Builder> {
   public:
    // False for a value that has no compact form (an array); the row then stays in variants.
    bool Add(const Variant& value);
    // The row in a memory of its own.
    TCompactRow Finish();
    // The row in `arena`, which must outlive it.
    TCompactRow Finish(TRowArena& arena);

   private:
    friend class Adder<Builder>;
    // One check per value: the buffers only grow, and keep their size from row to row.
    [[gnu::always_inline]] void AddCell(uint64_t cell, VarType type, uint8_t scale) {
      if (count_ == cells_.size()) Grow();
      cells_[count_] = cell;
      types_[count_] = static_cast<uint8_t>(type);
      scales_[count_] = scale;
      ++count_;
    }
    void Grow() {
      const size_t size = std::max<size_t>(32, 2 * cells_.size());
      cells_.resize(size);
      types_.resize(size);
      scales_.resize(size);
    }
    void AddText(std::string_view text, VarType type);
    size_t Bytes() const;
    void WriteTo(uint8_t* out);
    size_t count_ = 0;  // the values of the row so far
    std::vector<uint64_t> cells_;
    std::vector<uint8_t> types_;
    std::vector<uint8_t> scales_;
    std::string texts_;
  };

  // Writes one row straight into an arena, without a copy in between, when its width and a
  // bound of the bytes of its texts (and time stamps) are known before its values: a row from
  // a driver, whose cells tell their lengths. Exactly `width` values follow, in order; what
  // the texts leave of the bound goes back to the arena with Finish, so the arena serves
  // nothing else while a writer is open.
  class Writer : public Adder<Writer> {
   private:
    // Where the next value goes. Each cell is stored through byte pointers, which to the
    // compiler may point at anything, this place included: kept in an object of its own that a
    // loop can hold in registers (Local).
    struct Place {
      uint8_t* Cells;
      uint8_t* Types;
      uint8_t* Scales;
      uint8_t* Texts;
      uint32_t Width;
      uint32_t Count;
      size_t MaxText;
      size_t TextBytes;

      [[gnu::always_inline]] void AddCell(uint64_t cell, VarType type, uint8_t scale) {
        if (Count == Width) Overflow();
        // The place is read before the first store, and the count written after the last.
        uint8_t* const cells = Cells;
        uint8_t* const types = Types;
        uint8_t* const scales = Scales;
        const uint32_t count = Count;
        std::memcpy(cells + 8 * size_t{count}, &cell, sizeof cell);
        types[count] = static_cast<uint8_t>(type);
        scales[count] = scale;
        Count = count + 1;
      }
      [[gnu::always_inline]] void AddText(std::string_view text, VarType type) {
        const size_t at = TextBytes;
        if (text.size() > MaxText - at) Overflow();
        uint8_t* const texts = Texts;
        AddCell(at | (static_cast<uint64_t>(text.size()) << 32), type, 0);
        TextBytes = at + text.size();
        std::memcpy(texts + at, text.data(), text.size());
      }
    };

   public:
    Writer(TRowArena& arena, uint32_t width, size_t maxTextBytes)
        : arena_(arena),
          row_(arena.Allocate(sizeof(HeaderData) + 10 * size_t{width} + maxTextBytes)) {
      place_.Cells = row_ + sizeof(HeaderData);
      place_.Types = place_.Cells + 8 * size_t{width};
      place_.Scales = place_.Types + width;
      place_.Texts = place_.Scales + width;
      place_.Width = width;
      place_.Count = 0;
      place_.MaxText = maxTextBytes;
      place_.TextBytes = 0;
    }
    Writer(const Writer&) = delete;
    Writer& operator=(const Writer&) = delete;

    // The row (valid as long as the arena); EListError before all values are there.
    TCompactRow Finish();

    // Adds the values of a loop (a row's cells) for the writer, from a copy of its place that
    // the loop keeps in registers instead of reading it again after every stored cell; Done
    // hands the place back to the writer. Without Done the values added are lost.
    class Local : public Adder<Local> {
     public:
      explicit Local(Writer& writer) : writer_(writer), place_(writer.place_) {}
      Local(const Local&) = delete;
      Local& operator=(const Local&) = delete;
      void Done() { writer_.place_ = place_; }

     private:
      friend class Adder<Local>;
      [[gnu::always_inline]] void AddCell(uint64_t cell, VarType type, uint8_t scale) {
        place_.AddCell(cell, type, scale);
      }
      [[gnu::always_inline]] void AddText(std::string_view text, VarType type) {
        place_.AddText(text, type);
      }
      Writer& writer_;
      Place place_;
    };

   private:
    friend class Adder<Writer>;
    // Every cell of a fetched row passes here.
    [[gnu::always_inline]] void AddCell(uint64_t cell, VarType type, uint8_t scale) {
      place_.AddCell(cell, type, scale);
    }
    void AddText(std::string_view text, VarType type) { place_.AddText(text, type); }
    [[noreturn]] static void Overflow() {
      throw EListError("Die Werte passen nicht in die Zeile.");
    }

    TRowArena& arena_;
    uint8_t* row_;
    Place place_;
  };

 private:
  // Layout: the header, the cells, the type bytes, the scale bytes, the texts.
  struct HeaderData {
    uint32_t Width;
    uint32_t TextBytes;
  };
  HeaderData Header() const {
    HeaderData header;
    std::memcpy(&header, data_, sizeof header);
    return header;
  }
  const uint8_t* Cells() const { return data_ + sizeof(HeaderData); }
  const uint8_t* Types() const { return Cells() + 8 * static_cast<size_t>(Header().Width); }
  const uint8_t* Scales() const { return Types() + Header().Width; }
  const char* Texts() const { return reinterpret_cast<const char*>(Scales() + Header().Width); }

  std::unique_ptr<uint8_t[]> owned_;  // empty for a row in an arena
  const uint8_t* data_ = nullptr;
};

inline void TCompactRow::Builder::AddText(std::string_view text, VarType type) {
  const uint64_t offset = texts_.size();
  texts_.append(text);
  AddCell(offset | (static_cast<uint64_t>(text.size()) << 32), type, 0);
}

inline bool TCompactRow::Builder::Add(const Variant& value) {
  switch (value.Type()) {
    case VarType::Empty:
      AddCell(0, VarType::Empty, 0);
      return true;
    case VarType::Null:
      AddNull();
      return true;
    case VarType::Boolean:
      AddBool(value.ToBool());
      return true;
    case VarType::Integer:
      AddInteger(value.ToInt());
      return true;
    case VarType::Int64:
      AddInt64(value.ToInt64());
      return true;
    case VarType::Double:
      AddDouble(value.ToDouble());
      return true;
    case VarType::DateTime:
      AddDateTime(value.ToDateTime());
      return true;
    case VarType::Currency:
      AddCurrency(value.ToCurrency());
      return true;
    case VarType::Bcd:
      return AddBcd(value.ToBcd(-1));
    case VarType::String:
      AddString(value.StringRef());
      return true;
    case VarType::SqlTimeStamp:
      AddTimeStamp(value.ToSqlTimeStamp());
      return true;
    default:
      return false;
  }
}

inline size_t TCompactRow::Builder::Bytes() const {
  return sizeof(HeaderData) + 10 * count_ + texts_.size();
}

// Writes the row (Bytes() of them) and leaves the builder empty.
inline void TCompactRow::Builder::WriteTo(uint8_t* out) {
  const HeaderData header{static_cast<uint32_t>(count_), static_cast<uint32_t>(texts_.size())};
  std::memcpy(out, &header, sizeof header);
  out += sizeof header;
  if (count_ > 0) {
    std::memcpy(out, cells_.data(), 8 * count_);
    out += 8 * count_;
    std::memcpy(out, types_.data(), count_);
    out += count_;
    std::memcpy(out, scales_.data(), count_);
    out += count_;
  }
  if (!texts_.empty()) std::memcpy(out, texts_.data(), texts_.size());
  count_ = 0;
  texts_.clear();
}

inline TCompactRow TCompactRow::Builder::Finish() {
  TCompactRow row;
  row.owned_ = std::make_unique_for_overwrite<uint8_t[]>(Bytes());
  row.data_ = row.owned_.get();
  WriteTo(row.owned_.get());
  return row;
}

inline TCompactRow TCompactRow::Writer::Finish() {
  if (place_.Count != place_.Width) Overflow();
  const HeaderData header{place_.Width, static_cast<uint32_t>(place_.TextBytes)};
  std::memcpy(row_, &header, sizeof header);
  arena_.GiveBack(place_.MaxText - place_.TextBytes);
  TCompactRow row;
  row.data_ = row_;
  return row;
}

inline TCompactRow TCompactRow::Builder::Finish(TRowArena& arena) {
  TCompactRow row;
  uint8_t* data = arena.Allocate(Bytes());
  WriteTo(data);
  row.data_ = data;
  return row;
}

inline void TCompactRow::ValueInto(size_t index, Variant& out) const {
  // Every value read goes through here: the layout is read once and the value written in place.
  uint32_t width = 0;
  std::memcpy(&width, data_, sizeof width);
  if (index >= width) {
    out.SetEmpty();
    return;
  }
  const uint8_t* cells = data_ + sizeof(HeaderData);
  uint64_t cell = 0;
  std::memcpy(&cell, cells + 8 * index, sizeof cell);
  const uint8_t* types = cells + 8 * static_cast<size_t>(width);
  switch (static_cast<VarType>(types[index])) {
    case VarType::Null:
      out.SetNull();
      return;
    case VarType::Boolean:
      out.SetBool(cell != 0);
      return;
    case VarType::Integer:
      out.SetInteger(static_cast<int32_t>(static_cast<int64_t>(cell)));
      return;
    case VarType::Int64:
      out.SetInt64(static_cast<int64_t>(cell));
      return;
    case VarType::Double:
      out.SetDouble(std::bit_cast<double>(cell));
      return;
    case VarType::DateTime:
      out.SetDateTime(std::bit_cast<double>(cell));
      return;
    case VarType::Currency:
      out.SetCurrency(Currency{static_cast<int64_t>(cell)});
      return;
    case VarType::Bcd:
      out.SetBcd(Bcd{static_cast<int64_t>(cell), types[width + index]});
      return;
    case VarType::String: {
      const char* texts = reinterpret_cast<const char*>(types + 2 * static_cast<size_t>(width));
      out.SetText(std::string_view(texts + (cell & 0xffffffffu), cell >> 32));
      return;
    }
    case VarType::SqlTimeStamp: {
      const uint8_t* texts = types + 2 * static_cast<size_t>(width);
      SqlTimeStamp stamp;
      std::memcpy(&stamp, texts + (cell & 0xffffffffu), sizeof stamp);
      out.SetTimeStamp(stamp);
      return;
    }
    default:  // Empty
      out.SetEmpty();
      return;
  }
}

inline Variant TCompactRow::Value(size_t index) const {
  Variant value;
  ValueInto(index, value);
  return value;
}

inline TCompactRow TCompactRow::Copy() const {
  TCompactRow row;
  if (data_ == nullptr) return row;
  const HeaderData header = Header();
  const size_t bytes =
      sizeof(HeaderData) + 10 * static_cast<size_t>(header.Width) + header.TextBytes;
  row.owned_ = std::make_unique_for_overwrite<uint8_t[]>(bytes);
  std::memcpy(row.owned_.get(), data_, bytes);
  row.data_ = row.owned_.get();
  return row;
}

inline std::vector<Variant> TCompactRow::Values() const {
  std::vector<Variant> values;
  const size_t width = Width();
  values.reserve(width);
  for (size_t i = 0; i < width; ++i) values.push_back(Value(i));
  return values;
}
