// CDbReadAhead: the rows a group of table objects and their details will read, fetched in one
// statement before they open.
//
// A recalculation opens a person's holdings one kind after another, and each holding opens its
// details row by row: one round trip per object and master row, most of them for a handful of
// rows. Read names the objects (the roots, with their statements set as they will open) and
// sends one statement that selects the rows of every root and of every detail below it, each
// detail restricted to the rows its masters will have (a detail's key IN its master's rows).
// The read attaches itself to every object it looked at (CDbTable::ReadAhead); a detail made or
// opened later below an attached master takes its master's read-ahead, and its rows for all of
// its master's rows read come in one statement at its first open. When an attached object
// opens, it hands itself to its read-ahead (Serve): its SELECT (the text as the object builds
// it) is compared with the text the rows were read for; when they agree, the object's query
// takes its rows from memory (TSQLQuery::ServeNext): a root all of its rows, a detail those of
// its master's current row; else the reason it reads from the server is kept (RefusalOf,
// TReadAheadRefusal). Forget and the read-ahead's end let the objects go; an object freed first
// lets go of its read-ahead. Anything that may change what a read sees (the start or end of a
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
// usual; TReadAheadRefusal lists every such rule. The columns of each object's statement are asked
// of the server once per statement form and schema; their types and flags are those of the object's
// own SELECT.
//
// The statement is a UNION ALL of the objects' own SELECTs, each with its columns at a place of
// its own: a detail's member joins its masters up to the root, so that the server starts from the
// root's restriction (a person's accounts) and follows the keys; rows such a join repeats are
// made one by the client after sorting (by DISTINCT for a table without a key). A root restricted
// by nothing but its key is not joined: its detail compares its own linking column with the
// root's values. A detail whose masters cannot be joined (the same alias twice) takes its
// master's keys through a sub-select instead. The union's values go as parameters of a statement
// the session prepares once, bound as the statement builder binds them (CStmt::GetBoundParts,
// TSQLConnection::ExecutePrepared); the restrictions of a root read for several persons merge where
// the builder's templates agree and the values differ after a plain =: the root's member reads the
// rows of all of them, its FROM joined with a derived table of one row per restriction (the node
// its rows go to, and its integers that differ, compared where its own statement compares them),
// since the server plans and runs each member of a union on its own (where a value is compared in
// more than one place, a holder or a beneficiary, the member also names the IN lists below, so that
// the server reads the rows once instead of planning a range per restriction); the details below
// read once with those values as IN lists. What each object's statement gives apart from its WHERE
// (columns, expressions, order) is worked out once and kept while the rest of its text stays the
// same, so that a read for the next person costs the server no parsing and the client little work:
// a statement that is the one of the read before but for the values compared in its WHERE (a
// detail's, unchanged; a root's for the next persons) is taken apart from what that read found,
// without being rendered as text again. The rows come as the server sends them, are sorted by
// integers read once, and an object served views them in place.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "framework/CStatementDefinition.h"
#include "platform/sql/SqlDriver.h"

class CDbTable;
class CDbTableRelation;
class TSQLConnection;

// Why an object read from the server instead of from the rows read ahead (RefusalOf). A read
// leaves out what it cannot state exactly; an object it holds rows for is still sent to the
// server whenever those rows may not be what the server would give it now.
enum class TReadAheadRefusal : uint8_t {
  // Served: the object's rows came from the read.
  kNone,
  // Not attached: the read-ahead was never asked about the object (nor about a master of it).
  kNotRead,
  // No connection, or not MariaDB: the read is written in MariaDB's SQL (its casts to text).
  kNoMariaDb,
  // No rows held: nothing read, forgotten, read on another connection, or the data may have
  // changed beyond what the connection can tell (a transaction begun or ended, a new session, a
  // statement whose reach is unknown, a write to a table whose writes the server carries on).
  kNotHeld,
  // The caller's `include` left it out (with the details below it).
  kLeftOut,
  // Not a table's own SELECT: no table name, in search mode, no statement or main table.
  kNotATableRead,
  // Joined with the archive: the archive's rows are not part of the read.
  kArchive,
  // Given as a root though restricted to its master's current row: the read cannot know which.
  kRootIsDetail,
  // The statement's FROM and WHERE cannot be told apart, or the server could not describe its
  // columns.
  kStatementUnknown,
  // A column that comes back changed as text (binary), or that is no plain column of a table in
  // the FROM (an expression, a value, all columns of a join): it has no place in the union.
  kColumnNotPlain,
  // The rows' order cannot be stated in the client: no primary key among the columns, a sort on
  // no column, or a sort on text (which the server's collation orders).
  kOrderUnknown,
  // A detail linked by more than one column pair, by columns that are not plain columns of both,
  // linked through another relation, or skipping its master's restriction: its rows are not
  // "its key among its master's".
  kLinkNotPlain,
  // Its master's rows were not read, or were dropped since: its own cannot be restricted to them.
  kMasterNotRead,
  // Another restriction of a root (a variant) that differs in more than values compared by a
  // plain =: it is not read with the others.
  kVariantDiffers,
  // A write since the read named a table of its statement.
  kTableWritten,
  // Its statement is not the one the rows were read for (another restriction, other columns).
  kStatementChanged,
  // Opened with its master's restriction where it was read without, or the other way round.
  kRelationDiffers,
  // Its master is closed, has no current row, or no integer in the linking field.
  kMasterRowUnknown,
  // Its master's key is one no master row held at the read (a row changed or added in memory).
  kKeyNotRead,
};

