// The in-memory data set: event order, states, checks, navigation, bookmarks, Locate, filters,
// calculated and lookup fields.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/base/Exceptions.h"
#include "platform/dataset/ClientDataSet.h"
#include "platform/dataset/DataSet.h"

namespace {

// A client data set whose cursor delivers the rows of `Source` (the seam a table object uses).
class SourcedDataSet : public TClientDataSet {
 public:
  std::vector<std::vector<Variant>> Source;

 protected:
  void OpenCursor() override {
    TClientDataSet::OpenCursor();
    for (const auto& r : Source) AddRow(r);
  }
};

// A data set with Id (required), Name, Pct and Archived, and a log of its events.
class DataSetFixture : public ::testing::Test {
 protected:
  void SetUp() override { Reset(); }

  // The data set closed, with the four fields again: every test starts from it, and a table of
  // cases resets before each.
  void Reset() {
    ds.Close();
    ds.ClearFields();
    ds.FieldDefs() = {{"Id", ftInteger, 0, 0, 0, true},
                      {"Name", ftString, 40, 0, 0, false},
                      {"Pct", ftFloat, 0, 0, 0, false},
                      {"Archived", ftSmallint, 0, 0, 0, false}};
  }

  void Hook() {
    auto log = [this](const char* name) {
      return [this, name](TDataSet&) { events.push_back(name); };
    };
    ds.BeforeOpen = log("BeforeOpen");
    ds.AfterOpen = log("AfterOpen");
    ds.BeforeClose = log("BeforeClose");
    ds.AfterClose = log("AfterClose");
    ds.BeforeInsert = log("BeforeInsert");
    ds.AfterInsert = log("AfterInsert");
    ds.BeforeEdit = log("BeforeEdit");
    ds.AfterEdit = log("AfterEdit");
    ds.BeforePost = log("BeforePost");
    ds.AfterPost = log("AfterPost");
    ds.BeforeCancel = log("BeforeCancel");
    ds.AfterCancel = log("AfterCancel");
    ds.BeforeDelete = log("BeforeDelete");
    ds.AfterDelete = log("AfterDelete");
    ds.BeforeScroll = log("BeforeScroll");
    ds.AfterScroll = log("AfterScroll");
    ds.OnNewRecord = log("OnNewRecord");
    ds.OnPostError = [this](TDataSet&, const std::exception&, TDataAction&) {
      events.push_back("OnPostError");
    };
  }

  void Fill(std::vector<std::vector<Variant>> rows) {
    if (!ds.Active()) ds.CreateDataSet();
    for (auto& r : rows) ds.AppendRecordDirect(r);
    ds.First();
  }
  void FillThree() {
    Fill({{1, "Anna", 10.0, Variant::Null()},
          {2, "Bernd", 20.0, 0},
          {3, "Carla", Variant::Null(), 1}});
  }
  std::vector<std::string> Names() {
    std::vector<std::string> out;
    for (ds.First(); !ds.Eof(); ds.Next()) out.push_back(ds.FieldByName("Name").AsString());
    return out;
  }

