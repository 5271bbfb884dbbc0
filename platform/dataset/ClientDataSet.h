// TClientDataSet: the in-memory data set that takes its rows from a provider, or is created
// empty from its field definitions (CreateDataSet).
//
// A provider is anything that delivers field definitions and rows; the one that reads a query
// (TDataSetProvider) belongs to the SQL layer above, which this data set knows nothing of.
#pragma once

#include <string>
#include <vector>

#include "platform/dataset/DataSet.h"

class TCustomProvider {
 public:
  virtual ~TCustomProvider() = default;
  // The field definitions and all rows (values in definition order), added to `rows`.
  virtual void GetRecords(std::vector<TFieldDef>& defs, TRowStore& rows) = 0;
};

class TClientDataSet : public TDataSet {
 public:
  TClientDataSet();
  ~TClientDataSet() override;

  // The provider that Open fetches all rows from (not owned); none: the data set opens empty.
  TCustomProvider* Provider() const { return provider_; }
  void SetProvider(TCustomProvider* provider) { provider_ = provider; }

  // Creates and opens an empty data set from FieldDefs; without definitions, from the fields
  // added before (their data fields become the definitions).
  void CreateDataSet();
  // Closes, takes `defs` as the field definitions and creates the data set from them.
  void CreateDataSet(std::vector<TFieldDef> defs);

  // Loads a DATAPACKET 2.0 metadata packet (its FIELDS) as the field definitions and opens the
  // data set empty. EDatabaseError on a packet that does not parse or an unknown field type.
  void LoadFromXmlString(const std::string& packet);

 protected:
  void OpenCursor() override;

 private:
  TCustomProvider* provider_ = nullptr;
};
