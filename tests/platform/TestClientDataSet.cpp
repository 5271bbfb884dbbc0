// The client data set and its provider seam: any provider fills it, without the SQL layer.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ClientDataSet.h"

namespace {

// Rows from memory, as variants or compact rows in the store's arena (as the query provider
// gives them); counts its calls and fails when told to.
class MemoryProvider : public TCustomProvider {
 public:
  std::vector<TFieldDef> Defs{{"Id", ftInteger, 0, 0, 0, true}, {"Name", ftString, 20, 0, 0}};
  std::vector<std::vector<Variant>> Rows{{Variant(1), Variant("eins")},
                                         {Variant(2), Variant("zwei")}};
  int Calls = 0;
  bool Fail = false;
  bool Compact = false;

  void GetRecords(std::vector<TFieldDef>& defs, TRowStore& rows) override {
    ++Calls;
    if (Fail) throw std::runtime_error("provider failed");
    defs = Defs;
    rows.Clear();
    TCompactRow::Builder builder;
    for (const auto& values : Rows) {
      if (!Compact) {
        rows.Add(values);
        continue;
      }
      for (const Variant& value : values) builder.Add(value);
      rows.Add(builder.Finish(rows.Arena()));
    }
  }
};

TEST(ClientDataSet, OpensWithTheDefinitionsAndRowsOfItsProvider) {
  MemoryProvider provider;
  TClientDataSet ds;
  ds.SetProvider(&provider);
  ds.Open();
  EXPECT_EQ(provider.Calls, 1);
  ASSERT_EQ(ds.FieldCount(), 2);
  EXPECT_TRUE(ds.FieldByName("Id").Required());
  EXPECT_EQ(ds.RecordCount(), 2);
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "eins");
  ds.Last();
  EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 2);
}

// The loaded rows live in the data set's row store: deleting, editing and inserting among them,
// emptying and appending, closing and opening again leave every row as written.
TEST(ClientDataSet, LoadedRowsTakeEveryChange) {
  MemoryProvider provider;
  provider.Compact = true;
  provider.Rows.clear();
  for (int i = 1; i <= 3000; ++i) {
    provider.Rows.push_back({Variant(i), Variant("Zeile " + std::to_string(i))});
  }
  TClientDataSet ds;
  ds.SetProvider(&provider);
  ds.Open();
  ASSERT_EQ(ds.RecordCount(), 3000);
  ds.Delete();  // the first row
  EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 2);
  ds.SetRecNo(1500);
  ds.Edit();
  ds.FieldByName("Name").SetAsString("geändert");
  ds.Post();
  ds.Insert();
  ds.FieldByName("Id").SetAsInteger(0);
  ds.FieldByName("Name").SetAsString("eingefügt");
  ds.Post();
  ds.Last();
  ds.Delete();
  EXPECT_EQ(ds.RecordCount(), 2999);
  ASSERT_TRUE(ds.Locate("Id", Variant(1501)));
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "geändert");
  EXPECT_EQ(ds.RecNo(), 1501);  // after the inserted row
  ds.Prior();
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "eingefügt");
  ASSERT_TRUE(ds.Locate("Id", Variant(2999)));
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "Zeile 2999");
  EXPECT_FALSE(ds.Locate("Id", Variant(3000)));

  ds.EmptyDataSet();
  ds.Append();
  ds.FieldByName("Id").SetAsInteger(7);
  ds.Post();
  EXPECT_EQ(ds.RecordCount(), 1);
  ds.Close();
  ds.Open();
  EXPECT_EQ(ds.RecordCount(), 3000);
  ds.Last();
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "Zeile 3000");
}

TEST(ClientDataSet, AFailingProviderLeavesItClosed) {
  MemoryProvider provider;
  provider.Fail = true;
  TClientDataSet ds;
  ds.SetProvider(&provider);
  EXPECT_THROW(ds.Open(), std::runtime_error);
  EXPECT_FALSE(ds.Active());
}

// CreateDataSet opens empty from the definitions without asking the provider, and keeps the
// provider for the next Open, also when its own open fails.
TEST(ClientDataSet, CreateDataSetPassesTheProviderByAndKeepsIt) {
  MemoryProvider provider;
  TClientDataSet ds;
  ds.SetProvider(&provider);
  ds.FieldDefs() = provider.Defs;
  ds.CreateDataSet();
  EXPECT_EQ(provider.Calls, 0);
  EXPECT_TRUE(ds.Active());
  EXPECT_EQ(ds.RecordCount(), 0);
  EXPECT_EQ(ds.Provider(), &provider);

  ds.Close();
  ds.BeforeOpen = [](TDataSet&) { throw std::runtime_error("refused"); };
  EXPECT_THROW(ds.CreateDataSet(), std::runtime_error);
  EXPECT_EQ(provider.Calls, 0);
  EXPECT_EQ(ds.Provider(), &provider);
}

}  // namespace
