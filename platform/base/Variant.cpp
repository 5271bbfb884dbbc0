#include "platform/base/Variant.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <tuple>

#include "platform/base/Exceptions.h"
#include "platform/base/FormatSettings.h"

namespace {

using Int128 = __int128;

constexpr int kMaxBcdDigits = 18;
constexpr int64_t kMaxBcdUnscaled = 999999999999999999LL;  // 18 nines

Int128 Pow10(int n) {
  Int128 r = 1;
  for (int i = 0; i < n; ++i) r *= 10;
  return r;
}

// Divides by 10^digits, rounding half to even (exact, on integers).
Int128 DivRoundHalfEven(Int128 value, int digits) {
  if (digits <= 0) return value;
  const Int128 divisor = Pow10(digits);
  Int128 quotient = value / divisor;
  Int128 remainder = value % divisor;
  const bool negative = value < 0;
  if (negative) remainder = -remainder;
  const Int128 twice = remainder * 2;
  if (twice > divisor || (twice == divisor && (quotient % 2 != 0))) quotient += negative ? -1 : 1;
  return quotient;
}

std::string Int128ToText(Int128 value) {
  if (value == 0) return "0";
  const bool negative = value < 0;
  unsigned __int128 magnitude =
      negative ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(value)
               : static_cast<unsigned __int128>(value);
  std::string digits;
  while (magnitude > 0) {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
    magnitude /= 10;
  }
  return negative ? "-" + digits : digits;
}

// An exact decimal as text: unscaled / 10^scale with `scale` decimal places.
std::string DecimalText(Int128 unscaled, int scale, char separator) {
  const bool negative = unscaled < 0;
  std::string digits = Int128ToText(negative ? -unscaled : unscaled);
  if (scale > 0) {
    if (static_cast<int>(digits.size()) <= scale)
      digits.insert(0, static_cast<size_t>(scale) + 1 - digits.size(), '0');
    digits.insert(digits.size() - static_cast<size_t>(scale), 1, separator);
  }
  return negative ? "-" + digits : digits;
}

// The nearest double to unscaled / 10^scale.
double DecimalToDouble(Int128 unscaled, int scale) {
  static constexpr double kPow10[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                      1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                      1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
  const Int128 limit = static_cast<Int128>(1) << 53;
  if (unscaled > -limit && unscaled < limit && scale >= 0 && scale <= 22) {
    // Both operands are exact, so the quotient is correctly rounded.
    return static_cast<double>(static_cast<int64_t>(unscaled)) / kPow10[scale];
  }
  const std::string text = DecimalText(unscaled, scale, '.');
  double result = 0;
  std::from_chars(text.data(), text.data() + text.size(), result);
  return result;
}

// A plain decimal number "-123,45" (sign, digits, one separator) read exactly; blanks around it
// are allowed. False for anything else, for more than 19 significant digits or more than 18
// decimals (such texts are read as doubles).
bool ParseExactDecimal(std::string_view text, char separator, Int128& unscaled, int& scale) {
  size_t begin = 0, end = text.size();
  while (begin < end && text[begin] == ' ') ++begin;
  while (end > begin && text[end - 1] == ' ') --end;
  size_t i = begin;
  bool negative = false;
  if (i < end && (text[i] == '-' || text[i] == '+')) {
    negative = text[i] == '-';
    ++i;
  }
  Int128 value = 0;
  int digits = 0;
  int significant = 0;
  int decimals = 0;
  bool afterSeparator = false;
  for (; i < end; ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      if (significant > 0 || c != '0') ++significant;
      if (significant > 19) return false;
      value = value * 10 + (c - '0');
      ++digits;
      if (afterSeparator) ++decimals;
    } else if (c == separator && !afterSeparator) {
      afterSeparator = true;
    } else {
      return false;
    }
  }
  if (digits == 0 || decimals > kMaxBcdDigits) return false;
  unscaled = negative ? -value : value;
  scale = decimals;
  return true;
}

[[noreturn]] void ThrowCast(VarType from, const char* to) {
  throw EConvertError(std::string("Variante des Typs (") + VarTypeName(from) +
                      ") konnte nicht in Typ (" + to + ") konvertiert werden");
}

[[noreturn]] void ThrowOverflow(VarType from, const char* to) {
  throw EConvertError(std::string("Überlauf bei Konvertierung von Variante des Typs (") +
                      VarTypeName(from) + ") in Typ (" + to + ")");
}

// A number in one of two forms: exact (unscaled / 10^scale) or a double.
struct Num {
  bool IsDouble = false;
  double D = 0;
  Int128 U = 0;
  int Scale = 0;

