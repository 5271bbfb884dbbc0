// Real estate: the property (LuImmobilie) with its kind, currency, value, purchase price and
// construction year, its yearly rent, costs and depreciation (LuImmoEinnahmeAusgabe), and the
// parameters, depreciation scenarios and depreciation rates of the yearly figures.
//
// Persons hold percentage shares in a property (LuPersImmobilie); the yearly rows feed their
// rental income and cash flows. So whenever a yearly row or the property itself changes, every
// share's owner gets the affected assessment years marked for recalculation.
#pragma once

#include <memory>
#include <string>

#include "framework/CDbObjects.h"

class LuImmoEinnahmeAusgabe;
class LuPersImmobilie;
class LuWhrg;

class LuImmobilie : public CDbTable {
 public:
  LuImmobilie();
  ~LuImmobilie() override;

  // The related objects, created on first use and kept in step with the current row: the yearly
  // rows, the shares, the currency and the kind.
  LuImmoEinnahmeAusgabe& GetEinnahmeAusgabe();
  LuPersImmobilie& GetAnteile();
  LuWhrg& GetWhrg();
  CDbTable& GetArt();

  // The smallest positive and the largest year of the yearly rows; both 0 without rows. A
  // pending edit of the yearly rows is cancelled.
  void GetJahrBereich(int& firstYear, int& lastYear);
  // Marks `year` for the owner of every share.
  void MarkShareYear(int year);
  // Marks the whole year range of the yearly rows for the owner of every share.
  void MarkShareYears();

  // --- columns ---
  int GetId() const;
  std::string GetBez() const;
  double GetWert() const;
  double GetKaufpreis() const;
  int GetRisikoklasse() const;
  int GetBaujahr() const;

 protected:
  void DoAfterInsert() override;
  void DoFieldValidate(TField& field) override;
  void DoCalcFields() override;
  void DoBeforeDelete() override;
  void DoBeforeArchive() override;

 private:
  // Marks first..last for every share; nothing for a first year of 0. Inside a client-side
  // transaction that this object runs, the shares join it, so the years wait for its commit.
  void MarkShares(int firstYear, int lastYear);

  LuImmoEinnahmeAusgabe* einnahmeAusgabe_ = nullptr;  // owned through Details
  LuPersImmobilie* anteile_ = nullptr;                // owned through Details
  LuWhrg* whrg_ = nullptr;                            // owned through Details
  std::unique_ptr<CDbTable> art_;
};

// The rent, costs and depreciation of one year of a property. A saved or deleted row marks its
// year for every share's owner; a row moved to another year marks the year it leaves as well.
class LuImmoEinnahmeAusgabe : public CDbTable {
 public:
  LuImmoEinnahmeAusgabe();
  ~LuImmoEinnahmeAusgabe() override;

  // The master when this object is a property's detail, else an own detail by LuImmoEAImmoId.
  LuImmobilie& GetImmobilie();

  int GetJahr() const;
  double GetMiete() const;
  double GetKosten() const;
  double GetAfa() const;

 protected:
  void DoAfterInsert() override;
  void DoBeforePost() override;
  void DoBeforeDelete() override;

 private:
  // Inside a client-side transaction that this object runs, the property's shares join it, so
  // the years they mark wait for its commit (and a rollback leaves them unmarked).
  void JoinSharesToTransaction(LuImmobilie& immobilie);

  LuImmobilie* immobilie_ = nullptr;  // owned through Details (or the master)
};

class LuImmoEAParam : public CDbTable {
 public:
  LuImmoEAParam();

 protected:
  void DoAfterInsert() override;
};

class LuImmoAfaSzenario : public CDbTable {
 public:
  LuImmoAfaSzenario();

 protected:
  void DoAfterInsert() override;
};

// A depreciation rate of a scenario. Positions stay unique: a rate saved onto an occupied
// position pushes the occupant up by one, and so on until a gap (among the loaded rows).
class LuImmoAfaSatz : public CDbTable {
 public:
  LuImmoAfaSatz();

 protected:
  void DoAfterInsert() override;
  void DoBeforePost() override;
  void DoAfterPost() override;
};

// The message of a declining-balance rate without its number of years.
extern const char* const kLuImmoMsgDegressivJahre;
// The message of a construction year outside 0 to the current year.
extern const char* const kLuImmoMsgBaujahr;

// Registers LuImmobilie, LuImmoEinnahmeAusgabe, LuImmoEAParam, LuImmoAfaSzenario and
// LuImmoAfaSatz by class name, in this order (also done when the unit is loaded).
void LuImmobilienRegisterClasses();
