// Currencies with their dated exchange rates, and the conversion of amounts into and out of the
// index currency: the one currency, named by option PrmIdxWhrg, in which holdings and
// assessments report money.
//
// A rate (LuWhrgKursInIndex) is the value of LuWhrgAnzEinheiten units of the currency in the index
// currency and holds from its date on; the rate of a date is the one of the latest date not after
// it, and among several rows of that date the one with the highest key. Money is a double here;
// the conversions round nothing.
#pragma once

#include <string>

#include "framework/CDbObjects.h"
#include "platform/base/DateTime.h"
#include "platform/base/Variant.h"

class LuWhrg : public CDbTable {
 public:
  // Binds table LuWhrg and looks up the index currency's id once (0 when there is none).
  LuWhrg();

  // `amount` of the current row's currency in the index currency at `date`, and back. The
  // amount unchanged when the object has no current row or its currency is the index currency;
  // EPlain "Es wurde kein Kurs für <Kürzel> am bwz. vor dem <Datum> gefunden!" when no rate
  // above 0 holds at that date.
  double ToIndexCurrency(TDateTime date, double amount);
  double FromIndexCurrency(TDateTime date, double amount);
  // The current currency's rate at or before `date`; 0 when there is none.
  double GetRate(TDateTime date);
  // The current currency's rate for a conversion at `date`, with the units it refers to; raises
  // the missing-rate message.
  double RequireRate(TDateTime date, double& units);
  // Whether the current row is the index currency.
  bool IsIndexCurrencyRow() const;

  int IndexCurrencyId() const { return indexCurrencyId_; }

 protected:
  void DoAfterInsert() override;
  // A written currency makes a pass forget what it kept (LuPassCache).
  void DoAfterPost() override;
  void DoAfterDelete() override;
  void DoAfterCommit() override;

 private:
  int indexCurrencyId_ = 0;
};

class LuWhrgKurs : public CDbTable {
 public:
  LuWhrgKurs();

 protected:
  void DoAfterInsert() override;
  // A written rate makes a pass forget what it kept (LuPassCache).
  void DoAfterPost() override;
  void DoAfterDelete() override;
  void DoAfterCommit() override;
};

// LuWhrgId of the currency whose LuWhrgKuerzel is option PrmIdxWhrg (for the current user), as
// an integer; Null when the option is unset or no currency has that short name. Read once per
// pass while a LuPassCache is open.
Variant LuIndexCurrencyId();

// Registers LuWhrg and LuWhrgKurs by class name (also done when the unit is loaded).
void LuWaehrungenRegisterClasses();
