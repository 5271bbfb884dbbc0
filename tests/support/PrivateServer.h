// A MariaDB server of a test's own, in a scratch folder on a free loopback port, with the
// project's user (quillmark/quillmark over TCP): for tests that stop a server, or start a program
// before its server runs. Never the shared server.
//
//   ScratchFolder dir;
//   PrivateServer server(dir.Path());   // initialised, not started
//   ASSERT_TRUE(server.Installed());
//   ASSERT_TRUE(server.Start());
//   server.CreateDatabase("levy");      // with the schema loaded
#pragma once

#include <string>

class PrivateServer {
 public:
  explicit PrivateServer(const std::string& dir);
  ~PrivateServer();  // stops the server
  PrivateServer(const PrivateServer&) = delete;
  PrivateServer& operator=(const PrivateServer&) = delete;

  bool Installed() const { return installed_; }
  int Port() const { return port_; }
  // Starts the server and waits until it answers (up to a minute).
  bool Start();
  // The server's own clean shutdown; waits until it has gone.
  void Stop();
  // The command-line client as the project's user over TCP, in the system's session mode, with
  // `arguments` (shell words); its exit status.
  int Client(const std::string& arguments) const;
  // Creates a database (utf8mb4) and loads every schema file into it; false when that fails.
  bool CreateDatabase(const std::string& name) const;
  // The server's log, for failure messages.
  std::string Log() const;

 private:
  std::string dir_;
  int port_;
  bool installed_ = false;
  std::string start_;
};

// A loopback TCP port nobody listens on at the moment.
int FreeLoopbackPort();
