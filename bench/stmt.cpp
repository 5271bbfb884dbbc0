// The statement builder on a table object's typical SELECT: 30 columns (times --scale=N) of the
// main table and a joined table, 10 conditions (times N) on as many parameters of mixed types
// (integers, dates, times, texts with a quote, decimal numbers), two sorts.
//
// What a user waits for on every load of a table object is the text with the values written in:
// a deep clone of the object's statement, its parameter values, the text and the literals
// (BM_CloneRenderInline). The least work for the same text is a bare builder that appends the
// same select list, joins, conditions with the literals formatted, and sorts to one string
// (BM_BareText): that is the limit, measured in the same run, and both sides must produce the
// same text byte for byte. Beside it, the parts on our side alone: building the definition once
// (BM_Build), rendering the text with its references (BM_Render) and writing in the literals
// (BM_Inline, ISO dates and the German dates of SQL Server). A load now renders the statement as
// a template with its values bound, without a clone, and its query writes the values in
// (BM_BoundText): measured beside the clone's way, and it must give the same text.
// Prints the ratio of the medians of interleaved repetitions, with the machine's load, and the
// time per column, which a run at N=10 must show flat.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/BenchDatabase.h"
#include "bench/RatioReporter.h"
#include "framework/CStatementDefinition.h"
#include "platform/base/DateTime.h"
#include "platform/base/FormatSettings.h"
#include "platform/sql/kit/SqlDriverKit.h"

namespace {

constexpr int kDefaultColumns = 30;
constexpr int kDefaultConditions = 10;
constexpr int kRepetitions = 11;

// The statement both sides build, as data.
struct Column {
  bool Joined = false;  // from the joined table (alias t2)
  std::string Name;
};
struct Condition {
  std::string Column;  // a column of the main table
  std::string Param;
  const char* Operator = "=";
  int Kind = 0;  // the type of its value: integer, date, date and time, text, decimal number
};
struct Fixture {
  std::vector<Column> Columns;
  std::vector<Condition> Conditions;
};

Fixture g_fixture;

Fixture MakeFixture(int scale) {
  Fixture f;
  const int columns = kDefaultColumns * scale;
  for (int i = 0; i < columns; ++i) {
    // Every fifth column comes from the joined table.
    const bool joined = i % 5 == 4;
    f.Columns.push_back(
        {joined, (joined ? "LuPersKtoFeld" : "LuPersBankanlageFeld") + std::to_string(i)});
  }
  static const char* const kOperators[] = {"=", ">=", "<", "~", "<>"};
  const int conditions = kDefaultConditions * scale;
  for (const Column& column : f.Columns) {
    if (static_cast<int>(f.Conditions.size()) == conditions) break;
    if (column.Joined) continue;
    const int i = static_cast<int>(f.Conditions.size());
    f.Conditions.push_back({column.Name, "Prm_" + column.Name, kOperators[i % 5], i % 5});
  }
  return f;
}

Variant ValueOf(int kind, int i) {
  switch (kind) {
    case 0:
      return int32_t{1000 + i};
    case 1:
      return Variant::FromDateTime(EncodeDate(2009, 12, 31));
    case 2:
      return Variant::FromDateTime(EncodeDateTime(2010, 1, 1, 14, 30, 0, 0));
    case 3:
      return "M%ller's";
    default:
      return 1234.5;
  }
}

std::unique_ptr<CStmt> BuildTypical() {
  auto stmt = std::make_unique<CStmt>(skSelect);
  stmt->SetTable("LuPersBankanlage", "t1");
  stmt->AddJoin("LuPersKto", jkLeftOuter, "t1", "t2", "LuPersBankanlageKtoId", "LuPersKtoId");
  for (const Column& column : g_fixture.Columns) {
    stmt->AddAttribute(column.Name, false)
        .AddItem(itColumn, column.Joined ? "t2" : "t1", column.Name);
  }
  for (size_t i = 0; i < g_fixture.Conditions.size(); ++i) {
    const Condition& c = g_fixture.Conditions[i];
    stmt->AddAttribute(c.Param, true).AddItem(itParam, "", c.Param);
    stmt->AddCondition(c.Column, c.Operator, c.Param, ckCompare, i < 2);
  }
  stmt->AddSort(g_fixture.Columns[0].Name, 1);
  stmt->AddSort(g_fixture.Columns[1].Name);
  return stmt;
}

void SetValues(TParams& params) {
  for (int i = 0; i < params.Count(); ++i) {
    params[i].Value = ValueOf(g_fixture.Conditions[static_cast<size_t>(i)].Kind, i);
  }
}

// --- the bare builder: the same text appended by hand ----------------------------------------

void AppendInt(std::string& out, int64_t value) {
  char buffer[24];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value).ptr;
  out.append(buffer, end);
}

