/*
 * Connects the tests to the private test server and manages scratch databases on it. Connection
 * facts are read once per process, each from an environment variable, else from <source
 * dir>/.run/db.env, else a default, except the port, which has no default and without which no
 * connection is attempted. TestDbConnection wraps one client handle opened in the system's SQL
 * mode with multi-statement text allowed; Execute, Query and Scalar all run through it. LoadSchema
 * sends every schema file through a splitter that honours DELIMITER lines, CreateScratchDatabase
 * makes a uniquely named database (optionally with the schema) that ScratchDatabase's destructor
 * drops, and TableChecksums summarises a database's tables for comparison.
 */
#include "tests/support/TestDatabase.h"

#include <mysql.h>
#include <mysqld_error.h>
#include <strings.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <random>
#include <sstream>
#include <stdexcept>

#include "platform/sql/mariadb/SessionSqlMode.h"

namespace {

// The session mode of the system's own MariaDB connections: doubled quotes are the only escape.
const std::string kSetSessionSqlMode =
    "SET SESSION sql_mode = '" + std::string(kSessionSqlMode) + "'";

std::string SourceDir() {
  // A non-empty QM_SOURCE_DIR wins; otherwise the folder fixed at compile time by
  // QM_DEFAULT_SOURCE_DIR.
  if (const char* dir = std::getenv("QM_SOURCE_DIR"); dir != nullptr && *dir != '\0') return dir;
  return QM_DEFAULT_SOURCE_DIR;
}

// KEY=VALUE lines of <source dir>/.run/db.env, written by scripts/db-start.
std::map<std::string, std::string> ReadDbEnvFile() {
  std::map<std::string, std::string> values;
  // A missing file gives an empty map, and every value then comes from the environment or a
  // default.
  std::ifstream in(SourceDir() + "/.run/db.env");
  std::string line;
  while (std::getline(in, line)) {
    const auto equals = line.find('=');
    // Empty lines, lines starting with '#' and lines without '=' are skipped; key and value are
    // not trimmed.
    if (line.empty() || line[0] == '#' || equals == std::string::npos) continue;
    std::string value = line.substr(equals + 1);
    // One pair of matching outer quotes is stripped: QM_DB_PORT="3307" gives 3307, while a value
    // opened with " and closed with ' stays as written. A later line with the same key overwrites
    // an earlier one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    values[line.substr(0, equals)] = value;
  }
  return values;
}

TestDatabaseFacts ReadFacts() {
  const auto file = ReadDbEnvFile();
  // An empty environment variable or an empty file value counts as unset, so the next source or
  // the fallback applies.
  auto get = [&file](const std::string& key, const std::string& fallback) {
    if (const char* value = std::getenv(key.c_str()); value != nullptr && *value != '\0') {
      return std::string(value);
    }
    const auto found = file.find(key);
    return found != file.end() && !found->second.empty() ? found->second : fallback;
  };
  TestDatabaseFacts facts;
  facts.Host = get("QM_DB_HOST", "127.0.0.1");
  // The port names the server: another one answering on a guessed port (an older private server,
  // one of another checkout, the system's own) would be tested, and written to, by mistake.
  const std::string port = get("QM_DB_PORT", "");
  char* end = nullptr;
  // Only a whole decimal number below 65536 is accepted: "3307" gives 3307, while "" (end stays
  // null), "33a" (end points at 'a') and "70000" or "-1" (too large as unsigned long) all give 0,
  // meaning no known server.
  const unsigned long number = port.empty() ? 0 : std::strtoul(port.c_str(), &end, 10);
  facts.Port = end != nullptr && *end == '\0' && number < 65536 ? static_cast<unsigned>(number) : 0;
  facts.Socket = get("QM_DB_SOCKET", "");
  facts.User = get("QM_DB_USER", "quillmark");
  facts.Password = get("QM_DB_PASSWORD", "quillmark");
  facts.Database = get("QM_DB_NAME", "quillmark_test");
  return facts;
}

void InitLibrary() {
  static std::once_flag once;
  // call_once runs the library's set-up exactly once, even when connections open on several
  // threads.
  std::call_once(once, [] { mysql_library_init(0, nullptr, nullptr); });
}

// Backticks inside the name are doubled, so a`b becomes `a``b`.
std::string QuoteName(const std::string& name) {
  std::string quoted = "`";
  for (char c : name) {
    quoted += c;
    if (c == '`') quoted += '`';
  }
  return quoted + "`";
}

std::string ReadFile(const std::string& fileName) {
  std::ifstream in(fileName, std::ios::binary);
  // Unlike ReadTextFile, an unreadable file throws, so a schema file that cannot be read stops
  // LoadSchema.
  if (!in) throw std::runtime_error("cannot read " + fileName);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

}  // namespace

const TestDatabaseFacts& GetTestDatabaseFacts() {
  // Read on the first call and kept: changes to the environment or to db.env later in the process
  // are not seen.
  static const TestDatabaseFacts facts = ReadFacts();
  return facts;
}

bool IsCiRun() {
  const char* ci = std::getenv("CI");
  if (ci == nullptr) return false;
  std::string value(ci);
  std::transform(value.begin(), value.end(), value.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Case-insensitive: "TRUE", "Yes" and "1" count as a CI run; an unset variable or any other
  // value does not.
  return value == "true" || value == "1" || value == "yes";
}

bool TestDatabaseAnswers(std::string* problem) {
  // One connection attempt per process, its outcome cached: a server that comes up after the first
  // call still reports the first problem. The text names user, host, port and database for the
  // failure message.
  static const std::string found = [] {
    try {
      TestDbConnection connection;
      return std::string();
    } catch (const std::exception& error) {
      const auto& facts = GetTestDatabaseFacts();
      return std::string(error.what()) + " (" + facts.User + "@" + facts.Host + ":" +
             std::to_string(facts.Port) + ", database " + facts.Database + ")";
    }
  }();
  if (problem != nullptr) *problem = found;
  return found.empty();
}

// The deleter of the unique_ptr, so the handle is closed whenever the connection object goes away,
// also when the constructor throws after mysql_init.
void TestDbConnection::Closer::operator()(st_mysql* mysql) const { mysql_close(mysql); }

TestDbConnection::TestDbConnection(const std::string& database) {
  InitLibrary();
  const auto& facts = GetTestDatabaseFacts();
  if (facts.Port == 0) {
    // Port 0 would let the client library pick its default port: a server nobody chose.
    throw std::runtime_error("no test server is known: neither QM_DB_PORT nor " + SourceDir() +
                             "/.run/db.env names its port; start the private server with "
                             "scripts/db-start, which writes that file");
  }
  mysql_.reset(mysql_init(nullptr));
  if (!mysql_) throw std::runtime_error("mysql_init failed");
  const unsigned timeout = 5;
  // A five-second connect timeout lets a server that is not running fail a test quickly.
  mysql_optionsv(mysql_.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
  mysql_optionsv(mysql_.get(), MYSQL_SET_CHARSET_NAME, "utf8mb4");
  // The init command runs on every connect, so each session starts in the same SQL mode as the
  // system's own connections.
  mysql_optionsv(mysql_.get(), MYSQL_INIT_COMMAND, kSetSessionSqlMode.c_str());
  // An empty name means the configured test database; "-" connects with no default database, for
  // creating or dropping databases.
  const std::string name = database.empty() ? facts.Database : database;
  if (mysql_real_connect(mysql_.get(), facts.Host.c_str(), facts.User.c_str(),
                         facts.Password.c_str(), name == "-" ? nullptr : name.c_str(), facts.Port,
                         nullptr, CLIENT_MULTI_STATEMENTS) == nullptr) {
    throw std::runtime_error(std::string("cannot connect: ") + mysql_error(mysql_.get()));
  }
}

TestDbConnection::~TestDbConnection() = default;

void TestDbConnection::Execute(const std::string& sql) {
  MYSQL* mysql = mysql_.get();
  // An error in the first statement shows here; the message carries at most the first 400
  // characters of the SQL.
  if (mysql_real_query(mysql, sql.data(), sql.size()) != 0) {
    throw std::runtime_error(std::string(mysql_error(mysql)) + " in: " + sql.substr(0, 400));
  }
  // Every result of a multi-statement text must be fetched; a later statement's error shows here.
  for (;;) {
    if (MYSQL_RES* result = mysql_store_result(mysql)) mysql_free_result(result);
    // mysql_next_result gives 0 when another result follows, -1 when none is left and a positive
    // value when a later statement failed; results are fetched and freed only to reach that
    // status.
    const int more = mysql_next_result(mysql);
    if (more > 0) {
      throw std::runtime_error(std::string(mysql_error(mysql)) + " in: " + sql.substr(0, 400));
    }
    if (more < 0) break;
  }
}

std::vector<std::vector<std::optional<std::string>>> TestDbConnection::Query(
    const std::string& sql) {
  MYSQL* mysql = mysql_.get();
  if (mysql_real_query(mysql, sql.data(), sql.size()) != 0) {
    // Unlike Execute, the message holds the whole SQL text.
    throw std::runtime_error(std::string(mysql_error(mysql)) + " in: " + sql);
  }
  std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> result(mysql_store_result(mysql),
                                                                  &mysql_free_result);
  // No result set with a field count of 0 means a statement without rows (an UPDATE, say), which
  // gives an empty vector; a non-zero count means the result could not be fetched.
  if (!result) {
    if (mysql_field_count(mysql) != 0) throw std::runtime_error(mysql_error(mysql));
    return {};
  }
  std::vector<std::vector<std::optional<std::string>>> rows;
  const unsigned columns = mysql_num_fields(result.get());
  while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
    // Lengths are taken from the server, so values with zero bytes in them are kept whole.
    const unsigned long* lengths = mysql_fetch_lengths(result.get());
    auto& values = rows.emplace_back();
    for (unsigned i = 0; i < columns; ++i) {
      if (row[i] == nullptr) {
        // A SQL NULL becomes an empty optional, unlike the empty string.
        values.emplace_back();
      } else {
        values.emplace_back(std::string(row[i], lengths[i]));
      }
    }
  }
  return rows;
}

std::optional<std::string> TestDbConnection::Scalar(const std::string& sql) {
  const auto rows = Query(sql);
  // No rows, no columns and a NULL in the first cell all give nullopt and cannot be told apart.
  if (rows.empty() || rows[0].empty()) return std::nullopt;
  return rows[0][0];
}

std::vector<std::string> SchemaFileNames() {
  std::vector<std::string> names;
  const std::filesystem::path folder = std::filesystem::path(SourceDir()) / "schema";
  // The error_code form turns a missing schema folder into an empty list instead of an exception.
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored)) {
    if (entry.is_regular_file() && entry.path().extension() == ".sql") {
      names.push_back(entry.path().string());
    }
  }
  // Sorted by full path, so file names decide the load order: a file named 01_x.sql loads before
  // 02_y.sql.
  std::sort(names.begin(), names.end());
  return names;
}

