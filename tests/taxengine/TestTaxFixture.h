// The scratch database of the tax engine's tests: the schema with its seeded position catalogue
// and templates, the domain's fixture (trace, fixed clock), and helpers that make persons and
// assessments and put the persons' values where the asset manager never writes: WertBenutzer.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "taxengine/LuPersEstVeranlagungen.h"
#include "tests/domain/TestDomainFixture.h"

class TaxFixture : public DomainFixture {
 protected:
  void SetUp() override {
    DomainFixture::SetUp();
    if (HasFatalFailure() || IsSkipped()) return;
    Db().Execute(
        "DELETE FROM LuPersEStVeranlagungPos; DELETE FROM LuEStVeranlagungPos;"
        "DELETE FROM LuPersEStVeranlagung; DELETE FROM LuEStVeranlagung; DELETE FROM LuPerson;"
        "DELETE FROM LuEStVeranlagungTmpl WHERE LuEStVeranlTmplId > 2;"
        "DELETE FROM LuWhrg WHERE LuWhrgId > 1;"
        "UPDATE LuParam SET LuParamWert = 'EUR' WHERE LuParamName = 'PrmIdxWhrg';"
        "UPDATE BsNumberInc SET BsNumberIncValue = 1000 WHERE BsNumberIncName LIKE '%EStVeranl%'");
    ClearTrace();
  }

  // Person `id`, born on `gebTag` (an SQL literal or NULL).
  static void AddPerson(int id, const std::string& gebTag = "NULL") {
    Db().Execute("INSERT INTO LuPerson (LuPersonId, LuPersonName, LuPersonGebTag) VALUES (" +
                 std::to_string(id) + ", 'P" + std::to_string(id) + "', " + gebTag + ")");
  }

  // Assessment `id` of `year` for the persons (link rows id * 10 + 1, + 2 ...), not marked. With
  // `withTemplate` the year's template is assigned as a change of the year assigns it, so the
  // assessment gets the template's household and person positions.
  static void AddAssessment(int id, int year, const std::vector<int>& persons, double kids = 0,
                            int autoBerech = 1, bool withTemplate = true) {
    Db().Execute(
        "INSERT INTO LuEStVeranlagung (LuEStVeranlagungId, LuEStVeranlagungJahr,"
        " LuEStVeranlagungGeaendert, LuEStVeranlagungAutoBerech, LuEStVeranlagungAnzKinder) "
        "VALUES (" +
        std::to_string(id) + ", " + std::to_string(year) + ", 0, " + std::to_string(autoBerech) +
        ", " + std::to_string(kids) + ")");
    int link = id * 10;
    for (int person : persons) {
      Db().Execute("INSERT INTO LuPersEStVeranlagung VALUES (" + std::to_string(++link) + ", " +
                   std::to_string(id) + ", " + std::to_string(person) + ")");
    }
    if (!withTemplate) return;
    std::unique_ptr<LuEStVeranlagung> a = Open(id);
    a->Edit();
    a->AssignTemplateForYear();
    a->Post();
  }

  static std::unique_ptr<LuEStVeranlagung> Open(int id) {
    auto a = std::make_unique<LuEStVeranlagung>();
    EXPECT_TRUE(a->Load(id)) << id;
    return a;
  }

  // The user's value of a person's position (the person's link row is the n-th, from 1).
  static void SetPersonValue(int id, int n, int position, double value) {
    Db().Execute(
        "UPDATE LuPersEStVeranlagungPos SET LuPersEStVeranlPosWertBenutzer = " + Num(value) +
        " WHERE LuPersEStVeranlPosPersVeranlId = " + std::to_string(id * 10 + n) +
        " AND LuPersEStVeranlPosEStPosId = " + std::to_string(position));
  }
  static void SetHouseholdValue(int id, int position, double value) {
    Db().Execute("UPDATE LuEStVeranlagungPos SET LuEStVeranlPosWertBenutzer = " + Num(value) +
                 " WHERE LuEStVeranlPosVeranlId = " + std::to_string(id) +
                 " AND LuEStVeranlPosPosId = " + std::to_string(position));
  }

  // Wert + WertBenutzer of a household position as stored (Null as 0); nullopt without a row.
  static std::optional<double> HouseholdValue(int id, int position) {
    const std::optional<std::string> v = Db().Scalar(
        "SELECT COALESCE(LuEStVeranlPosWert, 0) + COALESCE(LuEStVeranlPosWertBenutzer, 0) "
        "FROM LuEStVeranlagungPos WHERE LuEStVeranlPosVeranlId = " +
        std::to_string(id) + " AND LuEStVeranlPosPosId = " + std::to_string(position));
    if (!v) return std::nullopt;
    return std::stod(*v);
  }
  static std::optional<double> PersonValue(int id, int n, int position) {
    const std::optional<std::string> v = Db().Scalar(
        "SELECT COALESCE(LuPersEStVeranlPosWert, 0) + COALESCE(LuPersEStVeranlPosWertBenutzer, 0) "
        "FROM LuPersEStVeranlagungPos WHERE LuPersEStVeranlPosPersVeranlId = " +
        std::to_string(id * 10 + n) +
        " AND LuPersEStVeranlPosEStPosId = " + std::to_string(position));
    if (!v) return std::nullopt;
    return std::stod(*v);
  }
  // A column of the assessment row; NaN for Null.
  static double Result(int id, const std::string& column) {
    const std::optional<std::string> v = Db().Scalar("SELECT " + column +
                                                     " FROM LuEStVeranlagung WHERE "
                                                     "LuEStVeranlagungId = " +
                                                     std::to_string(id));
    return v ? std::stod(*v) : std::nan("");
  }

  static std::string Num(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.6f", value);
    return buffer;
  }
};
