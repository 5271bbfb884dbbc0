// Income-tax assessments: the tax of one year for one person or for a couple assessed jointly.
//
// An assessment (LuEStVeranlagung) holds household positions (LuEStVeranlagungPos), one link row
// per person (LuPersEStVeranlagung) with that person's positions (LuPersEStVeranlagungPos), and
// the results of the recalculation. Which positions exist is not coded: the template of the year
// (LuEStVeranlagungTmpl) lists them as XML and the assessment inserts and deletes position rows to
// follow it; a second XML of the template describes the structure view, in-memory rows with
// labels and values that a user may edit and that are written back to the positions.
//
// The recalculation turns the position values into the taxable income, the income tax with the
// tariff of the year, the solidarity surcharge and the average and marginal rate. The position
// numbers and their roles are fixed here and by the holdings; LuTaxPosition (domain/LuPersAssets.h)
// names each of them.
//
// Amounts are in the index currency; euro amounts of the law are converted at 31 December of the
// assessment year. A Null in Wert or WertBenutzer counts as 0; a missing position reads as 0 and
// is not written.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "framework/CDbObjects.h"
#include "platform/base/DateTime.h"

class LuEStVeranlagungPos;
class LuGroupWrites;
class LuRecalcGroup;
class LuPersEStVeranlagung;

class LuEStVeranlagung;
using LuEStVeranlagungEvent = std::function<void(LuEStVeranlagung&)>;

// One assessment row with its positions, persons, template and household structure view.
class LuEStVeranlagung : public CDbTable {
 public:
  LuEStVeranlagung();
  ~LuEStVeranlagung() override;

  // --- loading -----------------------------------------------------------------------------------
  // Restricts the object to the assessment with this key (value attribute
  // "Val_LuEStVeranlagungId") and reopens it with its persons and positions read afresh; true
  // when the row was found.
  bool Load(int assessmentId);
  // Closes the persons, their positions and the household positions, so that the next
  // synchronisation reads them again: a detail is otherwise re-read only when its master's key
  // changes, and reopening the same assessment would keep the rows read before. Rows being
  // edited or held by a transaction stay.
  void CloseDetails();

  // --- owned objects, created on first use ------------------------------------------------------
  // The household positions (detail by LuEStVeranlPosVeranlId, sorted by position number).
  LuEStVeranlagungPos& GetPositions();
  // The persons' link rows (detail by LuPersEStVeranlVeranlId).
  LuPersEStVeranlagung& GetPersons();
  // The template row (plain detail on LuEStVeranlagungTmpl by LuEStVeranlTmplId), brought to the
  // assessment's template. It is read when asked for, not at every move of the assessment.
  CDbTable& GetTemplate();
  // The household structure view (in-memory; rights edit and navigate).
  CDbTable& GetStructure();

  // Off: no structure rows are built and nothing is written back from them.
  bool StructureView = true;
  // Hands the writes of the recalculations to `writes` (Levyguard's group, see LuGroupWrites):
  // new positions with their values, changed values and the row's results are kept there and
  // written at the group's end, the objects holding them in memory meanwhile. nullptr: each
  // recalculation writes its own. Only without the structure view, whose post hooks write.
  void KeepWritesIn(LuGroupWrites* writes);
  // The recalculations that follow belong to `group` (Levyguard's group of one transaction, see
  // LuRecalcGroup; nullptr: none): the asset manager of the persons' positions reads the holdings
  // for the group, and with `keepWrites` the writes are kept in the group's (KeepWritesIn).
  void JoinGroup(LuRecalcGroup* group, bool keepWrites);
  // Called with the assessment before and after a recalculation when assigned.
  LuEStVeranlagungEvent OnBeforeCalc;
  LuEStVeranlagungEvent OnAfterCalc;

  // --- the current row ---------------------------------------------------------------------------
  int GetJahr();
  bool IsJoint();

  // --- household positions -----------------------------------------------------------------------
  // Wert + WertBenutzer of the household position; 0 when the assessment has no such row.
  double GetPosValue(int position);
  // Wert := value, or with reduce Wert := max(value - WertBenutzer, 0); a missing row is ignored.
  // Every call on an existing row posts.
  void SetPosValue(int position, bool reduce, double value);
  // With calc the household Wert becomes the sum of the persons' values (computed with calc);
  // the result is the household value in both cases.
  double SumPersonPos(int position, bool calc);
  // The sum over the persons of their stored position values (no household row needed).
  double SumPersons(int position);

  // --- templates ---------------------------------------------------------------------------------
  // The key of the template that covers the year (Von descending, then key); Null when none.
  // Templates are read only: while a LuPassCache is open each year is looked up once per pass.
  Variant FindTemplateForYear();
  void AssignTemplateForYear();
  bool IsTemplateCurrent();
  void SyncPositionsWithTemplate();
  void ClearPositions();
  void BuildStructure();
  void ApplyStructureEdits();

  // --- recalculation -----------------------------------------------------------------------------
  void Recalculate();

