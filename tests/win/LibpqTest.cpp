// libpq as the Windows programs link it (static, without TLS) against a PostgreSQL server on the
// Linux side: scripts/windows/test starts one on 127.0.0.1 that takes SCRAM passwords only, and
// gives the connection in PGHOST, PGPORT, PGUSER, PGDATABASE and the password in the file that
// PGPASSFILE names, as a station's settings would.
#include <libpq-fe.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

struct TConnectionClose {
  void operator()(PGconn* hConnection) const { PQfinish(hConnection); }
};
using TConnection = std::unique_ptr<PGconn, TConnectionClose>;
struct TResultClear {
  void operator()(PGresult* hResult) const { PQclear(hResult); }
};
using TResult = std::unique_ptr<PGresult, TResultClear>;

using TSettings = std::vector<std::pair<const char*, const char*>>;

// A connection from the environment's settings, with those given on top.
TConnection Connect(const TSettings& settings = {}) {
  std::vector<const char*> keys{"client_encoding", "connect_timeout"};
  std::vector<const char*> values{"UTF8", "20"};
  for (const auto& [key, value] : settings) {
    keys.push_back(key);
    values.push_back(value);
  }
  keys.push_back(nullptr);
  values.push_back(nullptr);
  return TConnection(PQconnectdbParams(keys.data(), values.data(), 0));
}

// The statement with its parameters as text (nullopt: SQL NULL).
TResult Exec(PGconn* hConnection, const char* sql,
             const std::vector<std::optional<std::string>>& params = {}) {
  std::vector<const char*> values;
  for (const auto& param : params) values.push_back(param ? param->c_str() : nullptr);
  return TResult(PQexecParams(hConnection, sql, static_cast<int>(values.size()), nullptr,
                              values.data(), nullptr, nullptr, 0));
}

class Libpq : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* name : {"PGHOST", "PGPORT", "PGUSER", "PGDATABASE", "PGPASSFILE"}) {
      ASSERT_NE(std::getenv(name), nullptr) << name << " is not set (scripts/windows/test sets it)";
    }
  }
};

TEST_F(Libpq, ConnectsWithTheScramPasswordOfThePasswordFile) {
  const TConnection connection = Connect();
  ASSERT_EQ(PQstatus(connection.get()), CONNECTION_OK) << PQerrorMessage(connection.get());
  EXPECT_TRUE(PQconnectionUsedPassword(connection.get()));
  EXPECT_EQ(PQserverVersion(connection.get()) / 10000, 15);
  EXPECT_EQ(PQsslInUse(connection.get()), 0);
  // The server holds the password as a SCRAM verifier, so no other method could have taken it.
  const TResult result = Exec(connection.get(),
                              "SELECT split_part(rolpassword, '$', 1) FROM pg_authid"
                              " WHERE rolname = current_user");
  ASSERT_EQ(PQresultStatus(result.get()), PGRES_TUPLES_OK) << PQerrorMessage(connection.get());
  ASSERT_EQ(PQntuples(result.get()), 1);
  EXPECT_STREQ(PQgetvalue(result.get(), 0, 0), "SCRAM-SHA-256");
}

// Without the right password the server refuses; TLS asked for is refused by libpq itself, which
// is built without it.
TEST_F(Libpq, ConnectionsRefused) {
  struct TCase {
    const char* sWhat;
    TSettings settings;
    const char* sReason;
  };
  const TCase cases[] = {
      {"a wrong password", {{"password", "not-the-password"}}, "password authentication failed"},
      {"no password file", {{"passfile", "C:\\no-such-folder\\pgpass"}}, "no password supplied"},
      {"TLS required", {{"sslmode", "require"}}, "invalid when SSL support is not compiled in"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.sWhat);
    const TConnection connection = Connect(c.settings);
    ASSERT_EQ(PQstatus(connection.get()), CONNECTION_BAD);
    EXPECT_NE(std::string(PQerrorMessage(connection.get())).find(c.sReason), std::string::npos)
        << PQerrorMessage(connection.get());
  }
}

// Values that text pasted into SQL would break or change; bound parameters take them as they are.
TEST_F(Libpq, RowsWithBoundParametersReadBackAsWritten) {
  const TConnection connection = Connect();
  ASSERT_EQ(PQstatus(connection.get()), CONNECTION_OK) << PQerrorMessage(connection.get());
  TResult result = Exec(connection.get(),
                        "CREATE TABLE travik_wine_rows (n integer PRIMARY KEY, note text,"
                        " line jsonb NOT NULL)");
  ASSERT_EQ(PQresultStatus(result.get()), PGRES_COMMAND_OK) << PQerrorMessage(connection.get());

  struct TRow {
    const char* sWhat;
    std::optional<std::string> note;
    std::string sLine;
    const char* sPort;  // line->>'port', as the server reads the JSON
  };
  const std::vector<TRow> rows = {
      {"plain", "bench 7", R"({"port":"COM3"})", "COM3"},
      {"quotes that would end the statement", "'); DROP TABLE travik_wine_rows; --",
       R"({"port":"COM4'--"})", "COM4'--"},
      {"backslashes and UTF-8", "C:\\Users\\J\xC3\xBCrgen-\xCE\xA9",
       R"({"port":"COM5","host":"J\u00fcrgen"})", "COM5"},
      {"an empty text", "", R"({"port":""})", ""},
      {"NULL", std::nullopt, R"({"port":null})", nullptr},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].sWhat);
    result = Exec(connection.get(), "INSERT INTO travik_wine_rows VALUES ($1, $2, $3)",
                  {std::to_string(i), rows[i].note, rows[i].sLine});
    ASSERT_EQ(PQresultStatus(result.get()), PGRES_COMMAND_OK) << PQerrorMessage(connection.get());
    EXPECT_STREQ(PQcmdTuples(result.get()), "1");
  }

  result = Exec(connection.get(), "SELECT n, note, line->>'port' FROM travik_wine_rows ORDER BY n");
  ASSERT_EQ(PQresultStatus(result.get()), PGRES_TUPLES_OK) << PQerrorMessage(connection.get());
  ASSERT_EQ(PQntuples(result.get()), static_cast<int>(rows.size()));
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].sWhat);
    const int row = static_cast<int>(i);
    EXPECT_EQ(PQgetvalue(result.get(), row, 0), std::to_string(i));
    if (rows[i].note) {
      ASSERT_FALSE(PQgetisnull(result.get(), row, 1));
      EXPECT_EQ(PQgetvalue(result.get(), row, 1), *rows[i].note);
    } else {
      EXPECT_TRUE(PQgetisnull(result.get(), row, 1));
    }
    if (rows[i].sPort) {
      EXPECT_STREQ(PQgetvalue(result.get(), row, 2), rows[i].sPort);
    } else {
      EXPECT_TRUE(PQgetisnull(result.get(), row, 2));
    }
  }
}

}  // namespace
