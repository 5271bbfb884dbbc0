// The client data set and its provider seam: any provider fills it, without the SQL layer.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/dataset/ClientDataSet.h"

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

// Every stored row compact (none turned into variants for good).
::testing::AssertionResult AllCompact(const TDataSet& ds) {
  for (int i = 0; i < ds.StoredRecordCount(); ++i) {
    if (!ds.StoredRecord(i).IsCompact()) {
      return ::testing::AssertionFailure() << "stored row " << i << " is in variants";
    }
  }
  return ::testing::AssertionSuccess();
}

// Rows read by every means keep their compact form, and each read gives the row's own values:
// fields of the current row, a calculated field computed per row, a filter over data and
// calculated fields, Locate and Lookup, another row's values, an edit that is cancelled or
// posted, rows appended whole.
TEST(ClientDataSet, ReadingRowsLeavesThemCompact) {
  MemoryProvider provider;
  provider.Compact = true;
  provider.Rows.clear();
  for (int i = 1; i <= 50; ++i) {
    provider.Rows.push_back({Variant(i), Variant("Zeile mit langem Text " + std::to_string(i))});
  }
  TClientDataSet ds;
  auto twice = std::make_unique<TField>("Twice", ftInteger);
  twice->SetFieldKind(TFieldKind::fkCalculated);
  ds.AddField(std::move(twice));
  int calculations = 0;
  ds.OnCalcFields = [&](TDataSet& d) {
    ++calculations;
    d.FieldByName("Twice").SetAsInteger(d.FieldByName("Id").AsInteger() * 2);
  };
  ds.SetProvider(&provider);
  ds.Open();
  ASSERT_EQ(ds.RecordCount(), 50);
  int expected = 0;
  for (ds.First(); !ds.Eof(); ds.Next()) {
    ++expected;
    EXPECT_EQ(ds.FieldByName("Id").AsInteger(), expected);
    EXPECT_EQ(ds.FieldByName("Name").AsString(),
              "Zeile mit langem Text " + std::to_string(expected));
    EXPECT_EQ(ds.FieldByName("Twice").AsInteger(), 2 * expected);
  }
  EXPECT_GT(calculations, 0);
  EXPECT_TRUE(AllCompact(ds));

  ds.SetFilter("Twice > 90 AND Name <> 'x'");
  ds.SetFiltered(true);
  EXPECT_EQ(ds.RecordCount(), 5);
  EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 46);
  ds.SetFiltered(false);
  EXPECT_TRUE(ds.Locate("Twice", Variant(20)));
  EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 10);
  EXPECT_EQ(ds.Lookup("Id", Variant(7), "Twice;Name"),
            Variant::Array({Variant(14), Variant("Zeile mit langem Text 7")}));
  EXPECT_EQ((*ds.RecordValues(3))[2], Variant(6));
  EXPECT_EQ((*ds.StoredRecordValues(4))[0], Variant(5));
  EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 10);
  EXPECT_EQ(ds.FieldByName("Twice").AsInteger(), 20);
  EXPECT_TRUE(AllCompact(ds));

  ds.Edit();
  ds.FieldByName("Name").SetAsString("neu");
  EXPECT_EQ(ds.FieldByName("Name").OldValue(), Variant("Zeile mit langem Text 10"));
  EXPECT_EQ(ds.FieldByName("Twice").OldValue(), Variant(20));
  ds.Cancel();
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "Zeile mit langem Text 10");
  ds.Edit();
  ds.FieldByName("Id").SetAsInteger(100);
  ds.Post();
  EXPECT_EQ(ds.FieldByName("Twice").AsInteger(), 200);
  ds.AppendRecordDirect({Variant(51), Variant("angehängt"), Variant(999)});
  ds.Last();
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "angehängt");
  EXPECT_EQ(ds.FieldByName("Twice").AsInteger(), 102);
  EXPECT_TRUE(AllCompact(ds));
  // A value without a compact form keeps its row in variants, and the row reads as given.
  ds.AppendRecordDirect({Variant(52), Variant::Array({Variant(1), Variant(2)})});
  EXPECT_FALSE(ds.StoredRecord(ds.StoredRecordCount() - 1).IsCompact());
  ds.Last();
  EXPECT_EQ(ds.FieldByName("Twice").AsInteger(), 104);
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