  double AsDouble() const { return IsDouble ? D : DecimalToDouble(U, Scale); }
};

Num ExactNum(Int128 unscaled, int scale) {
  Num n;
  n.U = unscaled;
  n.Scale = scale;
  return n;
}

Num DoubleNum(double value) {
  Num n;
  n.IsDouble = true;
  n.D = value;
  return n;
}

// A text as a number, as the variant conversions read it with the process's settings.
bool TextToNum(const std::string& text, Num& result) {
  const TFormatSettings& settings = FormatSettings();
  Int128 unscaled = 0;
  int scale = 0;
  if (ParseExactDecimal(text, settings.DecimalSeparator, unscaled, scale)) {
    result = ExactNum(unscaled, scale);
    return true;
  }
  int64_t integer = 0;
  if (TryStrToInt64(text, integer)) {
    result = ExactNum(integer, 0);
    return true;
  }
  double d = 0;
  if (TryStrToFloat(text, d, settings)) {
    result = DoubleNum(d);
    return true;
  }
  return false;
}

// The platform's texts of the Boolean values; numbers are true when not 0.
bool TextToBool(const std::string& text, bool& result) {
  auto equalsIgnoreCase = [](const std::string& a, const char* b) {
    size_t i = 0;
    for (; i < a.size() && b[i] != '\0'; ++i) {
      char c = a[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      char d = b[i];
      if (d >= 'A' && d <= 'Z') d = static_cast<char>(d - 'A' + 'a');
      if (c != d) return false;
    }
    return i == a.size() && b[i] == '\0';
  };
  if (equalsIgnoreCase(text, "true")) {
    result = true;
    return true;
  }
  if (equalsIgnoreCase(text, "false")) {
    result = false;
    return true;
  }
  Num n;
  if (TextToNum(text, n)) {
    result = n.IsDouble ? n.D != 0 : n.U != 0;
    return true;
  }
  return false;
}

int CompareDoubles(double a, double b) { return a < b ? -1 : a > b ? 1 : 0; }

int CompareNums(const Num& a, const Num& b) {
  // Exact numbers hold at most 19 digits and a scale up to 18, so the rescaled values stay
  // inside 128 bits; anything beyond that compares as doubles.
  if (a.IsDouble || b.IsDouble || a.Scale < 0 || a.Scale > kMaxBcdDigits || b.Scale < 0 ||
      b.Scale > kMaxBcdDigits)
    return CompareDoubles(a.AsDouble(), b.AsDouble());
  const int scale = a.Scale > b.Scale ? a.Scale : b.Scale;
  const Int128 x = a.U * Pow10(scale - a.Scale);
  const Int128 y = b.U * Pow10(scale - b.Scale);
  return x < y ? -1 : x > y ? 1 : 0;
}

// Case folding for comparisons that ignore case: ASCII and the two-byte UTF-8 letters of
// Latin-1 (Ä Ö Ü and the others), which is what German texts hold.
int CompareTextIgnoreCase(const std::string& a, const std::string& b) {
  auto fold = [](const std::string& s, size_t& i) -> unsigned {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 'A' && c <= 'Z') {
      ++i;
      return c + 32u;
    }
    if (c == 0xC3 && i + 1 < s.size()) {
      unsigned c2 = static_cast<unsigned char>(s[i + 1]);
      i += 2;
      if (c2 >= 0x80 && c2 <= 0x9E && c2 != 0x97) c2 += 0x20;
      return 0xC300u | c2;
    }
    ++i;
    return c;
  };
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const unsigned x = fold(a, i);
    const unsigned y = fold(b, j);
    // Multi-byte units sort by their lead byte first, as bytes do.
    const unsigned kx = x > 0xFF ? x : x << 8;
    const unsigned ky = y > 0xFF ? y : y << 8;
    if (kx != ky) return kx < ky ? -1 : 1;
  }
  if (i < a.size()) return 1;
  if (j < b.size()) return -1;
  return 0;
}

