// The client data set and its provider seam: any provider fills it, without the SQL layer.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "platform/ClientDataSet.h"

namespace {

// Rows from memory; counts its calls and fails when told to.
class MemoryProvider : public TCustomProvider {
 public:
  std::vector<TFieldDef> Defs{{"Id", ftInteger, 0, 0, 0, true}, {"Name", ftString, 20, 0, 0}};
  std::vector<std::vector<Variant>> Rows{{Variant(1), Variant("eins")},
                                         {Variant(2), Variant("zwei")}};
  int Calls = 0;
  bool Fail = false;

  void GetRecords(std::vector<TFieldDef>& defs, std::vector<TRecord>& rows) override {
    ++Calls;
    if (Fail) throw std::runtime_error("provider failed");
    defs = Defs;
    rows.clear();
    for (const auto& values : Rows) rows.emplace_back(values);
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
