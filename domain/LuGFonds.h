// Closed-end funds, the reference data of the fund shares (LuPersGFonds): the initiators, the
// funds with their currency, kind, risk class and end year, and per fund its reported cash flows
// (LuGFondsLQ), tax results (LuGFondsStErg), payment schedule (LuGFondsEinzahlung), residual
// values (LuGFondsRestwert) and documents (LuGFondsDok).
//
// A fund's own tax-result and cash-flow rows decide, date by date, whether its shares count their
// planned or their actual figures: a fund row of a date without an actual value means the fund
// has reported nothing real for that date yet. Deleting a fund marks the assessments of every
// holder of a share in it for the years of that share's tax results; the shares themselves stay.
// A change of the fund's own tax results marks the holders' years it touches; the fund's cash
// flows reach no tax.
#pragma once

#include <memory>
#include <string>

#include "framework/CDbObjects.h"

class LuPersGFonds;
class LuWhrg;

class LuGFondsInitiator : public CDbTable {
 public:
  LuGFondsInitiator();

 protected:
  void DoAfterInsert() override;
};

class LuGFondsLQ;
class LuGFondsStErg;

class LuGFonds : public CDbTable {
 public:
  LuGFonds();
  ~LuGFonds() override;

  // The details of the current fund, created on first use and kept in step with it: its cash
  // flows, its tax results, its currency, all shares in it, and its kind (a plain table object on
  // LuGFondsArt).
  LuGFondsLQ& GetLQ();
  LuGFondsStErg& GetStErg();
  // The same for a reader that takes the tax results as a catalogue of its unit of work (the
  // holdings' tax values): what was read for this fund stays, also when that is no row at all,
  // which a synchronisation would read again every time.
  LuGFondsStErg& GetStErgKept();
  LuWhrg& GetWhrg();
  LuPersGFonds& GetPersGFonds();
  CDbTable& GetArt();

  std::string GetBez() const;
  int GetEnde() const;
  int GetRisikoklasseId() const;

 protected:
  void DoAfterInsert() override;
  void DoBeforeDelete() override;

 private:
  LuGFondsLQ* lq_ = nullptr;        // owned through Details
  LuGFondsStErg* stErg_ = nullptr;  // owned through Details
  LuWhrg* whrg_ = nullptr;          // owned through Details
  LuPersGFonds* shares_ = nullptr;  // owned through Details
  std::unique_ptr<CDbTable> art_;
};

// A cash flow the fund reports for a date; LuGFondsLQIst stays empty until it is real.
class LuGFondsLQ : public CDbTable {
 public:
  LuGFondsLQ();

 protected:
  void DoAfterInsert() override;
};

// A tax result the fund reports for a date; LuGFondsStErgIst stays empty until it is real. It
// decides whether the shares' tax results of its date count planned or actual: saving or deleting
// one marks the assessments of the year (and of the year a moved date leaves) of every holder
// whose share has a tax result in that year.
class LuGFondsStErg : public CDbTable {
 public:
  LuGFondsStErg();
  ~LuGFondsStErg() override;

  // The fund: the master when this object is a fund's detail, else an own detail by the fund
  // column.
  LuGFonds& GetGFonds();
  // Whether the object holds no row, read as the detail of `fund` for the fund row it stands on.
  bool ReadEmptyFor(const CDbTable& fund) const;

 protected:
  void DoAfterOpen() override;
  void DoAfterInsert() override;
  void DoBeforePost() override;
  void DoBeforeDelete() override;

 private:
  // Marks the year for the holders of the fund's shares with a tax result in it.
  void MarkHolders(int year);

  LuGFonds* fund_ = nullptr;  // owned through Details (or the master)
  Variant readFor_;           // the master's key the last open read the rows for; Null: none
};

// A step of the fund's payment schedule, in percent of the subscribed amount (0 to 100).
class LuGFondsEinzahlung : public CDbTable {
 public:
  LuGFondsEinzahlung();

 protected:
  void DoAfterInsert() override;
  void DoFieldValidate(TField& field) override;
};

// A residual value of the fund in percent (0 to 100): the value, the value for inheritance tax
// and the value for gift tax.
class LuGFondsRestwert : public CDbTable {
 public:
  LuGFondsRestwert();

 protected:
  void DoAfterInsert() override;
  void DoFieldValidate(TField& field) override;
};

// A document of the fund; LuGFondsDokInDB tells whether the document is held in the database.
class LuGFondsDok : public CDbTable {
 public:
  LuGFondsDok();

 protected:
  void DoAfterInsert() override;
};

// Registers LuGFondsInitiator, LuGFonds, LuGFondsLQ, LuGFondsStErg, LuGFondsEinzahlung,
// LuGFondsRestwert and LuGFondsDok by class name, in this order (also done when the unit is
// loaded).
void LuGFondsRegisterClasses();