int CompareText(const std::string& a, const std::string& b, bool ignoreCase) {
  if (ignoreCase) return CompareTextIgnoreCase(a, b);
  const int r = a.compare(b);
  return r < 0 ? -1 : r > 0 ? 1 : 0;
}

enum class Kind { Null, Empty, Boolean, Number, Date, String, Array };

Kind KindOf(VarType t) {
  switch (t) {
    case VarType::Null:
      return Kind::Null;
    case VarType::Empty:
      return Kind::Empty;
    case VarType::Boolean:
      return Kind::Boolean;
    case VarType::Integer:
    case VarType::Int64:
    case VarType::Double:
    case VarType::Currency:
    case VarType::Bcd:
      return Kind::Number;
    case VarType::DateTime:
    case VarType::SqlTimeStamp:
      return Kind::Date;
    case VarType::String:
      return Kind::String;
    case VarType::Array:
      return Kind::Array;
  }
  return Kind::Empty;
}

// The rank of each kind in the sort order where values are not comparable.
int KindRank(Kind k) {
  switch (k) {
    case Kind::Null:
      return 0;
    case Kind::Empty:
      return 1;
    case Kind::Boolean:
    case Kind::Number:
    case Kind::Date:
      return 2;
    case Kind::String:
      return 3;
    case Kind::Array:
      return 4;
  }
  return 0;
}

}  // namespace

// --- Currency and Bcd -----------------------------------------------------------------------

Currency Currency::FromDouble(double value) {
  const double scaled = std::nearbyint(value * 10000.0);
  if (!std::isfinite(scaled) || std::fabs(scaled) >= 9.2e18)
    throw EConvertError("'" + FloatToStr(value) + "' ist kein gültiger Währungswert");
  Currency c;
  c.Scaled = static_cast<int64_t>(scaled);
  return c;
}

Bcd Bcd::Parse(std::string_view text) {
  // Every value of a DECIMAL column passes here: one pass over the characters. The digits are
  // gathered unsigned (defined beyond the range) and counted; more than fit is refused after.
  const char* p = text.data();
  const char* const end = p + text.size();
  bool negative = false;
  if (p < end && (*p == '-' || *p == '+')) {
    negative = *p == '-';
    ++p;
  }
  const char* const digitsStart = p;
  while (p < end && *p == '0') ++p;  // leading zeros are no significant digits
  uint64_t value = 0;
  int integerDigits = 0;
  for (; p < end && static_cast<unsigned char>(*p - '0') < 10; ++p, ++integerDigits) {
    value = value * 10 + static_cast<uint64_t>(*p - '0');
  }
  const bool anyInteger = p > digitsStart;
  int scale = 0;
  if (p < end && *p == '.') {
    for (++p; p < end && static_cast<unsigned char>(*p - '0') < 10; ++p, ++scale) {
      value = value * 10 + static_cast<uint64_t>(*p - '0');
    }
  }
  if (p != end || (!anyInteger && scale == 0) || integerDigits + scale > kMaxBcdDigits) {
    throw EConvertError("'" + std::string(text) + "' ist kein gültiger BCD-Wert");
  }
  Bcd result;
  result.Unscaled = negative ? -static_cast<int64_t>(value) : static_cast<int64_t>(value);
  result.Scale = scale;
  return result;
}

std::string Bcd::ToText(char decimalSeparator) const {
  return DecimalText(Unscaled, Scale, decimalSeparator);
}

double Bcd::ToDouble() const { return DecimalToDouble(Unscaled, Scale); }

Bcd Bcd::FromDouble(double value, int scale) {
  if (scale < 0 || scale > kMaxBcdDigits)
    throw EConvertError("'" + FloatToStr(value) + "' ist kein gültiger BCD-Wert");
  const double scaled = std::nearbyint(value * static_cast<double>(Pow10(scale)));
  if (!std::isfinite(scaled) || std::fabs(scaled) > static_cast<double>(kMaxBcdUnscaled))
    throw EConvertError("'" + FloatToStr(value) + "' ist kein gültiger BCD-Wert");
  Bcd result;
  result.Unscaled = static_cast<int64_t>(scaled);
  result.Scale = scale;
  return result;
}

bool operator==(const Bcd& a, const Bcd& b) {
  return CompareNums(ExactNum(a.Unscaled, a.Scale), ExactNum(b.Unscaled, b.Scale)) == 0;
}

