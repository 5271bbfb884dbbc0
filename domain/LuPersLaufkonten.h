// The running accounts of the savings holdings (bank deposits, building-savings contracts): the
// postings with their running balance, and the holding that keeps its generated postings up to
// date (savings instalments up to the limit, interest over the running balance on the 30/360 day
// count, generated rows deleted and recomputed from the first affected date, user rows kept).
//
// Each kind names its own tables and columns (LuLaufkontoUmsatzSpalten, LuLaufkontoSpalten) and
// overrides the few steps in which it differs (interest schedule, rates, limit, switches); the
// algorithms live here once.
//
// A posting's balance is that of its predecessor in (date, key) order plus its own amount,
// rounded to cents. Generated rows carry the user-defined flag 0; a row that a user enters or
// changes carries 1 and is never rewritten by a generator; recomputing the rows after a change
// stops at the first user row.
//
// The catch-up reads the holding's postings once and works on them in memory, in the order of
// the account: the savings step adds the instalments due, the interest step posts the interest
// of each period, and each new or changed posting carries the balances after it forward up to
// the next user row. Then each generated row is written once with its final values (new rows
// with keys drawn as one block and sent in multi-row INSERTs, changed rows in multi-row UPDATEs,
// the regenerated ranges with one DELETE each), together with the holding's next dates and the
// marks, in one server transaction: a catch-up is stored whole or not at all. The rows'
// statements wait for the transaction's next one (the holding's dates, the COMMIT) instead of a
// round trip each, and the catch-ups of one transaction (a group of recalculations) share their
// key draws. The postings object then holds the account as written, without reading it again.
//
// A catch-up that finds nothing to do writes nothing and marks nothing: the savings step reports
// a date only when it deleted or posted instalments, an interest row that already holds the
// period's rounded interest is left alone, and only rows appended, changed or deleted count for
// the marked years. So a recalculation that opens the holding does not mark its own assessment
// again.
//
// A holding row catches up when it becomes current (open, scroll, post) and after a commit, and
// every row in the catch-up step (CatchUp). An object that serves only the tax values does not
// catch up as a row becomes current: the asset manager calls its catch-up step. Reading the tax
// values never catches up; it reads the postings as they stand.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "domain/LuPersAssets.h"
#include "framework/CDbObjects.h"
#include "platform/base/DateTime.h"

class LuLaufkontoGroupWrites;
class LuPersLaufkonto;
struct LuLaufkontoSpalten;

// Throws the refusal for a class that the table-class registry does not know.
[[noreturn]] void LuThrowNotRegistered(const std::string& className);

// The first of `count` new consecutive keys of generated rows of `table`, from its counter
// (BsNumberInc). Inside a server transaction they come from the keys the transaction drew for the
// table before, the second draw of a table taking as many more as the rest of a group of
// recalculations is expected to need; outside one they are drawn as asked. EPlain when the table
// has no counter.
int LuTakeNewKeys(const std::string& table, int count);
// Tells the key draws of the open server transaction that `count` catch-ups of holdings of each
// table are about to run (a group's catch-ups run ahead): the first draw of a table then takes
// keys for all of them at once, as many as it asks for each. Nothing outside a transaction.
void LuExpectCatchUps(int count);

// The column names of a postings table.
struct LuLaufkontoUmsatzSpalten {
  std::string Table;
  std::string Key;
  std::string Parent;  // the holding
  std::string Date;
  std::string Amount;
  std::string Balance;
  std::string Kind;
  std::string Savings;   // 1 on generated savings instalments
  std::string Interest;  // 1 on interest postings
  std::string UserDef;   // 1 on rows entered or changed by a user
};

// One posting of a running account, as the catch-up holds it in memory.
struct LuLaufkontoPosting {
  int Key = 0;
  TDateTime Date = 0;
  double Amount = 0;
  double Balance = 0;
  int Kind = 0;
  bool Savings = false;
  bool Interest = false;
  bool UserDef = false;
};

