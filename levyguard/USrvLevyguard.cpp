#include "levyguard/USrvLevyguard.h"

#include "framework/CAppManaging.h"
#include "platform/sql/SQLConnection.h"
#include "platform/sql/SqlDriver.h"

TSrvLevyguard* SrvLevyguard = nullptr;

void ServiceController(uint32_t code) {
  if (SrvLevyguard != nullptr) SrvLevyguard->Controller(code);
}

namespace {

std::string Seconds(int milliseconds) { return std::to_string((milliseconds + 999) / 1000); }

std::string MessageOf(const std::exception& error) {
  const std::string text = error.what();
  return text.empty() ? std::string("Abbruch ohne Meldung") : text;
}

// The message as a sentence of its own, ended by a full stop.
std::string SentenceOf(const std::exception& error) {
  const std::string text = MessageOf(error);
  return text.back() == '.' ? text : text + ".";
}

}  // namespace

TSrvLevyguard::TSrvLevyguard()
    : TWorkerService<LuSrvTaxRecalcThread>("SrvLevyguard", "Lu - Steuernachberechnung") {
  SrvLevyguard = this;
}

TSrvLevyguard::~TSrvLevyguard() {
  if (SrvLevyguard == this) SrvLevyguard = nullptr;
}

TServiceController TSrvLevyguard::GetServiceController() const { return ServiceController; }

void TSrvLevyguard::Report(const std::string& message) const { LevyguardReport(message); }

bool TSrvLevyguard::WaitForWorker(const std::exception& error) const {
  // The client library's number, which the start keeps when it passes the error on with a
  // message of its own; never the text, which follows the server's and the library's language.
  return SqlServerUnreachable(SqlServerError(error));
}

void TSrvLevyguard::WorkerWaiting(const std::exception& error, int nextDelayMs, bool first) {
  LevyguardReport(std::string(first ? "Die Datenbank ist nicht erreichbar: "
                                    : "Die Datenbank ist noch nicht erreichbar: ") +
                  SentenceOf(error) + " Der Dienst wartet auf sie; nächster Versuch in " +
                  Seconds(nextDelayMs) + " s.");
}

void TSrvLevyguard::WorkerCreated(LuSrvTaxRecalcThread&, bool afterWaiting) {
  // The worker has just connected (its constructor does), and runs nothing yet.
  std::string connection;
  if (CAppManager* manager = GetAppManager(); manager != nullptr && manager->Connection) {
    const TSQLConnection& link = *manager->Connection;
    std::string where = link.ParamValue("HostName");
    if (const std::string port = link.ParamValue("Port"); !port.empty()) where += ":" + port;
    connection = "Datenbank " + manager->GetDatabaseName() + " auf " + where;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    connection_ = connection;
  }
  if (afterWaiting) {
    LevyguardReport("Die Datenbank ist erreichbar; der Dienst arbeitet: " + connection +
                    ", Wartezeit " + std::to_string(intervalMs_) + " ms.");
  }
}

std::string TSrvLevyguard::StartedText() const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (connection_.empty()) return " und wartet auf seine Datenbank";
  return ": " + connection_ + ", Wartezeit " + std::to_string(intervalMs_) + " ms";
}
