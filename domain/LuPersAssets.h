// The base of the holdings (bank deposits, securities, building-savings contracts, insurance
// policies, shares in funds and in real estate, other income and expenses, loans): the operations
// through which the tax engine sees every kind of holding alike.
//
// Only what the tax engine's asset manager calls is here so far: which tax positions a kind
// supplies, opening it for one person, and its amount for a position and year. The holdings' base
// behaviour (marking assessments, cash flows, descriptions, the contract-end follow-up) comes with
// the holdings themselves.
#pragma once

#include <bitset>

#include "framework/CDbObjects.h"

// Tax position numbers 0 to 255; a number above 255 is never in a set.
using LuTaxPositionSet = std::bitset<256>;

class LuPersAssetBasis : public CDbTable {
 public:
  LuPersAssetBasis();
  ~LuPersAssetBasis() override;

  // The tax positions this kind of holding supplies.
  virtual void GetTaxPositions(LuTaxPositionSet& positions) = 0;
  // Opens the holdings of `personId`: a holding restricts its statement to the person's rows,
  // reopens and then calls this base, which remembers the person. The asset manager passes
  // `flag` false.
  virtual void OpenForPerson(int personId, bool flag);
  // The amount of the person's holdings for the position in the year, in the index currency,
  // signed (a loss is negative).
  virtual double GetTaxValue(int position, int year) = 0;

  // The person the object was last opened for; 0 before the first opening.
  int OpenedPersonId() const { return openedPersonId_; }

 private:
  int openedPersonId_ = 0;
};
