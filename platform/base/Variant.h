// Variant: the dynamically typed value of the platform.
//
// The system keeps field values, parameters and literals as variants. A variant is Empty (never
// assigned), Null (the database null), a Boolean, a 32- or 64-bit integer, a Double, a Currency
// (an integer scaled by 10^4), a BCD number (an exact decimal with its own scale: the value of a
// DECIMAL column), a String (UTF-8; the system counts positions from 1), a DateTime, an SQL time
// stamp, or an array of variants (lower bound 0).
//
// Conversions follow the platform's rules: numbers convert among each other, text converts to a
// number or date through the process's format settings (EConvertError when it does not), Null and
// Empty read as "" for text; converting Null to a number or date raises EConvertError
// ("Variante des Typs (Null) konnte nicht in Typ (Integer) konvertiert werden").
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/base/DateTime.h"

enum class VarType : uint8_t {
  Empty,
  Null,
  Boolean,
  Integer,  // 32 bit
  Int64,
  Double,
  Currency,
  Bcd,
  String,
  DateTime,
  SqlTimeStamp,
  Array,
};

// A currency amount: the value times 10^4, exactly.
struct Currency {
  int64_t Scaled = 0;
  static Currency FromDouble(double value);  // rounded half to even at the fourth place
  double ToDouble() const { return static_cast<double>(Scaled) / 10000.0; }
  friend bool operator==(const Currency&, const Currency&) = default;
};

// An exact decimal: Unscaled / 10^Scale. Up to 18 significant digits (DECIMAL(18,x)).
struct Bcd {
  int64_t Unscaled = 0;
  int Scale = 0;
  // "1234.50", "-0.0001": a point as decimal separator, as the SQL layer reads DECIMAL columns.
  // EConvertError on anything else or on more digits than fit.
  static Bcd Parse(std::string_view text);
  // The same form, with exactly Scale decimal places.
  std::string ToText(char decimalSeparator = '.') const;
  double ToDouble() const;
  static Bcd FromDouble(double value, int scale);  // rounded half to even at the given scale
  // Equal as numbers: 1.50 equals 1.5.
  friend bool operator==(const Bcd& a, const Bcd& b);
};

// Rows that are filtered, calculated or snapshotted hold their fields as variants (stored rows
// otherwise stay compact cells, CompactRow.h), so the layout is compact too: the text and the
// array share their storage with the scalar value (40 bytes in all), and scalar values never
// touch the heap.
class Variant {
 public:
  Variant() = default;  // Empty
  Variant(const Variant& other);
  Variant(Variant&& other) noexcept;
  Variant& operator=(const Variant& other);
  Variant& operator=(Variant&& other) noexcept;
  ~Variant();

  // The scalar kinds are made inline: rows decode into them value by value.
  Variant(bool value) : type_(VarType::Boolean) { data_.Plain.Bool = value; }
  Variant(int32_t value) : type_(VarType::Integer) { data_.Plain.Int = value; }
  Variant(int64_t value) : type_(VarType::Int64) { data_.Plain.Int = value; }
  Variant(double value) : type_(VarType::Double) { data_.Plain.Double = value; }
  Variant(Currency value) : type_(VarType::Currency) { data_.Plain.Int = value.Scaled; }
  Variant(Bcd value) : type_(VarType::Bcd) { data_.Plain.BcdValue = value; }
  Variant(std::string value);
  Variant(const char* value);
  Variant(std::string_view value);
  Variant(SqlTimeStamp value) : type_(VarType::SqlTimeStamp) { data_.Plain.TimeStamp = value; }

