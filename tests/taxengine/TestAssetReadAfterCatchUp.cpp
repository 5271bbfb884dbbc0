// A group's first recalculation, whose holdings catch up (deposits and building-savings contracts
// write their postings in the group's transaction): the holdings are still read ahead in one
// statement per person, never detail by detail, and they sum to what a later recalculation with
// nothing to catch up reads. The trace shows the read-ahead's statement as the server ran it, and
// the objects' SELECTs served from its rows as served from memory.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "domain/LuGlobalFunctions.h"
#include "framework/CAppManaging.h"
#include "framework/CDbReadAhead.h"
#include "platform/sql/SQLConnection.h"
#include "taxengine/LuPersEstAssetManager.h"
#include "tests/domain/TestDomainFixture.h"
#include "tests/support/AllKindsPersons.h"

namespace {

constexpr int kPersons = 3;

class AssetReadAfterCatchUpTest : public DomainFixture {
 protected:
  static void SetUpTestSuite() {
    SetUpSuite("assetcatchup");
    if (!TestDatabaseAnswers()) return;
    Db().Execute(kAllKindsCatalogueSql);
    for (const std::string& sql :
         AllKindsPersonsSql(1, kPersons, [](int p) { return 30000 + 170LL * p; })) {
      Db().Execute(sql);
    }
    Db().Execute(
        "UPDATE BsNumberInc SET BsNumberIncValue = GREATEST(COALESCE(BsNumberIncValue, 0), "
        "1000000)");
  }

  void SetUp() override {
    DomainFixture::SetUp();
    if (IsSkipped() || HasFailure()) return;
    connection_ = GetAppManager()->Connection.get();
    connection_->SetStatementTrace([this](std::string_view sql) { sent_.emplace_back(sql); });
  }

  void TearDown() override {
    if (connection_ != nullptr) connection_->SetStatementTrace(nullptr);
    DomainFixture::TearDown();
  }

  // One group of every person in one server transaction, as Levyguard's worker runs it with the
  // asset manager it keeps: every position of 2009 for each person, by person; committed, or
  // rolled back with what the catch-ups wrote.
  std::map<int, std::vector<double>> RecalculateGroup(LuPersEstAssetManager& manager,
                                                      bool commit = true) {
    std::map<int, std::vector<double>> sums;
    LuPassCache cache;
    std::vector<int> persons;
    for (int p = 1; p <= kPersons; ++p) persons.push_back(p);
    LuPersEstAssetManager::BeginGroup(persons);
    connection_->StartTransaction();
    for (int p : persons) {
      manager.SetPerson(0);
      manager.SetPerson(p);
      for (int position = 0; position < 256; ++position) {
        sums[p].push_back(manager.GetTaxValue(position, 2009));
      }
    }
    commit ? connection_->Commit() : connection_->Rollback();
    LuPersEstAssetManager::EndGroup();
    return sums;
  }

  // The statements sent that read the holdings ahead, and the SELECTs of a single holding's
  // details by key.
  std::pair<int, std::vector<std::string>> Reads() const {
    int ahead = 0;
    std::vector<std::string> byKey;
    for (const std::string& sql : sent_) {
      if (sql.find("qm_node") != std::string::npos) {
        if (sql.find("LuPersEASonst") != std::string::npos) ++ahead;
        continue;
      }
      if (sql.rfind("SELECT", 0) != 0) continue;
      for (const char* table :
           {"FROM LuPersKto ", "FROM LuPersBankanlage", "FROM LuPersBSV", "FROM LuPersKredit",
            "FROM LuPersVersicherungAusz ", "FROM LuPersVersZuPersKredit ", "FROM LuPersGFonds",
            "FROM LuPersImmoZuPersKredit ", "FROM LuPersWertpapierUmsatz "}) {
        if (sql.find(table) != std::string::npos) byKey.push_back(sql);
      }
    }
    return {ahead, byKey};
  }

  TSQLConnection* connection_ = nullptr;
  std::vector<std::string> sent_;
};

TEST_F(AssetReadAfterCatchUpTest, CatchUpsLeaveOneReadPerPersonAndTheSameSums) {
  // The postings the catch-up writes: none yet, so the first group writes them.
  const auto postings = [] {
    return Db().Scalar(
        "SELECT (SELECT COUNT(*) FROM LuPersBankanlageUmsatz) + (SELECT COUNT(*) "
        "FROM LuPersBSVUmsatz)");
  };
  const auto before = postings();
  // A worker's manager has made the objects the holdings create on first use, and learnt the
  // columns of their statements, in passes before: here one rolled back.
  LuPersEstAssetManager manager;
  RecalculateGroup(manager, /*commit=*/false);
  ASSERT_EQ(postings(), before);
  sent_.clear();
  const std::map<int, std::vector<double>> first = RecalculateGroup(manager);
  ASSERT_NE(postings(), before) << "the fixture's holdings did not catch up";
  const auto [ahead, byKey] = Reads();
  // The group's read; after the first person's catch-up wrote, each other person's holdings
  // once more, each in one statement.
  EXPECT_GE(ahead, 1) << ahead;
  EXPECT_LE(ahead, kPersons) << ahead;
  EXPECT_TRUE(byKey.empty()) << byKey.size() << " detail reads, the first: " << byKey.front();

  // Nothing left to catch up: the group's one read serves every person, and the sums are those
  // the catch-up's own recalculation found.
  sent_.clear();
  const std::map<int, std::vector<double>> again = RecalculateGroup(manager);
  const auto [steadyAhead, steadyByKey] = Reads();
  EXPECT_EQ(steadyAhead, 1);
  EXPECT_TRUE(steadyByKey.empty()) << steadyByKey.front();
  EXPECT_EQ(first, again);
}

TEST_F(AssetReadAfterCatchUpTest, TheTraceShowsTheReadTheServerRanAndWhatCameFromMemory) {
  LuPersEstAssetManager manager;
  manager.SetPerson(0);
  manager.SetPerson(1);
  ClearTrace();
  manager.GetTaxValue(7, 2009);  // other income: the first use reads every kind ahead
  const std::string trace = Trace();
  // The statement the server received, with its values and its time.
  const size_t read = trace.find("SELECT 0 AS qm_node, ");
  ASSERT_NE(read, std::string::npos) << trace;
  const size_t values = trace.find("\r\nWerte: ", read);
  ASSERT_NE(values, std::string::npos) << trace;
  EXPECT_EQ(trace.find("\r\n", values + 2), trace.find("\r\nTime=", values + 2)) << trace;
  // The kind's own SELECT, served from those rows: marked as such, not timed as if it ran.
  const std::string own =
      "FROM LuPersEASonst LuPersEASonst\r\nWHERE LuPersEASonst.LuPersEASonstPersId = 1\r\n\r\n";
  EXPECT_EQ(CountOccurrences(own + CDbReadAhead::kServedTraceLine, trace), 1) << trace;
  EXPECT_EQ(CountOccurrences(own + "Time=", trace), 0) << trace;
  // Every line that says "Time=" follows a statement the server got.
  EXPECT_EQ(CountOccurrences("\r\nTime=", trace),
            static_cast<int>(CountOccurrences("qm_node", trace) > 0) +
                CountOccurrences("\r\nSELECT LuParam.", trace) +
                CountOccurrences("\r\nSELECT * \r\n", trace))
      << trace;
}

}  // namespace
