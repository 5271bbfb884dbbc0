// Reference data of the insurance policies: the insurers (LuVersGesellschaft), the kinds of
// insurance (LuVersArt) with their capital-funded flag and the names of their extra fields, and
// the risks each kind covers (LuVersArtZuVersRisiko). The insurable risks (LuVersRisiko) have no
// class of their own: a kind-risk link reads its risk through a plain table object.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "framework/CDbObjects.h"

class LuVersArtZuVersRisiko;

class LuVersGesellschaft : public CDbTable {
 public:
  LuVersGesellschaft();

 protected:
  void DoAfterInsert() override;
};

class LuVersArt : public CDbTable {
 public:
  LuVersArt();

  // The risks of the current kind (a detail by LuVersArtZuVersRisikoArtId), created on first use.
  LuVersArtZuVersRisiko& GetRisiken();

 protected:
  void DoAfterInsert() override;

 private:
  LuVersArtZuVersRisiko* risiken_ = nullptr;  // owned through Details
};

class LuVersArtZuVersRisiko : public CDbTable {
 public:
  LuVersArtZuVersRisiko();
  ~LuVersArtZuVersRisiko() override;

  int GetId() const;
  int GetPflicht() const;
  // The risk of the current link (LuVersRisiko by LuVersRisikoId), created on first use; empty
  // when the risk row is missing.
  CDbTable& GetRisiko();

 protected:
  void DoAfterInsert() override;

 private:
  std::unique_ptr<CDbTable> risiko_;
};

// The extra-field names of a kind's LuVersArtZusatz: split at ";" (double quotes group a name),
// empty names left out, the others untrimmed and in list order, duplicates kept.
std::vector<std::string> LuVersArtZusatzNames(const std::string& zusatz);

// Registers LuVersGesellschaft, LuVersArt and LuVersArtZuVersRisiko by class name, in this order
// (also done when the unit is loaded).
void LuVersicherungenRegisterClasses();
