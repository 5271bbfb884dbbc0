// The statement builder on a table object's typical SELECT: 30 columns of the main table and a
// joined table, 10 conditions on 10 parameters of mixed types. Measures building the statement,
// rendering its text, inlining the parameters, and the per-load path of a table object (deep
// clone, parameter values, text, inlining).
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "framework/CStatementDefinition.h"
#include "platform/base/DateTime.h"
#include "platform/base/FormatSettings.h"

namespace {

constexpr int kColumns = 30;
constexpr int kConditions = 10;

std::unique_ptr<CStmt> BuildTypical() {
  auto stmt = std::make_unique<CStmt>(skSelect);
  stmt->SetTable("LuPersBankanlage", "t1");
  stmt->AddJoin("LuPersKto", jkLeftOuter, "t1", "t2", "LuPersBankanlageKtoId", "LuPersKtoId");
  for (int i = 0; i < kColumns; ++i) {
    // Every fifth column comes from the joined table.
    const bool joined = i % 5 == 4;
    const std::string column =
        (joined ? "LuPersKtoFeld" : "LuPersBankanlageFeld") + std::to_string(i);
    stmt->AddAttribute(column, false).AddItem(itColumn, joined ? "t2" : "t1", column);
  }
  for (int i = 0; i < kConditions; ++i) {
    const std::string column = "LuPersBankanlageFeld" + std::to_string(i < 4 ? i : i + 1);
    const std::string param = "Prm_" + column;
    stmt->AddAttribute(param, true).AddItem(itParam, "", param);
    static const char* const kOperators[] = {"=", ">=", "<", "~", "<>"};
    stmt->AddCondition(column, kOperators[i % 5], param, ckCompare, i < 2);
  }
  stmt->AddSort("LuPersBankanlageFeld0", 1);
  stmt->AddSort("LuPersBankanlageFeld1");
  return stmt;
}

void SetValues(TParams& params) {
  for (int i = 0; i < params.Count(); ++i) {
    switch (i % 5) {
      case 0:
        params[i].Value = int32_t{1000 + i};
        break;
      case 1:
        params[i].Value = Variant::FromDateTime(EncodeDate(2009, 12, 31));
        break;
      case 2:
        params[i].Value = Variant::FromDateTime(EncodeDateTime(2010, 1, 1, 14, 30, 0, 0));
        break;
      case 3:
        params[i].Value = "M%ller's";
        break;
      default:
        params[i].Value = 1234.5;
        break;
    }
  }
}

void BM_Build(benchmark::State& state) {
  for (auto _ : state) {
    auto stmt = BuildTypical();
    benchmark::DoNotOptimize(stmt.get());
  }
}
BENCHMARK(BM_Build);

void BM_Render(benchmark::State& state) {
  auto stmt = BuildTypical();
  for (auto _ : state) {
    std::string sql = stmt->GetSQL();
    benchmark::DoNotOptimize(sql.data());
  }
}
BENCHMARK(BM_Render);

void BM_Inline(benchmark::State& state) {
  SetSqlDateStyle(state.range(0) == 0 ? SqlDateStyle::German : SqlDateStyle::Iso);
  auto stmt = BuildTypical();
  TParams& params = stmt->GetParams();
  SetValues(params);
  const std::string text = stmt->GetSQL();
  for (auto _ : state) {
    std::string sql = text;
    CStmt::InlineParams(params, sql);
    benchmark::DoNotOptimize(sql.data());
  }
  SetSqlDateStyle(SqlDateStyle::German);
}
BENCHMARK(BM_Inline)->Arg(0)->Arg(1)->ArgName("iso");

// What a table object does on every load: a deep clone of its statement, the parameter values,
// the text and the literals.
void BM_CloneRenderInline(benchmark::State& state) {
  SetSqlDateStyle(SqlDateStyle::Iso);
  auto stmt = BuildTypical();
  SetValues(stmt->GetParams());
  for (auto _ : state) {
    auto clone = stmt->Clone(nullptr, true, true);
    TParams& params = clone->GetParams();
    params.AssignValues(stmt->GetParams());
    std::string sql = clone->GetSQL();
    CStmt::InlineParams(params, sql);
    benchmark::DoNotOptimize(sql.data());
  }
  SetSqlDateStyle(SqlDateStyle::German);
}
BENCHMARK(BM_CloneRenderInline);

}  // namespace

BENCHMARK_MAIN();