// The postings of a running account.
class LuPersLaufkontoUmsatz : public CDbTable {
 public:
  explicit LuPersLaufkontoUmsatz(LuLaufkontoUmsatzSpalten columns);
  ~LuPersLaufkontoUmsatz() override;

  const LuLaufkontoUmsatzSpalten& Spalten() const { return c_; }

  // While set, a post marks a modified generated row as user-defined; every post sets it back.
  bool UserEdit = true;
  // Set by the interest generator for the post of an interest row: the rows after it are
  // re-posted.
  bool RecalcAfterPost = false;
  // Set for a whole generator run and by the re-post loop: a recalculation does not reopen
  // this object afterwards.
  bool GenerationMode = false;
  // Set while the re-post loop runs: a recalculation requested meanwhile does nothing.
  bool Recalculating = false;
  // Date and holding of a row being deleted, from BeforeDelete to AfterDelete.
  TDateTime DeletedDate = 0;
  int DeletedParentId = 0;

  // The holding companion: the master when this object is a detail of a holding, else an own
  // detail on the posting's holding, created on first use. It never catches up.
  LuPersLaufkonto& GetHolding();

  // Typed accessors of the current row.
  int GetKey() const;
  int GetParentId() const;
  TDateTime GetDate() const;
  double GetAmount() const;
  double GetBalance() const;
  int GetKind() const;
  int GetUserDefFlag() const;
  void SetSavingsFlag(bool value);
  void SetInterestFlag(bool value);
  void SetUserDefFlag(bool value);

  // The balance of the posting before the current row's (date, key), 0 without one; and that
  // plus the row's own amount.
  double BalanceBefore(TDateTime date);
  double BalanceAfter(TDateTime date);
  // Moves `rows` to the last row before (date, key), or the first after it; false when there is
  // none. A row with that key itself is never taken.
  bool LocatePrevious(CDbTable& rows, int key, TDateTime date);
  bool LocateNext(CDbTable& rows, int key, TDateTime date);

  // Re-posts the generated postings of holding `parentId` that follow (date, key) up to the first
  // user row, then lowers the holding's recompute-from date. Key -1 starts at the first posting
  // of the date, which is then re-posted from the balance of the posting before that date.
  void RecalcFollowing(int key, int parentId, TDateTime date);
  void RepostFollowing(CDbTable& rows, int key, TDateTime date);

  // While set, the holding companion counts as generating (a recalculation's fresh object takes
  // the flag of the object that started it).
  bool InheritedGenerating = false;

  // The account as the holding's catch-up computed it in full, every row in the order of the
  // account (date, then key), each with what it needs: nothing (a stored row as it is), an INSERT
  // (a made row, its key drawn already) or an UPDATE (a stored row whose amount, balance, kind or
  // interest flag changed). The new rows go in multi-row INSERTs and the changed ones in
  // multi-row UPDATEs of up to kComputedRowsPerStatement rows each (cached inside a client-side
  // transaction, as a post's statement is); no key is drawn, no balance recomputed, no year
  // marked and nothing re-posted. This object's rows are then the account's rows in its order,
  // set without statements of their own (no re-read), and the change log hears of each written
  // row as of its own post. Without open rows the object reads them again after the writes.
  enum class ComputedWrite : uint8_t { kKeep, kInsert, kUpdate };
  struct ComputedPosting {
    LuLaufkontoPosting Posting;
    ComputedWrite Write = ComputedWrite::kKeep;
  };
  static constexpr size_t kComputedRowsPerStatement = 500;
  // Inside a server transaction the statements are held for its next statement
  // (TSQLConnection::ExecuteLater): the ticket of the last of them, 0 when none is held; their
  // failure reaches whichever call sends them, with the server's error number, or SendComputed.
  // With `keep` (and open rows) no statement goes: the rows written are kept there for the
  // group's one write instead (LuLaufkontoGroupWrites); everything else is the same. Returns 0
  // then.
  uint64_t WriteComputed(int parentId, const std::vector<ComputedPosting>& account,
                         LuLaufkontoGroupWrites* keep = nullptr);
  // A written posting with its holding's key.
  struct HeldPosting {
    int Parent = 0;
    LuLaufkontoPosting Posting;
  };
  // The multi-row INSERT and UPDATE texts of the postings `inserts` and `updates` (of any
  // holdings) of the table `columns` names, in blocks of kComputedRowsPerStatement rows.
  static std::vector<std::string> ComputedStatements(const LuLaufkontoUmsatzSpalten& columns,
                                                     std::vector<HeldPosting> inserts,
                                                     std::vector<HeldPosting> updates);
  // The written rows of `account` with their holding, into `inserts` and `updates`.
  static void SplitComputed(int parentId, const std::vector<ComputedPosting>& account,
                            std::vector<HeldPosting>& inserts, std::vector<HeldPosting>& updates);
  // Sends the held statements of `ticket` now unless they went already.
  void SendComputed(uint64_t ticket);
  // A stored generated row the catch-up dropped: one DELETE of its own, the row leaves this
  // object.
  void DeleteComputed(int key);
  // Whether the rows are those of holding `parentId` as a read now would give them: read for it
  // (as its detail) with no write, transaction start or end or new session on the connection
  // since, and not being edited.
  bool HoldsReadRowsOf(int parentId) const;
  // The rows were set without a read, as a read for holding `parentId` gives them now.
  void NoteRowsReadFor(int parentId);

