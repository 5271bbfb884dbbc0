/*
 * Shapes a ScratchFolder like an installed system: the constructor and Clear make sure bin/config
 * exists, CopyBuilt copies built programs and libraries into bin/, WriteRecordingNet puts a shell
 * script in bin/ that appends its arguments to net.txt, and WriteConfig takes the three INI files
 * of a short-lived TestAppConfig into bin/config and repoints the driver path to the copy.
 */
#include "tests/support/ScratchInstallation.h"

#include <filesystem>

#include "platform/os/Folders.h"
#include "tests/support/TestAppConfig.h"

namespace fs = std::filesystem;

ScratchInstallation::ScratchInstallation() { fs::create_directories(File("bin/config")); }

void ScratchInstallation::Clear() const {
  // Removes every entry below the root, bin/ included, and then recreates the empty bin/config
  // that the other members write into.
  for (const auto& entry : fs::directory_iterator(Path())) fs::remove_all(entry.path());
  fs::create_directories(File("bin/config"));
}

::testing::AssertionResult ScratchInstallation::CopyBuilt(
    std::initializer_list<const char*> files) const {
  for (const char* file : files) {
    const std::string built = IncludeTrailingPathDelimiter(GetProgramsDir()) + file;
    // Stops at the first file that is not built; the files copied before it stay in bin/.
    if (!fs::exists(built)) return ::testing::AssertionFailure() << built << " is not built";
    fs::copy_file(built, File(std::string("bin/") + file), fs::copy_options::overwrite_existing);
  }
  return ::testing::AssertionSuccess();
}

void ScratchInstallation::WriteRecordingNet() const {
  // "$*" joins one call's arguments with spaces into one line of net.txt, and exit 0 makes every
  // call look successful to the program that runs it.
  WriteTextFile(File("bin/net"), "#!/bin/sh\necho \"$*\" >> '" + File("net.txt") + "'\nexit 0\n");
  // owner_all replaces the file's permissions, which makes the script executable for its owner.
  fs::permissions(File("bin/net"), fs::perms::owner_all);
}

std::string ScratchInstallation::NetCalls() const { return ReadTextFile(File("net.txt")); }

void ScratchInstallation::WriteConfig(const std::string& driver, const std::string& database,
                                      const std::map<std::string, std::string>& extra) const {
  // app's folder is removed when WriteConfig returns, which is why its files are copied rather
  // than pointed at.
  const TestAppConfig app(driver, database, extra);
  const std::string config = File("bin/config");
  for (const char* name : {"qmConfig.ini", "qmConnection.ini", "qmDrivers.ini"}) {
    fs::copy_file(app.ConfigDir() + "/" + name, config + "/" + name,
                  fs::copy_options::overwrite_existing);
  }
  // The database sections name the driver INI by its absolute path, which goes with `app`.
  std::string ini = ReadTextFile(config + "/qmConfig.ini");
  // Both database sections, [DB] and [DB1], name the driver INI, so every occurrence is replaced,
  // not only the first.
  for (size_t pos; (pos = ini.find(app.DriverIniPath())) != std::string::npos;) {
    ini.replace(pos, app.DriverIniPath().size(), config + "/qmDrivers.ini");
  }
  WriteTextFile(config + "/qmConfig.ini", ini);
}
