// Persons who hold something of every kind, written as SQL: the fixture of Levyguard's benchmark
// and of its hostile process tests. Person p has a deposit, a depot with securities, a
// building-savings contract, three loans, a policy with a payout linked to a loan, a fund share
// linked to a loan, half of property 1 linked to a loan, a pension and maintenance, and two marked
// assessments, of 2008 and 2009 (keys 2p-1 and 2p), with wages entered by hand. The catalogue
// rows the holdings name (security 1, fund 1, property 1, the other-income groups) are
// kAllKindsCatalogueSql.
#pragma once

#include <functional>
#include <string>
#include <vector>

// The catalogue rows the persons' holdings name, one statement each.
inline constexpr const char* kAllKindsCatalogueSql =
    "INSERT INTO LuWertpapier (LuWPId, LuWPBez, LuWPWhrgId) VALUES (1, 'Rente EUR', 1);"
    "INSERT INTO LuGFondsArt VALUES (1, 'Energie');"
    "INSERT INTO LuGFonds (LuGFondsId, LuGFondsBez, LuGFondsEnde, LuGFondsRisikoklasseId,"
    " LuGFondsWhrgId, LuGFondsArtId, LuGFondsTeilverkauf) VALUES"
    " (1, 'Windpark Nord', 2030, 3, 1, 1, 0);"
    "INSERT INTO LuImmoArt VALUES (1, 'Mehrfamilienhaus');"
    "INSERT INTO LuImmobilie VALUES (1, 'Lindenstraße 4', 1, 1, 300000, 200000, 3, 1990);"
    "INSERT INTO LuImmoEinnahmeAusgabe VALUES (1, 1, 2009, 12000, 3000, 2000);"
    "INSERT INTO LuEASonstGruppe VALUES (1, 'Rente', 1, 1), (2, 'Unterhalt', 2, 0);";

