#include "taxengine/LuRecalcGroup.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "framework/CAppManaging.h"
#include "framework/CDbObjects.h"
#include "framework/GlobalFunctions.h"
#include "platform/base/AsciiText.h"
#include "platform/base/Exceptions.h"
#include "platform/base/FormatSettings.h"
#include "platform/sql/SQLConnection.h"
#include "platform/sql/SQLQuery.h"
#include "platform/sql/SqlDriver.h"

namespace {

// A cell of the catalogues' read: its text, or nothing for NULL.
std::optional<std::string> Cell(const SqlRowView& row, int column) {
  if (row.Values[column] == nullptr) return std::nullopt;
  return std::string(row.Values[column], row.Lengths[column]);
}

// An integer column as the table object's field gives it: a number, or Null.
Variant IntCell(const std::optional<std::string>& text) {
  if (!text) return Variant::Null();
  return Variant(StrToInt(Trimmed(*text)));
}

// A currency's short name as the server compares it (case folded, trailing blanks ignored).
std::string CurrencyKey(std::string_view code) {
  while (!code.empty() && code.back() == ' ') code.remove_suffix(1);
  return LowerAscii(std::string(code));
}

}  // namespace

LuRecalcGroup::LuRecalcGroup(std::vector<int> persons) : persons_(std::move(persons)) {}

void LuRecalcGroup::Restart() {
  ++starts_;
  assessmentsRead_ = false;
  catchUpAheadFailed_ = false;
  writes_.Discard();
}

std::string LuRecalcGroup::CataloguesSql(int userId) {
  // Every member gives six columns: its letter, then its values cast to text (one type and one
  // collation for the union, whatever the tables' own).
  const std::string user = std::to_string(userId);
  return "SELECT 'P', CAST(LuParamName AS CHAR), CAST(LuParamMitarbId AS CHAR), CAST(LuParamWert "
         "AS CHAR), NULL, NULL "
         "FROM LuParam WHERE LuParamMitarbId = " +
         user +
         " OR LuParamMitarbId IS NULL\r\n"
         "UNION ALL\r\n"
         "SELECT 'T', CAST(LuEStVeranlTmplId AS CHAR), CAST(LuEStVeranlTmplVon AS CHAR), "
         "CAST(LuEStVeranlTmplBis AS CHAR), CAST(LuEStVeranlTmplPos AS CHAR), "
         "CAST(LuEStVeranlTmplStruct AS CHAR) "
         "FROM LuEStVeranlagungTmpl\r\n"
         "UNION ALL\r\n"
         "SELECT 'E', CAST(LuEStPosId AS CHAR), CAST(LuEStPosArtId AS CHAR), NULL, NULL, NULL "
         "FROM LuEStPosition\r\n"
         "UNION ALL\r\n"
         "SELECT 'G', CAST(LuEASonstGrpId AS CHAR), CAST(LuEASonstGrpArt AS CHAR), NULL, NULL, "
         "NULL FROM LuEASonstGruppe\r\n"
         "UNION ALL\r\n"
         "SELECT 'W', CAST(LuWhrgId AS CHAR), CAST(LuWhrgKuerzel AS CHAR), NULL, NULL, NULL "
         "FROM LuWhrg";
}

