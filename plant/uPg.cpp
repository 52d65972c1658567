/*
 * Wraps libpq so that callers see strings, optionals and result objects instead of raw pointers.
 * Parse turns a URL into an option list, which PlantUrlProblem and PlantUrlDisplay search without
 * connecting. Connect opens the session and sets its timeouts; Exec and CopyIn then return a
 * TPgResult whose Ok() the caller has to check, since a failed statement is reported there and not
 * thrown.
 */
#include "plant/uPg.h"

#include <cstdlib>

namespace {

// Only the ERROR prefix is cut: "ERROR:  no such table\n" becomes "no such table", while a text
// that starts with FATAL keeps its prefix.
std::string Trimmed(const char* text) {
  std::string s = text != nullptr ? text : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  if (s.rfind("ERROR:  ", 0) == 0) s.erase(0, 8);
  return s;
}

using TConninfo = std::unique_ptr<PQconninfoOption, TPgConninfoFree>;

TConninfo Parse(const std::string& sUrl, std::string& sError) {
  char* error = nullptr;
  TConninfo options(PQconninfoParse(sUrl.c_str(), &error));
  if (!options) {
    sError = error != nullptr ? Trimmed(error) : "out of memory";
    PQfreemem(error);
  }
  return options;
}

// The array ends at an entry whose keyword is null. An option the URL does not set has a null
// value and reads as "", like one set to nothing.
std::string Option(const PQconninfoOption* options, const std::string& key) {
  for (const PQconninfoOption* o = options; o->keyword != nullptr; ++o) {
    if (key == o->keyword && o->val != nullptr) return o->val;
  }
  return "";
}

std::string EnvOr(const char* name, const std::string& fallback) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0' ? value : fallback;
}

}  // namespace

bool TPgResult::Ok() const {
  if (!FResult) return false;
  const ExecStatusType status = PQresultStatus(FResult.get());
  // PGRES_COPY_IN counts as success because CopyIn checks the COPY's first result before it sends
  // rows.
  return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK || status == PGRES_COPY_IN;
}

std::string TPgResult::Error() const {
  return FResult ? Trimmed(PQresultErrorMessage(FResult.get())) : "no result from the server";
}

std::string TPgResult::State() const {
  const char* state = FResult ? PQresultErrorField(FResult.get(), PG_DIAG_SQLSTATE) : nullptr;
  return state != nullptr ? state : "";
}

long TPgResult::Affected() const {
  const char* tuples = FResult ? PQcmdTuples(FResult.get()) : nullptr;
  return tuples != nullptr && *tuples != '\0' ? std::strtol(tuples, nullptr, 10) : 0;
}

std::optional<std::string> TPgResult::Value(int row, int column) const {
  if (!FResult || row >= Rows() || column >= PQnfields(FResult.get()) ||
      PQgetisnull(FResult.get(), row, column)) {
    return std::nullopt;
  }
  return PQgetvalue(FResult.get(), row, column);
}

std::string PlantUrlProblem(const std::string& sUrl) {
  std::string error;
  const TConninfo options = Parse(sUrl, error);
  if (!options) return "the database URL is not one libpq reads: " + error;
  // Parsing fills in no defaults, so a PGPASSWORD in the environment does not count here.
  if (!Option(options.get(), "password").empty()) {
    return "the database URL holds a password, which the process list and the shell's history "
           "would show: keep it in ~/.pgpass, PGPASSFILE or a service file instead";
  }
  return "";
}

std::string PlantUrlDisplay(const std::string& sUrl) {
  std::string error;
  const TConninfo options = Parse(sUrl, error);
  if (!options) return "(a URL libpq does not read)";
  const std::string service = Option(options.get(), "service");
  // As libpq takes them: the URL's own values first, the environment's where it names none.
  const std::string host =
      Option(options.get(), "host").empty() ? EnvOr("PGHOST", "") : Option(options.get(), "host");
  const std::string port = Option(options.get(), "port").empty() ? EnvOr("PGPORT", "5432")
                                                                 : Option(options.get(), "port");
  const std::string dbname = Option(options.get(), "dbname").empty()
                                 ? EnvOr("PGDATABASE", Option(options.get(), "user"))
                                 : Option(options.get(), "dbname");
  // A URL with only host db1 and user logger, with PGPORT and PGDATABASE unset, gives
  // "db1:5432/logger". The forwarder keeps this text in its cursors and compares it, so a changed
  // format makes it read files from the start again.
  std::string text = (host.empty() ? std::string("localhost") : host) + ":" + port + "/" + dbname;
  if (!service.empty()) text = "service " + service + " " + text;
  return text;
}