  SourcedDataSet ds;
  std::vector<std::string> events;
};

struct EventCase {
  const char* Name;
  bool Filled;  // three rows, cursor on the first
  std::function<void(TClientDataSet&)> Setup;
  std::function<void(TClientDataSet&)> Action;
  std::vector<std::string> Expected;
  bool Throws = false;
};

TEST_F(DataSetFixture, EventOrderOfEveryOperation) {
  auto setName = [](TClientDataSet& d) { d.FieldByName("Name").SetAsString("X"); };
  const std::vector<EventCase> cases = {
      {"open with rows",
       false,
       [this](TClientDataSet&) {
         ds.Source = {{1, "A", 1.0, 0}, {2, "B", 2.0, 0}};
       },
       [](TClientDataSet& d) { d.Open(); },
       {"BeforeOpen", "AfterOpen", "AfterScroll"}},
      {"open and close empty",
       false,
       nullptr,
       [](TClientDataSet& d) {
         d.CreateDataSet();
         d.Close();
       },
       {"BeforeOpen", "AfterOpen", "BeforeClose", "AfterClose"}},
      {"next", true, nullptr, [](TClientDataSet& d) { d.Next(); }, {"BeforeScroll", "AfterScroll"}},
      {"prior at the beginning does not scroll",
       true,
       nullptr,
       [](TClientDataSet& d) { d.Prior(); },
       {}},
      {"next at the end does not scroll",
       true,
       [](TClientDataSet& d) { d.Last(); },
       [](TClientDataSet& d) { d.Next(); },
       {}},
      {"insert",
       true,
       nullptr,
       [](TClientDataSet& d) { d.Insert(); },
       {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll"}},
      {"append then post",
       true,
       nullptr,
       [](TClientDataSet& d) {
         d.Append();
         d.FieldByName("Id").SetAsInteger(9);
         d.Post();
       },
       {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll", "BeforePost",
        "AfterPost"}},
      {"edit then cancel",
       true,
       nullptr,
       [&](TClientDataSet& d) {
         d.Edit();
         setName(d);
         d.Cancel();
       },
       {"BeforeEdit", "AfterEdit", "BeforeCancel", "AfterCancel"}},
      {"modified edit is posted by a move",
       true,
       nullptr,
       [&](TClientDataSet& d) {
         d.Edit();
         setName(d);
         d.Next();
       },
       {"BeforeEdit", "AfterEdit", "BeforePost", "AfterPost", "BeforeScroll", "AfterScroll"}},
      {"unmodified edit is cancelled by a move",
       true,
       nullptr,
       [](TClientDataSet& d) {
         d.Edit();
         d.Next();
       },
       {"BeforeEdit", "AfterEdit", "BeforeCancel", "AfterCancel", "BeforeScroll", "AfterScroll"}},
      {"unmodified insert is cancelled by Append",
       true,
       [](TClientDataSet& d) { d.Insert(); },
       [](TClientDataSet& d) { d.Append(); },
       {"BeforeCancel", "AfterCancel", "BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert",
        "AfterScroll"}},
      {"delete",
       true,
       nullptr,
       [](TClientDataSet& d) { d.Delete(); },
       {"BeforeDelete", "BeforeScroll", "AfterDelete", "AfterScroll"}},
      {"delete in insert state cancels",
       true,
       [](TClientDataSet& d) { d.Insert(); },
       [](TClientDataSet& d) { d.Delete(); },
       {"BeforeCancel", "AfterCancel"}},
      {"edit on an empty data set inserts",
       false,
       [](TClientDataSet& d) { d.CreateDataSet(); },
       [](TClientDataSet& d) { d.Edit(); },
       {"BeforeInsert", "BeforeScroll", "OnNewRecord", "AfterInsert", "AfterScroll"}},
      {"post without the required field",
       true,
       [](TClientDataSet& d) { d.Insert(); },
       [](TClientDataSet& d) {
         d.FieldByName("Name").SetAsString("ohne Id");
         d.Post();
       },
       {"BeforePost", "OnPostError"},
       true},
      {"silent abort in BeforeDelete",
       true,
       [](TClientDataSet& d) { d.BeforeDelete = [](TDataSet&) { Abort(); }; },
       [](TClientDataSet& d) { d.Delete(); },
       {},
       true},
      {"silent abort in BeforeInsert",
       true,
       [](TClientDataSet& d) { d.BeforeInsert = [](TDataSet&) { Abort(); }; },
       [](TClientDataSet& d) { d.Insert(); },
       {},
       true},
      {"exception in OnNewRecord cancels the insert",
       true,
       [](TClientDataSet& d) { d.OnNewRecord = [](TDataSet&) { throw EPlain("kein Schlüssel"); }; },
       [](TClientDataSet& d) { d.Insert(); },
       {"BeforeInsert", "BeforeScroll"},
       true},
  };
  for (const EventCase& c : cases) {
    SCOPED_TRACE(c.Name);
    Reset();
    if (c.Filled) FillThree();
    Hook();
    if (c.Setup) c.Setup(ds);
    events.clear();
    if (c.Throws) {
      EXPECT_ANY_THROW(c.Action(ds));
    } else {
      c.Action(ds);
    }
    EXPECT_EQ(events, c.Expected);
    ds.Source.clear();
  }
}

TEST_F(DataSetFixture, FailedOperationsLeaveTheDataSetConsistent) {
  FillThree();
  ds.BeforeDelete = [](TDataSet&) { Abort(); };
  EXPECT_THROW(ds.Delete(), EAbort);
  EXPECT_EQ(ds.RecordCount(), 3);
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);

  ds.OnNewRecord = [](TDataSet&) { throw EPlain("kein Schlüssel"); };
  ds.Next();
  EXPECT_THROW(ds.Insert(), EPlain);
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  EXPECT_EQ(ds.RecNo(), 2);
  EXPECT_EQ(ds.RecordCount(), 3);

  // The required-field check refuses the post; the row stays in insert state.
  ds.OnNewRecord = nullptr;
  ds.Insert();
  try {
    ds.Post();
    FAIL() << "post without Id";
  } catch (const EDatabaseError& e) {
    EXPECT_STREQ(e.what(), "Feld 'Id' muss einen Wert haben");
  }
  EXPECT_EQ(ds.State(), TDataSetState::dsInsert);
  ds.FieldByName("Id").SetAsInteger(7);
  ds.Post();
  EXPECT_EQ(ds.RecordCount(), 4);
  // Inserted before the row that was current (the second).
  EXPECT_EQ(ds.RecNo(), 2);
  EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 7);
}

TEST_F(DataSetFixture, PostErrorActionAbortTurnsTheErrorSilent) {
  FillThree();
  ds.OnPostError = [](TDataSet&, const std::exception&, TDataAction& action) {
    action = TDataAction::daAbort;
  };
  ds.Edit();
  ds.FieldByName("Id").Clear();
  EXPECT_THROW(ds.Post(), EAbort);
  EXPECT_EQ(ds.State(), TDataSetState::dsEdit);
}

TEST_F(DataSetFixture, FieldAssignmentRulesAndOldValues) {
  FillThree();
  // Browse state refuses, read-only refuses.
  EXPECT_THROW(ds.FieldByName("Name").SetAsString("x"), EDatabaseError);
  ds.Edit();
  ds.FieldByName("Id").SetReadOnly(true);
  EXPECT_THROW(ds.FieldByName("Id").SetAsInteger(5), EDatabaseError);
  ds.FieldByName("Id").SetReadOnly(false);

  ds.FieldByName("Name").SetAsString("Anne");
  EXPECT_EQ(ds.FieldByName("Name").OldValue().ToString(), "Anna");
  EXPECT_EQ(ds.FieldByName("Name").NewValue().ToString(), "Anne");
  // Conversions by field type: text to a float field through the German format.
  ds.FieldByName("Pct").SetAsString("12,5");
  EXPECT_DOUBLE_EQ(ds.FieldByName("Pct").AsFloat(), 12.5);
  ds.FieldByName("Pct").SetText("");
  EXPECT_TRUE(ds.FieldByName("Pct").IsNull());
  ds.Cancel();
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "Anna");
  EXPECT_DOUBLE_EQ(ds.FieldByName("Pct").AsFloat(), 10.0);
}