void LuRecalcGroup::ReadCatalogues(CDbTable& tracer) {
  if (!LuPassCache::IsOpen()) return;
  // The union casts its values to text as MariaDB casts them (whole, in one collation); SQL
  // Server's CHAR would cut them to 30 characters. There each reader reads its own.
  if (GetAppManager()->Connection->Dialect() != SqlDialect::MariaDb) return;
  const int userId = GetAppManager()->GetCurrentUserId();
  const std::string user = std::to_string(userId);
  const std::string sql = CataloguesSql(userId);
  struct Template {
    int Id = 0;
    Variant From, To;
  };
  std::map<std::string, std::pair<bool, Variant>> options;  // name -> (own row, value)
  std::vector<Template> templates;
  std::vector<std::pair<int, std::string>> currencies;  // key, short name as compared
  int64_t start = 0;
  if (tracer.TraceLevel >= 1) {
    WriteTrace(sql);
    using namespace std::chrono;
    start = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count() + 1;
  }
  const auto take = [&](const SqlRowView& row) {
    const std::optional<std::string> kind = Cell(row, 0);
    if (!kind || kind->empty()) return;
    switch ((*kind)[0]) {
      case 'P': {
        // The same choice as the options' own read: the user's row, else the first global one.
        const std::optional<std::string> owner = Cell(row, 2);
        const bool own = owner && StrToInt(Trimmed(*owner)) == userId;
        Variant value(Cell(row, 3).value_or(std::string()));
        auto [entry, added] =
            options.try_emplace(LowerAscii(Cell(row, 1).value_or(std::string())), own, value);
        if (!added && own && !entry->second.first) entry->second = {true, std::move(value)};
        break;
      }
      case 'T': {
        const Variant id = IntCell(Cell(row, 1));
        if (id.IsNull()) return;
        templates.push_back({id.ToInt(), IntCell(Cell(row, 2)), IntCell(Cell(row, 3))});
        const std::string of = " of template " + std::to_string(id.ToInt());
        LuPassCache::Keep("LuEStVeranlTmplPos" + of,
                          Variant(Trimmed(Cell(row, 4).value_or(std::string()))));
        LuPassCache::Keep("LuEStVeranlTmplStruct" + of,
                          Variant(Trimmed(Cell(row, 5).value_or(std::string()))));
        break;
      }
      case 'E':
        if (const Variant id = IntCell(Cell(row, 1)); !id.IsNull()) {
          LuPassCache::Keep("position kind " + std::to_string(id.ToInt()), IntCell(Cell(row, 2)));
        }
        break;
      case 'G':
        if (const Variant id = IntCell(Cell(row, 1)); !id.IsNull()) {
          LuPassCache::Keep("other income group kind " + std::to_string(id.ToInt()),
                            IntCell(Cell(row, 2)));
        }
        break;
      case 'W':
        if (const Variant id = IntCell(Cell(row, 1)); !id.IsNull()) {
          currencies.emplace_back(id.ToInt(), CurrencyKey(Cell(row, 2).value_or(std::string())));
        }
        break;
      default:
        break;
    }
  };
  // The same text for every group of the session: prepared once, each read costs the server no
  // parsing. A session that cannot run it so sends the text.
  TSQLConnection& connection = *GetAppManager()->Connection;
  if (std::unique_ptr<ISqlResult> result = connection.ExecutePrepared(sql, {})) {
    SqlRowView row;
    while (result->Next(row)) take(row);
  } else {
    TSQLQuery query(&connection);
    query.SetSQL(sql);
    query.ReadForward(take);
  }
  if (tracer.TraceLevel >= 1) tracer.TraceElapsed(start);
  for (const auto& [name, value] : options) {
    LuPassCache::Keep("option " + user + " " + name, value.second);
  }
  LuPassCache::Keep("options of " + user, Variant(1));
  // The templates' years in the order of their own read: the one that begins last first (a
  // template without a beginning last), then the lowest key.
  std::sort(templates.begin(), templates.end(), [](const Template& a, const Template& b) {
    if (a.From.IsNull() != b.From.IsNull()) return b.From.IsNull();
    if (!a.From.IsNull() && a.From.ToInt() != b.From.ToInt())
      return a.From.ToInt() > b.From.ToInt();
    return a.Id < b.Id;
  });
  std::vector<Variant> spans;
  for (const Template& t : templates)
    spans.push_back(Variant::Array({Variant(t.Id), t.From, t.To}));
  LuPassCache::Keep("template years", Variant::Array(spans));
  LuPassCache::Keep("position kinds", Variant(1));
  LuPassCache::Keep("other income group kinds", Variant(1));
  // The currencies by their short names, the lowest key first as the server's own read finds it.
  std::sort(currencies.begin(), currencies.end());
  const auto currency = [&currencies](std::string_view code) {
    const std::string wanted = CurrencyKey(code);
    for (const auto& [id, name] : currencies) {
      if (name == wanted) return Variant(id);
    }
    return Variant::Null();
  };
  Variant indexId = Variant::Null();
  const auto option = options.find(LowerAscii(std::string("PrmIdxWhrg")));
  if (option != options.end()) {
    const Variant& code = option->second.second;
    if (!code.IsNullOrEmpty() && !(code.IsString() && code.StringRef().empty())) {
      indexId = currency(code.ToString());
      LuPassCache::Keep("index currency " + code.ToString(), indexId);
    }
  }
  // Amounts stay as they are without a euro, or with the euro as the index currency: no rate.
  const Variant eurId = currency("EUR");
  if (eurId.IsNull() || (!indexId.IsNull() && indexId.ToInt() == eurId.ToInt())) {
    LuPassCache::Keep("EUR needs no rate", Variant(1));
  }
}