class CDbReadAhead {
 public:
  CDbReadAhead() = default;
  ~CDbReadAhead();
  CDbReadAhead(const CDbReadAhead&) = delete;
  CDbReadAhead& operator=(const CDbReadAhead&) = delete;

  // Reads the rows of `roots` and of their details in one statement, replacing what was read
  // before, and attaches the objects (CDbTable::ReadAhead) so that their SELECTs are served from
  // the rows. Roots that cannot be read ahead are left out (they open as usual).
  // `include` (when given) leaves out an object and the details below it.
  //
  // `variant` (when given) reads a root for more than one restriction at once (the holdings of
  // several persons): called with j = 1, 2, ... it sets the root's statement as it will open for
  // the j-th other restriction and returns true, or returns false when there are no more. Each
  // such statement is served as a root of its own. Where they differ from the root's in integers
  // compared by a plain = only, one member of the union reads the rows of all of them: the root's
  // own, joined with a derived table of one row per restriction (its node, its differing
  // integers), whose columns take the integers' places; each row comes tagged with the node of the
  // restriction that selected it, and a row two restrictions select (a policy's holder and its
  // beneficiary) comes once for each. Other differing values (a text) keep a member per
  // restriction. The details below are read once for all of them (the root's differing values
  // become IN lists). A statement that differs in more than values compared by a plain = is left
  // out (it reads as usual). The root's statement is left as the last call set it.
  //
  // A detail made or opened later below an object read (a holding's details made on first use)
  // takes its master's read-ahead: its rows for every master row read come in one statement at
  // its first open.
  void Read(const std::vector<CDbTable*>& roots,
            const std::function<bool(const CDbTable&)>& include = nullptr,
            const std::function<bool(CDbTable&, size_t)>& variant = nullptr);
  // Drops the rows read and lets the objects go.
  void Forget();
  // Whether the rows of every object read still stand for what the objects would read now.
  bool Holds();
  // Whether rows read for `root` (any of its restrictions) or for the objects below it were
  // dropped since the read: a write named a table of their statement. False for a root that was
  // not read. The objects whose rows stand are still served.
  bool Spoiled(const CDbTable& root);
  // The objects whose rows are held (roots and details), for tests.
  int NodeCount() const { return static_cast<int>(nodes_.size()); }
  // Why `table` last read from the server (kNone: it was served, or has not opened since the
  // read); kNotRead for an object not attached.
  TReadAheadRefusal RefusalOf(const CDbTable& table) const;

  // Called by a table object right after it has set its query's statement: hands the query the
  // object's rows when they are held for that statement (`viaRelation`: the statement is the
  // object's restricted to its master's current row). Whether it did.
  bool Serve(CDbTable& table, bool viaRelation);
  // Attaches a detail opened below an attached master.
  void Attach(CDbTable& table);
  // Lets `table` go (it is being freed): nothing of it is served or looked at again.
  void Detach(CDbTable& table);

  // What the trace file says after an object's SELECT whose rows came from a read-ahead instead
  // of the server's "Time=" line (the read's own statement is traced with its time when it runs).
  static constexpr const char* kServedTraceLine = "Aus dem Speicher (vorausgelesen)";

 private:
  // A part of the union's text as the statement builder binds it: a template and its values
  // (not Done: the part holds marks of its own, and goes as literal text only).
  struct Parameterized {
    std::string Text;
    std::vector<SqlParam> Params;
    bool Done = false;
  };

  // Where the union's text goes: as it is, or (with Params) with each object's FROM and WHERE
  // parameterized.
  struct Sink {
    std::string Sql;
    std::vector<SqlParam>* Params = nullptr;
    void Raw(std::string_view text);
    void Part(const std::string& literal, const Parameterized& part);
  };

  // The cells of a node's rows as they came (row after row): their texts one after the other,
  // each ended by a zero byte, where each begins (and after the last, where the next would), and
  // whether it is NULL. Shared with the rows handed to an object, which view them in place.
  struct Cells {
    std::string Bytes;
    std::vector<size_t> Starts{0};
    std::vector<char> Nulls;
    // The cells and bytes taken: the stores grow by doubling and may hold more (unused) room.
    size_t Count = 0;
    size_t Used = 0;
  };