TEST_F(DataSetFixture, OnValidateClampsToTheBoundAndOnChangeRunsOnEveryAssignment) {
  FillThree();
  TField& pct = ds.FieldByName("Pct");
  int changes = 0;
  std::vector<double> seen;
  pct.OnValidate = [&](TField& f) {
    seen.push_back(f.AsFloat());  // the proposed value
    if (f.AsFloat() > 100.0) {
      f.SetAsFloat(100.0);
      Abort();
    }
  };
  pct.OnChange = [&](TField&) { ++changes; };
  ds.Edit();
  EXPECT_THROW(pct.SetAsFloat(150.0), EAbort);
  EXPECT_DOUBLE_EQ(pct.AsFloat(), 100.0);
  EXPECT_EQ(seen, (std::vector<double>{150.0, 100.0}));
  EXPECT_EQ(changes, 1);  // the bound's assignment; the aborted one stored nothing
  // The platform runs OnChange also when the value stays the same.
  pct.SetAsFloat(100.0);
  EXPECT_EQ(changes, 2);
  ds.Post();
  EXPECT_DOUBLE_EQ(pct.AsFloat(), 100.0);
}

TEST_F(DataSetFixture, TextGoesThroughOnSetTextAndOnGetText) {
  FillThree();
  TField& name = ds.FieldByName("Name");
  name.OnSetText = [](TField& f, const std::string& text) { f.SetAsString("<" + text + ">"); };
  name.OnGetText = [](TField& f, std::string& text, bool display) {
    text = display ? "[" + f.AsString() + "]" : f.AsString();
  };
  ds.Edit();
  name.SetText("abc");
  EXPECT_EQ(name.AsString(), "<abc>");
  EXPECT_EQ(name.Text(), "<abc>");
  EXPECT_EQ(name.DisplayText(), "[<abc>]");
  ds.Cancel();
}

TEST_F(DataSetFixture, NavigationRecNoAndBookmarks) {
  FillThree();
  EXPECT_TRUE(ds.Bof());
  EXPECT_EQ(ds.RecNo(), 1);
  EXPECT_EQ(ds.MoveBy(5), 2);
  EXPECT_TRUE(ds.Eof());
  EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 3);
  ds.SetRecNo(2);
  TBookmark b = ds.GetBookmark();
  ds.First();
  ds.GotoBookmark(b);
  EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 2);
  // A bookmark survives inserts before its row and dies with the row.
  ds.First();
  ds.Insert();
  ds.FieldByName("Id").SetAsInteger(0);
  ds.Post();
  ds.GotoBookmark(b);
  EXPECT_EQ(ds.RecNo(), 3);
  ds.Delete();
  EXPECT_FALSE(ds.BookmarkValid(b));
  EXPECT_THROW(ds.GotoBookmark(b), EDatabaseError);
  EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 3);  // the next row took its place
  ds.Last();
  ds.Delete();
  EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 1);  // the last row gone: the new last row
  EXPECT_EQ(ds.RecordCount(), 2);
}

TEST_F(DataSetFixture, LocateOnTwoFieldsCaseInsensitiveAndPartial) {
  Fill({{1, "Anna", 10.0, 0}, {2, "anna", 20.0, 0}, {3, "Annabell", 20.0, 1}});
  EXPECT_TRUE(ds.Locate("Name;Pct", Variant::Array({"ANNA", 20}), loCaseInsensitive));
  EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 2);
  EXPECT_FALSE(ds.Locate("Name;Pct", Variant::Array({"ANNA", 30}), loCaseInsensitive));
  EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 2);  // not found: the cursor stays
  EXPECT_FALSE(ds.Locate("Name", "ANNA", 0));
  EXPECT_TRUE(
      ds.Locate("name;archived", Variant::Array({"annab", 1}), loCaseInsensitive | loPartialKey));
  EXPECT_EQ(ds.FieldByName("Id").AsInteger(), 3);
  EXPECT_TRUE(ds.Locate("Id", "1", 0));  // text compared as the field's type
  EXPECT_EQ(ds.RecNo(), 1);
  EXPECT_EQ(ds.Lookup("Id", 3, "Name").ToString(), "Annabell");
  EXPECT_EQ(ds.RecNo(), 1);
  EXPECT_TRUE(ds.Lookup("Id", 9, "Name").IsNull());
}