 protected:
  // A fresh object of the same class for the recalculation outside a transaction.
  virtual std::unique_ptr<LuPersLaufkontoUmsatz> CreateFresh() = 0;
  // The own holding companion (a detail of this object on the posting's holding).
  virtual LuPersLaufkonto& CreateHoldingCompanion() = 0;
  // A detail of this object on the posting's holding of the kind `holding`.
  LuPersLaufkonto& AddHoldingDetail(const LuLaufkontoSpalten& holding);
  // The master when this object is a detail of a holding; nullptr else.
  LuPersLaufkonto* MasterHolding() const;

  void DoBeforeInsert() override;
  void DoBeforeEdit() override;
  void DoAfterInsert() override;
  void DoFieldChange(TField& field) override;
  void DoBeforePost() override;
  void DoAfterPost() override;
  void DoBeforeDelete() override;
  void DoAfterDelete() override;
  void DoAfterOpen() override;

  // Marks the tax year through the holding companion (nothing while it generates).
  void MarkYear(int year);

 private:
  // LocatePrevious (after false) and LocateNext (after true): one walk over the rows.
  bool LocateBeside(CDbTable& rows, int key, TDateTime date, bool after);
  struct RowKey {
    TDateTime Date;
    int Key;
    double Balance;
  };
  void RenewPredecessorCopy();
  // Whether the row comes before (date, key) in the order of the account.
  static bool Before(const RowKey& a, TDateTime date, int key);

  LuLaufkontoUmsatzSpalten c_;
  // The rows as they were when the current insert or edit began: predecessors are looked up
  // here while the object itself is in edit state.
  std::vector<RowKey> predecessorCopy_;
  bool predecessorCopyValid_ = false;
  // The date before the edit when the current post moves the row to another date; 0 else.
  TDateTime movedFrom_ = 0;
  // A re-post of the row itself that the current post asked for (a moved row).
  int repostOwnKey_ = 0;
  // A user's post or delete: the holding's latest posting and sum paid in are read again.
  void ForgetHoldingsShown();
  // Runs a statement of the computed rows as a post runs its own: cached inside a client-side
  // transaction, held inside a server transaction (its ticket), else sent (traced).
  uint64_t RunComputedStatement(const std::string& sql);
  // The multi-row INSERT and UPDATE texts of the written rows of `account`, in blocks.
  std::vector<std::string> ComputedStatements(int parentId,
                                              const std::vector<ComputedPosting>& account) const;
  // This object's rows set to `account` without statements; the row numbers of the written rows.
  std::vector<int> SetComputedRows(int parentId, const std::vector<ComputedPosting>& account);