namespace {

// Runs a schema file as the command-line client would: statements end with ';' unless a
// "DELIMITER x" line chose another end mark (for triggers and procedures, whose bodies hold ';').
// Text under the default delimiter goes to the server whole, as several statements.
void ExecuteSchemaText(TestDbConnection& connection, const std::string& text) {
  std::string delimiter = ";";
  std::string pending;
  auto flush = [&] {
    // Text of blanks and line breaks only is never sent.
    if (pending.find_first_not_of(" \t\r\n") != std::string::npos) {
      try {
        connection.Execute(pending);
      } catch (const std::runtime_error&) {
        // Text of comments alone is no statement; the client skips it too.
        if (mysql_errno(connection.Handle()) != ER_EMPTY_QUERY) throw;
      }
    }
    pending.clear();
  };
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    const auto start = line.find_first_not_of(" \t");
    // The line must hold at least one character after "DELIMITER " (any letter case, indented or
    // not); text collected so far is sent first, under the old delimiter.
    if (start != std::string::npos && line.size() > start + 10 &&
        strncasecmp(line.c_str() + start, "DELIMITER ", 10) == 0) {
      flush();
      std::istringstream words(line.substr(start + 10));
      // Only the first word counts; "DELIMITER ;" returns to the default, under which lines
      // collect until the next DELIMITER line or the end.
      words >> delimiter;
      continue;
    }
    pending += line;
    pending += '\n';
    if (delimiter == ";") continue;
    const auto end = line.find_last_not_of(" \t\r");
    // Under another delimiter a statement ends on a line whose last non-blank characters are that
    // delimiter. For "END$$" with "$$": end is 4, 4 + 1 - 2 = 3 and "$$" matches there.
    if (end != std::string::npos && end + 1 >= delimiter.size() &&
        line.compare(end + 1 - delimiter.size(), delimiter.size(), delimiter) == 0) {
      // Cuts the delimiter, the line's trailing blanks and the added '\n': for "END$$ \r", size 7
      // and end 4, it removes 1 + 2 + 2 = 5 characters, leaving the text up to "END".
      pending.erase(pending.size() - 1 - (line.size() - (end + 1)) - delimiter.size());
      flush();
    }
  }
  // Text after the last delimiter, or all of a file without DELIMITER lines, is sent here.
  flush();
}

}  // namespace

