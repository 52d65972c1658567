/*
 * Gives tests PostgreSQL databases by running SQL over socket connections and a cluster script
 * through the shell. A test database is created and dropped over short-lived connections to the
 * "postgres" database, while its own queries share one connection held in between. Failures throw,
 * except in the destructors.
 */
#include "tests/support/PlantDatabase.h"

#include <sys/stat.h>

#include <cstdlib>
#include <stdexcept>

#include "record/uUuid.h"

namespace fs = std::filesystem;

namespace {

void Cluster(const char* action, const fs::path& dir) {
  const std::string command =
      std::string(TRAVIK_PG_CLUSTER) + " " + action + " '" + dir.string() + "'";
  // Any non-zero result counts as failure, including the -1 that std::system returns when no child
  // could be started.
  if (std::system(command.c_str()) != 0) throw std::runtime_error("failed: " + command);
}

TPgConnection Connect(const std::string& url) {
  std::string error;
  std::optional<TPgConnection> db = TPgConnection::Connect(url, error);
  if (!db) throw std::runtime_error("cannot reach the test database: " + error);
  return std::move(*db);
}

}  // namespace

std::string ClusterUrl(const fs::path& dir, const std::string& db, const std::string& user) {
  return "host=" + dir.string() + " port=5432 dbname=" + db + " user=" + user;
}

TTestDatabase::TTestDatabase() {
  const char* dir = std::getenv("TRAVIK_TEST_PG_DIR");
  if (dir == nullptr) throw std::runtime_error("TRAVIK_TEST_PG_DIR is not set (fixture plant_db)");
  FCluster = dir;
  std::string id = UuidText(UuidV7());
  // The name goes unquoted into CREATE DATABASE, where a hyphen is a syntax error and a leading
  // digit is not allowed: "01-9a" becomes "t_01_9a".
  for (char& c : id) c = c == '-' ? '_' : c;
  FsName = "t_" + id;
  const TPgConnection admin = Connect(ClusterUrl(FCluster, "postgres"));
  const TPgResult made = admin.ExecScript(("CREATE DATABASE " + FsName).c_str());
  if (!made.Ok()) throw std::runtime_error(made.Error());
  FDb = std::make_unique<TPgConnection>(Connect(Url()));
}

TTestDatabase::~TTestDatabase() {
  // Closed first, so that the test's own session is gone before the drop; FORCE ends sessions that
  // others still hold.
  FDb.reset();
  std::string error;
  if (std::optional<TPgConnection> admin =
          TPgConnection::Connect(ClusterUrl(FCluster, "postgres"), error)) {
    admin->ExecScript(("DROP DATABASE IF EXISTS " + FsName + " WITH (FORCE)").c_str());
  }
}

std::string TTestDatabase::Url(const std::string& user) const {
  return ClusterUrl(FCluster, FsName, user);
}

TPgResult TTestDatabase::Sql(const std::string& sql,
                             const std::vector<std::optional<std::string>>& params) const {
  TPgResult result = params.empty() ? FDb->ExecScript(sql.c_str()) : FDb->Exec(sql, params);
  if (!result.Ok()) throw std::runtime_error(sql + ": " + result.Error());
  return result;
}

TOwnCluster::TOwnCluster() {
  // The server runs as postgres, which must reach the folder.
  chmod(FTemp.Path().c_str(), 0755);
  Cluster("start", Dir());
}

TOwnCluster::~TOwnCluster() {
  // An exception leaving a destructor would end the whole test program. FTemp is destroyed after
  // this body, so the stop comes before the folder's removal.
  try {
    Cluster("stop", Dir());
  } catch (const std::exception&) {
  }
}

void TOwnCluster::Halt() const {
  Cluster("halt", Dir());
}

void TOwnCluster::Resume() const {
  Cluster("resume", Dir());
}