  LuPersLaufkonto* holding_ = nullptr;  // owned through Details
  // The holding the rows were read for as its detail (0: not known) and the connection's data
  // stamp then.
  int readFor_ = 0;
  uint64_t readStamp_ = 0;
  // Set while a computed posting is deleted.
  bool writingComputed_ = false;
};

// The column names of a holding with a running account.
struct LuLaufkontoSpalten {
  std::string Table;
  std::string Key;
  std::string Account;  // the account (LuPersKtoId)
  std::string Currency;
  std::string GenSavings;  // generate the savings instalments
  std::string SavingsAmount;
  std::string SavingsInterval;
  std::string SavingsDate;  // next instalment still to be generated
  std::string SavingsDay;
  std::string Target;        // nullable: no target
  std::string InterestDate;  // next interest date still to be posted
  std::string InterestDay;   // empty when the kind keeps no day of the interest dates
  std::string EndDate;       // maturity or allocation: the limit when earlier than today
  std::string RiskClass;
  int AccountType = 0;             // LuPersKtoTypId of the holding's accounts
  std::string CurrentPostingView;  // the latest posting per holding
  std::string BalanceCalc;         // calculated: the current balance (holding and account)
  std::string PaidInCalc;          // calculated: the sum paid in
  std::string PaidInSum;           // the sum's name in the paid-in query
  LuLaufkontoUmsatzSpalten Postings;
};

// A holding whose postings are a running account that it keeps up to date.
class LuPersLaufkonto : public LuPersAssetBasis {
 public:
  explicit LuPersLaufkonto(LuLaufkontoSpalten columns);
  ~LuPersLaufkonto() override;

  const LuLaufkontoSpalten& Spalten() const { return c_; }

  // Set while postings are being generated: blocks a second interest generation, the tax-year
  // marking of single postings and the field-change rules.
  bool Generating = false;
  // Optional notifications at the beginning and end of each catch-up.
  std::function<void(LuPersLaufkonto&)> OnBeforeCatchUp;
  std::function<void(LuPersLaufkonto&)> OnAfterCatchUp;

  // The earliest date from which interest of holding `id` must be recomputed; 0 = none. Held per
  // holding, so that a request stays with its holding when the object moves on.
  TDateTime RecalcFromDate(int id) const;
  void LowerRecalcFromDate(int id, TDateTime date);
  // The current row's request.
  TDateTime RecalcFromDate() const;

  // The postings of the current holding (a detail).
  virtual LuPersLaufkontoUmsatz& GetUmsaetze();
  // The savings interval (plain table object on LuIntervall).
  virtual CDbTable& GetSparIntervall();
  // The months of the current row's interval named by `column` (`detailOf`: the kind's object on
  // LuIntervall for that column, created when first asked for); false when there is no such
  // interval. While a pass cache is open the intervals come from it, read whole once, and the
  // object is not asked for.
  bool IntervalMonths(const std::string& column, const std::function<CDbTable&()>& detailOf,
                      int& months);
  // The latest posting of the holding (the kind's view of it).
  CDbTable& GetAktuellerUmsatz();
  // The sum paid in per holding (kinds 3, 4 and 7 left out).
  CDbTable& GetEinzahlungen();
  // The balance of the latest posting and the sum paid in of the row whose calculated columns are
  // computed (0 without postings), as the two above give them: both read in one statement when
  // they were last read for another row, and taken from the account as written after the
  // catch-up's writes. An open that catches its first row up reads them after that catch-up, and
  // only when it wrote nothing. They are no relations of the holding: an empty relation is read
  // again at every move, post and computation of the holding.
  double ShownBalance();
  double ShownPaidIn();
  // Postings of the holding were written by others than the catch-up: the two above are read
  // again at their next use.
  void ForgetShown();
  // The currency of the current row (a detail LuWhrg).
  CDbTable& GetWhrg();