  // What an object's statement gives apart from its WHERE (Describe).
  struct Description {
    // The select list and the FROM with their parameters written in, the main table's alias.
    std::string Select, From, Alias;
    std::vector<std::string> Aliases;  // of every table of its FROM, lower case
    // The expression of each column in the object's own FROM.
    std::vector<std::string> Expressions;
    // The columns (index, descending) the rows are ordered by: the sorts, then the key.
    std::vector<std::pair<int, bool>> Order;
  };

  // An integer of a column and the row (of a node's cells) that holds it.
  using KeyRow = std::pair<int64_t, size_t>;

  struct Node {
    CDbTable* Table = nullptr;  // nullptr once the object was freed (then Dropped as well)
    int Parent = -1;
    bool IsVariant = false;  // another restriction of a root (see Variants)
    std::string DetailField, MasterField;
    // The object's statement as it opens (without the relation): as the builder gives it, a
    // template and its values, and as literal text.
    TBoundSql Bound;
    std::string PlainSql;
    // What its statement gives apart from its WHERE (shared by every statement of the same
    // form), and its WHERE with its parameters written in.
    std::shared_ptr<const Description> Desc;
    std::string Where;
    Parameterized FromP, WhereP;
    // A root read for several restrictions: the other restrictions' nodes, and the WHERE that
    // holds the rows of all of them, with which its details are read.
    std::vector<int> Variants;
    std::string MergedWhere;
    Parameterized MergedWhereP;
    // A root: its member reads the rows of its variants as well, its FROM joined with a derived
    // table of one row per restriction (its node and its values), its WHERE comparing with that
    // table's columns (see JoinVariants). A variant: its rows come from its root's member.
    bool Joined = false;
    std::string JoinedFrom, JoinedWhere;
    Parameterized JoinedFromP, JoinedWhereP;
    bool Joins = false;  // see JoinsAncestors
    std::shared_ptr<const std::vector<SqlColumn>> Columns;
    int KeyIndex = -1;        // of DetailField in Columns
    int MasterKeyIndex = -1;  // of MasterField in the master's Columns
    // The cells as the rows came; Sequence holds the rows in the statement's order (sorted,
    // repeats dropped).
    std::shared_ptr<Cells> Data = std::make_shared<Cells>();
    std::vector<size_t> Sequence;
    int64_t Rows = 0;  // as read
    // Per column, the integers its rows hold with their rows, by integer and then in the
    // statement's order (a cell that is no integer as the server writes one is left out: no key
    // equals it); made on first use.
    mutable std::map<int, std::vector<KeyRow>> ByValue;
    // Per numeric column of the order whose cells are all integers as the server writes them
    // (or NULL), the integer of each row as read: read once by the sort, taken by ByValue.
    std::map<int, std::vector<int64_t>> Integers;
    // A root read for several restrictions: per column, the integers in the rows of all of them,
    // sorted; made on first use.
    mutable std::map<int, std::vector<int64_t>> Held;
    bool Dropped = false;  // a write since the read named a table of the object's statement
    // Those its statement reads, lower case (the same for every restriction of a root).
    std::shared_ptr<const std::unordered_set<std::string>> Tables;
  };

  // What an object's statement gives apart from its WHERE, kept from an earlier read: the text
  // before and after the WHERE's body, which a later statement must repeat byte for byte.
  struct Shape {
    Node Known;
    std::vector<std::string> KeyFields;
    std::string Head, Tail;
    // The bound statement last taken apart, and where the values of its FROM and of its WHERE's
    // body begin among its values (Remember): a statement with the same template and the same
    // values outside the WHERE's body is this one with other values compared in its WHERE, and
    // its parts are these with its values (TakeKnown), without rendering or taking it apart again.
    bool Remembered = false;
    TBoundSql Last;
    std::string FromText, WhereText;
    size_t FromAt = 0, FromCount = 0, WhereAt = 0, WhereCount = 0;
    std::shared_ptr<const std::unordered_set<std::string>> Tables;
    // Keeps what `node` was worked out to; false when its WHERE's place cannot be told for sure.
    bool Keep(const Node& node, const std::vector<std::string>& keyFields);
    bool Fits(const std::string& sql, const std::string& where,
              const std::vector<std::string>& keyFields) const;
    // Remembers the bound statement of `node` (which fits the shape) and its parts' places;
    // nothing when the places cannot be told for sure.
    void Remember(const Node& node);
    // Gives `node` its parts, tables and description from the statement remembered, with the
    // values of `bound`; false (nothing given) when `bound` is not that statement but for the
    // values compared in its WHERE. Without `renderWhere` the node's WHERE as literal text is left
    // empty (a root's restriction joined with its root's member never needs it).
    bool TakeKnown(const TBoundSql& bound, Node& node, bool renderWhere = true) const;
  };

