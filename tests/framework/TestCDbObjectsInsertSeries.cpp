// A series of inserts through one table object: rows with the columns of the row before take the
// head of its statement and append their values, and every row's text is the one the statement
// builder writes for it (values that read like quotes or parameter references included), also
// when the columns change from row to row.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "framework/CDbObjects.h"
#include "framework/CStatementDefinition.h"
#include "platform/base/DateTime.h"
#include "tests/framework/TestCDbObjectsFixture.h"

namespace {

class DbObjectsInsertSeriesTest : public DbObjectsFixture {};

struct Row {
  int A;
  const char* B;
  Variant C;
  Variant D;
  Variant E;
};

// The INSERT the statement builder writes for the non-null columns of the row being inserted.
std::string BuilderInsert(CDbTable& t) {
  CStmt insert(skInsert);
  insert.SetTable("TA", "");
  for (const char* name : {"A", "B", "C", "D", "E"}) {
    const Variant value = t.FieldByName(name).Value();
    if (value.IsNull()) continue;
    insert.AddAttribute(name, false).AddItem(itColumn, "", Variant(std::string(name)));
    insert.AddInsertValue(std::string("Val_") + name).AddItem(itValue, "", value);
  }
  std::string sql = insert.GetSQL();
  CStmt::InlineParams(insert.GetParams(), sql);
  return sql;
}

TEST_F(DbObjectsInsertSeriesTest, EveryRowOfASeriesIsWrittenAsTheBuilderWritesIt) {
  const Variant date = Variant::FromDateTime(EncodeDate(2009, 12, 31));
  const Row rows[] = {
      {11, "a", Variant(std::string("elf")), Variant(1.25), date},
      {12, "b", Variant(std::string("zwölf")), Variant(-0.5), date},
      {13, "c", Variant::Null(), Variant(2.5), Variant::Null()},  // other columns
      {14, "d", Variant::Null(), Variant(3.0), Variant::Null()},
      {15, "e", Variant(std::string("it's a:b")), Variant::Null(), Variant::Null()},  // as many
      {16, "f", Variant(std::string(":Val_C")), Variant(4.75), date},
      {17, "g", Variant(std::string("'; DELETE FROM TA; --")), Variant(5.0), date},
      {18, "h", Variant(std::string("acht")), Variant(6.0), date},
  };
  std::unique_ptr<CDbTable> t = CDbTable::CreateForTable("TA", false, false);
  t->AddAllFieldsToStmt(false);
  t->Reopen();
  std::vector<std::string> expected;
  for (const Row& row : rows) {
    t->Append();
    t->FieldByName("A").SetValue(Variant(row.A));
    t->FieldByName("B").SetValue(Variant(std::string(row.B)));
    t->FieldByName("C").SetValue(row.C);
    t->FieldByName("D").SetValue(row.D);
    t->FieldByName("E").SetValue(row.E);
    expected.push_back(BuilderInsert(*t));
    t->Post();
  }
  const std::string trace = Trace();
  for (const std::string& sql : expected) EXPECT_TRUE(TracedStatement(trace, sql));
  // And the server holds what was written.
  EXPECT_EQ(Db().Scalar("SELECT GROUP_CONCAT(A, ':', IFNULL(C, '-'), ':', IFNULL(D, '-'), ':',"
                        " IFNULL(E, '-') ORDER BY A SEPARATOR '|') FROM TA WHERE A > 10"),
            "11:elf:1.25:2009-12-31|12:zwölf:-0.50:2009-12-31|13:-:2.50:-|14:-:3.00:-|"
            "15:it's a:b:-:-|16::Val_C:4.75:2009-12-31|"
            "17:'; DELETE FROM TA; --:5.00:2009-12-31|18:acht:6.00:2009-12-31");
}

}  // namespace