  // The limit: today, or the end date when that is set and earlier.
  TDateTime GetLimit();

  // The savings step and then the interest step, written together.
  void CatchUpPostings();
  // While set, a catch-up that adds and changes postings and moves the holding's dates keeps
  // those writes in `writes` for the group's one write instead of sending them (the rows and the
  // dates are in the objects as written, the change log hears of them as of a post); one that
  // deletes postings, or whose objects are in a client-side transaction, writes as without it.
  // Only for an object that serves the tax values and keeps no contract-end follow-up: its
  // post would write nothing else. nullptr: every catch-up writes its own.
  void KeepWritesIn(LuLaufkontoGroupWrites* writes) { keptWrites_ = writes; }
  // The savings step alone: the first regenerated savings date, 0 when nothing was deleted or
  // posted.
  TDateTime GenerateSavingsPostings();
  // The interest step alone, recomputing from the last interest posting before `recalcFrom` (0:
  // none) at the latest.
  void GenerateInterestPostings(TDateTime recalcFrom);
  // The interest of the days from..to (both counted), unrounded.
  double CalcInterest(TDateTime from, TDateTime to);

  TDateTime LastInterestDateBefore(TDateTime date);
  TDateTime FirstPostingDate();
  TDateTime NextInterestDateAfter(TDateTime date);
  // The latest deleted date or 0; deletes the generated interest postings from the date on.
  TDateTime DeleteGeneratedInterestFrom(TDateTime date);
  TDateTime LastGeneratedInterestDateFrom(TDateTime date);
  TDateTime LastGeneratedSavingsDateFrom(TDateTime date);
  // The smallest and largest posting year of the current holding (0 and 0 without postings).
  void GetPostingYearRange(int& firstYear, int& lastYear);
  // Marks the year for the account's person, unless the holding generates.
  void MarkTaxYear(int year);

  // Whether the date is on the interest schedule.
  virtual bool IsInterestDate(TDateTime date) = 0;

  // The cash flows: the postings of the kinds (a kind code or an array of them) whose year lies
  // between the two years, each converted at its date, for every holding row of the object or
  // the current one only; with the projection, the instalments the savings plan will still
  // bring from the latest posting on.
  void FillLiquidity(int upperYear, int lowerYear, const Variant& kinds, bool withProjection,
                     bool currentRowOnly);
  // The future instalments of the current row's savings plan in the years (either order), from
  // `lastDate` on (with `useLast`, from the next savings date when that is later, and up to the
  // end of saving), each converted at its date. The balance starts at `lastBalance` and does not
  // pass the target; instalments before the first year count for it but are not listed.
  void ProjectSavings(int firstYear, int lastYear, TDateTime lastDate, bool useLast,
                      double lastBalance);

  // The holdings interface shared by the running accounts.
  void MarkTaxYears() override;
  // Catches up each row in turn (CatchUpPostings), leaving the object on its last row.
  void CatchUp() override;
  void GetTaxPositions(LuTaxPositionSet& positions) override;
  void RestrictToPerson(int personId, bool flag) override;
  double GetTaxValue(int position, int year) override;
  double GetLQAmount(int year, int code, bool plan, bool currentRowOnly) override;
  LuPersAssetsLQ& GetLQList(int yearFrom, int yearTo, bool currentRowOnly) override;
  LuPersAssetsLQ& GetLQIncomeExpenseList(int yearFrom, int yearTo) override;

  // Whether this object is the holding companion of a postings object (it never catches up).
  bool IsPostingCompanion() const;
  // The account's person; 0 without an account row.
  virtual int GetAccountPersonId();

  // The holdings interface read from the holding's account and its own columns.
  int GetRiskClass() override;
  std::string GetDescription() override;
  std::string GetNumber() override;
  TDateTime GetStartDate() override;
  TDateTime GetEndDate() override;
  double GetPaidIn() override;
  std::string GetIntervalName() override;
  std::string GetFremdText() override;
  int GetPersonId() override;

