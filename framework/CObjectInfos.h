// CObjectInfoMgr: the table metadata of the process, one `CObjectInfo` per row of table
// BsObjectInfo: the table's description (the caption of its table objects), its flags (2: the
// user may archive its rows; 2 or 4: its rows carry an archive state) and its relations to other
// tables. The relations come from the database's foreign keys (as the driver description reports
// them) followed by relation texts kept as XML in BsObjectInfo:
//
//   <RELATIONS>
//     <REL><DESTOBJ>Child</DESTOBJ>
//       <ITEMS><ITEM><SRCTYP>1</SRCTYP><DESTTYP>1</DESTTYP><SRCVAL>K</SRCVAL>
//                    <DESTVAL>F</DESTVAL></ITEM></ITEMS></REL>
//   </RELATIONS>
//
// Only the names RELATIONS, DESTOBJ, ITEMS, SRCTYP, DESTTYP, SRCVAL and DESTVAL matter; the
// elements of a relation and of an item may be named freely. The application manager creates the
// manager on first use and loads it once; a process that does not load it knows no table: no
// caption, no flags, not archivable, no relations.
//
// The manager also keeps the primary keys of the tables that table objects bind to, as the
// driver description reads them from the server: asked once per table for what the connection
// knows of the schema (TSQLConnection::SchemaStamp, which a reconnect or a restore changes), so
// that a second table object of a table sends no catalogue query.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

class CDriverInfo;
class CStmt;
class TSQLConnection;

// One pair of a relation: SRCTYP "1" names a column of the table described in SRCVAL (anything
// else: SRCVAL is a literal value); DESTTYP "1" names a column of the other table in DESTVAL.
struct CObjectInfoRelItem {
  std::string SRCTYP;
  std::string DESTTYP;
  std::string SRCVAL;
  std::string DESTVAL;
};

// A relation to the table DestObj. A foreign key gives one relation per column with its
// cascades; an XML relation has no FKName and always cascades.
class CObjectInfoRel {
 public:
  std::vector<std::unique_ptr<CObjectInfoRelItem>> Items;
  std::string DestObj;
  std::string FKName;
  bool UpdateCascade = false;
  bool DeleteCascade = false;
};

using CObjectInfoRels = std::vector<std::unique_ptr<CObjectInfoRel>>;
// A list handed to callers: theirs to free, the relations stay the metadata's.
using CObjectInfoRelList = std::vector<const CObjectInfoRel*>;

class CObjectInfo {
 public:
  CObjectInfo();
  ~CObjectInfo();
  CObjectInfo(const CObjectInfo&) = delete;
  CObjectInfo& operator=(const CObjectInfo&) = delete;

  std::string ObjName;
  std::string ObjDesc;
  int ObjFlags = 0;
  std::string ObjRelations;
  std::string ObjRelationsPK;
  // From this table to others; none when neither a foreign key nor a relation text exists.
  std::unique_ptr<CObjectInfoRels> Relations;
  // From other tables (its children) to this one.
  std::unique_ptr<CObjectInfoRels> ReferencingRelations;
  // The archive-state statement of the table, built once and kept here.
  std::unique_ptr<CStmt> ArchiveStmt;
  bool Archivable = false;
};

class CObjectInfoMgr {
 public:
  // Option bit: archiving is switched off for the process.
  static constexpr int kOptArchiveOff = 2;

  CObjectInfoMgr();
  ~CObjectInfoMgr();
  CObjectInfoMgr(const CObjectInfoMgr&) = delete;
  CObjectInfoMgr& operator=(const CObjectInfoMgr&) = delete;

  // Forgets everything; with `enabled` reads every BsObjectInfo row over the application
  // manager's connection and builds the relations through its driver description. Errors of the
  // data access and of the XML reach the caller; what was read until then stays.
  void Load(bool enabled);
  // The same over a given connection and driver description.
  void LoadFrom(TSQLConnection& connection, CDriverInfo* driverInfo);

  void SetOption(int bits) { Options |= bits; }
  bool HasOption(int bits) const { return (Options & bits) != 0; }

  // The info of the table, the name compared without regard to case; nullptr when unknown.
  CObjectInfo* FindObjectInfo(const std::string& name) const;
  // Flags and description of the table, only when `name` is spelt exactly as in the metadata.
  int GetObjFlags(const std::string& name) const;
  std::string GetObjDesc(const std::string& name) const;
  bool HasObjFlag(const std::string& name, int mask) const;
  bool IsArchivable(const std::string& name) const;
  // A new list of the relations from the table to others (resp. from others to it); nullptr when
  // the table is unknown or has no such list.
  std::unique_ptr<CObjectInfoRelList> GetRelations(const std::string& name) const;
  std::unique_ptr<CObjectInfoRelList> GetReferencingRelations(const std::string& name) const;
  // The primary key columns of table `name` (spelt as the caller spells it), in key order, as
  // `driverInfo` reads them over `connection`; read once for the connection's schema stamp.
  std::vector<std::string> PrimaryKeyFields(CDriverInfo& driverInfo, TSQLConnection& connection,
                                            const std::string& name);
  // The kept archive-state statement (still the metadata's), or nullptr.
  const CStmt* GetArchiveStmt(const std::string& name) const;
  // Keeps `stmt` for the table (freeing an older one); dropped when the table is unknown.
  void SetArchiveStmt(const std::string& name, std::unique_ptr<CStmt> stmt);
  void Clear();

  int Count() const { return static_cast<int>(infos_.size()); }

  // Appends the relations of an XML relation text to `list` (created when missing); nothing for
  // a text of only blanks. A text without RELATIONS element leaves an empty list.
  static void AddXmlRelations(const std::string& xml, std::unique_ptr<CObjectInfoRels>& list);

  int Options = 0;

 private:
  std::vector<std::unique_ptr<CObjectInfo>> infos_;
  // Primary keys by table name, valid for the connection whose schema stamp is keysStamp_.
  uint64_t keysStamp_ = 0;
  std::unordered_map<std::string, std::vector<std::string>> keys_;
};
