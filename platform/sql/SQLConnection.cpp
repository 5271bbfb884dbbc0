#include "SQLConnection.h"

#include <dlfcn.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <map>
#include <mutex>

#include "SQLQuery.h"
#include "SqlDriverKit.h"

namespace {

std::mutex g_librariesMutex;
std::map<std::string, void*>& LoadedLibraries() {
  static std::map<std::string, void*> libraries;  // by configured name; never unloaded
  return libraries;
}

std::string ProgramsFolder() {
  char path[PATH_MAX];
  const ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
  if (length <= 0) return {};
  const std::string exe(path, static_cast<size_t>(length));
  const size_t slash = exe.rfind('/');
  return slash == std::string::npos ? std::string() : exe.substr(0, slash);
}

std::string LoaderMessage() {
  const char* message = dlerror();
  return message != nullptr ? message : "unbekannter Fehler";
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

}  // namespace

ISqlDriver& LoadSqlDriver(const std::string& libraryName, const std::string& entryName) {
  if (libraryName.empty()) {
    throw EDatabaseError("Keine Treiberbibliothek angegeben (LibraryName).");
  }
  if (entryName.empty()) {
    throw EDatabaseError("Keine Treiberfunktion angegeben (GetDriverFunc).");
  }
  std::lock_guard<std::mutex> lock(g_librariesMutex);
  void*& handle = LoadedLibraries()[libraryName];
  if (handle == nullptr) {
    std::string path = libraryName;
    if (libraryName.find('/') == std::string::npos) {
      const std::string local = ProgramsFolder() + "/" + libraryName;
      if (access(local.c_str(), F_OK) == 0) path = local;
    }
    dlerror();
    handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      throw EDatabaseError("Die Treiberbibliothek \"" + libraryName +
                           "\" kann nicht geladen werden: " + LoaderMessage());
    }
  }
  dlerror();
  void* symbol = dlsym(handle, entryName.c_str());
  if (symbol == nullptr) {
    throw EDatabaseError("Die Treiberfunktion \"" + entryName +
                         "\" fehlt in der Treiberbibliothek \"" + libraryName +
                         "\": " + LoaderMessage());
  }
  ISqlDriver* driver = reinterpret_cast<SqlDriverEntry>(symbol)();
  if (driver == nullptr) {
    throw EDatabaseError("Die Treiberfunktion \"" + entryName + "\" der Treiberbibliothek \"" +
                         libraryName + "\" liefert keinen Treiber.");
  }
  if (driver->InterfaceVersion() != kSqlDriverInterfaceVersion) {
    throw EDatabaseError("Die Treiberbibliothek \"" + libraryName +
                         "\" hat die Schnittstellenversion " +
                         std::to_string(driver->InterfaceVersion()) + ", erwartet wird " +
                         std::to_string(kSqlDriverInterfaceVersion) + ".");
  }
  return *driver;
}

TSQLConnection::TSQLConnection() = default;

TSQLConnection::~TSQLConnection() {
  Close();
  for (TSQLQuery* query : queries_) query->connection_ = nullptr;
}

std::string TSQLConnection::ParamValue(std::string_view name) const {
  return SqlParams(params_).Find({name}).value_or("");
}

void TSQLConnection::LoadParamsFromIniFile(const std::string& fileName) {
  std::ifstream file(fileName, std::ios::binary);
  if (!file) {
    throw EDatabaseError("Die Verbindungsdatei \"" + fileName + "\" existiert nicht.");
  }
  if (connectionName_.empty()) {
    throw EDatabaseError("Kein Verbindungsname angegeben.");
  }
  std::vector<std::string> lines;
  bool inSection = false;
  bool found = false;
  std::string line;
  bool first = true;
  while (std::getline(file, line)) {
    if (first && line.compare(0, 3, "\xEF\xBB\xBF") == 0) line.erase(0, 3);
    first = false;
    line = Trimmed(line);
    if (line.empty() || line[0] == ';') continue;
    if (line.front() == '[' && line.back() == ']') {
      inSection = EqualsNoCase(Trimmed(line.substr(1, line.size() - 2)), connectionName_);
      found = found || inSection;
      continue;
    }
    if (inSection && line.find('=') != std::string::npos) lines.push_back(line);
  }
  if (!found) {
    throw EDatabaseError("Die Verbindung \"" + connectionName_ + "\" ist in \"" + fileName +
                         "\" nicht definiert.");
  }
  params_ = std::move(lines);
}

void TSQLConnection::Open() {
  if (session_ != nullptr) return;
  ISqlDriver& driver = LoadSqlDriver(libraryName_, getDriverFunc_);
  SqlConnectInfo info;
  info.DriverName = driverName_;
  info.Params = params_;
  info.VendorLib = vendorLib_;
  session_ = driver.Connect(info);
  if (session_ == nullptr) {
    throw EDatabaseError("Der Treiber \"" + std::string(driver.Name()) +
                         "\" liefert keine Verbindung.");
  }
  // Literals written from now on take the form this server reads.
  SetSqlDateStyle(session_->DateStyle());
}

void TSQLConnection::Close() {
  if (session_ == nullptr) return;
  for (TSQLQuery* query : queries_) query->Unprepare();
  session_.reset();
}

int64_t TSQLConnection::ExecuteDirect(std::string_view sql) {
  int64_t affected = 0;
  Session().Execute(sql, affected);
  return affected;
}

std::string TSQLConnection::ServerVersion() const {
  return session_ != nullptr ? session_->ServerVersion() : std::string();
}

ISqlConnection& TSQLConnection::Session() {
  // A query on a closed connection needs no connect step of its own.
  if (session_ == nullptr) Open();
  return *session_;
}

void TSQLConnection::Attach(TSQLQuery* query) { queries_.push_back(query); }

void TSQLConnection::Detach(TSQLQuery* query) {
  queries_.erase(std::remove(queries_.begin(), queries_.end(), query), queries_.end());
}
