/*
 * Creates the tables and indexes of the plant database and writes out the role setup for an
 * administrator to run. InitPlantSchema does its work in one transaction under a lock, so a
 * failure at any step leaves the database as it was. PlantGrantsText only builds text and needs no
 * connection; its GRANTs name the tables, so they can be run only once the schema exists.
 */
#include "plant/uPlantSchema.h"

namespace {

// IF NOT EXISTS looks at the name alone: a column added here does not reach a table that is
// already there. The primary key is what makes a line sent twice conflict. The indexes with two
// columns serve a search for one host, serial, image or job within a span of time.
constexpr const char* kSchema = R"SQL(
CREATE TABLE IF NOT EXISTS travik_schema (
  version integer NOT NULL
);
CREATE TABLE IF NOT EXISTS travik_update (
  id            uuid PRIMARY KEY,
  line          jsonb NOT NULL,
  start_time    timestamptz,
  end_time      timestamptz,
  duration_ms   bigint,
  host          text,
  program       text,
  port          text,
  usb_serial    text,
  usb_path      text,
  logger_class  integer,
  image_name    text,
  image_version text,
  image_sha256  text,
  job_name      text,
  job_sha256    text,
  final_code    integer,
  error_code    integer,
  success       boolean,
  repeats       integer,
  received      timestamptz NOT NULL DEFAULT now()
);
CREATE INDEX IF NOT EXISTS travik_update_start ON travik_update (start_time);
CREATE INDEX IF NOT EXISTS travik_update_host ON travik_update (host, start_time);
CREATE INDEX IF NOT EXISTS travik_update_serial ON travik_update (usb_serial, start_time);
CREATE INDEX IF NOT EXISTS travik_update_image ON travik_update (image_sha256, start_time);
CREATE INDEX IF NOT EXISTS travik_update_job ON travik_update (job_sha256, start_time);
)SQL";

}  // namespace

bool InitPlantSchema(const TPgConnection& connection, std::string& sError) {
  // Keeps the server's reason in sError when a statement fails, and hands the result on for the
  // caller to test.
  const auto run = [&](const std::string& sql,
                       const std::vector<std::optional<std::string>>& params = {}) {
    TPgResult result = connection.Exec(sql, params);
    if (!result.Ok()) sError = result.Error();
    return result;
  };
  if (!run("BEGIN").Ok()) return false;
  // Two inits at once: the second waits for the first and then finds everything there.
  bool bOk = run("SELECT pg_advisory_xact_lock(7405271)").Ok();
  // The lock belongs to the transaction, so COMMIT or ROLLBACK releases it. Without it, two inits
  // could both find no version and both insert one.
  if (bOk) {
    const TPgResult schema = connection.ExecScript(kSchema);
    if (!schema.Ok()) sError = schema.Error();
    bOk = schema.Ok();
  }
  if (bOk) {
    // max() over an empty table still gives one row, holding NULL: that is how a new schema is
    // told from one that has its version.
    const TPgResult version = run("SELECT max(version) FROM travik_schema");
    bOk = version.Ok();
    const std::optional<std::string> found = version.Value(0, 0);
    if (bOk && !found) {
      bOk = run("INSERT INTO travik_schema (version) VALUES ($1)",
                {std::to_string(kPlantSchemaVersion)})
                .Ok();
    } else if (bOk && std::stoi(*found) > kPlantSchemaVersion) {
      // Only a newer version is refused; an equal or older one passes and its number stays as it
      // is.
      sError = "the database holds schema version " + *found + ", newer than this program's " +
               std::to_string(kPlantSchemaVersion);
      bOk = false;
    }
  }
  if (!bOk) {
    // The result is ignored so that sError keeps the reason of the step that failed. PostgreSQL
    // undoes CREATE TABLE and CREATE INDEX here too.
    connection.Exec("ROLLBACK");
    return false;
  }
  return run("COMMIT").Ok();
}

// The name becomes a quoted identifier, its own quotes doubled: a database called my"db is written
// "my""db". This also keeps capitals and blanks in the name as they are.
std::string PlantGrantsText(const std::string& sDatabaseName) {
  std::string sDatabase = "\"";
  for (const char c : sDatabaseName)
    sDatabase += c == '"' ? std::string("\"\"") : std::string(1, c);
  sDatabase += '"';
  return "-- travik_recorder: the stations and travik-record push; may only add lines.\n"
         "CREATE ROLE travik_recorder LOGIN;\n"
         "GRANT CONNECT ON DATABASE " +
         sDatabase +
         " TO travik_recorder;\n"
         "-- The staging table of a push is a temporary one (PUBLIC may make them by default).\n"
         "GRANT TEMPORARY ON DATABASE " +
         sDatabase +
         " TO travik_recorder;\n"
         "GRANT USAGE ON SCHEMA public TO travik_recorder;\n"
         "GRANT INSERT ON travik_update TO travik_recorder;\n"
         "-- travik_reader: reports and queries; may only read.\n"
         "CREATE ROLE travik_reader LOGIN;\n"
         "GRANT CONNECT ON DATABASE " +
         sDatabase +
         " TO travik_reader;\n"
         "GRANT USAGE ON SCHEMA public TO travik_reader;\n"
         "GRANT SELECT ON travik_update, travik_schema TO travik_reader;\n"
         "-- Then a password for each (\\password travik_recorder in psql), kept by each PC in\n"
         "-- ~/.pgpass or PGPASSFILE.\n";
}
