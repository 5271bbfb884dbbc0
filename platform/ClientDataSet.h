// TClientDataSet: the in-memory data set that takes its rows from a provider, or is created
// empty from its field definitions (CreateDataSet).
#pragma once

#include <string>

#include "DataSet.h"

class TDataSetProvider;

class TClientDataSet : public TDataSet {
 public:
  TClientDataSet();
  ~TClientDataSet() override;

  // The provider that Open fetches all rows from (not owned); none: the data set opens empty.
  TDataSetProvider* Provider() const { return provider_; }
  void SetProvider(TDataSetProvider* provider) { provider_ = provider; }

  // Creates and opens an empty data set from FieldDefs; without definitions, from the fields
  // added before (their data fields become the definitions).
  void CreateDataSet();

  // Loads a DATAPACKET 2.0 metadata packet (its FIELDS) as the field definitions and opens the
  // data set empty. EDatabaseError on a packet that does not parse or an unknown field type.
  void LoadFromXmlString(const std::string& packet);

 protected:
  void OpenCursor() override;

 private:
  TDataSetProvider* provider_ = nullptr;
};