// One INSERT per table with the rows of persons `first` to `last`; `wages(p)` is person p's wages.
inline std::vector<std::string> AllKindsPersonsSql(int first, int last,
                                                   const std::function<long long(int)>& wages) {
  const auto Num = [](long long value) { return std::to_string(value); };
  struct Table {
    const char* Insert;
    std::string Rows;
  };
  Table t[] = {
      {"INSERT INTO LuPerson (LuPersonId, LuPersonName) VALUES ", ""},
      {"INSERT INTO LuPersKto (LuPersKtoId, LuPersKtoPersId, LuPersKtoFremd, LuPersKtoTypId) "
       "VALUES ",
       ""},
      {"INSERT INTO LuPersWertpapier (LuPersWPId, LuPersWPKtoId, LuPersWPWPId) VALUES ", ""},
      {"INSERT INTO LuPersWertpapierUmsatz (LuPersWPUmsatzId, LuPersWPUmsatzPersWPId, "
       "LuPersWPUmsatzDatum, LuPersWPUmsatzBez, LuPersWPUmsatzBetrag, LuPersWPUmsatzSteuer, "
       "LuPersWPUmsatzBenutzerDef) VALUES ",
       ""},
      {"INSERT INTO LuPersBankanlage (LuPersBankAnlId, LuPersBankAnlKtoId, LuPersBankAnlWhrg, "
       "LuPersBankAnlGenUmsaetze, LuPersBankAnlZinszhlg, LuPersBankAnlZinsdatum, "
       "LuPersBankAnlZinsTag) VALUES ",
       ""},
      {"INSERT INTO LuPersBankanlageUmsatz VALUES ", ""},
      {"INSERT INTO LuPersBankanlageKond VALUES ", ""},
      {"INSERT INTO LuPersBSV (LuPersBSVId, LuPersBSVKtoId, LuPersBSVWhrg, LuPersBSVHabensatz, "
       "LuPersBSVGenZins, LuPersBSVZinsdatum) VALUES ",
       ""},
      {"INSERT INTO LuPersBSVUmsatz VALUES ", ""},
      {"INSERT INTO LuPersKredit VALUES ", ""},
      {"INSERT INTO LuPersKreditUmsatz (LuPersKrUmsatzId, LuPersKrUmsatzKrId, LuPersKrUmsatzDatum, "
       "LuPersKrUmsatzStErg) VALUES ",
       ""},
      {"INSERT INTO LuPersVersicherung (LuPersVersId, LuPersVersPersId, LuPersVersWhrgId, "
       "LuPersVersBeginn, LuPersVersEnde, LuPersVersBeitrag, LuPersVersBeitragIntervall, "
       "LuPersVersBeitragStl, LuPersVersEstPosBeitrag) VALUES ",
       ""},
      {"INSERT INTO LuPersVersicherungAusz VALUES ", ""},
      {"INSERT INTO LuPersVersZuPersKredit VALUES ", ""},
      {"INSERT INTO LuPersGFonds VALUES ", ""},
      {"INSERT INTO LuPersGFondsStErg (LuPersGFStErgId, LuPersGFStErgPersGFId, LuPersGFStErgDatum, "
       "LuPersGFStErgEstPos, LuPersGFStErgSoll) VALUES ",
       ""},
      {"INSERT INTO LuPersGFondsZuPersKredit VALUES ", ""},
      {"INSERT INTO LuPersImmobilie VALUES ", ""},
      {"INSERT INTO LuPersImmoZuPersKredit VALUES ", ""},
      {"INSERT INTO LuPersEASonst VALUES ", ""},
      {"INSERT INTO LuEStVeranlagung (LuEStVeranlagungId, LuEStVeranlagungJahr, "
       "LuEStVeranlagungGeaendert, LuEStVeranlagungAutoBerech) VALUES ",
       ""},
      {"INSERT INTO LuPersEStVeranlagung (LuPersEStVeranlId, LuPersEStVeranlVeranlId, "
       "LuPersEStVeranlPersId) VALUES ",
       ""},
      {"INSERT INTO LuPersEStVeranlagungPos (LuPersEStVeranlPosId, LuPersEStVeranlPosPersVeranlId, "
       "LuPersEStVeranlPosEStPosId, LuPersEStVeranlPosWertBenutzer) VALUES ",
       ""},
  };
  const auto add = [&](int table, const std::string& row) {
    std::string& rows = t[table].Rows;
    rows += (rows.empty() ? "(" : ",(") + row + ")";
  };
  for (int p = first; p <= last; ++p) {
    const std::string k = Num(p);
    add(0, k + ", 'Person " + k + "'");
    // Accounts: deposit, depot, building savings, loans.
    const int types[] = {3, 2, 5, 4};
    for (int i = 0; i < 4; ++i) add(1, Num(4LL * p + i) + ", " + k + ", 0, " + Num(types[i]));
    add(2, k + ", " + Num(4LL * p + 1) + ", 1");
    add(3, k + ", " + k + ", '2009-05-01', 4, " + Num(30 + p % 20) + ", 2, 1");
    add(4, k + ", " + Num(4LL * p) + ", 1, 0, 3, '2009-03-31', 31");
    add(5, k + ", " + k + ", '2009-01-01', 10000, 10000, 2, 0, 0, 1");
    add(6, k + ", " + k + ", '2009-01-01', NULL, 3");
    add(7, k + ", " + Num(4LL * p + 2) + ", 1, 3.0, 1, '2009-12-31'");
    add(8, k + ", " + k + ", '2009-01-01', 1000, 1000, 2, 0, 0, 1");
    for (int i = 0; i < 3; ++i) {
      const std::string loan = Num(3LL * p + i);
      add(9, loan + ", " + Num(4LL * p + 3) + ", 1, NULL, " + Num(20000 * (i + 1)) + ", 0, 0");
      add(10, loan + ", " + loan + ", '2009-12-31', " + Num(100 * (i + 1)));
    }
    add(11, k + ", " + k + ", 1, '2005-01-01', '2015-12-31', 100, 2, 40, 26");
    add(12, k + ", " + k + ", '2009-08-01', 5000, 800, 0");
    add(13, k + ", " + k + ", " + Num(3LL * p + 1));
    add(14, k + ", " + k + ", 1, '2009-01-01', 10000, 0");
    add(15, Num(2LL * p) + ", " + k + ", '2009-06-30', 2, 1500");
    add(15, Num(2LL * p + 1) + ", " + k + ", '2009-12-31', 6, 500");
    add(16, k + ", " + k + ", " + Num(3LL * p + 2));
    add(17, k + ", " + k + ", 1, 50, '2009-01-01', 0");
    add(18, k + ", " + k + ", " + Num(3LL * p));
    add(19, Num(2LL * p) + ", " + k +
                ", 1, 7, 'Betriebsrente', '2009-01-01', NULL, 100, 12, 0, NULL, NULL, 100, 1");
    add(19, Num(2LL * p + 1) + ", " + k +
                ", 2, 10, 'Unterhalt', '2009-01-01', '2009-12-31', 100, 12, 0, NULL, NULL, 50, 1");
    for (int y = 0; y < 2; ++y) {
      const std::string id = Num(2LL * (p - 1) + y + 1);
      add(20, id + ", " + Num(2008 + y) + ", 1, 1");
      add(21, id + ", " + id + ", " + k);
      add(22, id + ", " + id + ", 4, " + Num(wages(p)));
    }
  }
  std::vector<std::string> statements;
  for (const Table& table : t) statements.push_back(table.Insert + table.Rows);
  return statements;
}