  // --- claiming a marked assessment --------------------------------------------------------------
  // Whoever recalculates a marked assessment claims it first, inside the server transaction that
  // then writes the recalculation: the claim clears the change mark only where it is still set,
  // so of two workers (or the service and a user's program) exactly one changes the row and holds
  // it until its transaction ends; the other finds the mark cleared and leaves the assessment
  // alone. A failure before the commit rolls the claim back with everything else: the mark is set
  // again and nothing of the recalculation is kept. With the change log on, a claim logs each row
  // whose mark it cleared (as an update, as the row's post would), one write for all of them.
  static std::string ClaimSql(int assessmentId);
  // Runs ClaimSql on the application's connection (traced as this object's statements are); true
  // when it changed the row, that is when the caller now owns the recalculation.
  bool Claim(int assessmentId);
  // Claims several at once in MariaDB's dialect: the marked ones among `ids` locked in key order by
  // one read that passes over the rows another session holds (a writer that is marking one: it
  // stays marked for a later pass, which then sees the writer's rows), then cleared by one UPDATE
  // that must change each of them. The claimed keys, in the order of `ids`.
  std::vector<int> ClaimAll(const std::vector<int>& ids);
  // The two statements of ClaimAll.
  static std::string ClaimLockSql(const std::vector<int>& ids);
  static std::string ClaimAllSql(const std::vector<int>& ids);

  double CalcTaxableIncome(bool calc);          // tpTaxableIncome
  double CalcIncomeAfterDeductions(bool calc);  // tpIncomeAfterDeductions
  double CalcTotalOfIncomes(bool calc);         // tpTotalOfIncomes
  double CalcSpecialExpenses(bool calc);        // tpSpecialExpenses, tpProvidentExpenses
  double CalcExtraordinaryBurden(bool calc);    // tpExtraordinaryBurden, tpReasonableBurden
  double CalcChildAllowance(bool calc);         // tpChildAllowance
  // tpFlatTaxCapital, tpSaversLumpSum, tpFlatTaxCapitalAfterLumpSum
  double CalcCapitalIncome(bool calc);
  double CalcReasonableBurden(double kids);
  double CalcProvidentExpenses();
  double CalcProvidentOldLaw();
  double CalcProvident2005();
  double CalcProvident2010();
  // The sum over the persons of their cap of the other provident expenses, in the index currency.
  double PersonsProvidentCap(double selfEmployed, double others);
  double CalcProvidentLumpSum();
  double CalcProvidentLumpSumOld();
  double CalcProvidentLumpSum2005();
  // The sum over the persons of their net business incomes (tpAgriculture to tpSelfEmployment).
  double SumPersonValues(bool calc);
  // The tax of p (raised by the child allowance when the child benefit is the better choice)
  // with the progression income prog.
  double GetTaxWithChildCheck(double& p, double prog, double& soli, double& averageRate,
                              bool& childAllowance);

  // A euro amount of the law in the index currency at 31 December of the year. While a
  // recalculation runs, each direction of conversion reads its rate once: the conversions are
  // proportional, and one recalculation converts dozens of amounts at the same date.
  double Conv(double euro);

  // --- tariffs -----------------------------------------------------------------------------------
  // The income tax of the taxable income x by the tariff of the year, with its surcharge and the
  // average rate in percent; with rounding the income and the tax are rounded as the law of the
  // year says.
  double GetTariffTax(bool rounding, double x, double& soli, double& averageRate);
  // The flat tax on capital income (from 2009) and its surcharge.
  double GetFlatCapitalTax(double capitalIncome, double& soli);
  // The marginal rate in percent at x (tariff without rounding).
  double GetMarginalRate(double x);
  // The solidarity surcharge on the income tax `tax` of the year (index currency, the whole tax
  // of a joint assessment): nothing up to the exemption limit, above it at most 20 % of the
  // excess, fractions of a cent dropped.
  double GetSurcharge(double tax);

 protected:
  void DoAfterInsert() override;
  void DoFieldChange(TField& field) override;
  void DoBeforePost() override;
  void DoAfterPost() override;
  void DoAfterCancel() override;
  void DoSyncDetails() override;
  void DoBeginSearch() override;

 private:
  // 31 December of the assessment year, and an index-currency amount converted into euros at
  // that date (see Conv).
  TDateTime YearEnd();
  double ToEur(double amount);
  // The template lookup of FindTemplateForYear, without the pass cache.
  Variant ReadTemplateForYear();
  // The text (trimmed) of `column` of the assessment's template; "" without one. Once per
  // template while a pass cache is open.
  std::string TemplateText(const char* column);
  // The share of business income (tpAgriculture to tpSelfEmployment) in the persons' sum of
  // incomes, 0 to 1.
  double BusinessIncomeShare();
  // The table objects whose controls a computation disables.
  std::vector<CDbTable*> ControlledTables();
  // Posts the results the recalculation set: kept in the group's writes when it has them (the
  // columns that changed, the row in memory as written, the change log told), else posted.
  void PostResults();
  // The hook's recalculation of a marked row: claimed and written in one server transaction.
  void RecalculateClaimed();
  // Sets the change mark of the row held in memory without writing it, as a claim has left it
  // in the database.
  void KeepMark(int value);

  LuEStVeranlagungPos* positions_ = nullptr;  // owned through Details
  LuPersEStVeranlagung* persons_ = nullptr;   // owned through Details
  CDbTable* template_ = nullptr;              // owned through Details
  std::unique_ptr<CDbTable> structure_;
  std::unique_ptr<CDbTable> templateFinder_;
  LuGroupWrites* groupWrites_ = nullptr;
  // Set while the change hook assigns the template of a marked row, so that the post it runs
  // does not assign it again.
  bool assigningTemplate_ = false;
  // Set while a row being inserted has a new template whose positions follow its insert.
  bool syncAfterInsert_ = false;
  bool recalculating_ = false;
  // The conversion factors of the running recalculation; 0 until first needed.
  double eurToIndex_ = 0;
  double indexToEur_ = 0;
  // While a recalculation runs: the persons' link rows, whether the assessment is joint and its
  // year, as read when it began (the persons and the year do not change meanwhile; the year is
  // asked at every step of the tariff).
  std::vector<int> recalcLinks_;
  bool recalcJoint_ = false;
  int recalcYear_ = 0;
};
