/*
 * Pins down the behaviour of the decimal types Bcd and Currency and of the tagged Variant value
 * through GoogleTest cases. The Bcd tests check exact text round trips, the 18-digit and
 * 18-decimal limits, equality by value and half-to-even rounding from doubles, and the Currency
 * tests check its four-decimal scaling. The Variant tests take one sample of every kind from
 * KindSamples, drive copies, moves, self-assignment and the setters across every pair, and check
 * each result with the Same helper. Further tests cover text output under the default and changed
 * process FormatSettings, conversions with their exact error messages, equality, and ordering.
 * ProcessSettingsTest changes global settings, so its TearDown must restore them for the tests
 * that follow.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <type_traits>

#include "platform/base/DateTime.h"
#include "platform/base/Exceptions.h"
#include "platform/base/FormatSettings.h"
#include "platform/base/Variant.h"
#include "tests/support/TestHelpers.h"

namespace {

// Wraps an already scaled count in a Currency; the cases below show four decimals, so Cur(15000)
// is 1.5 and Cur(-1) is -0.0001.
Currency Cur(int64_t scaled) { return Currency{scaled}; }

// --- Bcd -------------------------------------------------------------------------------------

TEST(Bcd, ParseAndPrintExactly) {
  // Each case gives the input, the expected unscaled integer and decimal count, and the canonical
  // text, so the value is Unscaled / 10^Scale: "1234.50" keeps scale 2 and unscaled 123450,
  // trailing zeros counted. Negative zero loses its sign, a leading plus and superfluous leading
  // zeros vanish from the output, and the limits of 18 significant digits and scale 18 are reached
  // exactly.
  const struct {
    const char* Text;
    int64_t Unscaled;
    int Scale;
    const char* Printed;
  } cases[] = {
      {"1234.50", 123450, 2, "1234.50"},
      {"-0.01", -1, 2, "-0.01"},
      {"-0.0001", -1, 4, "-0.0001"},
      {"0", 0, 0, "0"},
      {"0.00", 0, 2, "0.00"},
      {"-0.00", 0, 2, "0.00"},
      {"-12", -12, 0, "-12"},
      {"+7.5", 75, 1, "7.5"},
      {"007.10", 710, 2, "7.10"},
      {".5", 5, 1, "0.5"},
      {"999999999999999999", 999999999999999999LL, 0, "999999999999999999"},
      {"-99999999999999.9999", -999999999999999999LL, 4, "-99999999999999.9999"},
      {"0.000000000000000001", 1, 18, "0.000000000000000001"},
      {"00000000000000000000001.5", 15, 1, "1.5"},  // leading zeros are not digits
      {"12345678901234567.8", 123456789012345678LL, 1, "12345678901234567.8"},
  };
  for (const auto& c : cases) {
    const Bcd b = Bcd::Parse(c.Text);
    EXPECT_EQ(b.Unscaled, c.Unscaled) << c.Text;
    EXPECT_EQ(b.Scale, c.Scale) << c.Text;
    // ToText prints exactly Scale decimals, with a point unless another separator is passed.
    EXPECT_EQ(b.ToText(), c.Printed) << c.Text;
  }
  // Passing ',' replaces only the separator; sign and digits stay as parsed.
  EXPECT_EQ(Bcd::Parse("-1234.5").ToText(','), "-1234,5");
}

TEST(Bcd, ParseRefusesAnythingElse) {
  // Every entry must fail with EConvertError quoting the input. Blanks, exponents, hex, commas and
  // doubled or trailing signs are refused, and more than 18 digits fail even when the extra ones
  // are trailing zeros, so the limit counts written digits after leading zeros, not the value.
  const char* cases[] = {"",
                         "-",
                         ".",
                         "1.2.3",
                         "1,5",
                         " 1",
                         "1 ",
                         "abc",
                         "1e5",
                         "--1",
                         "0x1",
                         "1-",
                         "1000000000000000000",     // 19 digits
                         "-1234567890123456789",    // 19 digits
                         "1.0000000000000000000",   // 20 digits though the value is 1
                         "0.0000000000000000001"};  // scale 19
  for (const char* text : cases) {
    // The message is compared in full, with the rejected input in single quotes.
    EXPECT_EQ(MessageOf<EConvertError>([&] { Bcd::Parse(text); }),
              std::string("'") + text + "' ist kein gültiger BCD-Wert");
  }
}

// Equality compares values across scales: 1.50 equals 1.5, and 12 with fifteen zero decimals
// equals Bcd{12, 0}, so comparing the Unscaled and Scale fields directly would not do.
TEST(Bcd, EqualityIsByValue) {
  EXPECT_EQ(Bcd::Parse("1.50"), Bcd::Parse("1.5"));
  EXPECT_EQ(Bcd::Parse("-0.00"), Bcd::Parse("0"));
  EXPECT_EQ(Bcd::Parse("999999999999999999"), Bcd::Parse("999999999999999999"));
  EXPECT_EQ(Bcd::Parse("12.000000000000000"), (Bcd{12, 0}));
  EXPECT_FALSE(Bcd::Parse("1.51") == Bcd::Parse("1.5"));
  EXPECT_FALSE(Bcd::Parse("-1.5") == Bcd::Parse("1.5"));
  EXPECT_EQ(Bcd::Parse("0.000000000000000001"), (Bcd{1, 18}));
}

TEST(Bcd, DoublesAndRounding) {
  EXPECT_EQ(Bcd::Parse("0.1").ToDouble(), 0.1);
  EXPECT_EQ(Bcd::Parse("-1234.5678").ToDouble(), -1234.5678);
  EXPECT_EQ(Bcd::Parse("123456789012345678").ToDouble(), 123456789012345678.0);
  EXPECT_EQ(Bcd::Parse("0.000000000000000001").ToDouble(), 1e-18);

  // FromDouble rounds the double to Scale decimals with ties to even: 1.125 is an exact binary tie
  // at scale 2 and gives 112, while 1.375 gives 138. A negative amount below half a unit, -0.004,
  // rounds to zero, and -0.006 gives -1 hundredth.
  const struct {
    double Value;
    int Scale;
    int64_t Unscaled;
  } cases[] = {
      {1.125, 2, 112},  // exact tie: to even
      {1.375, 2, 138},     {-2.5, 0, -2},  {3.5, 0, 4},     {0.1, 4, 1000},
      {1234.5, 2, 123450}, {-0.004, 2, 0}, {-0.006, 2, -1},
  };
  for (const auto& c : cases) {
    const Bcd b = Bcd::FromDouble(c.Value, c.Scale);
    EXPECT_EQ(b.Unscaled, c.Unscaled) << c.Value;
    EXPECT_EQ(b.Scale, c.Scale);
  }
  // A value whose scaled form exceeds 18 digits, and NaN, raise EConvertError instead of producing
  // a number.
  EXPECT_THROW(Bcd::FromDouble(1e20, 2), EConvertError);
  EXPECT_THROW(Bcd::FromDouble(std::nan(""), 2), EConvertError);
}

TEST(CurrencyValue, FromDoubleRoundsHalfToEven) {
  // FromDouble scales by 10000 and rounds half to even: 0.00025 is 2.5 units and goes to 2,
  // 0.00035 goes up to 4 and 0.00045 down to 4. 1e16 times 10000 is beyond the 64-bit range and
  // throws.
  EXPECT_EQ(Currency::FromDouble(1234.5).Scaled, 12345000);
  EXPECT_EQ(Currency::FromDouble(0.00025).Scaled, 2);  // 2.5 ten-thousandths, to even
  EXPECT_EQ(Currency::FromDouble(0.00035).Scaled, 4);
  EXPECT_EQ(Currency::FromDouble(0.00045).Scaled, 4);
  EXPECT_EQ(Currency::FromDouble(-0.00025).Scaled, -2);
  EXPECT_EQ(Currency::FromDouble(0.12344).Scaled, 1234);
  EXPECT_EQ(Currency::FromDouble(1.5).ToDouble(), 1.5);
  EXPECT_THROW(Currency::FromDouble(1e16), EConvertError);
}

// --- Variant: types and storage ----------------------------------------------------------------

TEST(Variant, ConstructorsGiveTheirTypes) {
  // One constructor or factory per VarType: plain int gives Integer and int64_t gives Int64, all
  // three string forms give String, and a plain double gives Double, so a DateTime needs
  // FromDateTime.
  EXPECT_EQ(Variant().Type(), VarType::Empty);
  EXPECT_EQ(Variant::Null().Type(), VarType::Null);
  EXPECT_EQ(Variant(true).Type(), VarType::Boolean);
  EXPECT_EQ(Variant(5).Type(), VarType::Integer);
  EXPECT_EQ(Variant(int64_t{5}).Type(), VarType::Int64);
  EXPECT_EQ(Variant(1.5).Type(), VarType::Double);
  EXPECT_EQ(Variant(Cur(15000)).Type(), VarType::Currency);
  EXPECT_EQ(Variant(Bcd{15, 1}).Type(), VarType::Bcd);
  EXPECT_EQ(Variant("x").Type(), VarType::String);
  EXPECT_EQ(Variant(std::string("x")).Type(), VarType::String);
  EXPECT_EQ(Variant(std::string_view("x")).Type(), VarType::String);
  EXPECT_EQ(Variant::FromDateTime(1).Type(), VarType::DateTime);
  EXPECT_EQ(Variant(SqlTimeStamp{2009, 1, 1}).Type(), VarType::SqlTimeStamp);
  EXPECT_EQ(Variant::Array({1, 2}).Type(), VarType::Array);

  // IsNumeric holds for Integer and Bcd but not for Boolean or numeric-looking text; IsOrdinal
  // accepts Boolean but not Double; an empty string is a value, neither Null nor Empty.
  EXPECT_TRUE(Variant(5).IsNumeric());
  EXPECT_TRUE(Variant(Bcd{}).IsNumeric());
  EXPECT_FALSE(Variant(true).IsNumeric());
  EXPECT_FALSE(Variant("5").IsNumeric());
  EXPECT_TRUE(Variant(true).IsOrdinal());
  EXPECT_FALSE(Variant(1.0).IsOrdinal());
  EXPECT_TRUE(Variant().IsNullOrEmpty());
  EXPECT_TRUE(Variant::Null().IsNullOrEmpty());
  EXPECT_FALSE(Variant("").IsNullOrEmpty());
  EXPECT_EQ(VarTypeName(VarType::Integer), std::string("Integer"));
  EXPECT_EQ(VarTypeName(VarType::String), std::string("String"));
  EXPECT_EQ(VarTypeName(VarType::Null), std::string("Null"));
}

TEST(Variant, ArraysHoldVariants) {
  // Arrays hold Variants by value. HighBound is the last index, so three items give 2 and an empty
  // array gives -1. Items() allows changes in place, and a copied array is separate, so changing
  // copy leaves a untouched. Items and HighBound on a non-array throw EConvertError.
  Variant a = Variant::Array({1, "zwei", Variant::Null()});
  EXPECT_TRUE(a.IsArray());
  EXPECT_EQ(a.HighBound(), 2);
  EXPECT_EQ(a.Items()[1].ToString(), "zwei");
  a.Items().push_back(4.5);
  EXPECT_EQ(a.HighBound(), 3);
  Variant copy = a;
  copy.Items()[0] = 9;
  EXPECT_EQ(a.Items()[0].ToInt(), 1);
  EXPECT_EQ(Variant::Array({}).HighBound(), -1);
  EXPECT_EQ(MessageOf<EConvertError>([] { Variant(1).Items(); }), "Variante ist kein Array");
  EXPECT_THROW(Variant("x").HighBound(), EConvertError);
}

TEST(Variant, CopiesAndMovesKeepValues) {
  // Mixes an inline scalar, a text longer than a small-string buffer, a Bcd, a time stamp and
  // Null, so copying and moving cover several kinds in one container.
  std::vector<Variant> row = {Variant(1), Variant("text that is longer than any small buffer"),
                              Variant(Bcd::Parse("-12.345")), Variant(SqlTimeStamp{2009, 12, 31}),
                              Variant::Null()};
  std::vector<Variant> copy = row;
  EXPECT_EQ(copy, row);
  std::vector<Variant> moved = std::move(copy);
  EXPECT_EQ(moved, row);
  Variant v = row[1];
  v = row[2];
  EXPECT_EQ(v.ToBcd(-1).ToText(), "-12.345");
  // std::vector only moves its elements on reallocation when the move cannot throw; otherwise it
  // would copy them.
  static_assert(std::is_nothrow_move_constructible_v<Variant>);
}

// The text and the array share their storage with the scalar value; every change of kind has to
// end one life and begin the other. ASan sees a wrong step as a leak or a double free.
std::vector<Variant> KindSamples() {
  // 100 characters exceed the small-string buffers of common std::string implementations, while
  // "kurz" fits in them; the nested array puts long texts two levels deep. Each call builds fresh
  // objects, so a second call serves as an untouched reference.
  const std::string longText(100, 'x');
  return {Variant(),
          Variant::Null(),
          Variant(true),
          Variant(-7),
          Variant(int64_t{1} << 40),
          Variant(2.5),
          Variant(Cur(-123456)),
          Variant(Bcd{-12345, 3}),
          Variant::FromDateTime(40000.5),
          Variant(SqlTimeStamp{2009, 12, 31, 14, 30, 5, 250}),
          Variant("kurz"),
          Variant(longText),
          Variant::Array({}),
          Variant::Array({1, longText, Variant::Array({"innen", longText, Variant::Null()})})};
}

// Same type and the same value (Null and Empty included).
testing::AssertionResult Same(const Variant& a, const Variant& b) {
  // Types are checked first because operator== converts across kinds ("1" equals 1) and alone
  // would not tell kinds apart. StringRef is compared last so texts must match byte for byte; for
  // other kinds it is empty on both sides.
  if (a.Type() != b.Type())
    return testing::AssertionFailure()
           << VarTypeName(a.Type()) << " against " << VarTypeName(b.Type());
  if (!(a == b)) return testing::AssertionFailure() << "values differ";
  if (a.StringRef() != b.StringRef()) return testing::AssertionFailure() << "texts differ";
  return testing::AssertionSuccess();
}

TEST(Variant, CopyAndMoveAcrossEveryPairOfKinds) {
  // samples is the source of every copy while expected is never touched, so the final comparison
  // shows that the copies left their sources alone.
  const std::vector<Variant> samples = KindSamples();
  const std::vector<Variant> expected = KindSamples();
  for (size_t i = 0; i < samples.size(); ++i) {
    for (size_t j = 0; j < samples.size(); ++j) {
      SCOPED_TRACE(testing::Message() << "from " << VarTypeName(samples[i].Type()) << " #" << i
                                      << " to " << VarTypeName(samples[j].Type()) << " #" << j);
      // Starting from kind i and assigning kind j covers every transition, text to array and back
      // included, where the old storage must end before the new begins.
      Variant copied(samples[i]);
      copied = samples[j];
      EXPECT_TRUE(Same(copied, expected[j]));

      Variant moved(samples[i]);
      Variant source(samples[j]);
      // Move-assigns kind j into a variant that held kind i; the source must remain usable
      // afterwards.
      moved = std::move(source);
      EXPECT_TRUE(Same(moved, expected[j]));
      // The moved-from variant keeps its type and takes new values.
      EXPECT_EQ(source.Type(), expected[j].Type());
      // Reassigning the moved-from source shows that its storage was left in a valid state.
      source = samples[i];
      EXPECT_TRUE(Same(source, expected[i]));

      // Move construction from a variant that was itself the target of a move assignment.
      Variant constructed(std::move(moved));
      EXPECT_TRUE(Same(constructed, expected[j]));
    }
  }
  EXPECT_EQ(samples, expected);  // the sources are untouched by the copies
}

TEST(Variant, SelfAssignmentAndAssigningAnOwnElement) {
  for (const Variant& sample : KindSamples()) {
    SCOPED_TRACE(VarTypeName(sample.Type()));
    // v = same is self-assignment through a reference and v = std::move(alias) is a self-move;
    // both must leave the value as it was, so an assignment may not free its own storage before
    // reading the source.
    Variant v = sample;
    const Variant& same = v;
    v = same;
    EXPECT_TRUE(Same(v, sample));
    Variant& alias = v;
    v = std::move(alias);
    EXPECT_TRUE(Same(v, sample));
  }

  const std::string longText(100, 'y');
  // v holds a long text and an inner array with another long text; the assignments below take
  // their sources from inside v itself.
  Variant v = Variant::Array({longText, Variant::Array({longText, 3})});
  v = v.Items()[1];  // the source lives inside the array being replaced
  ASSERT_TRUE(v.IsArray());
  EXPECT_EQ(v.Items()[0].StringRef(), longText);
  // Moves a text out of the array v holds; the text must be taken over before the owning array is
  // released.
  v = std::move(v.Items()[0]);
  EXPECT_EQ(v.StringRef(), longText);
  // The same for a nested array moved out of its parent; the result must equal a fresh Array({1,
  // 2}).
  Variant w = Variant::Array({Variant::Array({1, 2})});
  w = std::move(w.Items()[0]);
  EXPECT_EQ(w, Variant::Array({1, 2}));
}

// SetText makes any kind a text, also from a view into the variant's own text or array.
TEST(Variant, SetTextFromEveryKind) {
  // Each sample becomes an empty, a short and a long text in turn, and must equal a Variant
  // constructed from that text, type included.
  const std::string longText(100, 'z');
  for (const Variant& sample : KindSamples()) {
    SCOPED_TRACE(VarTypeName(sample.Type()));
    for (const std::string& text : {std::string(), std::string("kurz"), longText}) {
      Variant v = sample;
      v.SetText(text);
      EXPECT_TRUE(Same(v, Variant(text)));
    }
  }
  Variant own(longText + "!");
  // The view points 50 characters into own's own buffer, so SetText must copy from it before it
  // replaces the old text; the result is the last 50 'z' and the '!'.
  own.SetText(std::string_view(own.StringRef()).substr(50));
  EXPECT_EQ(own.StringRef(), std::string(50, 'z') + "!");
  Variant list = Variant::Array({Variant(longText)});
  // Here the view lies inside an element of the array that SetText replaces.
  list.SetText(list.Items()[0].StringRef());
  EXPECT_TRUE(Same(list, Variant(longText)));
}

// The scalar setters make any kind (a text or an array included, whose storage they end) the
// same variant as the constructor of that value.
TEST(Variant, ScalarSettersFromEveryKind) {
  const SqlTimeStamp stamp{2009, 12, 31, 14, 30, 5, 250};
  // Each setter pairs a name for the trace, a plain function applying one setter, and the Variant
  // its constructor gives, which the result must match.
  struct Setter {
    const char* Name;
    void (*Set)(Variant&);
    Variant Expected;
  };
  const Setter setters[] = {
      {"Empty", [](Variant& v) { v.SetEmpty(); }, Variant()},
      {"Null", [](Variant& v) { v.SetNull(); }, Variant::Null()},
      {"Bool", [](Variant& v) { v.SetBool(true); }, Variant(true)},
      {"Integer", [](Variant& v) { v.SetInteger(-7); }, Variant(-7)},
      {"Int64", [](Variant& v) { v.SetInt64(int64_t{1} << 40); }, Variant(int64_t{1} << 40)},
      {"Double", [](Variant& v) { v.SetDouble(2.5); }, Variant(2.5)},
      {"DateTime", [](Variant& v) { v.SetDateTime(40000.5); }, Variant::FromDateTime(40000.5)},
      {"Currency", [](Variant& v) { v.SetCurrency(Cur(-123456)); }, Variant(Cur(-123456))},
      {"Bcd",
       [](Variant& v) {
         v.SetBcd(Bcd{-12345, 3});
       },
       Variant(Bcd{-12345, 3})},
      {"TimeStamp",
       [](Variant& v) {
         v.SetTimeStamp(SqlTimeStamp{2009, 12, 31, 14, 30, 5, 250});
       },
       Variant(stamp)},
  };
  // Every sample kind against every setter: 14 kinds by 10 setters, 140 transitions.
  for (const Variant& sample : KindSamples()) {
    for (const Setter& setter : setters) {
      SCOPED_TRACE(std::string(VarTypeName(sample.Type())) + " set to " + setter.Name);
      Variant v = sample;
      setter.Set(v);
      EXPECT_TRUE(Same(v, setter.Expected));
    }
  }
}

TEST(Variant, StringRefOfOtherTypesIsEmpty) {
  // Once the text is replaced by an integer, StringRef must return an empty view, not the old
  // text; Null and arrays give empty as well.
  Variant v("nicht mehr");
  v = 5;
  EXPECT_EQ(v.StringRef(), "");
  EXPECT_EQ(Variant::Null().StringRef(), "");
  EXPECT_EQ(Variant::Array({"a"}).StringRef(), "");
  EXPECT_EQ(Variant(std::string_view("ab")).StringRef(), "ab");
}

TEST(Variant, GrowingVectorsMoveTheirTexts) {
  // A growing row moves its variants: the texts keep their buffers.
  std::vector<Variant> row;
  std::vector<const char*> buffers;
  for (int i = 0; i < 1000; ++i) {
    // Each text is 40 letters plus the index, longer than common small-string buffers; recording
    // data() after each push shows that every buffer address survives all reallocations, so moves
    // hand buffers over instead of copying them.
    row.emplace_back(std::string(40, static_cast<char>('a' + i % 26)) + std::to_string(i));
    buffers.push_back(row.back().StringRef().data());
  }
  for (int i = 0; i < 1000; ++i) {
    EXPECT_EQ(row[i].StringRef().data(), buffers[i]) << i;
    EXPECT_EQ(row[i].StringRef().substr(40), std::to_string(i));
  }
  // The array is built from row[3] and row[4] before the insertion, which shifts every element by
  // one, so the old row[4] is now row[5].
  row.insert(row.begin(), Variant::Array({row[3], row[4]}));
  EXPECT_EQ(row[0].Items()[1], row[5]);
}

TEST(Variant, StaysSmall) {
  // The size limit and the noexcept guarantees are checked at compile time; SUCCEED only gives the
  // test a runtime result.
  static_assert(sizeof(Variant) <= 40);
  static_assert(std::is_nothrow_move_constructible_v<Variant>);
  static_assert(std::is_nothrow_move_assignable_v<Variant>);
  static_assert(std::is_nothrow_destructible_v<Variant>);
  SUCCEED();
}

// --- Variant: to text ----------------------------------------------------------------------------

TEST(Variant, ToStringWithGermanSettings) {
  // Under the default settings the decimal separator is a comma, Booleans print as True and False,
  // and Empty and Null print nothing. Currency drops trailing zeros while Bcd keeps its own scale
  // (1234,50). A DateTime on day zero with a time prints only the time, and an integral one only
  // its date. A time stamp prints its time whenever any time field is set, so a fraction of 5
  // alone still yields 00:00:00.
  const struct {
    Variant Value;
    const char* Expected;
  } cases[] = {
      {Variant(), ""},
      {Variant::Null(), ""},
      {Variant(true), "True"},
      {Variant(false), "False"},
      {Variant(42), "42"},
      {Variant(int64_t{-9000000000}), "-9000000000"},
      {Variant(1234.5), "1234,5"},
      {Variant(1e20), "1E20"},
      {Variant(Cur(12345000)), "1234,5"},  // no thousands separator, no trailing zeros
      {Variant(Cur(120000)), "12"},
      {Variant(Cur(-1)), "-0,0001"},
      {Variant(Cur(0)), "0"},
      {Variant(Bcd::Parse("1234.50")), "1234,50"},  // the Bcd's own scale
      {Variant(Bcd::Parse("-0.01")), "-0,01"},
      {Variant("Grüße"), "Grüße"},
      {Variant::FromDateTime(EncodeDate(2009, 12, 31)), "31.12.2009"},
      {Variant::FromDateTime(EncodeDateTime(2009, 12, 31, 14, 30, 0, 0)), "31.12.2009 14:30:00"},
      {Variant::FromDateTime(0.5), "12:00:00"},  // the zero day: the time alone
      {Variant::FromDateTime(0), "30.12.1899"},
      {Variant(SqlTimeStamp{2009, 12, 31, 0, 0, 0, 0}), "31.12.2009"},
      {Variant(SqlTimeStamp{2009, 12, 31, 14, 30, 0, 0}), "31.12.2009 14:30:00"},
      {Variant(SqlTimeStamp{2009, 12, 31, 0, 0, 0, 5}), "31.12.2009 00:00:00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.Value.ToString(), c.Expected) << VarTypeName(c.Value.Type()) << " " << c.Expected;
  }
  // Arrays have no text form; ToString raises EConvertError naming the array type.
  EXPECT_EQ(MessageOf<EConvertError>([] { Variant::Array({1}).ToString(); }),
            "Variante des Typs (Array Variant) konnte nicht in Typ (String) konvertiert werden");
}

// The process settings apply to doubles, Bcd values and SQL time stamps; currency amounts and
// date-time values go through the user's default locale, which stays German.
class ProcessSettingsTest : public testing::Test {
 protected:
  void SetUp() override {
    // Saves the whole global settings object before four fields change; TearDown writes it back,
    // so the change does not reach other tests even when an expectation fails.
    saved_ = FormatSettings();
    FormatSettings().DecimalSeparator = '.';
    FormatSettings().DateSeparator = '-';
    FormatSettings().ShortDateFormat = "yyyy/mm/dd";
    FormatSettings().LongTimeFormat = "hh:nn";
  }
  void TearDown() override { FormatSettings() = saved_; }
  TFormatSettings saved_;
};

TEST_F(ProcessSettingsTest, ToStringUsesTheRightSettingsPerType) {
  // Double and Bcd use the changed point, and the time stamp uses the changed date format,
  // separator and hh:nn time, so its seconds vanish; Currency and DateTime keep the comma and the
  // full default date and time.
  EXPECT_EQ(Variant(1234.5).ToString(), "1234.5");
  EXPECT_EQ(Variant(Bcd::Parse("1.50")).ToString(), "1.50");
  EXPECT_EQ(Variant(SqlTimeStamp{2009, 12, 31, 14, 30, 15, 0}).ToString(), "2009-12-31 14:30");
  EXPECT_EQ(Variant(Cur(15000)).ToString(), "1,5");
  EXPECT_EQ(Variant::FromDateTime(EncodeDateTime(2009, 12, 31, 14, 30, 15, 0)).ToString(),
            "31.12.2009 14:30:15");
  // Texts read as numbers with the process's separator.
  EXPECT_EQ(Variant("1.5").ToDouble(), 1.5);
}

// --- Variant: conversions ------------------------------------------------------------------------

TEST(Variant, NumericConversions) {
  // Empty converts to zero and true to -1. Doubles, Currency and Bcd round half to even: 2.5 gives
  // 2, 3.5 gives 4, Cur(25000) is 2.5 and gives 2, and -7.5 gives -8. Text is trimmed, read with
  // the comma separator, and a $ prefix reads hexadecimal.
  EXPECT_EQ(Variant().ToInt(), 0);
  EXPECT_EQ(Variant().ToDouble(), 0);
  EXPECT_EQ(Variant(true).ToInt(), -1);  // as the platform counts true
  EXPECT_EQ(Variant(false).ToInt(), 0);
  EXPECT_EQ(Variant(2.5).ToInt(), 2);  // half to even
  EXPECT_EQ(Variant(3.5).ToInt(), 4);
  EXPECT_EQ(Variant(-2.5).ToInt(), -2);
  EXPECT_EQ(Variant(Cur(25000)).ToInt(), 2);
  EXPECT_EQ(Variant(Cur(35000)).ToInt64(), 4);
  EXPECT_EQ(Variant(Bcd::Parse("-7.5")).ToInt(), -8);
  EXPECT_EQ(Variant(int64_t{5}).ToInt(), 5);
  EXPECT_EQ(Variant("42").ToInt(), 42);
  EXPECT_EQ(Variant(" 42 ").ToInt(), 42);
  EXPECT_EQ(Variant("-1,5").ToInt(), -2);
  EXPECT_EQ(Variant("$FF").ToInt(), 255);
  EXPECT_EQ(Variant("1,5").ToDouble(), 1.5);
  EXPECT_EQ(Variant("1E3").ToDouble(), 1000);
  EXPECT_EQ(Variant(Bcd::Parse("0.1")).ToDouble(), 0.1);
  EXPECT_EQ(Variant(Cur(1)).ToDouble(), 0.0001);
  EXPECT_EQ(Variant(7).ToDouble(), 7);
  EXPECT_EQ(Variant::FromDateTime(1.25).ToDouble(), 1.25);
  // A time stamp converts to its day number: 31.12.1899 06:00 is one day after day zero plus a
  // quarter, 1.25.
  EXPECT_EQ(Variant(SqlTimeStamp{1899, 12, 31, 6, 0, 0, 0}).ToDouble(), 1.25);
  EXPECT_EQ(Variant("9223372036854775807").ToInt64(), INT64_MAX);
}

TEST(Variant, ExactDecimalConversions) {
  // ToCurrency rounds to four decimals half to even: 0.00005 is half a unit and goes to 0, while
  // 0.00015 is 1.5 units and goes to 2.
  EXPECT_EQ(Variant(Bcd::Parse("1234.5678")).ToCurrency().Scaled, 12345678);
  EXPECT_EQ(Variant(Bcd::Parse("0.00005")).ToCurrency().Scaled, 0);  // tie to even
  EXPECT_EQ(Variant(Bcd::Parse("0.00015")).ToCurrency().Scaled, 2);
  EXPECT_EQ(Variant("0,1").ToCurrency().Scaled, 1000);
  EXPECT_EQ(Variant(0.1).ToCurrency().Scaled, 1000);
  EXPECT_EQ(Variant(12).ToCurrency().Scaled, 120000);

  // ToBcd(scale) rounds to that many decimals half to even, and a negative value rounded to zero
  // prints 0.00 without a sign. Scale -1 keeps the own scale of a Bcd or a text, and takes fifteen
  // significant digits of a double, capped at 18 decimals, so 0.1 + 0.2 gives 0.3 and 1.5e-20
  // gives eighteen zeros.
  const struct {
    Variant Value;
    int Scale;
    const char* Expected;
  } cases[] = {
      {Variant(Cur(11250)), 2, "1.12"},  // 1.125 to even
      {Variant(Cur(11350)), 2, "1.14"},
      {Variant(Bcd::Parse("1.5")), 3, "1.500"},
      {Variant(Bcd::Parse("-0.005")), 2, "0.00"},
      {Variant(Bcd::Parse("-0.015")), 2, "-0.02"},
      {Variant(12), 2, "12.00"},
      {Variant(int64_t{-5}), 0, "-5"},
      {Variant(0.1), 2, "0.10"},
      {Variant(0.125), 2, "0.12"},  // ties to even
      {Variant(0.375), 2, "0.38"},
      {Variant("123456789012345,678"), 3, "123456789012345.678"},
      {Variant("1,005"), 2, "1.00"},  // exactly, not through a double
      {Variant(Bcd::Parse("1234.5678")), -1, "1234.5678"},
      {Variant("12,50"), -1, "12.50"},
      {Variant(0.25), -1, "0.25"},
      {Variant(0.1 + 0.2), -1, "0.3"},  // fifteen significant digits
      {Variant(-1234.5), -1, "-1234.5"},
      {Variant(1e17), -1, "100000000000000000"},
      {Variant(1.5e-20), -1, "0.000000000000000000"},  // beyond the scale limit
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.Value.ToBcd(c.Scale).ToText(), c.Expected) << c.Expected;
  }
  // Results over 18 digits throw: 10^18 at scale 0 has 19 digits and 10^15 at scale 4 has 20;
  // scale 19 is refused even for 1.0.
  EXPECT_THROW(Variant(int64_t{1000000000000000000}).ToBcd(0), EConvertError);
  EXPECT_THROW(Variant(int64_t{1000000000000000}).ToBcd(4), EConvertError);
  EXPECT_THROW(Variant(1.0).ToBcd(19), EConvertError);
}

TEST(Variant, BooleanConversions) {
  // Numbers are true when nonzero; text is read as True or False in any case, or else as a number;
  // Empty is false.
  const struct {
    Variant Value;
    bool Expected;
  } cases[] = {
      {Variant(true), true},
      {Variant(false), false},
      {Variant(), false},
      {Variant(0), false},
      {Variant(-1), true},
      {Variant(0.5), true},
      {Variant("True"), true},
      {Variant("false"), false},
      {Variant("TRUE"), true},
      {Variant("0"), false},
      {Variant("2"), true},
      {Variant(Cur(0)), false},
      {Variant(Bcd::Parse("0.01")), true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.Value.ToBool(), c.Expected) << c.Value.ToString();
  }
  // Text that is neither a Boolean word nor a number fails with both type names in the message.
  EXPECT_EQ(MessageOf<EConvertError>([] { Variant("ja").ToBool(); }),
            "Variante des Typs (String) konnte nicht in Typ (Boolean) konvertiert werden");
}

TEST(Variant, DateConversions) {
  // Text is parsed in the default date format with or without a time, an integer is taken as a day
  // number (40178 is the same day as EncodeDate(2009, 12, 31)), and Empty gives zero, while an
  // impossible date or Null throws.
  const TDateTime moment = EncodeDateTime(2009, 12, 31, 14, 30, 0, 0);
  EXPECT_EQ(Variant("31.12.2009 14:30").ToDateTime(), moment);
  EXPECT_EQ(Variant("31.12.2009").ToDateTime(), EncodeDate(2009, 12, 31));
  EXPECT_EQ(Variant::FromDateTime(moment).ToDateTime(), moment);
  EXPECT_EQ(Variant(SqlTimeStamp{2009, 12, 31, 14, 30, 0, 0}).ToDateTime(), moment);
  EXPECT_EQ(Variant::FromDateTime(moment).ToSqlTimeStamp(),
            (SqlTimeStamp{2009, 12, 31, 14, 30, 0, 0}));
  EXPECT_EQ(Variant("31.12.2009").ToSqlTimeStamp(), (SqlTimeStamp{2009, 12, 31, 0, 0, 0, 0}));
  EXPECT_EQ(Variant(40178).ToDateTime(), EncodeDate(2009, 12, 31));
  EXPECT_EQ(Variant().ToDateTime(), 0);
  EXPECT_EQ(MessageOf<EConvertError>([] { Variant("32.12.2009").ToDateTime(); }),
            "Variante des Typs (String) konnte nicht in Typ (Date) konvertiert werden");
  EXPECT_EQ(MessageOf<EConvertError>([] { Variant::Null().ToSqlTimeStamp(); }),
            "Variante des Typs (Null) konnte nicht in Typ (SQLTimeStamp) konvertiert werden");
}

TEST(Variant, FailedConversionsNameBothTypes) {
  // Each case runs one conversion and expects the full message: Null or unreadable text gives the
  // type-mismatch message, while a value of a convertible kind that does not fit, NaN included,
  // gives the overflow message naming source and target type.
  const struct {
    std::function<void()> Convert;
    const char* Message;
  } cases[] = {
      {[] { Variant::Null().ToInt(); },
       "Variante des Typs (Null) konnte nicht in Typ (Integer) konvertiert werden"},
      {[] { Variant::Null().ToInt64(); },
       "Variante des Typs (Null) konnte nicht in Typ (Int64) konvertiert werden"},
      {[] { Variant::Null().ToDouble(); },
       "Variante des Typs (Null) konnte nicht in Typ (Double) konvertiert werden"},
      {[] { Variant::Null().ToBool(); },
       "Variante des Typs (Null) konnte nicht in Typ (Boolean) konvertiert werden"},
      {[] { Variant::Null().ToCurrency(); },
       "Variante des Typs (Null) konnte nicht in Typ (Currency) konvertiert werden"},
      {[] { Variant::Null().ToBcd(2); },
       "Variante des Typs (Null) konnte nicht in Typ (Bcd) konvertiert werden"},
      {[] { Variant::Null().ToDateTime(); },
       "Variante des Typs (Null) konnte nicht in Typ (Date) konvertiert werden"},
      {[] { Variant("abc").ToInt(); },
       "Variante des Typs (String) konnte nicht in Typ (Integer) konvertiert werden"},
      {[] { Variant("1.5").ToDouble(); },  // a point is no German decimal separator
       "Variante des Typs (String) konnte nicht in Typ (Double) konvertiert werden"},
      {[] { Variant("").ToInt(); },
       "Variante des Typs (String) konnte nicht in Typ (Integer) konvertiert werden"},
      {[] { Variant::Array({1}).ToInt(); },
       "Variante des Typs (Array Variant) konnte nicht in Typ (Integer) konvertiert werden"},
      {[] { Variant(int64_t{3000000000}).ToInt(); },
       "Überlauf bei Konvertierung von Variante des Typs (Int64) in Typ (Integer)"},
      {[] { Variant(1e300).ToInt64(); },
       "Überlauf bei Konvertierung von Variante des Typs (Double) in Typ (Int64)"},
      {[] { Variant(std::nan("")).ToInt(); },
       "Überlauf bei Konvertierung von Variante des Typs (Double) in Typ (Integer)"},
      {[] { Variant(1e16).ToCurrency(); },
       "Überlauf bei Konvertierung von Variante des Typs (Double) in Typ (Currency)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(MessageOf<EConvertError>(c.Convert), c.Message);
  }
}

// --- Variant: equality and order
// ------------------------------------------------------------------

TEST(Variant, Equality) {
  // Each case is checked in both directions and with !=, so equality must be symmetric. Against a
  // number, text is read as a number; Bcd, Currency and doubles compare by value; int64 values
  // beyond 2^53 stay exact. Null equals only Null and Empty only Empty, two texts compare exactly
  // and case-sensitively, and arrays compare by length and element by element.
  const TDateTime moment = EncodeDateTime(2009, 12, 31, 14, 30, 0, 0);
  const struct {
    Variant A, B;
    bool Equal;
  } cases[] = {
      {Variant::Null(), Variant::Null(), true},
      {Variant::Null(), Variant(0), false},
      {Variant::Null(), Variant(""), false},
      {Variant::Null(), Variant(), false},
      {Variant(), Variant(), true},
      {Variant(), Variant(0), false},
      {Variant("1"), Variant(1), true},
      {Variant("1,0"), Variant(1), true},
      {Variant("1,5"), Variant(1.5), true},
      {Variant("abc"), Variant(1), false},
      {Variant("01"), Variant("1"), false},  // texts compare as texts
      {Variant("a"), Variant("A"), false},
      {Variant("Grüße"), Variant("Grüße"), true},
      {Variant(Bcd::Parse("1.50")), Variant(1.5), true},
      {Variant(Bcd::Parse("0.1")), Variant(0.1), true},
      {Variant(Bcd::Parse("1.50")), Variant(Cur(15000)), true},
      {Variant(Bcd::Parse("1.50")), Variant("1,5"), true},
      {Variant(Bcd::Parse("0.30")), Variant(0.1 + 0.2), false},  // the double is not 0.3
      {Variant("100000000000000000000"), Variant(1e20), true},   // too long for exact: double
      {Variant("100000000000000000001"), Variant(Bcd::Parse("1")), false},
      {Variant(1), Variant(int64_t{1}), true},
      {Variant(1), Variant(1.0), true},
      {Variant(int64_t{9007199254740993}), Variant(int64_t{9007199254740992}), false},
      {Variant(int64_t{9007199254740993}), Variant(Bcd::Parse("9007199254740993.0")), true},
      {Variant(true), Variant(true), true},
      {Variant(true), Variant(false), false},
      {Variant(true), Variant(-1), true},  // true counts as -1
      {Variant(true), Variant("True"), true},
      {Variant(false), Variant("0"), true},
      {Variant::FromDateTime(moment), Variant::FromDateTime(moment), true},
      {Variant::FromDateTime(moment), Variant(SqlTimeStamp{2009, 12, 31, 14, 30, 0, 0}), true},
      {Variant::FromDateTime(moment), Variant("31.12.2009 14:30"), true},
      {Variant::FromDateTime(moment), Variant("31.12.2009"), false},
      {Variant::FromDateTime(40178), Variant(40178), true},
      {Variant(SqlTimeStamp{2009, 12, 31}), Variant(SqlTimeStamp{2009, 12, 31}), true},
      {Variant(SqlTimeStamp{2009, 12, 31}), Variant(SqlTimeStamp{2009, 12, 30}), false},
      {Variant::Array({1, "a"}), Variant::Array({1, "a"}), true},
      {Variant::Array({1, "a"}), Variant::Array({1, "b"}), false},
      {Variant::Array({1}), Variant::Array({1, 2}), false},
      {Variant::Array({1}), Variant(1), false},
      {Variant::Array({Variant::Null()}), Variant::Array({Variant::Null()}), true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(c.A == c.B, c.Equal) << "case " << i << ": " << c.A.ToString() << " / "
                                   << (c.B.IsArray() ? "[]" : c.B.ToString());
    EXPECT_EQ(c.B == c.A, c.Equal) << "case " << i << " reversed";
    EXPECT_EQ(c.A != c.B, !c.Equal) << "case " << i;
  }
}

TEST(Variant, CompareOrdersForSorting) {
  // Compare returns -1, 0 or 1 and must be antisymmetric, which the reversed check enforces. Null
  // sorts before Empty and both before any value; a text against a number compares numerically,
  // two texts case-sensitively so "B" precedes "a"; false precedes true though true counts as -1
  // elsewhere; a longer array follows its prefix.
  const struct {
    Variant A, B;
    int Expected;
  } cases[] = {
      {Variant::Null(), Variant(), -1},
      {Variant::Null(), Variant(-5), -1},
      {Variant(), Variant(-5), -1},
      {Variant(), Variant(""), -1},
      {Variant(1), Variant(2), -1},
      {Variant(2.5), Variant(2), 1},
      {Variant(Bcd::Parse("-0.01")), Variant(0), -1},
      {Variant(Cur(10001)), Variant(Bcd::Parse("1.0001")), 0},
      {Variant("10"), Variant(9), 1},     // as numbers
      {Variant("10"), Variant("9"), -1},  // as texts
      {Variant("abc"), Variant("abd"), -1},
      {Variant("B"), Variant("a"), -1},
      {Variant(false), Variant(true), -1},
      {Variant::FromDateTime(1), Variant::FromDateTime(2), -1},
      {Variant(SqlTimeStamp{2009, 12, 31, 0, 0, 0, 1}), Variant(SqlTimeStamp{2009, 12, 31}), 1},
      {Variant::Array({1, 2}), Variant::Array({1, 3}), -1},
      {Variant::Array({1, 2}), Variant::Array({1}), 1},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(Variant::Compare(c.A, c.B), c.Expected) << "case " << i;
    EXPECT_EQ(Variant::Compare(c.B, c.A), -c.Expected) << "case " << i << " reversed";
  }
}

TEST(Variant, CompareIgnoringCase) {
  // With the third argument true, case is ignored, umlauts included, so "B" now follows "a";
  // without it "Ärger" and "ärger" differ, and a shorter prefix still sorts first.
  EXPECT_EQ(Variant::Compare(Variant("B"), Variant("a"), true), 1);
  EXPECT_EQ(Variant::Compare(Variant("abc"), Variant("ABC"), true), 0);
  EXPECT_EQ(Variant::Compare(Variant("Ärger"), Variant("ärger"), true), 0);
  EXPECT_EQ(Variant::Compare(Variant("ÜBER"), Variant("über"), true), 0);
  EXPECT_NE(Variant::Compare(Variant("Ärger"), Variant("ärger"), false), 0);
  EXPECT_EQ(Variant::Compare(Variant("abc"), Variant("ABD"), true), -1);
  EXPECT_EQ(Variant::Compare(Variant("ab"), Variant("ABC"), true), -1);
}

}  // namespace