// --- Variant ----------------------------------------------------------------------------------

Variant::Variant(std::string value) : type_(VarType::String) {
  std::construct_at(&data_.Text, std::move(value));
}
Variant::Variant(const char* value) : type_(VarType::String) {
  std::construct_at(&data_.Text, value ? value : "");
}
Variant::Variant(std::string_view value) : type_(VarType::String) {
  std::construct_at(&data_.Text, value);
}

Variant Variant::Array(std::vector<Variant> items) {
  Variant v;
  std::construct_at(&v.data_.List, std::move(items));
  v.type_ = VarType::Array;
  return v;
}

const std::string& Variant::EmptyText() {
  static const std::string empty;
  return empty;
}

void Variant::DestroyObject() noexcept {
  if (type_ == VarType::String) {
    std::destroy_at(&data_.Text);
  } else if (type_ == VarType::Array) {
    std::destroy_at(&data_.List);
  } else {
    return;
  }
  std::construct_at(&data_.Plain);
  type_ = VarType::Empty;
}

void Variant::ConstructObject(const Variant& other) {
  // The type follows once the object lives: a failed copy leaves an Empty variant.
  if (other.type_ == VarType::String) {
    std::construct_at(&data_.Text, other.data_.Text);
  } else {
    std::construct_at(&data_.List, other.data_.List);
  }
  type_ = other.type_;
}

void Variant::ConstructObject(Variant&& other) noexcept {
  if (other.type_ == VarType::String) {
    std::construct_at(&data_.Text, std::move(other.data_.Text));
  } else {
    std::construct_at(&data_.List, std::move(other.data_.List));
  }
  type_ = other.type_;
}

void Variant::AssignObject(Variant&& other) noexcept {
  if (type_ == VarType::String && other.type_ == VarType::String) {
    data_.Text = std::move(other.data_.Text);
    return;
  }
  // Should `other` be an element of this array, the elements stay where they are until the
  // end: moving the vector keeps its buffer.
  std::vector<Variant> previous;
  if (type_ == VarType::Array) previous = std::move(data_.List);
  DestroyObject();
  if (OwnsObject(other.type_)) {
    ConstructObject(std::move(other));
  } else {
    data_.Plain = other.data_.Plain;
    type_ = other.type_;
  }
}

void Variant::AssignObject(const Variant& other) {
  if (type_ == VarType::String && other.type_ == VarType::String) {
    data_.Text = other.data_.Text;  // reuses the buffer
  } else if (OwnsObject(other.type_)) {
    // The copy comes first: a failed copy leaves this variant as it was, and `other` may be an
    // element of this array.
    Variant copy(other);
    AssignObject(std::move(copy));
  } else {
    const Scalar value = other.data_.Plain;  // read before this array (and `other`) goes
    const VarType type = other.type_;
    DestroyObject();
    data_.Plain = value;
    type_ = type;
  }
}

bool Variant::IsNumeric() const { return KindOf(type_) == Kind::Number; }

bool Variant::IsOrdinal() const {
  return type_ == VarType::Boolean || type_ == VarType::Integer || type_ == VarType::Int64;
}

namespace {

// The value of a numeric, Boolean or date variant as a number; false for the other types.
// Booleans count as the platform counts them: true is -1.
bool ScalarToNum(VarType type, const Variant& v, Num& result) {
  switch (type) {
    case VarType::Boolean:
      result = ExactNum(v.ToBool() ? -1 : 0, 0);
      return true;
    case VarType::Integer:
    case VarType::Int64:
      result = ExactNum(v.ToInt64(), 0);
      return true;
    case VarType::Currency:
      result = ExactNum(v.ToCurrency().Scaled, 4);
      return true;
    case VarType::Bcd: {
      const Bcd b = v.ToBcd(-1);
      result = ExactNum(b.Unscaled, b.Scale);
      return true;
    }
    case VarType::Double:
    case VarType::DateTime:
    case VarType::SqlTimeStamp:
      result = DoubleNum(v.ToDouble());
      return true;
    default:
      return false;
  }
}

}  // namespace