TEST_F(DataSetFixture, FilterExpressionsAndNullRules) {
  Fill({{1, "Anna", 10.0, Variant::Null()},
        {2, "Bernd", 20.0, 0},
        {3, "Carla", Variant::Null(), 1},
        {4, "O'Brien", 5.5, 2}});
  struct Case {
    const char* Filter;
    std::vector<std::string> Names;
  };
  const Case cases[] = {
      {"(Archived = NULL OR Archived = 0)", {"Anna", "Bernd"}},
      {"Archived <> NULL", {"Bernd", "Carla", "O'Brien"}},
      {"Archived IS NULL", {"Anna"}},
      {"Pct > 5.5 AND NOT Name = 'Bernd'", {"Anna"}},
      {"Pct >= 5.5", {"Anna", "Bernd", "O'Brien"}},
      {"Pct < 10", {"O'Brien"}},  // a null Pct compares false
      {"Pct <= 10 OR (Id = 3)", {"Anna", "Carla", "O'Brien"}},
      {"Name = 'O''Brien'", {"O'Brien"}},
      {"Name = 'anna'", {}},
      {"Archived <> 1", {"Bernd", "O'Brien"}},
      {"", {"Anna", "Bernd", "Carla", "O'Brien"}},
  };
  ds.SetFiltered(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Filter);
    ds.SetFilter(c.Filter);
    EXPECT_EQ(Names(), c.Names);
    EXPECT_EQ(ds.RecordCount(), static_cast<int>(c.Names.size()));
  }
  ds.SetFilterOptions(foCaseInsensitive);
  ds.SetFilter("Name = 'anna'");
  EXPECT_EQ(Names(), std::vector<std::string>{"Anna"});
  ds.SetFilterOptions(0);

  EXPECT_THROW(ds.SetFilter("Name = "), EDatabaseError);
  EXPECT_THROW(ds.SetFilter("(Id = 1"), EDatabaseError);
  // An unknown field refuses the filter and keeps the one in force.
  ds.SetFilter("Id = 2");
  EXPECT_THROW(ds.SetFilter("Nope = 1"), EDatabaseError);
  EXPECT_EQ(ds.Filter(), "Id = 2");
  EXPECT_EQ(Names(), std::vector<std::string>{"Bernd"});
}

// A 64-bit field keeps values beyond 32 bits on every path: stored, searched, filtered (also
// against literals beyond 64 bits, which compare as numbers instead of failing), edited.
TEST_F(DataSetFixture, SixtyFourBitFieldsKeepEveryBit) {
  const int64_t big = 3000000001;
  ds.FieldDefs().push_back({"Nr", ftLargeint, 0, 0, 0, false});
  ds.Source = {{1, "Anna", 10.0, 0, Variant(big)},
               {2, "Bernd", 20.0, 0, Variant(-big)},
               {3, "Carla", 30.0, 0, Variant::Null()}};
  ds.Open();
  EXPECT_EQ(ds.FieldByName("Nr").AsLargeInt(), big);
  EXPECT_EQ(ds.FieldByName("Nr").Value().Type(), VarType::Int64);
  EXPECT_TRUE(ds.Locate("Nr", Variant("-3000000001")));
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "Bernd");
  EXPECT_EQ(ds.Lookup("Nr", Variant(big), "Id"), Variant(1));
  struct Case {
    const char* Filter;
    std::vector<std::string> Names;
  };
  const Case cases[] = {
      {"Nr > 3000000000", {"Anna"}},
      {"Nr = -3000000001", {"Bernd"}},
      {"Nr < 99999999999999999999", {"Anna", "Bernd"}},
      {"Nr > -99999999999999999999.5", {"Anna", "Bernd"}},
      {"Nr = NULL", {"Carla"}},
  };
  ds.SetFiltered(true);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Filter);
    ds.SetFilter(c.Filter);
    EXPECT_EQ(Names(), c.Names);
  }
  EXPECT_THROW(ds.SetFilter("Nr > 1.2.3"), EDatabaseError);
  ds.SetFilter("");
  ds.SetFiltered(false);
  ds.First();
  ds.Edit();
  ds.FieldByName("Nr").SetAsString("-9223372036854775808");
  EXPECT_EQ(ds.FieldByName("Nr").OldValue(), Variant(big));
  ds.Post();
  EXPECT_EQ(ds.FieldByName("Nr").AsLargeInt(), INT64_MIN);
  EXPECT_THROW(ds.FieldByName("Nr").AsInteger(), EConvertError);
}

