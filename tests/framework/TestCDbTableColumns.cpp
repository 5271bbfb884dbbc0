/*
 * Tests the helpers that table objects build on: column lists with lookup columns, the XML data
 * packet written from them and loaded into a client data set, and field definitions built directly
 * from columns. They also cover thousands-grouped BCD display formats, typed value lists with
 * their conversions and ordering, in-memory sort buffers, bisection over sorted rows and the
 * registry of table factories by class name. Most tests are table-driven, with each case carrying
 * its input and expected output. Several check that two routes agree, such as the packet's
 * definitions against the directly built ones.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "framework/CDbObjects.h"  // the registry's functions return table objects
#include "framework/CDbTableColumns.h"
#include "platform/dataset/ClientDataSet.h"

namespace {

// ---------------------------------------------------------------------------------------------
// Column definitions and the data packet
// ---------------------------------------------------------------------------------------------

TEST(CDbTableColumnsTest, ListAddsFindsExactlyAndOwnsLookupColumns) {
  // Add returns a reference to the new entry, and Find later hands back that same address, so
  // entries keep their place in memory while the list grows.
  CDbTableColumns cols;
  // Added with precision 16 and scale 2; a new column starts with Required 0 and Visible 1.
  CDbTableColumn& a = cols.Add("Betrag", ftBCD, 16, 2);
  EXPECT_EQ(a.Required, 0);
  EXPECT_EQ(a.Visible, 1);
  // Only its address is stored in the lookup column; the test never fills it.
  TClientDataSet other;
  // A lookup column records this list's key field, the other data set's key and result fields and
  // its cache flag, and becomes the second entry.
  CDbTableColumnLookup& l =
      cols.AddLookup("WaeName", "WaeId", "Id", "Name", ftString, &other, 30, 0, 1);
  EXPECT_EQ(cols.Count(), 2);
  EXPECT_EQ(cols.Find("Betrag"), &a);
  // The column list's Find is case-sensitive, unlike the value list's Find further down, which
  // ignores case.
  EXPECT_EQ(cols.Find("betrag"), nullptr);  // names compare exactly
  EXPECT_EQ(cols.Find("WaeName"), &l);
  EXPECT_TRUE(cols[1].IsLookup());
  EXPECT_EQ(l.LookupDataSet, &other);
  EXPECT_EQ(l.KeyFields, "WaeId");
  EXPECT_EQ(l.LookupKeyFields, "Id");
  EXPECT_EQ(l.LookupResultField, "Name");
  EXPECT_EQ(l.LookupCache, 1);

  // Clone keeps the dynamic type, so a lookup column copies as a lookup together with its lookup
  // fields.
  std::unique_ptr<CDbTableColumn> copy = cols[1].Clone();
  ASSERT_TRUE(copy->IsLookup());
  EXPECT_EQ(static_cast<CDbTableColumnLookup&>(*copy).LookupResultField, "Name");

  std::vector<std::string> names;
  // Iteration yields the owned entries in the order they were added.
  for (const auto& c : cols) names.push_back(c->Name);
  EXPECT_EQ(names, (std::vector<std::string>{"Betrag", "WaeName"}));
  // Indexing one past the end throws EListError instead of returning an entry.
  EXPECT_THROW(cols[2], EListError);
  // After Clear, lookups by name find nothing as well as the count being zero.
  cols.Clear();
  EXPECT_EQ(cols.Count(), 0);
  EXPECT_EQ(cols.Find("Betrag"), nullptr);
}

TEST(CDbTableColumnsXMLTest, EmptyWriterIsTheSkeleton) {
  // With no field added, FIELDS, PARAMS and ROWDATA are written as empty self-closing elements,
  // and every line ends in CRLF.
  CDbTableColumnsXML writer;
  EXPECT_EQ(writer.GetXml(),
            "<?xml version=\"1.0\"?>\r\n"
            "<DATAPACKET Version=\"2.0\">\r\n"
            "  <METADATA>\r\n"
            "    <FIELDS />\r\n"
            "    <PARAMS />\r\n"
            "  </METADATA>\r\n"
            "  <ROWDATA />\r\n"
            "</DATAPACKET>\r\n");
}

// One row of the table below: column type, size and scale, and the FIELD line the writer must emit
// for a column named C.
struct PacketCase {
  TFieldType Type;
  int Size;
  int Scale;
  const char* Field;  // the expected FIELD element
};

// Every field type the packet names, and WIDTH/DECIMALS only when positive.
const PacketCase kPacketCases[] = {
    {ftString, 40, 0, R"(<FIELD attrname="C" fieldtype="String" WIDTH="40" />)"},
    {ftSmallint, 0, 0, R"(<FIELD attrname="C" fieldtype="i2" />)"},
    {ftInteger, 0, 0, R"(<FIELD attrname="C" fieldtype="i4" />)"},
    {ftBoolean, 0, 0, R"(<FIELD attrname="C" fieldtype="boolean" />)"},
    {ftFloat, 0, 0, R"(<FIELD attrname="C" fieldtype="r8" />)"},
    {ftCurrency, 0, 0, R"(<FIELD attrname="C" fieldtype="Float" />)"},
    {ftBCD, 16, 2, R"(<FIELD attrname="C" fieldtype="fixed" WIDTH="16" DECIMALS="2" />)"},
    {ftBCD, 10, 0, R"(<FIELD attrname="C" fieldtype="fixed" WIDTH="10" />)"},
    {ftFMTBcd, 24, 6, R"(<FIELD attrname="C" fieldtype="fixedFMT" WIDTH="24" DECIMALS="6" />)"},
    {ftDate, 0, 0, R"(<FIELD attrname="C" fieldtype="Date" />)"},
    {ftTime, 0, 0, R"(<FIELD attrname="C" fieldtype="time" />)"},
    {ftDateTime, 0, 0, R"(<FIELD attrname="C" fieldtype="DateTime" />)"},
    {ftTimeStamp, 0, 0, R"(<FIELD attrname="C" fieldtype="SQLdateTime" />)"},
    {ftBlob, 0, 0, R"(<FIELD attrname="C" fieldtype="bin.hex" SUBTYPE="Binary" />)"},
    {ftMemo, 0, 0, R"(<FIELD attrname="C" fieldtype="bin.hex" SUBTYPE="Text" />)"},
    {ftWord, 0, 0, R"(<FIELD attrname="C" fieldtype="Unknown" />)"},
    {ftLargeint, 0, 0, R"(<FIELD attrname="C" fieldtype="i8" />)"},
    {ftString, -1, -1, R"(<FIELD attrname="C" fieldtype="String" />)"},
};

// Each case gets its own writer, so every packet holds exactly one FIELD element between the
// FIELDS tags.
TEST(CDbTableColumnsXMLTest, FieldElementPerTypeWithWidthAndDecimals) {
  for (const PacketCase& c : kPacketCases) {
    CDbTableColumnsXML writer;
    // The case ftBCD 10,0 shows DECIMALS dropped for a zero scale; ftString -1,-1 shows WIDTH
    // dropped for a negative size.
    writer.AddField(CDbTableColumn("C", c.Type, c.Size, c.Scale));
    // The expected packet is the skeleton with FIELDS expanded into an opening tag, one indented
    // FIELD line and a closing tag.
    const std::string expected =
        std::string("<?xml version=\"1.0\"?>\r\n") + "<DATAPACKET Version=\"2.0\">\r\n" +
        "  <METADATA>\r\n" + "    <FIELDS>\r\n      " + c.Field + "\r\n    </FIELDS>\r\n" +
        "    <PARAMS />\r\n" + "  </METADATA>\r\n" + "  <ROWDATA />\r\n" + "</DATAPACKET>\r\n";
    EXPECT_EQ(writer.GetXml(), expected) << "field type " << int(c.Type);
  }
}

TEST(CDbTableColumnsXMLTest, SetColumnsReplacesFieldsInOrderAndEscapesNames) {
  CDbTableColumns cols;
  // Two columns whose order must carry over into the packet.
  cols.Add("PersId", ftInteger);
  cols.Add(
      "Gr\xC3\xB6\xC3\x9F"
      "e",
      ftString, 20);  // "Größe"
  CDbTableColumnsXML writer;
  // A field added before SetColumns must not remain after it.
  writer.AddField(CDbTableColumn("Old", ftInteger));
  // SetColumns replaces the writer's fields with the list's columns, in list order; a non-ASCII
  // name comes out as decimal character references.
  writer.SetColumns(cols);
  writer.SetColumns(cols);  // emptied before: no duplicates
  EXPECT_EQ(writer.GetXml(),
            "<?xml version=\"1.0\"?>\r\n"
            "<DATAPACKET Version=\"2.0\">\r\n"
            "  <METADATA>\r\n"
            "    <FIELDS>\r\n"
            "      <FIELD attrname=\"PersId\" fieldtype=\"i4\" />\r\n"
            "      <FIELD attrname=\"Gr&#246;&#223;e\" fieldtype=\"String\" WIDTH=\"20\" />\r\n"
            "    </FIELDS>\r\n"
            "    <PARAMS />\r\n"
            "  </METADATA>\r\n"
            "  <ROWDATA />\r\n"
            "</DATAPACKET>\r\n");
  // BuildDataPacket on a column list gives the same text as a writer filled through SetColumns.
  EXPECT_EQ(BuildDataPacket(cols), writer.GetXml());
}

// The packet loads into the client data set with the same types, sizes, precisions and scales.
TEST(CDbTableColumnsXMLTest, PacketLoadsIntoClientDataSet) {
  struct Case {
    const char* Name;
    TFieldType Type;
    int Size;
    int Scale;
  };
  // One column for each type the packet can name, plus a non-ASCII name that must come back
  // unchanged after escaping and loading.
  const Case cases[] = {
      {"S", ftString, 40, 0},
      {"Gr\xC3\xB6\xC3\x9F"
       "e",
       ftString, 10, 0},
      {"I2", ftSmallint, 0, 0},
      {"I4", ftInteger, 0, 0},
      {"B", ftBoolean, 0, 0},
      {"F", ftFloat, 0, 0},
      {"Cur", ftCurrency, 0, 0},
      {"Betrag", ftBCD, 16, 2},
      {"Fmt", ftFMTBcd, 24, 6},
      {"D", ftDate, 0, 0},
      {"T", ftTime, 0, 0},
      {"DT", ftDateTime, 0, 0},
      {"TS", ftTimeStamp, 0, 0},
      {"Bin", ftBlob, 0, 0},
      {"Memo", ftMemo, 0, 0},
  };
  CDbTableColumns cols;
  for (const Case& c : cases) cols.Add(c.Name, c.Type, c.Size, c.Scale);
  TClientDataSet ds;
  // Loading activates the data set with field definitions but no records.
  ds.LoadFromXmlString(BuildDataPacket(cols));
  ASSERT_TRUE(ds.Active());
  EXPECT_EQ(ds.RecordCount(), 0);
  ASSERT_EQ(ds.FieldDefs().size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    const TFieldDef& def = ds.FieldDefs()[i];
    EXPECT_EQ(def.Name, c.Name);
    EXPECT_EQ(def.DataType, c.Type) << c.Name;
    EXPECT_FALSE(def.Required) << c.Name;
    // For BCD types the column size becomes the definition's Precision and the scale becomes its
    // Size; for other types the column size stays Size. Example: Betrag 16,2 loads as Precision
    // 16, Size 2.
    if (c.Type == ftBCD || c.Type == ftFMTBcd) {
      EXPECT_EQ(def.Precision, c.Size) << c.Name;
      EXPECT_EQ(def.Size, c.Scale) << c.Name;
    } else {
      EXPECT_EQ(def.Size, c.Size) << c.Name;
    }
    TField* field = ds.FindField(c.Name);
    ASSERT_NE(field, nullptr) << c.Name;
    EXPECT_EQ(field->DataType(), c.Type) << c.Name;
  }
  EXPECT_EQ(ds.FieldByName("Betrag").Precision(), 16);
  EXPECT_EQ(ds.FieldByName("Betrag").Size(), 2);
}

// ftWord is written with fieldtype Unknown, and the client data set refuses that packet with
// EDatabaseError.
TEST(CDbTableColumnsXMLTest, UnknownTypeDoesNotLoad) {
  CDbTableColumns cols;
  cols.Add("W", ftWord);
  TClientDataSet ds;
  EXPECT_THROW(ds.LoadFromXmlString(BuildDataPacket(cols)), EDatabaseError);
}

// Compares the six properties checked below, so a difference in any one of them fails the case.
bool SameDef(const TFieldDef& a, const TFieldDef& b) {
  return a.Name == b.Name && a.DataType == b.DataType && a.Size == b.Size &&
         a.Precision == b.Precision && a.Scale == b.Scale && a.Required == b.Required;
}

// A table object defines its data set from its columns without a packet: the definitions are
// the ones the packet would give, for every kind of column (sizes and scales that the packet
// leaves out, a required column whose flag it does not carry, a name it writes as references).
TEST(CDbTableColumnsXMLTest, DefinitionsFromColumnsAreThePacketsDefinitions) {
  // The same types as the packet table, without ftWord, named C0, C1 and so on from the running
  // count.
  CDbTableColumns cols;
  for (const PacketCase& c : kPacketCases) {
    if (c.Type == ftWord) continue;
    cols.Add("C" + std::to_string(cols.Count()), c.Type, c.Size, c.Scale);
  }
  cols.Add("Name", ftString, 30, 2);  // a scale of a text column is not its size
  cols.Add("Neg", ftBCD, -4, -1);     // no width, no decimals
  cols.Add("Zero", ftFMTBcd, 0, 3);   // decimals without a width
  // Required is set through the returned reference. The packet does not carry it, so SameDef
  // passing means the direct definition also leaves Required unset.
  cols.Add("Pflicht", ftInteger).Required = 1;
  cols.Add(
      "Gr\xC3\xB6\xC3\x9F"
      "e",
      ftMemo);
  // Both routes must handle the lookup column alike, because the counts and every definition have
  // to agree.
  cols.AddLookup("WaeName", "WaeId", "Id", "Name", ftString, nullptr, 20);

  TClientDataSet fromPacket;
  fromPacket.LoadFromXmlString(BuildDataPacket(cols));
  // FieldDefsOfColumns builds the definitions without writing or parsing any XML.
  const std::vector<TFieldDef> direct = FieldDefsOfColumns(cols);
  ASSERT_EQ(direct.size(), fromPacket.FieldDefs().size());
  for (size_t i = 0; i < direct.size(); ++i) {
    const TFieldDef& p = fromPacket.FieldDefs()[i];
    const TFieldDef& d = direct[i];
    // The message prints both sides of every compared property, so a failure shows which one
    // differs.
    EXPECT_TRUE(SameDef(d, p)) << p.Name << ": type " << int(d.DataType) << "/" << int(p.DataType)
                               << " size " << d.Size << "/" << p.Size << " precision "
                               << d.Precision << "/" << p.Precision << " required " << d.Required
                               << "/" << p.Required;
  }

  // A data set created from them has the packet's fields.
  TClientDataSet created;
  // A data set created from the direct definitions must match the loaded packet field by field in
  // name, type, size and precision.
  created.CreateDataSet(direct);
  ASSERT_TRUE(created.Active());
  ASSERT_EQ(created.FieldCount(), fromPacket.FieldCount());
  for (int i = 0; i < created.FieldCount(); ++i) {
    EXPECT_EQ(created.Field(i).FieldName(), fromPacket.Field(i).FieldName());
    EXPECT_EQ(created.Field(i).DataType(), fromPacket.Field(i).DataType());
    EXPECT_EQ(created.Field(i).Size(), fromPacket.Field(i).Size());
    EXPECT_EQ(created.Field(i).Precision(), fromPacket.Field(i).Precision());
  }
}

// A type the packet cannot name fails as its load would.
TEST(CDbTableColumnsXMLTest, DefinitionsRefuseWhatThePacketCannotName) {
  // Each of these types makes both the packet load and FieldDefsOfColumns throw EDatabaseError.
  // The valid first column shows that the second column alone causes it.
  for (TFieldType type : {ftWord, ftAutoInc, ftWideString, ftUnknown}) {
    CDbTableColumns cols;
    cols.Add("A", ftInteger);
    cols.Add("X", type);
    TClientDataSet ds;
    EXPECT_THROW(ds.LoadFromXmlString(BuildDataPacket(cols)), EDatabaseError) << int(type);
    EXPECT_THROW(FieldDefsOfColumns(cols), EDatabaseError) << int(type);
  }
}

// Precision counts all digits and scale counts the decimals, so the integer part has precision
// minus scale digits. The last of those is 0 and the rest are #, grouped by three with commas.
// Example: 6,2 gives four integer digits, #,##0, then .00.
TEST(BcdDisplayFormatTest, GroupsIntegerDigitsByThousands) {
  struct Case {
    int Precision;
    int Scale;
    const char* Format;
  };
  const Case cases[] = {
      {6, 2, "#,##0.00"},  // four integer digits
      {16, 2, "##,###,###,###,##0.00"},
      {3, 2, "0.00"},  // one integer digit
      {4, 2, "#0.00"},
      {5, 2, "##0.00"},  // three: no separator
      {7, 2, "##,##0.00"},
      {8, 2, "###,##0.00"},  // six: no leading separator
      {9, 2, "#,###,##0.00"},
      {11, 2, "###,###,##0.00"},
      {18, 4, "##,###,###,###,##0.0000"},
      {10, 0, "#,###,###,##0"},  // no decimals: no decimal point
      {2, 2, "0.00"},            // no integer digit
      {0, 0, "0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BcdDisplayFormat(c.Precision, c.Scale), c.Format) << c.Precision << "," << c.Scale;
  }
}

// ---------------------------------------------------------------------------------------------
// Value lists
// ---------------------------------------------------------------------------------------------

TEST(CDbTableFieldValuesTest, EntryTypeAndDefaultByFieldType) {
  // Each field type maps to a variant type for the entry and to the default that the entry reads
  // back while null.
  struct Case {
    TFieldType Type;
    uint16_t VarType;
    Variant Default;
  };
  const Case cases[] = {
      {ftString, dvtString, Variant("")},
      {ftMemo, dvtString, Variant("")},
      {ftBlob, dvtString, Variant("")},
      {ftWideString, dvtString, Variant("")},
      {ftFixedChar, dvtString, Variant("")},
      {ftSmallint, dvtSmallint, Variant(0)},
      {ftInteger, dvtInteger, Variant(0)},
      {ftAutoInc, dvtInteger, Variant(0)},
      {ftLargeint, dvtInt64, Variant::Null()},
      {ftWord, dvtWord, Variant::Null()},
      {ftBoolean, dvtBoolean, Variant(false)},
      {ftFloat, dvtDouble, Variant(0.0)},
      {ftCurrency, dvtCurrency, Variant(Currency{})},
      {ftBCD, dvtCurrency, Variant(Currency{})},
      {ftFMTBcd, dvtCurrency, Variant(Currency{})},
      {ftDate, dvtDate, Variant::FromDateTime(0)},
      {ftTime, dvtDate, Variant::FromDateTime(0)},
      {ftDateTime, dvtDate, Variant::FromDateTime(0)},
      {ftTimeStamp, dvtDate, Variant::FromDateTime(0)},
      {ftBytes, dvtVariant, Variant::Null()},
      {ftUnknown, dvtVariant, Variant::Null()},
  };
  // A fresh list per case; the third argument of Add sets Required, which is asserted as 1.
  for (const Case& c : cases) {
    CDbTableFieldValues list;
    CDbTableFieldValue& v = list.Add("X", c.Type, 1);
    EXPECT_EQ(v.VarType(), c.VarType) << int(c.Type);
    // A new entry is null yet reads back its type's default: for example 0 for ftInteger, an empty
    // string for ftString and a null for ftLargeint.
    EXPECT_EQ(v.IsNull(), 1) << int(c.Type);
    EXPECT_EQ(v.Required(), 1);
    EXPECT_EQ(v.Value().Type(), c.Default.Type()) << int(c.Type);
    EXPECT_TRUE(v.Value() == c.Default) << int(c.Type);
    // A null stored later gives the same default and IsNull 1 again.
    if (c.VarType != dvtVariant) {
      v.SetValue(Variant(1));
      EXPECT_EQ(v.IsNull(), 0) << int(c.Type);
    }
    v.SetValue(Variant::Null());
    EXPECT_EQ(v.IsNull(), 1) << int(c.Type);
    EXPECT_EQ(v.Value().Type(), c.Default.Type()) << int(c.Type);
    EXPECT_TRUE(v.Value() == c.Default) << int(c.Type);
  }
  // The defaults of the types that only search values have.
  EXPECT_TRUE(DefaultOfVarType(dvtShortInt) == Variant(0));
  EXPECT_TRUE(DefaultOfVarType(dvtSingle) == Variant(0.0));
  EXPECT_TRUE(DefaultOfVarType(dvtInt64).IsNull());
}

TEST(CDbTableFieldValuesTest, SetValueConvertsToTheEntryType) {
  CDbTableFieldValues list;
  list.Add("Id", ftInteger);
  list.Add("Name", ftString);
  list.Add("Betrag", ftBCD);
  list.Add("Datum", ftDateTime);
  list.Add("Flag", ftBoolean);
  list.Add("Klein", ftSmallint);
  // SetValue converts the given variant to the entry's type: the text 42 becomes an Integer, and
  // the number 17 becomes the text 17.
  list.SetValue("Id", Variant("42"));
  list.SetValue("Name", Variant(17));
  // A BCD entry holds a Currency scaled by 10000, so 12.345 is stored as 123450.
  list.SetValue("Betrag", Variant(Bcd::Parse("12.345")));
  list.SetValue("Datum", Variant(SqlTimeStamp{2024, 5, 17, 0, 0, 0, 0}));
  // A nonzero integer converts to true for a Boolean entry.
  list.SetValue("Flag", Variant(1));
  EXPECT_EQ(list.GetValue("Id").Type(), VarType::Integer);
  EXPECT_EQ(list.GetValue("Id").ToInt(), 42);
  EXPECT_EQ(list.GetValue("Name").Type(), VarType::String);
  EXPECT_EQ(list.GetValue("Name").ToString(), "17");
  EXPECT_EQ(list.GetValue("Betrag").Type(), VarType::Currency);
  EXPECT_EQ(list.GetValue("Betrag").ToCurrency().Scaled, 123450);
  EXPECT_EQ(list.GetValue("Datum").Type(), VarType::DateTime);
  EXPECT_EQ(list.GetValue("Flag").Type(), VarType::Boolean);
  EXPECT_TRUE(list.GetValue("Flag").ToBool());
  // Klein was never set, so it is the only entry still null.
  for (const auto& v : list) {
    if (v->Name() != "Klein") {
      EXPECT_EQ(v->IsNull(), 0) << v->Name();
    }
  }

  // A value that does not convert or does not fit leaves the entry as it was.
  EXPECT_THROW(list.SetValue("Id", Variant("abc")), EConvertError);
  EXPECT_EQ(list.GetValue("Id").ToInt(), 42);
  // 40000 lies outside the smallint range, so the conversion throws and Klein stays null; -32768,
  // the lowest smallint, is accepted.
  EXPECT_THROW(list.SetValue("Klein", Variant(40000)), EConvertError);
  EXPECT_EQ(list.FindByName("Klein")->IsNull(), 1);
  list.SetValue("Klein", Variant(-32768));
  EXPECT_EQ(list.GetValue("Klein").ToInt(), -32768);

  // A null in an integer entry reads back as 0 with IsNull 1.
  list.SetValue("Id", Variant::Null());
  // The 0 here is the integer default, not a stored value; IsNull tells the two apart.
  EXPECT_EQ(list.GetValue("Id").ToInt(), 0);
  EXPECT_EQ(list.FindByName("Id")->IsNull(), 1);
  // An Empty counts as null.
  list.SetValue("Name", Variant());
  EXPECT_EQ(list.GetValue("Name").ToString(), "");
  EXPECT_EQ(list.FindByName("Name")->IsNull(), 1);
}

TEST(CDbTableFieldValuesTest, FindByIndexOrNameCaseInsensitive) {
  CDbTableFieldValues list;
  CDbTableFieldValue& a = list.Add("PersId", ftInteger);
  CDbTableFieldValue& b = list.Add(
      "Gr\xC3\xB6\xC3\x9F"
      "e",
      ftString);  // Größe
  // Find takes an index, as an int or a 64-bit int variant, or a name. Names compare ignoring
  // case, also beyond ASCII, as the upper-case name shows.
  EXPECT_EQ(list.Find(Variant(0)), &a);
  EXPECT_EQ(list.Find(Variant(int64_t{1})), &b);
  EXPECT_EQ(list.Find(Variant("persid")), &a);
  EXPECT_EQ(list.Find(Variant("PERSID")), &a);
  EXPECT_EQ(list.Find(Variant("GR\xC3\x96\xC3\x9F"
                              "E")),
            &b);  // GRÖßE
  EXPECT_EQ(list.FindByName("gr\xC3\xB6\xC3\x9F"
                            "e"),
            &b);
  // Only whole names match, so a prefix finds nothing; a null variant also finds nothing instead
  // of throwing.
  EXPECT_EQ(list.Find(Variant("Pers")), nullptr);
  EXPECT_EQ(list.Find(Variant::Null()), nullptr);
  // An index that is negative or equal to the count throws EListError.
  EXPECT_THROW(list.Find(Variant(2)), EListError);
  EXPECT_THROW(list.Find(Variant(-1)), EListError);
  EXPECT_THROW(list[2], EListError);

  // Absent entries: Null to read, nothing to write.
  EXPECT_TRUE(list.GetValue("Nix").IsNull());
  // SetValue with an unknown name does nothing, so the count stays 2.
  list.SetValue("Nix", Variant(5));
  EXPECT_EQ(list.Count(), 2);
  // SetValue also takes an index variant; index 0 addresses PersId.
  list.SetValue(Variant(0), Variant(7));
  EXPECT_EQ(list.GetValue("persId").ToInt(), 7);

  // Copies are deep.
  CDbTableFieldValues copy = list;
  copy.SetValue("PersId", Variant(8));
  EXPECT_EQ(list.GetValue("PersId").ToInt(), 7);
  EXPECT_EQ(copy.GetValue("PersId").ToInt(), 8);
}

// Builds a value list from name/value pairs and types each entry from its value: strings as
// dvtString, doubles as dvtDouble, anything else as dvtInteger.
CDbTableFieldValues Values(std::initializer_list<std::pair<const char*, Variant>> entries) {
  CDbTableFieldValues list;
  for (const auto& [name, value] : entries) {
    const uint16_t type = value.IsString()                  ? dvtString
                          : value.Type() == VarType::Double ? dvtDouble
                                                            : dvtInteger;
    list.AddTyped(name, type).SetValue(value);
  }
  return list;
}

TEST(CDbTableFieldValuesTest, CompareTable) {
  // The Compare results are taken as the class's named constants, so the table does not depend on
  // their numeric values.
  constexpr int L = CDbTableFieldValues::kLess;
  constexpr int G = CDbTableFieldValues::kGreater;
  constexpr int E = CDbTableFieldValues::kEqual;
  struct Case {
    const char* What;
    CDbTableFieldValues A;
    CDbTableFieldValues B;
    int Expected;
  };
  // From the cases: lists of different length compare equal without looking at entries. Entries
  // are paired by position; a pair whose names differ, ignoring case, is skipped, and the first
  // unequal pair decides. Texts follow CompareStrLocale, numbers their value, and mixed kinds the
  // variant order.
  const Case cases[] = {
      {"equal", Values({{"A", 1}, {"B", "x"}}), Values({{"A", 1}, {"B", "x"}}), E},
      {"first less", Values({{"A", 1}, {"B", "z"}}), Values({{"A", 2}, {"B", "a"}}), L},
      {"first greater", Values({{"A", 3}, {"B", "a"}}), Values({{"A", 2}, {"B", "z"}}), G},
      {"second decides", Values({{"A", 2}, {"B", "a"}}), Values({{"A", 2}, {"B", "b"}}), L},
      {"different counts", Values({{"A", 1}}), Values({{"A", 2}, {"B", "b"}}), E},
      {"both empty", Values({}), Values({}), E},
      {"names differ: skipped", Values({{"A", 1}, {"B", 5}}), Values({{"X", 9}, {"B", 5}}), E},
      {"names differ, next decides", Values({{"A", 9}, {"B", 4}}), Values({{"X", 1}, {"B", 5}}), L},
      {"names case-insensitive", Values({{"a", 1}}), Values({{"A", 2}}), L},
      {"lower case first", Values({{"S", "abc"}}), Values({{"S", "ABC"}}), L},
      {"upper case after", Values({{"S", "Abc"}}), Values({{"S", "abc"}}), G},
      {"alphabet before case", Values({{"S", "apfel"}}), Values({{"S", "Zebra"}}), L},
      {"prefix", Values({{"S", "ab"}}), Values({{"S", "abc"}}), L},
      {"numbers by value", Values({{"N", 10}}), Values({{"N", 9.5}}), G},
      {"text against number by variant order", Values({{"N", "10"}}), Values({{"N", 9}}), G},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.A.Compare(c.B), c.Expected) << c.What;
  }
  // A null other list compares equal.
  EXPECT_EQ(Values({{"A", 1}}).Compare(nullptr), E);

  // Null entries compare by their default values.
  CDbTableFieldValues n;
  // A null integer entry compares as its default 0: equal to 0, less than 1.
  n.Add("A", ftInteger);
  EXPECT_EQ(n.Compare(Values({{"A", 0}})), E);
  EXPECT_EQ(n.Compare(Values({{"A", 1}})), L);
}

TEST(CompareStrLocaleTest, CaseSensitiveDictionaryOrder) {
  // Returns -1, 0 or 1. Letters order by alphabet first; only for texts that differ just in case
  // does lower case come first, decided at the first position where the case differs.
  EXPECT_EQ(CompareStrLocale("a", "A"), -1);
  EXPECT_EQ(CompareStrLocale("A", "a"), 1);
  EXPECT_EQ(CompareStrLocale("A", "b"), -1);
  EXPECT_EQ(CompareStrLocale("abc", "abc"), 0);
  EXPECT_EQ(CompareStrLocale("", "a"), -1);
  EXPECT_EQ(CompareStrLocale("\xC3\xA4", "\xC3\x84"), -1);  // ä before Ä
  EXPECT_EQ(CompareStrLocale("aB", "Ab"), -1);              // the first case difference decides
}

// ---------------------------------------------------------------------------------------------
// Local sort
// ---------------------------------------------------------------------------------------------

void AddRow(CDbTableSortBuffers& buffers, int seqNo, int key, const char* text = "") {
  // Key K is always present and T only when a text is given, so rows can have one or two sort
  // keys.
  CDbTableFieldValues keys;
  keys.Add("K", ftInteger).SetValue(Variant(key));
  if (*text != '\0') keys.Add("T", ftString).SetValue(Variant(text));
  // The raw values hold the sequence number and the key, so the tests can check that they move
  // with their row.
  buffers.Add(seqNo, std::move(keys), {Variant(seqNo), Variant(key)});
}

// Sequence numbers in the order WriteBackOrder gives; it returns entry indices, ascending or
// reversed.
std::vector<int> SeqNos(const CDbTableSortBuffers& buffers, bool descending = false) {
  std::vector<int> result;
  for (int k : buffers.WriteBackOrder(descending)) result.push_back(buffers[k].SeqNo);
  return result;
}

TEST(CDbTableSortBuffersTest, SortsAscendingWithDuplicatesAndRawRowsTravel) {
  CDbTableSortBuffers buffers;
  // Repeated 3s and 5s check that equal keys are all kept.
  const int keys[] = {5, 3, 9, 3, 1, 5, 5, 0};
  for (int i = 0; i < 8; ++i) AddRow(buffers, i + 1, keys[i]);
  buffers.SortEntries();
  std::vector<int> sortedKeys;
  for (int k = 0; k < buffers.Count(); ++k) {
    sortedKeys.push_back(buffers[k].Keys.GetValue("K").ToInt());
    // The raw contents stay with their row.
    EXPECT_EQ(buffers[k].Raw[0].ToInt(), buffers[k].SeqNo);
    EXPECT_EQ(buffers[k].Raw[1].ToInt(), sortedKeys.back());
  }
  EXPECT_EQ(sortedKeys, (std::vector<int>{0, 1, 3, 3, 5, 5, 5, 9}));
  // Sorted back, the sequence numbers show that each row appears exactly once after the sort.
  std::vector<int> seq = SeqNos(buffers);
  std::sort(seq.begin(), seq.end());
  EXPECT_EQ(seq, (std::vector<int>{1, 2, 3, 4, 5, 6, 7, 8}));
}

TEST(CDbTableSortBuffersTest, DescendingIsTheExactReverseEqualKeysIncluded) {
  CDbTableSortBuffers buffers;
  const int keys[] = {2, 1, 2, 2, 1, 3};
  for (int i = 0; i < 6; ++i) AddRow(buffers, i + 1, keys[i]);
  buffers.SortEntries();
  std::vector<int> ascending = SeqNos(buffers);
  // Descending is the exact reverse of ascending, so rows with equal keys also appear in reversed
  // order.
  std::vector<int> descending = SeqNos(buffers, true);
  std::reverse(ascending.begin(), ascending.end());
  EXPECT_EQ(descending, ascending);
  EXPECT_EQ(buffers[buffers.WriteBackOrder(true)[0]].Keys.GetValue("K").ToInt(), 3);
}

TEST(CDbTableSortBuffersTest, TwoKeysAndCaseSensitiveTexts) {
  CDbTableSortBuffers buffers;
  AddRow(buffers, 1, 2, "b");
  AddRow(buffers, 2, 1, "B");
  AddRow(buffers, 3, 1, "b");
  AddRow(buffers, 4, 2, "A");
  AddRow(buffers, 5, 1, "a");
  buffers.SortEntries();
  // K decides first, then T case-sensitively: for K 1 the order is a, b, B (5, 3, 2); for K 2 it
  // is A, b (4, 1).
  EXPECT_EQ(SeqNos(buffers), (std::vector<int>{5, 3, 2, 4, 1}));
}

TEST(CDbTableSortBuffersTest, RandomListsEndSortedAndComplete) {
  // A fixed seed makes every run draw the same 400 lists.
  std::mt19937 rng(4711);
  for (int round = 0; round < 400; ++round) {
    // Counts from 0 to 39 include empty and single-row lists.
    const int count = static_cast<int>(rng() % 40);
    const int range = 1 + static_cast<int>(rng() % 6);  // many duplicates
    CDbTableSortBuffers buffers;
    std::vector<int> keys;
    for (int i = 0; i < count; ++i) {
      keys.push_back(static_cast<int>(rng() % range));
      AddRow(buffers, i + 1, keys.back());
    }
    buffers.SortEntries();
    std::sort(keys.begin(), keys.end());
    std::vector<int> got;
    std::vector<int> seq;
    for (int k = 0; k < buffers.Count(); ++k) {
      got.push_back(buffers[k].Keys.GetValue("K").ToInt());
      seq.push_back(buffers[k].SeqNo);
    }
    // The keys must equal the sorted input, and the sequence numbers 1 to count must each appear
    // once.
    ASSERT_EQ(got, keys) << "round " << round;
    std::sort(seq.begin(), seq.end());
    for (int i = 0; i < count; ++i) ASSERT_EQ(seq[static_cast<size_t>(i)], i + 1);
  }
}

TEST(CDbTableSortBuffersTest, FewerThanTwoRowsAndClear) {
  CDbTableSortBuffers buffers;
  // Sorting an empty list and a single row must not fail.
  buffers.SortEntries();
  AddRow(buffers, 1, 5);
  buffers.SortEntries();
  EXPECT_EQ(SeqNos(buffers, true), (std::vector<int>{1}));
  // Clear resets these settings along with the rows.
  buffers.RequiredNames = "A;B";
  buffers.ReadOnlyNames = "C";
  buffers.FilterWasOn = 1;
  buffers.Clear();
  EXPECT_EQ(buffers.Count(), 0);
  EXPECT_EQ(buffers.RequiredNames, "");
  EXPECT_EQ(buffers.ReadOnlyNames, "");
  EXPECT_EQ(buffers.FilterWasOn, 0);
  EXPECT_THROW(buffers[0], EListError);
}

// ---------------------------------------------------------------------------------------------
// Bisection
// ---------------------------------------------------------------------------------------------

struct BisectResult {
  // The position the search gives back, and how many rows it compared, so the cost can be bounded.
  CDbSortedPosition Pos;
  int Visits;
};

// Searches a sorted int list with FindSortedPosition. The search only sees the row count and a
// callback that compares the searched value with the row at a 1-based number.
BisectResult Bisect(const std::vector<int>& rows, int value) {
  CDbTableFieldValues s;
  s.Add("K", ftInteger).SetValue(Variant(value));
  int visits = 0;
  // The callback returns the searched keys' Compare against row recNo's keys; recNo is 1-based, so
  // one is subtracted before indexing.
  const CDbSortedPosition pos = FindSortedPosition(static_cast<int>(rows.size()), [&](int recNo) {
    ++visits;
    CDbTableFieldValues keys;
    keys.Add("K", ftInteger).SetValue(Variant(rows.at(static_cast<size_t>(recNo - 1))));
    return s.Compare(keys);
  });
  return {pos, visits};
}

TEST(FindSortedPositionTest, FoundAndInsertPositions) {
  const std::vector<int> rows = {10, 20, 30, 40, 50, 60, 70};
  struct Case {
    std::vector<int> Rows;
    int Value;
    bool Found;
    int Position;
  };
  // A found value reports its 1-based row number. A missing value reports where it would be
  // inserted, from 1 up to count + 1, or 0 for an empty list.
  const Case cases[] = {
      {rows, 5, false, 1},   // below the first row
      {rows, 10, true, 1},   // the first row
      {rows, 70, true, 7},   // the last row
      {rows, 75, false, 8},  // above the last row: count + 1
      {rows, 40, true, 4},   // a middle row
      {rows, 20, true, 2},
      {rows, 60, true, 6},
      {rows, 25, false, 3},
      {rows, 45, false, 5},
      {rows, 65, false, 7},
      {rows, 15, false, 2},
      {{}, 5, false, 0},  // no rows
      {{10}, 5, false, 1},
      {{10}, 10, true, 1},
      {{10}, 15, false, 2},
      {{10, 20}, 15, false, 2},  // between the only two rows
      {{10, 20, 30}, 15, false, 2},
      {{10, 20, 30}, 25, false, 3},
  };
  for (const Case& c : cases) {
    const BisectResult r = Bisect(c.Rows, c.Value);
    EXPECT_EQ(r.Pos.Found, c.Found) << c.Value << " in " << c.Rows.size();
    EXPECT_EQ(r.Pos.Position, c.Position) << c.Value << " in " << c.Rows.size();
  }
}

TEST(FindSortedPositionTest, EveryInsertPositionKeepsTheOrderInLogarithmicVisits) {
  std::vector<int> rows;
  for (int i = 1; i <= 1000; ++i) rows.push_back(i * 10);
  // Every multiple of 5 from 0 to 10010 covers each row, each gap and both ends.
  for (int value = 0; value <= 10010; value += 5) {
    const BisectResult r = Bisect(rows, value);
    const auto lower = std::lower_bound(rows.begin(), rows.end(), value);
    // lower_bound finds the first row not less than the value; adding one makes it the same
    // 1-based insert position.
    const int expected = static_cast<int>(lower - rows.begin()) + 1;
    ASSERT_EQ(r.Pos.Position, expected) << value;
    ASSERT_EQ(r.Pos.Found, lower != rows.end() && *lower == value) << value;
    // For 1000 rows, twelve visits allow about log2 of 1000 plus two.
    ASSERT_LE(r.Visits, 2 + 10) << value;
    // LastVisited is a 1-based row number whenever there are rows.
    ASSERT_GE(r.Pos.LastVisited, 1);
  }
}

// ---------------------------------------------------------------------------------------------
// Table classes by class name
// ---------------------------------------------------------------------------------------------

// Factories that are never called here (the table class is not needed): the registry hands out
// the function that was registered.
std::unique_ptr<CDbTable> FactoryA() { throw EPlain("A"); }
std::unique_ptr<CDbTable> FactoryB() { throw EPlain("B"); }

using FactoryPtr = std::unique_ptr<CDbTable> (*)();

// Returns the plain function pointer stored in a factory; target yields null when the factory
// holds another kind of callable, and this then returns nullptr.
FactoryPtr Target(const CDbTableFactory& factory) {
  const FactoryPtr* target = factory.target<FactoryPtr>();
  return target != nullptr ? *target : nullptr;
}

// The registry maps a class name, ignoring case, to a factory. Registering a name again replaces
// its factory, only the whole name matches, and unregistering a missing name is allowed.
TEST(DbTableClassRegistryTest, RegisterFindReplaceAndUnregister) {
  EXPECT_FALSE(FindDbTableClass("TestRegistryClassX"));
  RegisterDbTableClass("TestRegistryClassX", &FactoryA);
  ASSERT_TRUE(FindDbTableClass("TestRegistryClassX"));
  EXPECT_EQ(Target(FindDbTableClass("TestRegistryClassX")), &FactoryA);
  EXPECT_EQ(Target(FindDbTableClass("testregistryclassx")), &FactoryA);  // names ignore case
  RegisterDbTableClass("TestRegistryClassX", &FactoryB);
  EXPECT_EQ(Target(FindDbTableClass("TestRegistryClassX")), &FactoryB);
  EXPECT_FALSE(FindDbTableClass("TestRegistryClass"));
  EXPECT_FALSE(FindDbTableClass(""));
  // Unregistering removes the name, so the registry no longer holds the test's entry.
  UnregisterDbTableClass("TestRegistryClassX");
  EXPECT_FALSE(FindDbTableClass("TestRegistryClassX"));
  UnregisterDbTableClass("TestRegistryClassX");  // nothing to remove
}

}  // namespace