  // Works out the node's parts, columns, their expressions and the order; what refuses the
  // object when it cannot be read ahead.
  TReadAheadRefusal Describe(Node& node);
  // The node's FROM and WHERE from the statement builder, bound and (WHERE) as literal text;
  // false when the statement is not a SELECT taken apart so.
  static bool TakeParts(CStmt& stmt, Node& node);
  // Gives `node` what `described` was worked out to (apart from its WHERE): the parts, columns,
  // their expressions and the order.
  static void TakeDescription(Node& node, const Node& described);
  // Adds `table` (attached; its refusal recorded when it is left out) and the details below it;
  // a detail with the relation through which the node `parent` reaches it.
  void AddTree(CDbTable& table, int parent, const CDbTableRelation* relation);
  // What Serve does; its refusal.
  TReadAheadRefusal TryServe(CDbTable& table, bool viaRelation);
  // Reads the rows of a detail opened below an object read, for all of the master's rows read.
  TReadAheadRefusal ReadLate(CDbTable& table);
  // Sends the union of the nodes from `first` on and takes their rows.
  void Fetch(size_t first, int traceLevel);
  // Records why `table` reads from the server (kNone: it does not).
  TReadAheadRefusal Refuse(const CDbTable& table, TReadAheadRefusal refusal);
  // The rows of `node` (in its order) whose `column` holds `key`: a range of the column's
  // index, empty when none.
  static std::pair<const KeyRow*, const KeyRow*> RowsWith(const Node& node, int column,
                                                          int64_t key);
  // Whether `key` is a value of `column` in the rows read for `node`.
  bool HoldsValue(const Node& node, int column, int64_t key) const;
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
  // Makes the root's member read its variants' rows too (Joined): the derived table of the
  // restrictions' nodes (the root's `self`, the variants' from `firstVariant` on) and the integers
  // that differ between them. False (each variant a member of its own) when a differing value is
  // no integer or the root's text names the derived table's alias.
  static bool JoinVariants(Node& root, size_t self, const std::vector<Node>& variants,
                           size_t firstVariant);
  // A SELECT of the values of `field` in the node's rows.
  void KeySelect(const Node& node, const std::string& field, Sink& out) const;
  // Whether the node's member joins its masters (their aliases all differ; rows the join repeats
  // are made one after the read); else it takes its master's keys through a sub-select.
  bool JoinsAncestors(const Node& node) const;
  // Whether every master on the way to the root is reached by its primary key.
  bool HopsToKeys(const Node& node) const;
  bool NeedsDistinct(const Node& node) const;
  // Whether the member of `node`, a detail of a root restricted by nothing but its key (one value
  // or the IN list of its restrictions), compares its own linking column with the root's values
  // instead of joining the root (`literal`, `part`: that comparison, as text and bound).
  bool ComparesRootKey(const Node& node, std::string* literal, Parameterized* part) const;
  // FROM and WHERE of the node's member of the union.
  void MemberSource(const Node& node, Sink& out) const;
  // The statement: the member of each node from `first` on, its columns padded with NULL up to
  // `width`.
  void Union(Sink& out, size_t first, size_t width) const;
  // The columns of the node's statement, asked of the server once per template.
  std::shared_ptr<const std::vector<SqlColumn>> ColumnsOf(const Node& node);

  TSQLConnection* connection_ = nullptr;
  uint64_t dataStamp_ = 0;
  bool held_ = false;
  std::vector<Node> nodes_;
  // The nodes of each object (a root's restrictions in their order); made after each read.
  std::unordered_map<const CDbTable*, std::vector<size_t>> nodesOf_;
  // Makes nodesOf_ anew.
  void IndexNodes();
  // The objects attached, each with why it last read from the server (kNone: it did not).
  std::unordered_map<CDbTable*, TReadAheadRefusal> attached_;
  std::function<bool(const CDbTable&)> include_;  // Read's, for the details opened later
  // The columns of a statement template under a schema stamp.
  uint64_t schemaStamp_ = 0;
  std::map<std::string, std::shared_ptr<const std::vector<SqlColumn>>> columns_;
  std::unordered_map<const CDbTable*, Shape> shapes_;
  // Every table the read's statements read, lower case; whether none of them is a view.
  std::unordered_set<std::string> names_;
  bool readsOnlyTables_ = true;
  struct SchemaFacts {
    bool Known = false;
    uint64_t Stamp = 0;
    std::chrono::steady_clock::time_point Asked;
    std::set<std::string> Views, Spreading;
  } schemaFacts_;
};