void AppendTwo(std::string& out, int value) {
  out += static_cast<char>('0' + value / 10);
  out += static_cast<char>('0' + value % 10);
}

// The literal of a value of the given kind, as MariaDB reads it.
void AppendLiteral(std::string& out, int kind, int i) {
  switch (kind) {
    case 0:
      AppendInt(out, 1000 + i);
      break;
    case 1:
      out += "'2009-12-31'";
      break;
    case 2: {
      // Formatted from its parts, as a caller holding a date and a time would.
      const int year = 2010, month = 1, day = 1, hour = 14, minute = 30, second = 0;
      out += '\'';
      AppendInt(out, year);
      out += '-';
      AppendTwo(out, month);
      out += '-';
      AppendTwo(out, day);
      out += ' ';
      AppendTwo(out, hour);
      out += ':';
      AppendTwo(out, minute);
      out += ':';
      AppendTwo(out, second);
      out += '\'';
      break;
    }
    case 3: {
      const std::string_view text = "M%ller's";
      out += '\'';
      for (const char c : text) {
        if (c == '\'') out += '\'';
        out += c;
      }
      out += '\'';
      break;
    }
    default: {
      char buffer[32];
      const auto end = std::to_chars(buffer, buffer + sizeof buffer, 1234.5).ptr;
      out.append(buffer, end);
      break;
    }
  }
}

std::string BareText() {
  std::string out;
  out += "SELECT ";
  bool first = true;
  for (const Column& column : g_fixture.Columns) {
    if (!first) out += ',';
    first = false;
    out += column.Joined ? "t2." : "t1.";
    out += column.Name;
    out += " as ";
    out += column.Name;
  }
  out +=
      " \r\nFROM LuPersBankanlage t1 LEFT OUTER JOIN LuPersKto t2 ON "
      " t1.LuPersBankanlageKtoId=t2.LuPersKtoId";
  for (size_t i = 0; i < g_fixture.Conditions.size(); ++i) {
    const Condition& c = g_fixture.Conditions[i];
    out += i == 0 ? "\r\nWHERE " : " AND ";
    out += "t1.";
    out += c.Column;
    out += ' ';
    out += c.Operator[0] == '~' ? "LIKE" : c.Operator;
    out += ' ';
    AppendLiteral(out, c.Kind, static_cast<int>(i));
  }
  out += "\r\nORDER BY t1.";
  out += g_fixture.Columns[0].Name;
  out += " desc, t1.";
  out += g_fixture.Columns[1].Name;
  return out;
}

// --- the benchmarks ---------------------------------------------------------------------------

void BM_Build(benchmark::State& state) {
  for (auto _ : state) {
    auto stmt = BuildTypical();
    benchmark::DoNotOptimize(stmt.get());
  }
}

void BM_Render(benchmark::State& state) {
  auto stmt = BuildTypical();
  for (auto _ : state) {
    std::string sql = stmt->GetSQL();
    benchmark::DoNotOptimize(sql.data());
  }
}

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

// What a table object does on every load: a deep clone of its statement, the parameter values,
// the text and the literals.
std::string CloneRenderInline(const CStmt& stmt) {
  auto clone = stmt.Clone(nullptr, true, true);
  TParams& params = clone->GetParams();
  params.AssignValues(const_cast<CStmt&>(stmt).GetParams());
  std::string sql = clone->GetSQL();
  CStmt::InlineParams(params, sql);
  return sql;
}

void BM_CloneRenderInline(benchmark::State& state) {
  SetSqlDateStyle(SqlDateStyle::Iso);
  auto stmt = BuildTypical();
  SetValues(stmt->GetParams());
  for (auto _ : state) {
    std::string sql = CloneRenderInline(*stmt);
    benchmark::DoNotOptimize(sql.data());
  }
  SetSqlDateStyle(SqlDateStyle::German);
}

