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
#include <map>
#include <memory>
#include <pugixml.hpp>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "framework/CDbObjects.h"
#include "platform/base/DateTime.h"

class LuPerson;
class LuPersEstAssetManager;
class LuEStVeranlagungPos;
class LuPersEStVeranlagung;
class LuPersEStVeranlagungPos;

class LuEStVeranlagung;
class LuPosRows;
using LuEStVeranlagungEvent = std::function<void(LuEStVeranlagung&)>;

// The values of the position rows of one table object as a recalculation sees them.
//
// Outside a recalculation a new computed value (Wert) is edited and posted at once. While one runs
// (Defer), the rows are read once into an index by (link row, position number), so that the many
// reads of one position neither search nor move the table object, and a new Wert is kept by the
// row's key: the reads see it, and Flush writes it once when the recalculation is done, and not at
// all when it equals the stored value. So a position that a recalculation passes through several
// values (a sum of the persons first, its lump sum after) costs one statement at most, and an
// unchanged one none.
class LuPosWertWrites {
 public:
  struct Row {
    int Key = 0;
    int Number = 0;
    int RecNo = 0;
    double Wert = 0;  // as stored, Null as 0
    bool WertNull = false;
    double Benutzer = 0;  // WertBenutzer, Null as 0
  };

  // linkColumn is nullptr for the household rows, which all belong to one assessment.
  LuPosWertWrites(const char* keyColumn, const char* linkColumn, const char* numberColumn,
                  const char* wertColumn, const char* benutzerColumn)
      : keyColumn_(keyColumn),
        linkColumn_(linkColumn),
        numberColumn_(numberColumn),
        wertColumn_(wertColumn),
        benutzerColumn_(benutzerColumn) {}

  const char* KeyColumn() const { return keyColumn_; }
  const char* LinkColumn() const { return linkColumn_; }
  const char* NumberColumn() const { return numberColumn_; }
  const char* WertColumn() const { return wertColumn_; }

  bool Deferring() const { return deferring_; }
  void Defer();
  // The table object's rows were read anew or changed: the index is built again when needed.
  void RowsChanged() { indexed_ = false; }
  // While deferring: the row of position `number` of link row `link` (0 for household rows);
  // nullptr without one. `known` is false when the rows held do not tell (not deferring, or the
  // rows of another person): the caller then searches the table object itself.
  const Row* Find(CDbTable& rows, int link, int number, bool& known);
  // While deferring: the rows of link row `link` in position order; `known` as for Find.
  std::vector<const Row*> RowsOf(CDbTable& rows, int link, bool& known);
  // The Wert of `row`: the one kept when there is one, else the stored one.
  double Wert(const Row& row) const;
  // Keeps a new Wert of `row` (while deferring).
  void Keep(const Row& row, double value) { pending_[row.Key] = value; }
  // The current row's Wert: the one kept when there is one, else the stored one (Null as 0).
  double Wert(const CDbTable& rows) const;
  // Sets the current row's Wert: kept while deferring, otherwise edited and posted at once.
  void Set(CDbTable& rows, double value);
  // Writes each kept value that differs from the stored one (all in one statement, see
  // LuPosRows::WriteWerte) and ends the deferral; a row that is no longer there is skipped.
  void Flush(LuPosRows& rows);
  // Ends the deferral and forgets the values kept.
  void Discard();

 private:
  void Index(CDbTable& rows);

  const char* keyColumn_;
  const char* linkColumn_;
  const char* numberColumn_;
  const char* wertColumn_;
  const char* benutzerColumn_;
  bool deferring_ = false;
  bool indexed_ = false;
  std::map<std::pair<int, int>, Row> rows_;
  std::set<int> links_;
  std::map<int, double> pending_;
};