void LoadSchema(const std::string& database) {
  // One connection serves all files, so session settings made by one schema file hold for the next
  // ones.
  TestDbConnection connection(database);
  for (const auto& fileName : SchemaFileNames()) {
    try {
      ExecuteSchemaText(connection, ReadFile(fileName));
    } catch (const std::exception& error) {
      // The file name is put before the server's message so a failing test shows which file broke.
      throw std::runtime_error("loading " + fileName + ": " + error.what());
    }
  }
}

std::string CreateScratchDatabase(const std::string& prefix, bool loadSchema) {
  // The counter separates databases made by threads of one process, the pid separates processes,
  // and the salt, drawn once per process, separates runs whose pids coincide.
  static std::atomic<unsigned> counter{0};
  std::string clean;
  for (char c : prefix) {
    // Each byte outside letters and digits, UTF-8 bytes included, becomes '_', so the name needs
    // no escaping beyond QuoteName.
    clean += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
  }
  // The process id keeps parallel test processes apart; the random part guards against test
  // runs of other process namespaces on the same server.
  static const unsigned salt = std::random_device()() % 1000000;
  const std::string suffix = "_" + std::to_string(getpid()) + "_" + std::to_string(salt) + "_" +
                             std::to_string(counter.fetch_add(1));
  // The prefix is cut so that the name stays within 64 characters, the server's limit for names:
  // prefix "Backup-Test", pid 4242, salt 17 and counter 0 give "qmt_Backup_Test_4242_17_0".
  const std::string name = "qmt_" + clean.substr(0, 64 - 4 - suffix.size()) + suffix;
  // "-" connects without a default database, since the database is about to be dropped and
  // created.
  TestDbConnection connection("-");
  // Dropping first clears a leftover database of the same name.
  connection.Execute("DROP DATABASE IF EXISTS " + QuoteName(name));
  connection.Execute("CREATE DATABASE " + QuoteName(name) +
                     " CHARACTER SET utf8mb4 COLLATE utf8mb4_unicode_ci");
  if (loadSchema) {
    try {
      LoadSchema(name);
    } catch (...) {
      connection.Execute("DROP DATABASE IF EXISTS " + QuoteName(name));
      throw;
    }
  }
  return name;
}

