// CDbReadAhead: the rows a group of table objects and their details will read, fetched in one
// statement before they open.
//
// A recalculation opens a person's holdings one kind after another, and each holding opens its
// details row by row: one round trip per object and master row, most of them for a handful of
// rows. Read names the objects (the roots, with their statements set as they will open) and
// sends one statement that selects the rows of every root and of every detail below it, each
// detail restricted to the rows its masters will have (a detail's key IN its master's rows).
// When one of those objects then opens, its SELECT (the text as the object builds it) is
// compared with the text the rows were read for; when they agree, the object's query takes
// its rows from memory (TSQLQuery::ServeNext): a root all of its rows, a detail those of its
// master's current row. Anything that may change what a read sees (the start or end of a
// transaction, a new session, a statement whose reach the text does not tell, a write to a table
// whose writes the server carries on to other tables, any write when the read names a view:
// TSQLConnection::DataStamp and TablesWrittenSince) drops the rows, and the objects read from the
// server again, as they would without this. A plain write to a table the read names drops the
// rows of the objects whose statement names it (a holding's catch-up writing its postings); the
// others stay served. Writes to other tables (a recalculation's results between two assessments
// of one person) leave them all standing.
//
// Only what can be stated exactly is read ahead: a detail linked through one column pair whose
// key is an integer, an object without the archive's restriction, a statement whose order is
// known (its sorts and then the primary key, which is the order the server gives to rows of
// equal sort keys). Any other object of the tree (and the details below it) simply reads as
// usual. The columns of each object's statement are asked of the server once per statement form
// and schema; their types and flags are those of the object's own SELECT.
//
// The statement is a UNION ALL of the objects' own SELECTs, each with its columns at a place of
// its own: a detail's member joins its masters up to the root, so that the server starts from the
// root's restriction (a person's accounts) and follows the keys; rows such a join repeats are
// made one by the client after sorting (by DISTINCT for a table without a key). A detail whose
// masters cannot be joined (the same alias twice) takes its master's keys through a sub-select
// instead. The union's compared integers go as parameters of a statement the session prepares once
// (ParameterizeComparedIntegers, TSQLConnection::ExecutePrepared), and what each object's statement
// gives apart from its WHERE (columns, expressions, order) is worked out once and kept while the
// rest of its text stays the same, so that a read for the next person costs the server no parsing
// and the client little work.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "platform/sql/SqlDriver.h"

class CDbTable;
class TSQLConnection;

// `sql` with the integer literals that are compared (after =, <, >, <>, <=, >=, != or in the list
// of an IN) replaced by ? and their values in `params`, in the order of the text: the read-ahead
// of another person's holdings then sends the same text, which the session prepares once. Other
// literals (in a select list, a type's length, a negative number, a decimal) stay. False, with
// nothing to use, for a text whose parts this cannot tell apart (a comment, a ? of its own, an
// open quote).
bool ParameterizeComparedIntegers(const std::string& sql, std::string& out,
                                  std::vector<SqlParam>& params);

class CDbReadAhead {
 public:
  CDbReadAhead();
  ~CDbReadAhead();
  CDbReadAhead(const CDbReadAhead&) = delete;
  CDbReadAhead& operator=(const CDbReadAhead&) = delete;

  // Reads the rows of `roots` and of their details in one statement, replacing what was read
  // before. Roots that cannot be read ahead are left out (they open as usual).
  // `include` (when given) leaves out an object and the details below it.
  //
  // `variant` (when given) reads a root for more than one restriction at once (the holdings of
  // several persons): called with j = 1, 2, ... it sets the root's statement as it will open for
  // the j-th other restriction and returns true, or returns false when there are no more. Each
  // such statement is read as a root of its own; the details below are read once for all of them
  // (the root's compared numbers that differ between them, each after a plain =, become one IN
  // list). A statement that differs in more than such numbers is left out (it reads as usual).
  // The root's statement is left as the last call set it.
  void Read(const std::vector<CDbTable*>& roots,
            const std::function<bool(const CDbTable&)>& include = nullptr,
            const std::function<bool(CDbTable&, size_t)>& variant = nullptr);
  // Drops the rows read.
  void Forget();
  // Whether the rows of every object read still stand for what the objects would read now.
  bool Holds();
  // Whether rows read for `root` (any of its restrictions) or for the objects below it were
  // dropped since the read: a write named a table of their statement. False for a root that was
  // not read. The objects whose rows stand are still served.
  bool Spoiled(const CDbTable& root);
  // The objects whose rows are held (roots and details), for tests.
  int NodeCount() const { return static_cast<int>(nodes_.size()); }

