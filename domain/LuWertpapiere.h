// Securities (LuWertpapier) and their dated prices (LuWertpapierKurs).
//
// A security answers the price of a date in its own currency: the latest price not after the
// date (the highest key among several of that date), converted from the price's quote currency
// through the index currency. Every new or changed price is compared with the price limits of
// the holdings of that security; each holding whose limits it crosses gets a follow-up (kind 7)
// for the person's adviser. Inside a client-side transaction of the price object the comparison
// waits for the commit.
#pragma once

#include <string>
#include <vector>

#include "framework/CDbObjects.h"
#include "platform/base/DateTime.h"
#include "platform/base/Variant.h"

class LuWhrg;

class LuWertpapier : public CDbTable {
 public:
  LuWertpapier();

  // The bid (redemption) price of the current security at `date`, in the security's currency;
  // the ask (issue) price goes to `ask`. Both 0 without a price at or before the date.
  double GetKurs(double& ask, TDateTime date);

  // The kind (a plain table object on LuWPArt) and the currency (a detail of class LuWhrg) of the
  // current security, created on first use and kept in step with the current row.
  CDbTable& GetWPArt();
  LuWhrg& GetWhrg();

  int GetId() const;
  std::string GetBez() const;
  int GetRisikoklasseId() const;
  // Null when the security carries no rate.
  Variant GetZinssatz() const;

 protected:
  void DoAfterInsert() override;
  void DoBeforePost() override;
  void DoFieldChange(TField& field) override;

 private:
  CDbTable* art_ = nullptr;  // owned through Details
  LuWhrg* whrg_ = nullptr;   // owned through Details
};

class LuWertpapierKurs : public CDbTable {
 public:
  LuWertpapierKurs();
  ~LuWertpapierKurs() override;

  void StartTransaction() override;
  void Commit() override;
  void Rollback() override;

  // Compares the current price with the limits of the security's holdings and writes a follow-up
  // for each holding whose limits it crosses.
  void CheckPriceLimits();
  // Creates or updates the price-limit follow-up of a holding for the current price's date.
  void CreateLimitFollowUp(int holdingId, int personId, int userId, const Variant& upperLimit,
                           const Variant& lowerLimit);
  // The follow-up's text: the current price and the two limits.
  void BuildLimitText(const Variant& lowerLimit, const Variant& upperLimit, std::string& text);

  // `value` of the current price row's quote currency in the security's currency at `date`
  // (unchanged when the price has no quote currency or is quoted in the security's own).
  double ToSecurityCurrency(TDateTime date, double value);

  int GetId() const;
  void SetId(int id);
  int GetWPId() const;
  TDateTime GetDatum() const;
  Variant GetAnkauf() const;

  // The security (the master when this object is a security's detail, else an own detail) and
  // the quote currency (a detail of class LuWhrg), both for the current row.
  LuWertpapier& GetWertpapier();
  LuWhrg& GetKursWhrg();

  // The keys (as decimal text) of the prices whose limit check waits for the commit.
  const std::vector<std::string>& PendingKeys() const { return pending_; }

 protected:
  void DoAfterInsert() override;
  void DoBeforePost() override;
  void DoAfterPost() override;

 private:
  bool modified_ = false;
  std::vector<std::string> pending_;
  LuWertpapier* wertpapier_ = nullptr;  // owned through Details (or the master)
  LuWhrg* whrg_ = nullptr;              // owned through Details
};

// Registers LuWertpapier and LuWertpapierKurs by class name (also done when the unit is loaded).
void LuWertpapiereRegisterClasses();