 protected:
  // The account of the current row, of the kind's account class.
  virtual LuPersAssetKto& Account() = 0;
  // The account, synchronised with the current row.
  LuPersAssetKto& SyncedAccount();
  // The account: the master when this holding is a detail of an account of class `Kto`, else a
  // detail of the registered class `className`.
  template <class Kto>
  Kto& AccountDetail(const std::string& className) {
    if (kto_ == nullptr) {
      if (Relation != nullptr && dynamic_cast<Kto*>(Relation->Master) != nullptr) {
        kto_ = Relation->Master;
      } else {
        kto_ = &AddDetail(className, Variant("LuPersKtoId"), Variant(c_.Account), "LuPersKto");
      }
    }
    auto* account = dynamic_cast<Kto*>(kto_);
    if (account == nullptr) LuThrowNotRegistered(className);
    return *account;
  }
  // Drops the lookups on this object; a kind's destructor calls it while the object is whole.
  void ReleaseLookups();
  // Interest generation switched on (beyond a set interest date).
  virtual bool InterestEnabled() { return true; }
  // Whether each generated instalment re-posts the postings after it at once (and the savings
  // step stays out of a running generation); otherwise they follow with the interest step.
  virtual bool InstalmentsRepostFollowing() { return false; }
  // The interest series: months between interest dates (0 or less: none) and the day of month.
  virtual int InterestMonths(bool& exists) = 0;
  virtual int InterestDay() = 0;
  // The interest of one balance segment (von..bis, both counted) at the holding's rates.
  virtual double SegmentInterest(TDateTime von, TDateTime bis, double balance) = 0;
  // Reads the rate periods (or whatever the segments need) before a calculation; false when
  // nothing can earn interest.
  virtual bool PrepareRates() = 0;
  // The table of the kind's rate periods, read with the catch-up's postings in one statement
  // (ReadDue): false when the kind reads its rates otherwise. The rows of holding `holding`,
  // their values as a read of the table gives them, go to TakeRates in the order of their keys;
  // TakeRates(0, {}) drops them again after the catch-up.
  struct RatesTable {
    std::string Table, Key, Parent, From, To, Rate;
  };
  struct RateRow {
    Variant From, To, Rate;
  };
  virtual bool RatesToRead(RatesTable& /*table*/) { return false; }
  virtual void TakeRates(int /*holding*/, std::vector<RateRow> /*rows*/) {}
  // The end date of the current row before its last edit (0 none), taken once.
  TDateTime TakeOldEndDate();
  // The amount at the date in the index currency (0 stays 0 without a rate lookup).
  double ToIndex(TDateTime date, double amount);
  // The person of an account; 0 without one.
  static int AccountPersonOf(int accountId);

  TDateTime DateColumn(const std::string& name) const;
  void SetDateColumn(const std::string& name, TDateTime value);
  // A plain table object on the postings of the current holding (its key as a value literal).
  std::unique_ptr<CDbTable> PostingsQuery();
  TDateTime PostingDateAggregate(const std::string& name, uint8_t aggregate,
                                 const std::function<void(CStmt&, const std::string&)>& where);

  void DoBeforeOpen() override;
  void DoAfterInsert() override;
  void DoFieldChange(TField& field) override;
  void DoBeforePost() override;
  void DoAfterPost() override;
  void DoSyncDetails() override;
  void DoAfterCommit() override;

  int CurrentKey() const;

