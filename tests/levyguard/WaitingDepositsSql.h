// A fixture of the Levyguard tests: persons 1..n, each with a marked assessment of 2009 (wages in
// position 4, the interest position 39 empty; the positions of person n keyed 99999 + 2n and
// 100000 + 2n) and a bank deposit (the person's account 99 + n,
// deposit n) whose quarterly interest from 2009-03-31 on is still to be generated.
#pragma once

#include <string>

inline std::string PersonsWithWaitingDepositsSql(int persons) {
  std::string sql =
      "INSERT INTO LuParam (LuParamId, LuParamName, LuParamWert) VALUES (2, 'PrmEstAutoGen', '1');"
      "UPDATE BsNumberInc SET BsNumberIncValue = 100 WHERE BsNumberIncName LIKE 'LuPersBank%';";
  for (int person = 1; person <= persons; ++person) {
    const std::string p = std::to_string(person);
    const std::string assessment = std::to_string(100000 + person);
    sql += "INSERT INTO LuPerson (LuPersonId, LuPersonName) VALUES (" + p + ", 'Person " + p +
           "');"
           "INSERT INTO LuEStVeranlagung (LuEStVeranlagungId, LuEStVeranlagungJahr,"
           " LuEStVeranlagungGeaendert, LuEStVeranlagungAutoBerech) VALUES (" +
           assessment + ", 2009, 1, 1);" + "INSERT INTO LuPersEStVeranlagung VALUES (" +
           assessment + ", " + assessment + ", " + p +
           ");"
           "INSERT INTO LuPersEStVeranlagungPos (LuPersEStVeranlPosId,"
           " LuPersEStVeranlPosPersVeranlId, LuPersEStVeranlPosEStPosId,"
           " LuPersEStVeranlPosWertBenutzer) VALUES (" +
           std::to_string(99999 + 2 * person) + ", " + assessment + ", 4, 50000), (" +
           std::to_string(100000 + 2 * person) + ", " + assessment +
           ", 39, NULL);"
           "INSERT INTO LuPersKto (LuPersKtoId, LuPersKtoPersId, LuPersKtoFremd, LuPersKtoTypId)"
           " VALUES (" +
           std::to_string(99 + person) + ", " + p +
           ", 0, 3);"
           "INSERT INTO LuPersBankanlage (LuPersBankAnlId, LuPersBankAnlKtoId, LuPersBankAnlWhrg,"
           " LuPersBankAnlGenUmsaetze, LuPersBankAnlZinszhlg, LuPersBankAnlZinsdatum,"
           " LuPersBankAnlZinsTag) VALUES (" +
           p + ", " + std::to_string(99 + person) +
           ", 1, 0, 3, '2009-03-31', 31);"
           "INSERT INTO LuPersBankanlageUmsatz VALUES (" +
           p + ", " + p +
           ", '2009-01-01', 10000, 10000, 2, 0, 0, 1);"
           "INSERT INTO LuPersBankanlageKond VALUES (" +
           p + ", " + p + ", '2009-01-01', NULL, 3);";
  }
  return sql;
}