std::string Variant::ToString() const {
  switch (type_) {
    case VarType::Empty:
    case VarType::Null:
      return {};
    case VarType::Boolean:
      return data_.Plain.Bool ? "True" : "False";
    case VarType::Integer:
    case VarType::Int64:
      return std::to_string(data_.Plain.Int);
    case VarType::Double:
      return FloatToStr(data_.Plain.Double, FormatSettings());
    case VarType::Currency: {
      // The operating system's conversion: no thousands separators, no trailing zeros.
      std::string text =
          DecimalText(data_.Plain.Int, 4, UserDefaultFormatSettings().DecimalSeparator);
      while (text.back() == '0') text.pop_back();
      if (text.back() == UserDefaultFormatSettings().DecimalSeparator) text.pop_back();
      return text;
    }
    case VarType::Bcd:
      return data_.Plain.BcdValue.ToText(FormatSettings().DecimalSeparator);
    case VarType::String:
      return data_.Text;
    case VarType::DateTime: {
      // The operating system's conversion for the user's locale: the time alone when the date
      // is the zero day, the date alone when the time is midnight.
      const TFormatSettings& settings = UserDefaultFormatSettings();
      const TDateTime value = data_.Plain.Double;
      if (DateOf(value) == 0 && TimeOf(value) != 0) return FormatDateTime("tt", value, settings);
      return FormatDateTime("c", value, settings);
    }
    case VarType::SqlTimeStamp:
      // The process's short date, and a blank and the long time when the time is not 0.
      return FormatDateTime("c", SqlTimeStampToDateTime(data_.Plain.TimeStamp), FormatSettings());
    case VarType::Array:
      ThrowCast(type_, "String");
  }
  return {};
}

bool Variant::ToBool() const {
  switch (type_) {
    case VarType::Empty:
      return false;
    case VarType::Boolean:
      return data_.Plain.Bool;
    case VarType::Integer:
    case VarType::Int64:
    case VarType::Currency:
      return data_.Plain.Int != 0;
    case VarType::Double:
    case VarType::DateTime:
      return data_.Plain.Double != 0;
    case VarType::Bcd:
      return data_.Plain.BcdValue.Unscaled != 0;
    case VarType::SqlTimeStamp:
      return SqlTimeStampToDateTime(data_.Plain.TimeStamp) != 0;
    case VarType::String: {
      bool result = false;
      if (!TextToBool(data_.Text, result)) ThrowCast(type_, "Boolean");
      return result;
    }
    default:
      ThrowCast(type_, "Boolean");
  }
}

namespace {

// A number rounded half to even to a whole number, within [min, max].
bool NumToInteger(const Num& n, int64_t min, int64_t max, int64_t& result) {
  if (n.IsDouble) {
    const double r = std::nearbyint(n.D);
    if (!(r >= static_cast<double>(min) && r <= static_cast<double>(max)) ||
        r == 9223372036854775808.0)
      return false;
    result = static_cast<int64_t>(r);
    return true;
  }
  const Int128 r = DivRoundHalfEven(n.U, n.Scale);
  if (r < min || r > max) return false;
  result = static_cast<int64_t>(r);
  return true;
}

// A number as a decimal with the given scale, rounded half to even; false when it does not fit.
bool NumToDecimal(const Num& n, int scale, int64_t limit, int64_t& result) {
  Int128 r;
  if (n.IsDouble) {
    const double scaled = std::nearbyint(n.D * static_cast<double>(Pow10(scale)));
    if (!std::isfinite(scaled) || std::fabs(scaled) > static_cast<double>(limit)) return false;
    r = static_cast<Int128>(scaled);
  } else if (scale >= n.Scale) {
    if (scale - n.Scale > 36) return n.U == 0 ? (result = 0, true) : false;
    r = n.U * Pow10(scale - n.Scale);
  } else {
    r = DivRoundHalfEven(n.U, n.Scale - scale);
  }
  if (r > limit || r < -static_cast<Int128>(limit)) return false;
  result = static_cast<int64_t>(r);
  return true;
}

}  // namespace

// The numeric value of a variant for the conversions to numbers; raises the conversion error
// naming `target` for Null, arrays and texts that are no numbers.
static Num ToNumFor(const Variant& v, const char* target) {
  const VarType type = v.Type();
  Num n;
  switch (type) {
    case VarType::Empty:
      return ExactNum(0, 0);
    case VarType::String:
      if (!TextToNum(v.StringRef(), n)) ThrowCast(type, target);
      return n;
    default:
      if (!ScalarToNum(type, v, n)) ThrowCast(type, target);
      return n;
  }
}