void DropScratchDatabase(const std::string& name) {
  TestDbConnection connection("-");
  connection.Execute("DROP DATABASE IF EXISTS " + QuoteName(name));
}

// Exceptions stay inside the destructor, so a server that has gone away does not end the test run.
ScratchDatabase::~ScratchDatabase() {
  try {
    DropScratchDatabase(name_);
  } catch (const std::exception&) {
    // The server went away: scripts/test removes leftover scratch databases on its next run.
  }
}

std::map<std::string, std::string> TableChecksums(const std::string& database) {
  TestDbConnection db(database);
  std::map<std::string, std::string> checksums;
  // Only base tables are listed, views are not; the database name goes into the SQL inside quotes
  // as given.
  for (const auto& row : db.Query("SELECT TABLE_NAME FROM information_schema.TABLES WHERE "
                                  "TABLE_SCHEMA = '" +
                                  database + "' AND TABLE_TYPE = 'BASE TABLE'")) {
    // CHECKSUM TABLE returns the table name and the checksum, so column 1 is the checksum; a NULL
    // checksum is stored as "NULL". Two calls give equal maps only when both hold the same tables
    // with the same content.
    checksums[*row[0]] = db.Query("CHECKSUM TABLE `" + *row[0] + "`").at(0).at(1).value_or("NULL");
  }
  return checksums;
}