TEST_F(DataSetFixture, FilteredRowsLeaveTheViewOnPostAndOnFilterRecordCombines) {
  Fill({{1, "Anna", 10.0, 0}, {2, "Bernd", 20.0, 0}, {3, "Carla", 30.0, 0}});
  ds.SetFilter("(Archived = NULL OR Archived = 0)");
  ds.SetFiltered(true);
  ds.SetRecNo(2);
  ds.Edit();
  ds.FieldByName("Archived").SetAsInteger(1);
  ds.Post();
  EXPECT_EQ(ds.RecordCount(), 2);
  EXPECT_EQ(ds.FieldByName("Name").AsString(), "Carla");
  ds.SetOnFilterRecord(
      [](TDataSet& d, bool& accept) { accept = d.FieldByName("Pct").AsFloat() > 15.0; });
  EXPECT_EQ(Names(), std::vector<std::string>{"Carla"});
  ds.SetFiltered(false);
  EXPECT_EQ(Names(), (std::vector<std::string>{"Anna", "Bernd", "Carla"}));
  EXPECT_EQ(ds.StoredRecordCount(), 3);
}

TEST_F(DataSetFixture, DisableControlsHoldsDataEventsUntilEnabled) {
  FillThree();
  std::vector<TDataEvent> seen;
  ds.OnDataEvent = [&](TDataSet&, TDataEvent e, intptr_t) {
    if (e != TDataEvent::deCheckBrowseMode) seen.push_back(e);
  };
  ds.DisableControls();
  ds.DisableControls();
  ds.Next();
  ds.Last();
  ds.EnableControls();
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(ds.ControlsDisabled());
  ds.EnableControls();
  EXPECT_EQ(seen, std::vector<TDataEvent>{TDataEvent::deDataSetChange});
  seen.clear();
  ds.Prior();
  EXPECT_EQ(seen, std::vector<TDataEvent>{TDataEvent::deDataSetScroll});
}

TEST_F(DataSetFixture, FieldsAreFoundByNameAsSameNameComparesThroughEveryChangeOfTheFields) {
  // Enough fields to be looked up by their names' hash: names that fold alike (capitals, the
  // Latin-1 umlauts), a field added while closed, the definitions' fields gone with Close and
  // back with the next Open (the definitions changed in between), and the fields cleared.
  ds.FieldDefs() = {
      {"Id", ftInteger, 0, 0, 0, true},       {"Name", ftString, 40, 0, 0, false},
      {"Größe", ftFloat, 0, 0, 0, false},     {"ÄnderungAm", ftString, 20, 0, 0, false},
      {"Pct", ftFloat, 0, 0, 0, false},       {"Archived", ftSmallint, 0, 0, 0, false},
      {"LuPersA", ftInteger, 0, 0, 0, false}, {"LuPersB", ftInteger, 0, 0, 0, false}};
  auto calc = std::make_unique<TField>("Summe", ftFloat);
  calc->SetFieldKind(TFieldKind::fkCalculated);
  ds.AddField(std::move(calc));
  EXPECT_EQ(ds.FindField("Name"), nullptr);
  EXPECT_NE(ds.FindField("SUMME"), nullptr);
  ds.Open();
  const auto indexOf = [this](const char* name) {
    const TField* f = ds.FindField(name);
    return f == nullptr ? -1 : f->Index();
  };
  struct Case {
    const char* Name;
    int Index;
  };
  for (const Case& c : std::vector<Case>{{"id", 0},
                                         {"NAME", 1},
                                         {"GRÖSSE", -1},
                                         {"GRÖßE", 2},
                                         {"größe", 2},
                                         {"änderungam", 3},
                                         {"luPERSb", 7},
                                         {"LuPers", -1},
                                         {"summe", 8},
                                         {"", -1}}) {
    EXPECT_EQ(indexOf(c.Name), c.Index) << c.Name;
    if (c.Index >= 0) {
      EXPECT_EQ(&ds.FieldByName(c.Name), &ds.Field(c.Index)) << c.Name;
    }
  }
  ds.Close();
  EXPECT_EQ(indexOf("Name"), -1);
  EXPECT_EQ(indexOf("Summe"), 0);
  // Reopened with the same definitions: the same fields in the same places, found again; a field
  // added while closed is found too.
  const TField* kept = &ds.Field(0);
  ds.Open();
  EXPECT_EQ(indexOf("name"), 1);
  EXPECT_EQ(indexOf("LUPERSB"), 7);
  EXPECT_EQ(indexOf("Summe"), 8);
  EXPECT_EQ(&ds.Field(8), kept);
  ds.Close();
  auto extra = std::make_unique<TField>("Extra", ftInteger);
  extra->SetFieldKind(TFieldKind::fkCalculated);
  ds.AddField(std::move(extra));
  ds.Open();
  EXPECT_EQ(indexOf("EXTRA"), 9);
  EXPECT_EQ(indexOf("Größe"), 2);
  ds.Close();
  ds.FieldDefs().erase(ds.FieldDefs().begin() + 1);
  ds.FieldDefs().push_back({"Neu", ftString, 10, 0, 0, false});
  ds.Open();
  EXPECT_EQ(indexOf("Name"), -1);
  EXPECT_EQ(indexOf("NEU"), 7);
  EXPECT_EQ(indexOf("LuPersB"), 6);
  EXPECT_EQ(indexOf("Summe"), 8);
  EXPECT_EQ(indexOf("Extra"), 9);
  ds.Close();
  ds.ClearFields();
  EXPECT_EQ(indexOf("Summe"), -1);
}