 private:
  // The postings of the current holding in memory (see the .cpp).
  struct Ledger;
  // Runs steps on the postings in memory and writes what they changed, all in one server
  // transaction; on a failure nothing stays written and the holding row and its postings are
  // read again.
  void RunLedger(const std::function<void(Ledger&)>& steps);
  void RunLedgerOnce(const std::function<void(Ledger&)>& steps);
  // The current row as the steps read it: its key and its next dates as they are now.
  std::string GuardCondition() const;
  // Opens the catch-up's server transaction before its first write, with the holding's guard in
  // front of that write (see LuCatchUpGuards in the .cpp).
  void BeginWrites(Ledger& ledger);
  // The savings step: the first regenerated savings date, 0 when nothing was deleted or posted.
  TDateTime SavingsStep(Ledger& ledger);
  void InterestStep(Ledger& ledger, TDateTime recalcFrom);
  // The postings companion's rows into `ledger`; LoadLedger reads them from the database first
  // (once).
  void ReadLedger(Ledger& ledger);
  void LoadLedger(Ledger& ledger);
  // When something is due: what the steps will read (the intervals, the kind's rates, the
  // postings when the holding has no postings object yet) in one statement, the postings into
  // `ledger` and a postings object made without a read of its own.
  void ReadDue(Ledger& ledger);
  // NextInterestDateAfter on the postings in memory and the interest date the step has reached.
  TDateTime LedgerNextInterestDateAfter(Ledger& ledger, TDateTime date);
  // The interest of the days from..to (both counted) on the balances of `ledger`, unrounded.
  double LedgerInterest(Ledger& ledger, TDateTime from, TDateTime to);
  // Writes the rows the steps changed, the holding's next dates and the marks, and commits.
  void WriteLedger(Ledger& ledger);
  // Deletes the generated postings with the flag column set, from the date on (one DELETE).
  void DeleteGenerated(const std::string& flagColumn, TDateTime from);
  // Writes the date into the holding row.
  void StoreDate(const std::string& column, TDateTime value);
  // A shown value of the holding `For`, known or to be read.
  struct Shown {
    int For = 0;
    bool Known = false;
    double Value = 0;
  };
  // Reads both shown values of the row being computed unless `wanted` holds that row's.
  void ReadShown(const Shown& wanted);
  // After the catch-up of an open's first row: the calculated columns computed again when the
  // shown values were left unread for the open (shownAfterCatchUp_) and are not known yet.
  void ShowAfterCatchUp();
  // After the catch-up's writes: the shown values of the current row from the account as
  // written, without reading them.
  void KeepShown(const Ledger& ledger);
  void AddLQ(TDateTime date, double amount);

  LuLaufkontoSpalten c_;
  CDbTable* whrg_ = nullptr;      // owned through Details
  CDbTable* umsaetze_ = nullptr;  // owned through Details
  CDbTable* kto_ = nullptr;       // owned through Details (or the master)
  std::unique_ptr<CDbTable> sparIntervall_;
  std::unique_ptr<CDbTable> aktuellerUmsatz_;
  std::unique_ptr<CDbTable> einzahlungen_;
  Shown shownBalance_;
  Shown shownPaidIn_;
  // Set from the start of an open that catches its first row up until that catch-up ended: the
  // open's computation of the calculated columns does not read the shown values, since a
  // catch-up that writes takes them from the account as written; they are read after it when it
  // did not.
  bool shownAfterCatchUp_ = false;
  std::map<int, TDateTime> recalcFrom_;
  // End date before the last edit, per holding, until the interest step consumed it.
  std::map<int, TDateTime> oldEndDate_;
  // The account that the row had before the current edit (a move to another account).
  int oldAccountPersonId_ = 0;
  bool catchingUp_ = false;
  // Set while the rows are walked by the catch-up step, which catches each up itself, and while
  // the tax values are read: a row that becomes current does not catch up then.
  bool rowsCatchUpOff_ = false;
  // Set by the generators when they posted, changed or deleted a posting.
  bool wrotePostings_ = false;
  // Where the catch-ups keep their writes (KeepWritesIn); nullptr: they write them.
  LuLaufkontoGroupWrites* keptWrites_ = nullptr;
  // The holding's next dates set in the row without a statement of their own, kept in
  // `writes` for the group's one UPDATE; the change log hears of the row as of a post.
  void KeepDates(LuLaufkontoGroupWrites& writes, const std::optional<TDateTime>& savingsDate,
                 const std::optional<TDateTime>& interestDate);
  // The unrounded sum of the flows in the cash-flow list.
  double lqSum_ = 0;
};