// What a table object does on every load now: the template with its values bound (no clone), and
// the values written into it as the query sends it.
std::string BoundText(CStmt& stmt) {
  const TBoundSql bound = stmt.GetBoundSQL();
  return RenderBoundSql(bound.Text, bound.Values);
}

void BM_BoundText(benchmark::State& state) {
  SetSqlDateStyle(SqlDateStyle::Iso);
  auto stmt = BuildTypical();
  SetValues(stmt->GetParams());
  for (auto _ : state) {
    std::string sql = BoundText(*stmt);
    benchmark::DoNotOptimize(sql.data());
  }
  SetSqlDateStyle(SqlDateStyle::German);
}

// The limit: the same text appended by hand.
void BM_BareText(benchmark::State& state) {
  for (auto _ : state) {
    std::string sql = BareText();
    benchmark::DoNotOptimize(sql.data());
  }
}

BENCHMARK(BM_Build)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Render)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_Inline)->Arg(0)->Arg(1)->ArgName("iso")->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_CloneRenderInline)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BoundText)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareText)->Unit(benchmark::kMicrosecond);

// Both sides must write the same text; says where they part when they do not.
bool SameText() {
  SetSqlDateStyle(SqlDateStyle::Iso);
  auto stmt = BuildTypical();
  SetValues(stmt->GetParams());
  const std::string ours = CloneRenderInline(*stmt);
  const std::string bound = BoundText(*stmt);
  SetSqlDateStyle(SqlDateStyle::German);
  if (bound != ours) {
    std::fprintf(stderr, "the bound statement's text is not the clone's\n");
    return false;
  }
  const std::string bare = BareText();
  if (stmt->DroppedConditions != 0) {
    std::fprintf(stderr, "the fixture's statement dropped %d conditions\n",
                 stmt->DroppedConditions);
    return false;
  }
  if (ours == bare) return true;
  size_t at = 0;
  while (at < ours.size() && at < bare.size() && ours[at] == bare[at]) ++at;
  std::fprintf(stderr, "the texts part at byte %zu:\nours: %s\nbare: %s\n", at,
               ours.substr(at > 40 ? at - 40 : 0, 160).c_str(),
               bare.substr(at > 40 ? at - 40 : 0, 160).c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  const int scale = BenchScale(argc, argv);
  g_fixture = MakeFixture(scale);
  InitializeInterleaved(argc, argv, kRepetitions);
  if (!SameText()) return 1;
  RatioReporter reporter;
  const double loadBefore = LoadAverage();
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double ours = reporter.MedianSeconds("BM_CloneRenderInline");
  const double bare = reporter.MedianSeconds("BM_BareText");
  std::printf(
      "%zu columns, %zu conditions; medians of %zu interleaved repetitions; load %.1f "
      "before, %.1f after\n",
      g_fixture.Columns.size(), g_fixture.Conditions.size(), reporter.Repetitions("BM_BareText"),
      loadBefore, LoadAverage());
  if (ours > 0 && bare > 0) {
    std::printf(
        "load's text (clone, values, text, literals) / bare appends: %.2f; %.2f us against "
        "%.2f us (%.1f ns and %.1f ns per column)\n",
        ours / bare, ours * 1e6, bare * 1e6,
        ours * 1e9 / static_cast<double>(g_fixture.Columns.size()),
        bare * 1e9 / static_cast<double>(g_fixture.Columns.size()));
  }
  const auto part = [&](const char* what, const char* name) {
    const double t = reporter.MedianSeconds(name);
    if (t > 0 && bare > 0) {
      std::printf("  %s: %.2f us (%.2f times the bare appends)\n", what, t * 1e6, t / bare);
    }
  };
  part("build the definition", "BM_Build");
  part("render the text", "BM_Render");
  part("write in the literals, ISO dates", "BM_Inline/iso:1");
  part("write in the literals, German dates", "BM_Inline/iso:0");
  part("a load's text now: template, values bound, written in (no clone)", "BM_BoundText");
  benchmark::Shutdown();
  return 0;
}