// A reopen with the definitions of the last open takes the fields back in their places, the
// calculated field that stayed after them included, each made as new (what was set on it during
// the open is gone); whatever changed in between (a type, a name, a definition more, a field
// added while closed) makes the fields as a first open would. A name is found by the text asked
// for, also when another text comes to lie where an earlier one lay.
TEST_F(DataSetFixture, AReopenTakesItsFieldsBackInTheirPlacesWhileTheDefinitionsStay) {
  struct Case {
    const char* Name;
    std::function<void(TClientDataSet&)> Between;  // while closed, before the reopen
    std::vector<std::string> Fields;               // after the reopen, in order
    bool SameObjects;                              // Id, Name, Pct, Archived and Summe kept
  };
  const std::vector<std::string> same = {"Id", "Name", "Pct", "Archived", "Summe"};
  const std::vector<Case> cases = {
      {"nothing", [](TClientDataSet&) {}, same, true},
      {"a type", [](TClientDataSet& d) { d.FieldDefs()[2].DataType = ftInteger; }, same, false},
      {"a name",
       [](TClientDataSet& d) { d.FieldDefs()[1].Name = "Titel"; },
       {"Id", "Titel", "Pct", "Archived", "Summe"},
       false},
      {"a definition more",
       [](TClientDataSet& d) {
         d.FieldDefs().insert(d.FieldDefs().begin() + 4, {"Neu", ftInteger, 0, 0, 0, false});
       },
       {"Id", "Name", "Pct", "Archived", "Neu", "Summe"},
       false},
      {"a field added",
       [](TClientDataSet& d) {
         auto extra = std::make_unique<TField>("Extra", ftInteger);
         extra->SetFieldKind(TFieldKind::fkCalculated);
         d.AddField(std::move(extra));
       },
       {"Id", "Name", "Pct", "Archived", "Summe", "Extra"},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Reset();
    // The calculated field has a definition of its own after the data fields' (as a table
    // object's calculated columns have).
    ds.FieldDefs().push_back({"Summe", ftFloat, 0, 0, 0, false});
    auto calc = std::make_unique<TField>("Summe", ftFloat);
    calc->SetFieldKind(TFieldKind::fkCalculated);
    ds.AddField(std::move(calc));
    ds.OnCalcFields = [](TDataSet& d) {
      if (TField* pct = d.FindField("Pct")) {
        d.FieldByName("Summe").SetValue(Variant(pct->AsFloat() + d.FieldByName("Id").AsFloat()));
      }
    };
    ds.Source = {{1, "Anna", 10.0, 0}, {2, "Bernd", 20.0, 1}};
    ds.Open();
    std::vector<const TField*> before;
    for (int i = 0; i < ds.FieldCount(); ++i) before.push_back(&ds.Field(i));
    // Looked up by a text that stays where it lies.
    std::string key = "Name";
    ASSERT_EQ(ds.FindField(key), before[1]);
    ds.FieldByName("Name").SetReadOnly(true);
    ds.FieldByName("Name").SetDisplayLabel("Anders");
    ds.FieldByName("Name").OnValidate = [](TField&) { Abort(); };
    ds.Close();
    c.Between(ds);
    ds.Source = {{3, "Carla", 30.0, 0}};
    ds.Open();
    std::vector<std::string> names;
    for (int i = 0; i < ds.FieldCount(); ++i) {
      names.push_back(ds.Field(i).FieldName());
      EXPECT_EQ(ds.Field(i).Index(), i);
      EXPECT_EQ(ds.FindField(ds.Field(i).FieldName()), &ds.Field(i));
    }
    EXPECT_EQ(names, c.Fields);
    if (c.SameObjects) {
      for (size_t i = 0; i < before.size(); ++i) {
        EXPECT_EQ(&ds.Field(static_cast<int>(i)), before[i]) << i;
      }
    }
    EXPECT_EQ(ds.FindField(key) != nullptr, c.Fields[1] == "Name");
    key = "Id__";  // another text where "Name" lay
    EXPECT_EQ(ds.FindField(key), nullptr);
    key = "ID";
    EXPECT_EQ(ds.FindField(key), &ds.Field(0));
    TField& second = ds.Field(1);
    EXPECT_FALSE(second.ReadOnly());
    EXPECT_EQ(second.DisplayLabel(), second.FieldName());
    EXPECT_FALSE(second.OnValidate);
    EXPECT_EQ(ds.FieldByName("Summe").FieldKind(), TFieldKind::fkCalculated);
    EXPECT_EQ(ds.FieldByName("Id").Value(), Variant(3));
    EXPECT_EQ(ds.FieldByName("Summe").AsFloat(), 33.0);
    ds.Edit();
    second.SetValue(Variant("Dora"));
    ds.Post();
    EXPECT_EQ(second.AsString(), "Dora");
  }
}

// A data set whose cursor says, when told, that the definitions are those of its last open (as a
// table object does when its result's columns stayed the same).
class StatingDataSet : public SourcedDataSet {
 public:
  bool SameDefs = false;

 protected:
  void OpenCursor() override {
    SourcedDataSet::OpenCursor();
    if (SameDefs) DefsAsAtLastOpen();
  }
};

// Reopens with the definitions of the last open take the same fields back with the stamp of their
// list, each made new, also when the cursor states that the definitions stayed (the names are
// then compared once, at the first take-back). A change of the field list, or a type, makes the
// fields anew under a stamp no list had, whatever the cursor states.
TEST(DataSetFieldList, ReopensKeepTheFieldsAndTheirStampUntilTheListOrTheDefinitionsChange) {
  StatingDataSet ds;
  ds.FieldDefs() = {{"Id", ftInteger, 0, 0, 0, true},
                    {"Name", ftString, 40, 0, 0, false},
                    {"Summe", ftFloat, 0, 0, 0, false}};
  auto calc = std::make_unique<TField>("Summe", ftFloat);
  calc->SetFieldKind(TFieldKind::fkCalculated);
  ds.AddField(std::move(calc));
  ds.Source = {{1, "Anna"}};
  ds.Open();
  const uint64_t first = ds.FieldListStamp();
  const TField* name = &ds.FieldByName("Name");
  ds.SameDefs = true;
  for (int open = 2; open <= 4; ++open) {
    SCOPED_TRACE(open);
    ds.FieldByName("Name").SetReadOnly(true);
    ds.Close();
    EXPECT_NE(ds.FieldListStamp(), first);
    EXPECT_EQ(ds.FindField("Name"), nullptr);
    ds.Source = {{open, "Bernd"}};
    ds.Open();
    EXPECT_EQ(ds.FieldListStamp(), first);
    EXPECT_EQ(&ds.FieldByName("Name"), name);
    EXPECT_FALSE(name->ReadOnly());
    EXPECT_EQ(ds.FieldByName("Id").Value(), Variant(open));
    EXPECT_EQ(ds.FieldByName("Summe").FieldKind(), TFieldKind::fkCalculated);
  }

  struct Case {
    const char* Name;
    std::function<void(StatingDataSet&)> Between;  // while closed
    TFieldType NameType;
  };
  const Case cases[] = {
      {"a field added",
       [](StatingDataSet& d) {
         d.FieldDefs().push_back({"Extra", ftInteger, 0, 0, 0, false});
         auto extra = std::make_unique<TField>("Extra", ftInteger);
         extra->SetFieldKind(TFieldKind::fkCalculated);
         d.AddField(std::move(extra));
       },
       ftString},
      {"a type", [](StatingDataSet& d) { d.FieldDefs()[1].DataType = ftInteger; }, ftInteger},
  };
  std::vector<uint64_t> seen = {first};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ds.Close();
    c.Between(ds);
    ds.Source = {{9, c.NameType == ftString ? Variant("Carla") : Variant(7)}};
    ds.Open();
    EXPECT_EQ(std::find(seen.begin(), seen.end(), ds.FieldListStamp()), seen.end());
    seen.push_back(ds.FieldListStamp());
    EXPECT_EQ(ds.FieldByName("Name").DataType(), c.NameType);
    EXPECT_EQ(ds.FieldByName("Name").Index(), 1);
    EXPECT_EQ(ds.FieldByName("Summe").FieldKind(), TFieldKind::fkCalculated);
    EXPECT_EQ(ds.FieldByName("Id").Value(), Variant(9));
    // And kept from then on.
    ds.Close();
    ds.Open();
    EXPECT_EQ(ds.FieldListStamp(), seen.back());
  }
}