  static Variant Null() {
    Variant v;
    v.type_ = VarType::Null;
    return v;
  }
  static Variant FromDateTime(TDateTime value) {
    Variant v;
    v.type_ = VarType::DateTime;
    v.data_.Plain.Double = value;
    return v;
  }
  // Makes this variant the text `text`; one that holds a text already keeps its buffer (a
  // value read again and again, row by row, allocates only when it grows).
  void SetText(std::string_view text) {
    if (type_ == VarType::String) {
      data_.Text.assign(text);
    } else if (type_ == VarType::Array) {
      *this = Variant(text);  // the text may lie inside the array
    } else {
      std::construct_at(&data_.Text, text);
      type_ = VarType::String;
    }
  }
  static Variant Array(std::vector<Variant> items);
  // Make this variant a value of a scalar kind in place (Empty, Null, Boolean, the integers,
  // Double, DateTime, Currency, Bcd, SqlTimeStamp), as assigning a new variant of that value
  // does, without the new variant.
  void SetEmpty() { SetPlain(VarType::Empty).Int = 0; }
  void SetNull() { SetPlain(VarType::Null).Int = 0; }
  void SetBool(bool value) { SetPlain(VarType::Boolean).Bool = value; }
  void SetInteger(int32_t value) { SetPlain(VarType::Integer).Int = value; }
  void SetInt64(int64_t value) { SetPlain(VarType::Int64).Int = value; }
  void SetDouble(double value) { SetPlain(VarType::Double).Double = value; }
  void SetDateTime(TDateTime value) { SetPlain(VarType::DateTime).Double = value; }
  void SetCurrency(Currency value) { SetPlain(VarType::Currency).Int = value.Scaled; }
  void SetBcd(Bcd value) { SetPlain(VarType::Bcd).BcdValue = value; }
  void SetTimeStamp(const SqlTimeStamp& value) {
    SetPlain(VarType::SqlTimeStamp).TimeStamp = value;
  }

  VarType Type() const { return type_; }
  bool IsEmpty() const { return type_ == VarType::Empty; }
  bool IsNull() const { return type_ == VarType::Null; }
  bool IsNullOrEmpty() const { return IsEmpty() || IsNull(); }
  bool IsArray() const { return type_ == VarType::Array; }
  bool IsString() const { return type_ == VarType::String; }
  // Integer kinds, Double, Currency and BCD.
  bool IsNumeric() const;
  bool IsOrdinal() const;  // Boolean and the integer kinds

  // Conversions (see above). ToString of Null or Empty is "". Booleans convert to numbers as the
  // platform's do: true is -1. Doubles round half to even to integers.
  // The kinds a value usually has are read inline; the others convert out of line.
  std::string ToString() const;
  bool ToBool() const;
  int32_t ToInt() const {
    return type_ == VarType::Integer ? static_cast<int32_t>(data_.Plain.Int) : ToIntOther();
  }
  int64_t ToInt64() const {
    return type_ == VarType::Integer || type_ == VarType::Int64 ? data_.Plain.Int : ToInt64Other();
  }
  double ToDouble() const {
    return type_ == VarType::Double || type_ == VarType::DateTime ? data_.Plain.Double
                                                                  : ToDoubleOther();
  }
  Currency ToCurrency() const;
  // Rounded half to even to `scale` decimal places; a negative scale keeps the value's own scale
  // (a Bcd as it is, a text or integer exactly, a Double to 15 significant digits).
  Bcd ToBcd(int scale) const {
    return type_ == VarType::Bcd && (scale < 0 || scale == data_.Plain.BcdValue.Scale)
               ? data_.Plain.BcdValue
               : ToBcdOther(scale);
  }
  TDateTime ToDateTime() const {
    return type_ == VarType::DateTime || type_ == VarType::Double ? data_.Plain.Double
                                                                  : ToDateTimeOther();
  }
  SqlTimeStamp ToSqlTimeStamp() const;

  // Array access; EConvertError when the variant is no array.
  const std::vector<Variant>& Items() const;
  std::vector<Variant>& Items();
  int HighBound() const { return static_cast<int>(Items().size()) - 1; }

  // Raw access to the stored value of the matching type (undefined for another type).
  // Another type reads as "".
  const std::string& StringRef() const {
    return type_ == VarType::String ? data_.Text : EmptyText();
  }

