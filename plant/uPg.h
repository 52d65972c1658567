// PostgreSQL through libpq, each handle owned by one object: the connection (PQfinish), a result
// (PQclear), the parsed options of a URL (PQconninfoFree). Every value that comes from a record
// travels as a bound parameter or as COPY data, never inside the text of a statement.
#pragma once

#include <libpq-fe.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct TPgResultFree {
  void operator()(PGresult* result) const { PQclear(result); }
};
struct TPgConnFinish {
  void operator()(PGconn* conn) const { PQfinish(conn); }
};
struct TPgConninfoFree {
  void operator()(PQconninfoOption* options) const { PQconninfoFree(options); }
};

class TPgResult {
 public:
  explicit TPgResult(PGresult* result) : FResult(result) {}

  // The statement ran: a command, rows, or a COPY that waits for its data.
  bool Ok() const;
  // The server's words, "ERROR:  ..." without its prefix and trailing line end.
  std::string Error() const;
  // The SQLSTATE of a failure, "" when there is none.
  std::string State() const;
  // Rows that the command touched (INSERT: those inserted).
  long Affected() const;
  int Rows() const { return FResult ? PQntuples(FResult.get()) : 0; }
  std::optional<std::string> Value(int row, int column) const;

 private:
  std::unique_ptr<PGresult, TPgResultFree> FResult;
};

// Why the libpq URL `sUrl` (URI or key=value form) is refused: it does not parse, or it holds a
// password, which would show in the process list and the shell's history (libpq reads passwords
// from ~/.pgpass, PGPASSFILE or a service file instead). Empty when it may be used.
std::string PlantUrlProblem(const std::string& sUrl);
// The database a URL names, "host:port/dbname" as libpq would take it from the URL and the
// environment, never with a password: for messages and to tell the cursors of databases apart.
std::string PlantUrlDisplay(const std::string& sUrl);

struct TPgTimeouts {
  std::chrono::seconds connect{10};     // libpq's connect_timeout, unless the URL sets one
  std::chrono::seconds statement{120};  // the server's statement_timeout for this session
};

class TPgConnection {
 public:
  // Connects; empty with the reason in `sError` when the server cannot be reached or refuses.
  static std::optional<TPgConnection> Connect(const std::string& sUrl, std::string& sError,
                                              const TPgTimeouts& timeouts = {});

  // A statement with its parameters bound as text; nullopt stands for NULL.
  TPgResult Exec(const std::string& sSql,
                 const std::vector<std::optional<std::string>>& params = {}) const;
  // Statements of the program's own, several at once, without parameters.
  TPgResult ExecScript(const char* sSql) const { return TPgResult(PQexec(FConn.get(), sSql)); }
  // COPY ... FROM STDIN with `sData` (COPY's text format) as its rows; the result of the COPY.
  TPgResult CopyIn(const std::string& sSql, const std::string& sData) const;
  // The connection is broken (the server went away): a new one is needed.
  bool Broken() const { return PQstatus(FConn.get()) != CONNECTION_OK; }
  std::string Error() const;
  // The database's name, as the server calls it.
  std::string Database() const { return PQdb(FConn.get()); }

 private:
  explicit TPgConnection(PGconn* conn) : FConn(conn) {}
  std::unique_ptr<PGconn, TPgConnFinish> FConn;
};

// A value for COPY's text format: backslash, tab, line ends escaped.
void AppendCopyText(std::string& out, const std::string& sValue);