// A calculated field whose computation opens another data set, and reopens it for every row it
// is computed for, while its own data set is reopened again and again: each takes its fields
// back in its own places, and a field found before a reopen is the one found after it.
TEST_F(DataSetFixture, ACalculationMayReopenAnotherDataSetWhileItsOwnIsReopened) {
  SourcedDataSet inner;
  inner.FieldDefs() = {{"Key", ftInteger, 0, 0, 0, true}, {"Text", ftString, 20, 0, 0, false}};
  ds.FieldDefs().push_back({"Innen", ftString, 20, 0, 0, false});
  auto calc = std::make_unique<TField>("Innen", ftString, 20);
  calc->SetFieldKind(TFieldKind::fkCalculated);
  ds.AddField(std::move(calc));
  int innerOpens = 0;
  ds.OnCalcFields = [&](TDataSet& d) {
    const int id = d.FieldByName("Id").AsInteger();
    inner.Close();
    inner.Source = {{id, "zu " + std::to_string(id)}};
    inner.Open();
    ++innerOpens;
    d.FieldByName("Innen").SetValue(inner.FieldByName("Text").Value());
  };
  const TField* text = nullptr;
  for (int round = 0; round < 20; ++round) {
    ds.Close();
    ds.Source = {{round, "a", 1.0, 0}, {round + 1, "b", 2.0, 0}};
    ds.Open();
    EXPECT_EQ(ds.FieldByName("Innen").AsString(), "zu " + std::to_string(round));
    ds.Next();
    EXPECT_EQ(ds.FieldByName("Innen").AsString(), "zu " + std::to_string(round + 1));
    if (text == nullptr) text = &inner.FieldByName("Text");
    EXPECT_EQ(&inner.FieldByName("Text"), text);
    EXPECT_EQ(inner.FieldCount(), 2);
  }
  EXPECT_GE(innerOpens, 40);
}