  // Equality as the platform compares variants: Null equals Null and differs from every other
  // value, Empty equals Empty (and nothing else), numbers compare by value whatever their kind
  // (exactly among integers, Currency and BCD; as doubles when a Double takes part), texts
  // exactly (case-sensitively), a text and a number, date or Boolean as that kind when the text
  // converts (else as texts), dates by value, arrays element by element.
  friend bool operator==(const Variant& a, const Variant& b);
  // Ordering for sorting: Null, then Empty, then by value as for equality (false before true),
  // values that do not compare (an array and a scalar) by kind; -1, 0 or 1.
  // Texts compare case-insensitively here when `ignoreCase` is set.
  static int Compare(const Variant& a, const Variant& b, bool ignoreCase = false);

 private:
  // The values that need no destructor and copy as bytes.
  union Scalar {
    bool Bool;
    int64_t Int;    // Integer and Int64; the scaled Currency
    double Double;  // Double and DateTime
    Bcd BcdValue;
    SqlTimeStamp TimeStamp;
    constexpr Scalar() noexcept : Int(0) {}
  };
  // Exactly one member lives: Text for a String, List for an Array, Plain for every other type.
  // The variant constructs and destroys Text and List itself.
  union Storage {
    Scalar Plain;
    std::string Text;
    std::vector<Variant> List;
    constexpr Storage() noexcept : Plain() {}
    ~Storage() {}
  };

  static bool OwnsObject(VarType type) { return type == VarType::String || type == VarType::Array; }
  static const std::string& EmptyText();
  int32_t ToIntOther() const;
  int64_t ToInt64Other() const;
  double ToDoubleOther() const;
  Bcd ToBcdOther(int scale) const;
  TDateTime ToDateTimeOther() const;
  // The text and array paths live in Variant.cpp: the scalar paths stay inline and small, and
  // the compiler does not follow union members across kinds in the callers.
  // Ends the life of Text or List; Plain lives afterwards, the type is Empty.
  void DestroyObject() noexcept;
  // Plain lives and `other` holds a text or an array: builds a copy of it, or takes it over.
  void ConstructObject(const Variant& other);
  void ConstructObject(Variant&& other) noexcept;
  // Assignments where either side holds a text or an array; `other` is not this variant, but
  // it may live inside this variant's array.
  void AssignObject(const Variant& other);
  void AssignObject(Variant&& other) noexcept;

  // Ends a text or array this variant holds; the scalar storage, typed `type`, to be written.
  [[gnu::always_inline]] Scalar& SetPlain(VarType type) {
    if (OwnsObject(type_)) [[unlikely]]
      DestroyObject();
    type_ = type;
    return data_.Plain;
  }

  Storage data_;
  VarType type_ = VarType::Empty;
};

static_assert(sizeof(Variant) <= 40, "a variant is kept per field and row: keep it small");

inline Variant::Variant(const Variant& other) {
  if (OwnsObject(other.type_)) {
    ConstructObject(other);
  } else {
    data_.Plain = other.data_.Plain;
    type_ = other.type_;
  }
}

// The moved-from variant keeps its type: a text becomes "", an array empty, a scalar stays.
inline Variant::Variant(Variant&& other) noexcept {
  if (OwnsObject(other.type_)) {
    ConstructObject(std::move(other));
  } else {
    data_.Plain = other.data_.Plain;
    type_ = other.type_;
  }
}

inline Variant::~Variant() {
  if (OwnsObject(type_)) DestroyObject();
}

inline Variant& Variant::operator=(const Variant& other) {
  if (!OwnsObject(type_) && !OwnsObject(other.type_)) {
    data_.Plain = other.data_.Plain;
    type_ = other.type_;
  } else if (this != &other) {
    AssignObject(other);
  }
  return *this;
}

inline Variant& Variant::operator=(Variant&& other) noexcept {
  if (!OwnsObject(type_) && !OwnsObject(other.type_)) {
    data_.Plain = other.data_.Plain;
    type_ = other.type_;
  } else if (this != &other) {
    AssignObject(std::move(other));
  }
  return *this;
}

// The type's name as the platform's messages give it ("Integer", "String", "Null", ...).
const char* VarTypeName(VarType type);