// The position rows of an assessment or of one of its persons, with the writes of their
// computed values; rows read anew or changed are indexed again when next needed.
//
// New rows and new values of many rows reach the database together: the keys of the new rows are
// drawn as one block and the rows inserted with one statement, the values of many rows written
// with one UPDATE; the object's rows are then set to match without statements of their own (the
// change log hears of each row as it would of its own post). Inside a client-side transaction,
// whose statements wait for its commit, each row is posted on its own as before.
class LuPosRows : public CDbTable {
 public:
  LuPosWertWrites Writes;

  // Inserts a row for each of `numbers` that `parent` (the assessment, or the person's link row)
  // has no row of yet, each placed where the sorted rows put its number.
  void InsertPositions(int parent, const std::vector<int>& numbers);
  // Whether the object holds the rows of `master`'s current row already and found none there: a
  // synchronisation, which compares the master with the detail's current row, would read them
  // again only for want of a row to compare.
  bool EmptyFor(const CDbTable& master) const;
  // Sets the computed value (Wert) of the rows with these keys; `recNos` (optional, same order)
  // tells where each row stands.
  void WriteWerte(const std::vector<std::pair<int, double>>& values,
                  const std::vector<int>& recNos = {});

 protected:
  LuPosRows(LuPosWertWrites writes, const char* parentColumn)
      : Writes(std::move(writes)), parentColumn_(parentColumn) {}

  void DoAfterOpen() override;
  void DoAfterClose() override;
  void DoAfterPost() override;
  void DoAfterDelete() override;

 private:
  // The master's key for which the last read found no row (EmptyFor); Null when not known.
  Variant emptyFor_ = Variant::Null();
  // The sort of the rows and the values of `parent` and `number` in it, for FindSortedPosition.
  void SortKey(int parent, int number, Variant& fields, Variant& values) const;

  const char* parentColumn_;
};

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
  // again and nothing of the recalculation is kept.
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
  // The tax of the tariff base z (DM up to 2001, euro from 2002) by the zones of year y.
  double ZoneTax(int y, double z, bool rounding);
  // The share of business income (tpAgriculture to tpSelfEmployment) in the persons' sum of
  // incomes, 0 to 1.
  double BusinessIncomeShare();
  // The table objects whose controls a computation disables.
  std::vector<CDbTable*> ControlledTables();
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
  // Set while the change hook assigns the template of a marked row, so that the post it runs
  // does not assign it again.
  bool assigningTemplate_ = false;
  // Set while a row being inserted has a new template whose positions follow its insert.
  bool syncAfterInsert_ = false;
  bool recalculating_ = false;
  // The conversion factors of the running recalculation; 0 until first needed.
  double eurToIndex_ = 0;
  double indexToEur_ = 0;
  // While a recalculation runs: the persons' link rows and whether the assessment is joint, as
  // read when it began (the persons do not change meanwhile).
  std::vector<int> recalcLinks_;
  bool recalcJoint_ = false;
};

// The household positions of an assessment.
class LuEStVeranlagungPos : public LuPosRows {
 public:
  LuEStVeranlagungPos();
  ~LuEStVeranlagungPos() override;

  // The catalogue row (LuEStPosition by LuEStPosId = LuEStVeranlPosPosId).
  CDbTable& GetPosition();

 protected:
  void DoAfterInsert() override;

 private:
  CDbTable* position_ = nullptr;  // owned through Details
};

// The link row of one person of an assessment, with the person's positions and structure view.
class LuPersEStVeranlagung : public CDbTable {
 public:
  LuPersEStVeranlagung();
  ~LuPersEStVeranlagung() override;

  // The person positions (detail by LuPersEStVeranlPosPersVeranlId, sorted by link row and
  // position number).
  LuPersEStVeranlagungPos& GetPositions();
  // The person (LuPerson by LuPersonId = LuPersEStVeranlPersId).
  LuPerson& GetPerson();
  // The assessment: the master when this object is an assessment's persons detail, else an own
  // detail by LuEStVeranlagungId = LuPersEStVeranlVeranlId.
  LuEStVeranlagung& GetAssessment();
  // The person structure view (in-memory, one table for all persons).
  CDbTable& GetStructure();