int32_t Variant::ToIntOther() const {
  int64_t result = 0;
  if (!NumToInteger(ToNumFor(*this, "Integer"), INT32_MIN, INT32_MAX, result))
    ThrowOverflow(type_, "Integer");
  return static_cast<int32_t>(result);
}

int64_t Variant::ToInt64Other() const {
  int64_t result = 0;
  if (!NumToInteger(ToNumFor(*this, "Int64"), INT64_MIN, INT64_MAX, result))
    ThrowOverflow(type_, "Int64");
  return result;
}

double Variant::ToDoubleOther() const {
  switch (type_) {
    case VarType::SqlTimeStamp:
      return SqlTimeStampToDateTime(data_.Plain.TimeStamp);
    case VarType::Integer:
    case VarType::Int64:
      return static_cast<double>(data_.Plain.Int);
    default:
      return ToNumFor(*this, "Double").AsDouble();
  }
}

Currency Variant::ToCurrency() const {
  if (type_ == VarType::Currency) return Currency{data_.Plain.Int};
  Currency c;
  if (!NumToDecimal(ToNumFor(*this, "Currency"), 4, INT64_MAX, c.Scaled))
    ThrowOverflow(type_, "Currency");
  return c;
}

Bcd Variant::ToBcdOther(int scale) const {
  // A negative scale keeps the value's own scale (exact for the exact kinds).
  const Num n = ToNumFor(*this, "Bcd");
  Bcd b;
  if (scale < 0) {
    if (n.IsDouble) {
      // The decimals the double shows with fifteen significant digits (as FloatToStr writes
      // it), as far as the scale limit allows.
      scale = 0;
      if (std::isfinite(n.D) && n.D != 0) {
        char buffer[64];
        const auto r =
            std::to_chars(buffer, buffer + sizeof buffer, n.D, std::chars_format::scientific, 14);
        const std::string sci(buffer, r.ptr);
        const size_t e = sci.find('e');
        size_t last = e - 1;  // the last mantissa digit that is not a trailing zero
        while (sci[last] == '0') --last;
        const int fractionDigits = sci[last] == '.' ? 0 : static_cast<int>(last - sci.find('.'));
        scale = fractionDigits - std::atoi(sci.c_str() + e + 1);
        if (scale < 0) scale = 0;
        if (scale > kMaxBcdDigits) scale = kMaxBcdDigits;
      }
    } else {
      scale = n.Scale;
    }
  }
  if (scale > kMaxBcdDigits) ThrowOverflow(type_, "Bcd");
  b.Scale = scale;
  if (!NumToDecimal(n, scale, kMaxBcdUnscaled, b.Unscaled)) ThrowOverflow(type_, "Bcd");
  return b;
}

TDateTime Variant::ToDateTimeOther() const {
  switch (type_) {
    case VarType::SqlTimeStamp:
      return SqlTimeStampToDateTime(data_.Plain.TimeStamp);
    case VarType::String: {
      TDateTime value = 0;
      if (!TryStrToDateTime(data_.Text, value, FormatSettings())) ThrowCast(type_, "Date");
      return value;
    }
    default:
      return ToNumFor(*this, "Date").AsDouble();
  }
}

SqlTimeStamp Variant::ToSqlTimeStamp() const {
  if (type_ == VarType::SqlTimeStamp) return data_.Plain.TimeStamp;
  if (type_ == VarType::Null || type_ == VarType::Array) ThrowCast(type_, "SQLTimeStamp");
  return DateTimeToSqlTimeStamp(ToDateTime());
}

const std::vector<Variant>& Variant::Items() const {
  if (type_ != VarType::Array) throw EConvertError("Variante ist kein Array");
  return data_.List;
}

std::vector<Variant>& Variant::Items() {
  if (type_ != VarType::Array) throw EConvertError("Variante ist kein Array");
  return data_.List;
}