TEST_F(DataSetFixture, CalculatedAndLookupFields) {
  TClientDataSet names;
  names.FieldDefs() = {{"Key", ftInteger, 0, 0, 0, true}, {"Text", ftString, 20, 0, 0, false}};
  names.CreateDataSet();
  names.AppendRecordDirect({0, "aktiv"});
  names.AppendRecordDirect({1, "archiviert"});

  auto calc = std::make_unique<TField>("Double", ftFloat);
  calc->SetFieldKind(TFieldKind::fkCalculated);
  ds.AddField(std::move(calc));
  auto look = std::make_unique<TField>("State", ftString, 20);
  look->SetFieldKind(TFieldKind::fkLookup);
  look->SetLookupDataSet(&names);
  look->SetKeyFields("Archived");
  look->SetLookupKeyFields("Key");
  look->SetLookupResultField("Text");
  ds.AddField(std::move(look));
  std::vector<TDataSetState> states;
  ds.OnCalcFields = [&](TDataSet& d) {
    states.push_back(d.State());
    if (!d.FieldByName("Pct").IsNull())
      d.FieldByName("Double").SetAsFloat(d.FieldByName("Pct").AsFloat() * 2);
  };
  FillThree();
  ds.SetRecNo(2);
  EXPECT_DOUBLE_EQ(ds.FieldByName("Double").AsFloat(), 40.0);
  EXPECT_EQ(ds.FieldByName("State").AsString(), "aktiv");
  ds.Next();
  EXPECT_TRUE(ds.FieldByName("Double").IsNull());
  EXPECT_EQ(ds.FieldByName("State").AsString(), "archiviert");
  ASSERT_FALSE(states.empty());
  EXPECT_EQ(states.back(), TDataSetState::dsCalcFields);
  // Editing recomputes; a calculated field is not written outside OnCalcFields.
  ds.Edit();
  ds.FieldByName("Pct").SetAsFloat(1.5);
  EXPECT_DOUBLE_EQ(ds.FieldByName("Double").AsFloat(), 3.0);
  ds.FieldByName("Archived").SetAsInteger(0);
  EXPECT_EQ(ds.FieldByName("State").AsString(), "aktiv");
  ds.Post();
  // Any row's calculated values without moving the cursor.
  const std::vector<Variant>* first = ds.RecordValues(1);
  ASSERT_NE(first, nullptr);
  EXPECT_DOUBLE_EQ((*first)[ds.FieldByName("Double").Index()].ToDouble(), 20.0);
  EXPECT_EQ(ds.RecNo(), 3);
  // A filter may test a lookup field.
  ds.SetFilter("State = 'aktiv'");
  ds.SetFiltered(true);
  EXPECT_EQ(ds.RecordCount(), 2);
}

TEST_F(DataSetFixture, BlobStreamsAndMetadataPackets) {
  ds.FieldDefs().push_back({"Data", ftBlob, 0, 0, 0, false});
  FillThree();
  ds.Edit();
  {
    auto s = ds.CreateBlobStream(ds.FieldByName("Data"), TBlobStreamMode::bmWrite);
    std::string bytes("a\0b'", 4);
    s->Write(bytes.data(), bytes.size());
  }
  ds.Post();
  EXPECT_EQ(ds.FieldByName("Data").AsString(), std::string("a\0b'", 4));
  auto r = ds.CreateBlobStream(ds.FieldByName("Data"), TBlobStreamMode::bmRead);
  char buf[8] = {};
  EXPECT_EQ(r->Read(buf, sizeof buf), 4u);

  TClientDataSet packet;
  packet.LoadFromXmlString(
      "<?xml version=\"1.0\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
      "<FIELD attrname=\"Name\" fieldtype=\"String\" WIDTH=\"30\"/>"
      "<FIELD attrname=\"Betrag\" fieldtype=\"fixed\" WIDTH=\"16\" DECIMALS=\"2\"/>"
      "<FIELD attrname=\"Am\" fieldtype=\"Date\"/>"
      "<FIELD attrname=\"Notiz\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\"/>"
      "</FIELDS><PARAMS/></METADATA><ROWDATA/></DATAPACKET>");
  ASSERT_EQ(packet.FieldCount(), 4);
  EXPECT_TRUE(packet.Active());
  EXPECT_EQ(packet.Field(0).Size(), 30);
  EXPECT_EQ(packet.Field(1).DataType(), ftBCD);
  EXPECT_EQ(packet.Field(1).Precision(), 16);
  EXPECT_EQ(packet.Field(1).Size(), 2);
  EXPECT_EQ(packet.Field(2).DataType(), ftDate);
  EXPECT_EQ(packet.Field(3).DataType(), ftMemo);
  EXPECT_THROW(packet.LoadFromXmlString(
                   "<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"X\" fieldtype=\"nope\"/>"
                   "</FIELDS></METADATA></DATAPACKET>"),
               EDatabaseError);
}

}  // namespace