std::optional<TPgConnection> TPgConnection::Connect(const std::string& sUrl, std::string& sError,
                                                    const TPgTimeouts& timeouts) {
  // Keys before "dbname" are defaults that the URL's own values override.
  const std::string connectTimeout = std::to_string(timeouts.connect.count());
  const char* keys[] = {"connect_timeout", "client_encoding", "dbname", nullptr};
  const char* values[] = {connectTimeout.c_str(), "UTF8", sUrl.c_str(), nullptr};
  // The 1 lets libpq expand dbname as a whole URL; with 0 it would be taken for a plain database
  // name.
  TPgConnection connection(PQconnectdbParams(keys, values, 1));
  if (!connection.FConn || PQstatus(connection.FConn.get()) != CONNECTION_OK) {
    sError = connection.FConn ? connection.Error() : "out of memory";
    return std::nullopt;
  }
  // set_config takes the value as a bound parameter, which SET cannot; false keeps it for the
  // session, not just the transaction. 120 s is sent as "120000", since the server reads a bare
  // number as milliseconds.
  const TPgResult set =
      connection.Exec("SELECT set_config('statement_timeout', $1, false)",
                      {std::to_string(std::chrono::milliseconds(timeouts.statement).count())});
  if (!set.Ok()) {
    sError = set.Error();
    return std::nullopt;
  }
  return connection;
}

TPgResult TPgConnection::Exec(const std::string& sSql,
                              const std::vector<std::optional<std::string>>& params) const {
  std::vector<const char*> values;
  values.reserve(params.size());
  // The pointers refer to the strings in params, so nothing is copied; a null pointer is sent as
  // NULL.
  for (const auto& param : params) values.push_back(param ? param->c_str() : nullptr);
  return TPgResult(PQexecParams(FConn.get(), sSql.c_str(), static_cast<int>(values.size()), nullptr,
                                values.data(), nullptr, nullptr, 0));
}

TPgResult TPgConnection::CopyIn(const std::string& sSql, const std::string& sData) const {
  TPgResult start(PQexec(FConn.get(), sSql.c_str()));
  if (!start.Ok()) return start;
  // Pieces of a few MiB keep libpq's buffer small for a large backlog.
  constexpr std::size_t kPiece = 4 << 20;
  bool bSent = true;
  for (std::size_t at = 0; at < sData.size() && bSent; at += kPiece) {
    const std::size_t size = std::min(kPiece, sData.size() - at);
    bSent = PQputCopyData(FConn.get(), sData.data() + at, static_cast<int>(size)) == 1;
  }
  // A message here makes the server fail the COPY, so a partly sent batch leaves no rows.
  PQputCopyEnd(FConn.get(), bSent ? nullptr : "the data could not be sent");
  // Errors in the rows show up here, not while sending: a duplicate key arrives as state 23505, on
  // which the forwarder turns to its staging table.
  TPgResult last(PQgetResult(FConn.get()));
  // Drain: libpq wants every result read before the next statement.
  while (PGresult* more = PQgetResult(FConn.get())) PQclear(more);
  return last;
}

std::string TPgConnection::Error() const {
  return Trimmed(PQerrorMessage(FConn.get()));
}

void AppendCopyText(std::string& out, const std::string& sValue) {
  for (const char c : sValue) {
    switch (c) {
      // Without doubling, a value that reads \N would become NULL, and a \n escape inside a JSON
      // string would turn into a real line end.
      case '\\':
        out += "\\\\";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        out += c;
    }
  }
}