// The accounts of a kind of running-account holding: only its account type, with the holding's
// current balance.
class LuPersLaufkontoKto : public LuPersAssetKto {
 public:
  explicit LuPersLaufkontoKto(LuLaufkontoSpalten holding);
  ~LuPersLaufkontoKto() override;

  void MarkTaxYears(int personIdOverride) override;

 protected:
  // The holding of the account (the kind's typed accessor).
  virtual LuPersLaufkonto& Holding() = 0;
  // The holding: the master when the account is a detail of a holding of class `Holding`, else
  // an own detail.
  template <class Holding>
  Holding& HoldingDetail() {
    if (holding_ == nullptr) {
      if (Relation != nullptr) holding_ = dynamic_cast<Holding*>(Relation->Master);
      if (holding_ == nullptr) {
        CDbTable& detail =
            AddDetail(c_.Table, Variant(c_.Account), Variant("LuPersKtoId"), c_.Table);
        auto* typed = dynamic_cast<Holding*>(&detail);
        if (typed == nullptr) LuThrowNotRegistered(c_.Table);
        holding_ = typed;
      }
    }
    return static_cast<Holding&>(*holding_);
  }

  void DoAfterInsert() override;
  void DoCalcFields() override;

 private:
  // The holding, synchronised with the current row.
  LuPersLaufkonto& SyncedHolding();

  LuLaufkontoSpalten c_;
  LuPersLaufkonto* holding_ = nullptr;  // owned through Details (or the master)
};

// The writes of the running accounts' catch-ups that run ahead for the persons of a group
// (LuPersEstAssetManager), kept in memory while they run (LuPersLaufkonto::KeepWritesIn) and sent
// as one write: the new postings of every holding of a table in one multi-row INSERT, their
// changed rows in one multi-row UPDATE, the holdings' next dates in one
// `UPDATE ... SET c = CASE key WHEN ... END` per table (kComputedRowsPerStatement rows to a
// statement at most). Send hands them to the connection to travel with the transaction's next
// statement (the group's read of the holdings, which sends held statements first and so sees
// them); a held statement's failure reaches that call with the server's error number, and the
// transaction's owner rolls back. Nothing kept reaches the server before Send: a failure before
// it, or a rollback to a savepoint taken before the catch-ups, leaves nothing of it.
class LuLaufkontoGroupWrites {
 public:
  LuLaufkontoGroupWrites();
  ~LuLaufkontoGroupWrites();
  LuLaufkontoGroupWrites(const LuLaufkontoGroupWrites&) = delete;
  LuLaufkontoGroupWrites& operator=(const LuLaufkontoGroupWrites&) = delete;

  bool Empty() const;
  // The rows of `account` the catch-up wrote (inserted or updated), of holding `parentId`;
  // `postings` traces the statements of its table.
  void KeepPostings(LuPersLaufkontoUmsatz& postings, int parentId,
                    const std::vector<LuPersLaufkontoUmsatz::ComputedPosting>& account);
  // The holding `key`'s new values of its date columns (0: Null); `holding` traces the
  // statement of its table.
  void KeepDates(LuPersLaufkonto& holding, int key,
                 const std::vector<std::pair<std::string, TDateTime>>& dates);
  // The guard of the holding `key` whose catch-up wrote postings: `condition` finds its row only
  // with the next dates the catch-up started from (LuPersLaufkonto::GuardCondition). The guards
  // of a table go as one statement, in front of every write, checked before the COMMIT.
  void KeepGuard(LuPersLaufkonto& holding, int key, std::string condition);
  // Hands the statements of what is kept to the connection (held for its next statement), the
  // guards first, then the postings tables, and forgets them.
  void Send();

 private:
  struct Table;
  std::vector<std::unique_ptr<Table>> tables_;
  Table& TableOf(CDbTable& tracer, const std::string& name, bool postings);
  static std::vector<std::string> StatementsOf(const Table& table);
};