  // Called by a table object right after it has set its query's text: when a live read-ahead
  // made on this thread holds the object's rows for that text, the query is handed them
  // (`viaRelation`: the text is the object's statement restricted to its master's current row).
  static void ServeIfHeld(CDbTable& table, bool viaRelation);

  // What the trace file says after an object's SELECT whose rows came from a read-ahead instead
  // of the server's "Time=" line (the read's own statement is traced with its time when it runs).
  static constexpr const char* kServedTraceLine = "Aus dem Speicher (vorausgelesen)";

 private:
  // A part of the union's text with its compared integers as parameters.
  struct Parameterized {
    std::string Text;
    std::vector<SqlParam> Params;
    bool Done = false;
    bool Make(const std::string& literal);
  };

  // Where the union's text goes: as it is, or (with Params) with each object's FROM and WHERE
  // parameterized.
  struct Sink {
    std::string Sql;
    std::vector<SqlParam>* Params = nullptr;
    void Raw(std::string_view text);
    void Part(const std::string& literal, const Parameterized& part);
  };

  struct Node {
    CDbTable* Table = nullptr;
    int Parent = -1;
    std::string DetailField, MasterField;
    std::string PlainSql;  // the object's statement as it opens (without the relation)
    // The statement's parts with its parameters written in, and its main table's alias.
    std::string Select, From, Where, Alias;
    Parameterized FromP, WhereP;
    // A root read for several restrictions: the other restrictions' nodes, and the WHERE that
    // holds the rows of all of them, with which its details are read.
    std::vector<int> Variants;
    std::string MergedWhere;
    Parameterized MergedWhereP;
    std::vector<std::string> Aliases;  // of every table of its FROM, lower case
    bool Joins = false;                // see JoinsAncestors
    // The expression of each column in the object's own FROM.
    std::vector<std::string> Expressions;
    const std::vector<SqlColumn>* Columns = nullptr;
    int KeyIndex = -1;        // of DetailField in Columns
    int MasterKeyIndex = -1;  // of MasterField in the master's Columns
    // The columns (index, descending) the rows are ordered by: the sorts, then the key.
    std::vector<std::pair<int, bool>> Order;
    // The cells as the rows came (row after row): their texts one after the other, each ended
    // by a zero byte, where each begins (and after the last, where the next would), and whether
    // it is NULL. Sequence holds the rows in the statement's order (sorted, repeats dropped).
    std::string Bytes;
    std::vector<size_t> Starts{0};
    std::vector<char> Nulls;
    std::vector<size_t> Sequence;
    int64_t Rows = 0;  // as read
    // Per column, the rows (in the statement's order) that hold each value; made on first use.
    mutable std::map<int, std::unordered_map<std::string, std::vector<size_t>>> ByValue;
    bool Dropped = false;  // a write since the read named a table of the object's statement
  };

  // What an object's statement gives apart from its WHERE, kept from an earlier read: the text
  // before and after the WHERE's body, which a later statement must repeat byte for byte.
  struct Shape {
    Node Known;
    std::vector<std::string> KeyFields;
    std::string Head, Tail;
    // Keeps what `node` was worked out to; false when its WHERE's place cannot be told for sure.
    bool Keep(const Node& node, const std::vector<std::string>& keyFields);
    bool Fits(const std::string& sql, const std::string& where,
              const std::vector<std::string>& keyFields) const;
  };