  // Off while an assessment is recalculated: then reading a value never recomputes it from the
  // holdings.
  bool AutoRecalc = true;

  // Wert + WertBenutzer of the current person's position (recomputed from the holdings first
  // when calc and AutoRecalc are on); 0 without a row.
  double GetPosValue(int position, bool calc);
  // Wert := value, or with reduce Wert := value - WertBenutzer (not floored); a missing row is
  // ignored.
  void SetPosValue(int position, bool reduce, double value);
  // The current person's net income of the given kinds (income positions tpAgriculture to
  // tpOtherIncome); tpWages and tpOtherIncome set the person's tpEmployeeExpenses and
  // tpOtherIncomeExpenses to at least their lump sums.
  double GetIncomeSum(const std::vector<int>& kinds, bool calc);
  // Recomputes every position row of the current person from the holdings.
  void RecalcPositions();

  void SyncPositionsWithTemplate(pugi::xml_node personElement);
  void ClearPositions();
  void BuildStructure(pugi::xml_node personElement);
  void ApplyStructureEdits();

  int GetLinkId();
  int GetPersonId();

 protected:
  void DoAfterInsert() override;
  void DoBeforeInsert() override;
  void DoAfterPost() override;
  void DoAfterDelete() override;

 private:
  // The assessment whose persons detail this object is; nullptr otherwise.
  LuEStVeranlagung* MasterAssessment() const;

  LuPersEStVeranlagungPos* positions_ = nullptr;  // owned through Details
  LuPerson* person_ = nullptr;                    // owned through Details
  LuEStVeranlagung* assessment_ = nullptr;        // owned through Details
  std::unique_ptr<CDbTable> structure_;
};

// The positions of one person of an assessment.
class LuPersEStVeranlagungPos : public LuPosRows {
 public:
  LuPersEStVeranlagungPos();
  ~LuPersEStVeranlagungPos() override;

  // The catalogue row (LuEStPosition by LuEStPosId = LuPersEStVeranlPosEStPosId).
  CDbTable& GetPosition();
  // The person's link row: the master when this object is a person's positions detail, else an
  // own detail by LuPersEStVeranlId = LuPersEStVeranlPosPersVeranlId.
  LuPersEStVeranlagung& GetPersonAssessment();
  // The asset manager, created on first use and kept as long as this object.
  LuPersEstAssetManager& GetAssetManager();

  // Recomputes Wert of the current row from the holdings; posts only a changed value and never
  // touches WertBenutzer.
  void RecalcFromAssets();
  // RecalcFromAssets first when calc, then the row's Wert (Null as 0).
  double GetWert(bool calc);
  // A holdings' amount v for the current row: a negative one turns positive unless the
  // catalogue row's LuEStPosArtId is 1 (the position may be negative).
  double ApplyPositionSign(double v);

 protected:
  void DoAfterInsert() override;
  void DoStartTransaction() override;
  void DoAfterCommit() override;
  void DoAfterRollback() override;

 private:
  CDbTable* position_ = nullptr;                      // owned through Details
  LuPersEStVeranlagung* personAssessment_ = nullptr;  // owned through Details
  std::unique_ptr<LuPersEstAssetManager> assetManager_;
  std::unique_ptr<CStmt> savedStmt_;
};

// Runs a statement without rows on the application's connection as `tracer` runs its own: traced
// with its time when the object traces, a failure traced and raised as a plain exception with the
// server's message. The rows it touched.
int64_t LuExecuteTraced(CDbTable& tracer, const std::string& sql);

// Registers LuEStVeranlagung, LuEStVeranlagungPos, LuPersEStVeranlagung and
// LuPersEStVeranlagungPos by class name (also done when the unit is loaded).
void LuPersEstVeranlagungenRegisterClasses();