int Variant::Compare(const Variant& a, const Variant& b, bool ignoreCase) {
  const Kind ka = KindOf(a.type_);
  const Kind kb = KindOf(b.type_);
  if (ka == Kind::Null || kb == Kind::Null || ka == Kind::Empty || kb == Kind::Empty ||
      ka == Kind::Array || kb == Kind::Array) {
    if (ka != kb) return KindRank(ka) < KindRank(kb) ? -1 : 1;
    if (ka != Kind::Array) return 0;
    const std::vector<Variant>& x = a.data_.List;
    const std::vector<Variant>& y = b.data_.List;
    const size_t n = x.size() < y.size() ? x.size() : y.size();
    for (size_t i = 0; i < n; ++i) {
      const int r = Compare(x[i], y[i], ignoreCase);
      if (r != 0) return r;
    }
    return x.size() < y.size() ? -1 : x.size() > y.size() ? 1 : 0;
  }
  if (ka == Kind::String && kb == Kind::String)
    return CompareText(a.data_.Text, b.data_.Text, ignoreCase);

  if (ka == Kind::String || kb == Kind::String) {
    // A text against a value of another kind: as that kind when the text converts, else as texts.
    const bool textFirst = ka == Kind::String;
    const Variant& text = textFirst ? a : b;
    const Variant& other = textFirst ? b : a;
    const Kind kind = textFirst ? kb : ka;
    int r = 0;
    bool converted = false;
    if (kind == Kind::Boolean) {
      bool value = false;
      if (TextToBool(text.data_.Text, value)) {
        converted = true;
        r = value == other.data_.Plain.Bool ? 0 : (value ? 1 : -1);
      }
    } else if (kind == Kind::Date) {
      TDateTime value = 0;
      if (TryStrToDateTime(text.data_.Text, value, FormatSettings())) {
        converted = true;
        r = CompareDoubles(value, other.ToDouble());
      }
    } else {
      Num n;
      if (TextToNum(text.data_.Text, n)) {
        Num o;
        ScalarToNum(other.type_, other, o);
        converted = true;
        r = CompareNums(n, o);
      }
    }
    if (!converted) r = CompareText(text.data_.Text, other.ToString(), ignoreCase);
    return textFirst ? r : -r;
  }

  if (ka == Kind::Boolean && kb == Kind::Boolean)
    return a.data_.Plain.Bool == b.data_.Plain.Bool ? 0 : (a.data_.Plain.Bool ? 1 : -1);
  if (a.type_ == VarType::SqlTimeStamp && b.type_ == VarType::SqlTimeStamp) {
    const SqlTimeStamp& x = a.data_.Plain.TimeStamp;
    const SqlTimeStamp& y = b.data_.Plain.TimeStamp;
    const auto key = [](const SqlTimeStamp& t) {
      return std::tuple(t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, t.Fractions);
    };
    return key(x) < key(y) ? -1 : key(y) < key(x) ? 1 : 0;
  }
  Num x, y;
  ScalarToNum(a.type_, a, x);
  ScalarToNum(b.type_, b, y);
  return CompareNums(x, y);
}

bool operator==(const Variant& a, const Variant& b) {
  if (a.type_ == b.type_) {
    switch (a.type_) {
      case VarType::Empty:
      case VarType::Null:
        return true;
      case VarType::Boolean:
        return a.data_.Plain.Bool == b.data_.Plain.Bool;
      case VarType::Integer:
      case VarType::Int64:
      case VarType::Currency:
        return a.data_.Plain.Int == b.data_.Plain.Int;
      case VarType::Double:
      case VarType::DateTime:
        return a.data_.Plain.Double == b.data_.Plain.Double;
      case VarType::String:
        return a.data_.Text == b.data_.Text;
      default:
        break;
    }
  }
  return Variant::Compare(a, b) == 0;
}

const char* VarTypeName(VarType type) {
  switch (type) {
    case VarType::Empty:
      return "Empty";
    case VarType::Null:
      return "Null";
    case VarType::Boolean:
      return "Boolean";
    case VarType::Integer:
      return "Integer";
    case VarType::Int64:
      return "Int64";
    case VarType::Double:
      return "Double";
    case VarType::Currency:
      return "Currency";
    case VarType::Bcd:
      return "Bcd";
    case VarType::String:
      return "String";
    case VarType::DateTime:
      return "Date";
    case VarType::SqlTimeStamp:
      return "SQLTimeStamp";
    case VarType::Array:
      return "Array Variant";
  }
  return "Unknown";
}
