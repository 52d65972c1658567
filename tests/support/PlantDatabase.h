// The tests' PostgreSQL: the cluster that the CTest fixture plant_db started (its folder in
// TRAVIK_TEST_PG_DIR), a fresh database in it for each test, and clusters of a test's own for the
// tests that stop and start the server.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include "plant/uPg.h"
#include "tests/support/ChildProcess.h"

// libpq's URL of the cluster in `dir` (a Unix socket there), database `db`, user `user`.
std::string ClusterUrl(const std::filesystem::path& dir, const std::string& db,
                       const std::string& user = "postgres");

// A database of its own in the fixture's cluster, dropped at the end.
class TTestDatabase {
 public:
  TTestDatabase();
  ~TTestDatabase();
  TTestDatabase(const TTestDatabase&) = delete;
  TTestDatabase& operator=(const TTestDatabase&) = delete;

  const std::string& Name() const { return FsName; }
  std::string Url(const std::string& user = "postgres") const;
  // Runs `sql` as the superuser in this database; throws with the server's words when it fails.
  TPgResult Sql(const std::string& sql,
                const std::vector<std::optional<std::string>>& params = {}) const;

 private:
  std::filesystem::path FCluster;
  std::string FsName;
  std::unique_ptr<TPgConnection> FDb;
};

// A cluster of a test's own (tests/support/pg-cluster), stopped and removed at the end.
class TOwnCluster {
 public:
  TOwnCluster();
  ~TOwnCluster();
  TOwnCluster(const TOwnCluster&) = delete;
  TOwnCluster& operator=(const TOwnCluster&) = delete;

  std::string Url(const std::string& db = "postgres") const { return ClusterUrl(Dir(), db); }
  void Halt() const;
  void Resume() const;

 private:
  std::filesystem::path Dir() const { return FTemp.Path() / "pg"; }
  TTempDir FTemp;
};