// A data set opened again and again (a table object's detail, row after row of its master) takes
// each open's rows into the memory its last rows left, as the query provider does: every open
// shows its own rows, few or many, short or long, compact or not, after an empty open, a failed
// one and rows changed in between.
TEST(ClientDataSet, OpenedAgainItShowsEachOpensRows) {
  struct RecyclingProvider : MemoryProvider {
    size_t FailAfter = SIZE_MAX;
    void GetRecords(std::vector<TFieldDef>& defs, TRowStore& rows) override {
      defs = Defs;
      rows.Recycle();
      TCompactRow::Builder builder;
      for (size_t r = 0; r < Rows.size(); ++r) {
        if (r == FailAfter) throw std::runtime_error("cut off");
        if (!Compact) {
          rows.Add(Rows[r]);
          continue;
        }
        for (const Variant& value : Rows[r]) builder.Add(value);
        rows.Add(builder.Finish(rows.Arena()));
      }
    }
  };
  const auto rowsOf = [](int count, size_t textLength, int first) {
    std::vector<std::vector<Variant>> rows;
    for (int i = first; i < first + count; ++i) {
      std::string text = "Zeile " + std::to_string(i);
      text.resize(std::max(text.size(), textLength), static_cast<char>('a' + i % 26));
      rows.push_back({Variant(i), Variant(text)});
    }
    return rows;
  };
  struct Open {
    const char* Name;
    std::vector<std::vector<Variant>> Rows;
    bool Compact = true;
    size_t FailAfter = SIZE_MAX;
  };
  const std::vector<Open> opens = {
      {"three", rowsOf(3, 0, 1)},
      {"none", {}},
      {"more records than a block", rowsOf(40, 0, 100)},
      {"more bytes than a block", rowsOf(300, 100, 1000)},
      {"two", rowsOf(2, 5, 7)},
      {"failing after some rows", rowsOf(30, 50, 50), true, 20},
      {"variants", rowsOf(4, 0, 70), false},
      {"one long row", rowsOf(1, 10000, 9)},
      {"three again", rowsOf(3, 0, 200)},
  };
  RecyclingProvider provider;
  TClientDataSet ds;
  ds.SetProvider(&provider);
  for (const Open& open : opens) {
    SCOPED_TRACE(open.Name);
    ds.Close();
    provider.Rows = open.Rows;
    provider.Compact = open.Compact;
    provider.FailAfter = open.FailAfter;
    if (open.FailAfter != SIZE_MAX) {
      EXPECT_THROW(ds.Open(), std::runtime_error);
      EXPECT_FALSE(ds.Active());
      continue;
    }
    ds.Open();
    ASSERT_EQ(ds.RecordCount(), static_cast<int>(open.Rows.size()));
    for (int recNo = 1; recNo <= ds.RecordCount(); ++recNo) {
      ds.SetRecNo(recNo);
      EXPECT_EQ(ds.FieldByName("Id").AsInteger(), open.Rows[recNo - 1][0].ToInt());
      EXPECT_EQ(ds.FieldByName("Name").AsString(), open.Rows[recNo - 1][1].ToString());
    }
    // A row changed and one added live beside the loaded ones until the close.
    if (!ds.IsEmpty()) {
      ds.First();
      ds.Edit();
      ds.FieldByName("Name").SetAsString("geändert");
      ds.Post();
      ds.Append();
      ds.FieldByName("Id").SetAsInteger(-1);
      ds.FieldByName("Name").SetAsString("angefügt");
      ds.Post();
      ds.First();
      EXPECT_EQ(ds.FieldByName("Name").AsString(), "geändert");
      ds.Last();
      EXPECT_EQ(ds.FieldByName("Name").AsString(), "angefügt");
    }
  }
}

}  // namespace