  // Works out the node's parts, columns, their expressions and the order; false when the object
  // cannot be read ahead.
  bool Describe(Node& node);
  // Gives `node` what `described` was worked out to (apart from its WHERE): the parts, columns,
  // their expressions and the order.
  static void TakeDescription(Node& node, const Node& described);
  void AddTree(CDbTable& table, int parent, const std::string& detailField,
               const std::string& masterField, const std::function<bool(const CDbTable&)>& include);
  bool Serve(CDbTable& table, bool viaRelation);
  // The rows of `node` (in its order) whose `column` holds `key`; nullptr when none.
  static const std::vector<size_t>* RowsWith(const Node& node, int column, const std::string& key);
  // Whether `key` is a value of `column` in the rows read for `node`.
  bool HoldsValue(const Node& node, int column, const std::string& key) const;
  // Whether the rows read still stand for what the objects would read now (see StillStands in the
  // source); drops them when not.
  bool StillStands();
  // The schema's views and the tables whose writes the server may carry on to others; false
  // when they cannot be asked (the rows are then dropped at any write).
  bool LoadSchemaFacts();
  // Whether the read names one of the schema's views (as far as they are known).
  bool NamesAView() const;
  // Puts the node's rows in the order of its statement (sorts, then key), as the server would.
  static void SortRows(Node& node);
  // Drops the sorted rows that repeat the one before (a join with masters that share a row of
  // the node's table gives it once per master).
  static void DropRepeats(Node& node);
  // The column expression of `field` in the node's own FROM; empty when it has none.
  std::string FieldExpression(const Node& node, const std::string& field) const;
  // The node's restriction: its own conditions and, for a detail, its key among the values
  // of its master's key field in the master's rows (recursively).
  void RowsCondition(const Node& node, Sink& out, bool asMaster = false) const;
  // The node's WHERE as its details see it: for a root read for several restrictions, the one
  // that holds the rows of all of them.
  void PartAsMaster(const Node& master, Sink& out) const;
  // Adds the variants of `root` (the node just added for it); see Read.
  void AddVariants(int root, const std::function<bool(CDbTable&, size_t)>& variant);
  // Makes the root's merged WHERE from its variants' parameterized ones; false (the variants
  // dropped) when they differ in more than numbers compared by a plain =.
  bool MergeVariants(Node& root, const std::vector<Node>& variants);
  // A SELECT of the values of `field` in the node's rows.
  void KeySelect(const Node& node, const std::string& field, Sink& out) const;
  // Whether the node's member joins its masters (their aliases all differ; rows the join repeats
  // are made one after the read); else it takes its master's keys through a sub-select.
  bool JoinsAncestors(const Node& node) const;
  // Whether every master on the way to the root is reached by its primary key.
  bool HopsToKeys(const Node& node) const;
  bool NeedsDistinct(const Node& node) const;
  // FROM and WHERE of the node's member of the union.
  void MemberSource(const Node& node, Sink& out) const;
  // The statement: each node's member, its columns padded with NULL up to `width`.
  void Union(Sink& out, size_t width) const;
  const std::vector<SqlColumn>* ColumnsOf(const std::string& sql);

  TSQLConnection* connection_ = nullptr;
  uint64_t dataStamp_ = 0;
  bool held_ = false;
  std::vector<Node> nodes_;
  // The columns of a statement form (its text with the numbers taken out) under a schema stamp.
  uint64_t schemaStamp_ = 0;
  std::map<std::string, std::vector<SqlColumn>> columns_;
  std::unordered_map<const CDbTable*, Shape> shapes_;
  // Every name in the read's FROMs and WHEREs, lower case; whether none of them is a view.
  std::unordered_set<std::string> names_;
  bool readsOnlyTables_ = true;
  uint64_t standsAt_ = 0;  // a later DataStamp at which the rows were found to stand
  struct SchemaFacts {
    bool Known = false;
    uint64_t Stamp = 0;
    std::chrono::steady_clock::time_point Asked;
    std::set<std::string> Views, Spreading;
  } schemaFacts_;
};
