#include "plant/uPlantForwarder.h"

#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <system_error>
#include <vector>

#include "plant/uPlantFile.h"
#include "plant/uPlantLine.h"
#include "record/uJsonLine.h"
#include "record/uRecordFile.h"
#include "record/uUuid.h"

namespace fs = std::filesystem;

namespace {

// Bytes before the cursor's offset that it keeps a hash of: a file rewritten in place (same
// identity, other content) is read from its start.
constexpr std::int64_t kCheckBytes = 256;

struct TCursor {
  std::string sDatabase;
  TFileIdentity identity;
  std::int64_t offset = 0;
  std::int64_t line = 0;  // lines before the offset
  std::uint64_t check = 0;
};

// FNV-1a, 64 bits: enough to tell a rewritten file from the one the cursor was kept for.
std::uint64_t Fnv1a(const std::string& bytes) {
  std::uint64_t hash = 14695981039346656037ULL;
  for (const char c : bytes) {
    hash ^= static_cast<unsigned char>(c);
    hash *= 1099511628211ULL;
  }
  return hash;
}

std::optional<TCursor> ReadCursor(const std::string& sPath) {
  std::ifstream in(RecordNativePath(PlantCursorPath(sPath)), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  const std::optional<TJson> json = ParseJsonLine(text.str());
  if (!json || !json->is_object()) return std::nullopt;
  const std::optional<std::string> database = JsonString(*json, "database");
  const std::optional<std::string> volume = JsonString(*json, "volume");
  const std::optional<std::string> index = JsonString(*json, "index");
  const std::optional<std::string> check = JsonString(*json, "check");
  const std::optional<std::int64_t> offset = JsonInt64(*json, "offset");
  const std::optional<std::int64_t> line = JsonInt64(*json, "line");
  if (!database || !volume || !index || !check || !offset || !line || *offset < 0) {
    return std::nullopt;
  }
  try {
    return TCursor{*database,
                   {std::stoull(*volume), std::stoull(*index)},
                   *offset,
                   *line,
                   std::stoull(*check)};
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

// Written whole or not at all: a new file renamed over the old one.
void WriteCursor(const std::string& sPath, const TCursor& cursor) {
  const TJson json = {{"database", cursor.sDatabase},
                      {"volume", std::to_string(cursor.identity.volume)},
                      {"index", std::to_string(cursor.identity.index)},
                      {"offset", cursor.offset},
                      {"line", cursor.line},
                      {"check", std::to_string(cursor.check)}};
  const fs::path target = RecordNativePath(PlantCursorPath(sPath));
  fs::path temp = target;
  temp += "." + UuidText(UuidV7());
  {
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out << JsonLineText(json) << '\n';
    if (!out.flush()) {
      std::error_code ec;
      fs::remove(temp, ec);
      return;
    }
  }
  std::error_code ec;
  fs::rename(temp, target, ec);
  if (ec) fs::remove(temp, ec);
}

std::uint64_t CheckBefore(const TPlantFile& file, std::int64_t offset) {
  const std::int64_t from = std::max<std::int64_t>(0, offset - kCheckBytes);
  std::string bytes;
  if (!file.Read(from, static_cast<std::size_t>(offset - from), bytes)) return 0;
  return Fnv1a(bytes);
}

// The cursor kept for `file` and the database `sDatabase`, or one at the file's start when the
// kept one is another file's, another database's, or of a file rewritten since.
TCursor CursorOf(const TPlantFile& file, const std::string& sPath, const std::string& sDatabase,
                 std::int64_t size) {
  const TFileIdentity identity = file.Identity();
  if (const std::optional<TCursor> kept = ReadCursor(sPath);
      kept && kept->sDatabase == sDatabase && kept->identity == identity && kept->offset <= size &&
      kept->check == CheckBefore(file, kept->offset)) {
    return *kept;
  }
  return TCursor{sDatabase, identity, 0, 0, 0};
}

std::string ColumnList() {
  std::string list;
  for (const std::string& column : PlantColumns()) list += (list.empty() ? "" : ", ") + column;
  return list;
}

// A failure that a new connection may not see again: the server or the network went away, the
// server is starting or shutting down, too many connections.
bool IsConnectionState(const std::string& state) {
  return state.rfind("08", 0) == 0 || state.rfind("57P", 0) == 0 || state == "53300";
}

void AppendCopyRow(std::string& data, const TPlantRow& row) {
  bool bFirst = true;
  for (const std::optional<std::string>& value : row.values) {
    if (!bFirst) data += '\t';
    bFirst = false;
    if (value) {
      AppendCopyText(data, *value);
    } else {
      data += "\\N";
    }
  }
  data += '\n';
}

}  // namespace

struct TPlantForwarder::TBatch {
  std::string sPath;
  std::vector<TPlantRow> rows;
  std::vector<std::int64_t> lineNumbers;  // of each row
  std::string copyData;                   // the rows in COPY's text format
  std::vector<std::string> skipped;       // what to tell of each line skipped
  std::int64_t endOffset = 0;             // after the batch's last whole line
  std::int64_t endLine = 0;
  bool bReadError = false;
};

TPushCounts& TPushCounts::operator+=(const TPushCounts& other) {
  nSent += other.nSent;
  nThere += other.nThere;
  nSkipped += other.nSkipped;
  return *this;
}

std::string PushCountsText(const TPushCounts& counts) {
  return std::to_string(counts.nSent) + " sent, " + std::to_string(counts.nThere) +
         " already there, " + std::to_string(counts.nSkipped) + " skipped";
}

std::string PlantCursorPath(const std::string& sPath) {
  return sPath + ".cursor";
}

TPlantForwarder::TPlantForwarder(std::string sUrl, std::function<void(const std::string&)> onSkip,
                                 TPgTimeouts timeouts)
    : FsUrl(std::move(sUrl)),
      FsDatabase(PlantUrlDisplay(FsUrl)),
      FOnSkip(std::move(onSkip)),
      FTimeouts(timeouts) {}

bool TPlantForwarder::Connect(std::string& sError) {
  if (FConnection && !FConnection->Broken()) return true;
  FConnection.reset();
  std::optional<TPgConnection> connection = TPgConnection::Connect(FsUrl, sError, FTimeouts);
  if (!connection) {
    sError = "cannot reach the database " + FsDatabase + ": " + sError;
    return false;
  }
  // The staging table lives as long as the connection and is emptied at each commit.
  const TPgResult staging = connection->ExecScript(
      "CREATE TEMP TABLE IF NOT EXISTS travik_staging ("
      "id uuid, line text, start_time timestamptz, end_time timestamptz, duration_ms bigint, "
      "host text, program text, port text, usb_serial text, usb_path text, logger_class integer, "
      "image_name text, image_version text, image_sha256 text, job_name text, job_sha256 text, "
      "final_code integer, error_code integer, success boolean, repeats integer) "
      "ON COMMIT DELETE ROWS");
  if (!staging.Ok()) {
    sError = staging.Error();
    return false;
  }
  FConnection = std::move(connection);
  return true;
}

bool TPlantForwarder::Push(const std::string& sPath, TPushCounts& counts, std::string& sError,
                           const std::atomic<bool>* pbStop) {
  const TPlantFile file(sPath);
  if (!file.Valid()) {
    sError = "cannot be read: " + file.Error();
    return false;
  }
  const std::int64_t size = file.Size();
  TCursor cursor = CursorOf(file, sPath, FsDatabase, size);
  if (cursor.offset >= size) return true;
  if (!Connect(sError)) return false;

  // The next batch is read and made ready while the server stores the one before.
  const auto read = [&file, &sPath, size](std::int64_t offset, std::int64_t line) {
    return ReadBatch(file, sPath, offset, line, size);
  };
  std::future<TBatch> next = std::async(std::launch::async, read, cursor.offset, cursor.line);
  while (next.valid()) {
    TBatch batch = next.get();
    if (batch.bReadError) {
      sError = "cannot be read";
      return false;
    }
    if (batch.endOffset == cursor.offset) break;
    if (batch.endOffset < size && !(pbStop != nullptr && *pbStop)) {
      next = std::async(std::launch::async, read, batch.endOffset, batch.endLine);
    }
    for (const std::string& message : batch.skipped) {
      if (FOnSkip) FOnSkip(message);
    }
    TPushCounts batchCounts;
    batchCounts.nSkipped = static_cast<std::int64_t>(batch.skipped.size());
    if (!batch.rows.empty() && !Send(batch, batchCounts, sError)) return false;
    counts += batchCounts;
    cursor.offset = batch.endOffset;
    cursor.line = batch.endLine;
    cursor.check = CheckBefore(file, cursor.offset);
    WriteCursor(sPath, cursor);
  }
  return true;
}

std::int64_t TPlantForwarder::Waiting(const std::string& sPath) const {
  const TPlantFile file(sPath);
  if (!file.Valid()) return 0;
  const std::int64_t size = file.Size();
  std::int64_t offset = CursorOf(file, sPath, FsDatabase, size).offset;
  std::int64_t lines = 0;
  bool bText = false;  // the line read so far holds more than blanks
  std::string chunk;
  while (offset < size) {
    const auto want = static_cast<std::size_t>(std::min<std::int64_t>(kBatchBytes, size - offset));
    if (!file.Read(offset, want, chunk) || chunk.empty()) break;
    for (const char c : chunk) {
      if (c == '\n') {
        lines += bText ? 1 : 0;
        bText = false;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        bText = true;
      }
    }
    offset += static_cast<std::int64_t>(chunk.size());
  }
  return lines;
}

TPlantForwarder::TBatch TPlantForwarder::ReadBatch(const TPlantFile& file, const std::string& sPath,
                                                   std::int64_t offset, std::int64_t line,
                                                   std::int64_t size) {
  TBatch batch;
  batch.sPath = sPath;
  batch.endOffset = offset;
  batch.endLine = line;
  std::string chunk;
  const auto want = static_cast<std::size_t>(std::min<std::int64_t>(kBatchBytes, size - offset));
  if (!file.Read(offset, want, chunk)) {
    batch.bReadError = true;
    return batch;
  }
  std::size_t end = chunk.rfind('\n');
  if (end == std::string::npos) {
    // A line longer than a batch is malformed anyway; without a line end it waits.
    if (chunk.size() < kBatchBytes) return batch;
    end = chunk.size() - 1;
  }
  for (std::size_t at = 0; at <= end;) {
    std::size_t next = chunk.find('\n', at);
    if (next == std::string::npos || next > end) next = end;
    std::string_view text(chunk.data() + at, next - at);
    ++line;
    if (!text.empty() && text.back() == '\r') text.remove_suffix(1);
    at = next + 1;
    // Empty lines are the separators that an append after a cut line leaves; nothing to send.
    if (text.find_first_not_of(" \t") == std::string_view::npos) continue;
    std::string reason;
    if (std::optional<TPlantRow> row = PlantRowOf(text, reason)) {
      AppendCopyRow(batch.copyData, *row);
      batch.rows.push_back(std::move(*row));
      batch.lineNumbers.push_back(line);
    } else {
      batch.skipped.push_back(sPath + ":" + std::to_string(line) + ": skipped: " + reason);
    }
  }
  batch.endOffset = offset + static_cast<std::int64_t>(end + 1);
  batch.endLine = line;
  return batch;
}

bool TPlantForwarder::Send(const TBatch& batch, TPushCounts& counts, std::string& sError) {
  const TPgConnection& db = *FConnection;
  const std::string columns = ColumnList();
  const auto broken = [&](const TPgResult& result) {
    if (!FConnection->Broken() && !IsConnectionState(result.State())) return false;
    sError = "the database went away: " + result.Error();
    Disconnect();
    return true;
  };
  TPgResult begin = db.Exec("BEGIN");
  if (!begin.Ok()) {
    if (broken(begin)) return false;
    sError = begin.Error();
    return false;
  }
  // A backlog that the database has none of, the usual case, goes by COPY straight into the
  // table: the server parses each line into jsonb once and writes it once. A batch of which some
  // lines are there already (the COPY stops at the first) goes by COPY into the staging table
  // and from there by INSERT ... ON CONFLICT DO NOTHING, which skips those.
  TPgResult savepoint = db.Exec("SAVEPOINT direct");
  std::optional<TPgResult> copy;
  std::optional<TPgResult> insert;
  if (savepoint.Ok()) {
    insert.emplace(db.CopyIn("COPY travik_update (" + columns + ") FROM STDIN", batch.copyData));
  }
  if (!savepoint.Ok()) {
    copy.emplace(std::move(savepoint));
  } else if (insert->State() == "23505" && db.Exec("ROLLBACK TO SAVEPOINT direct").Ok()) {
    copy.emplace(db.CopyIn("COPY travik_staging (" + columns + ") FROM STDIN", batch.copyData));
    if (copy->Ok()) {
      // The line is parsed into jsonb once, here, not already by the COPY.
      std::string select = columns;
      select.replace(select.find(", line"), 6, ", line::jsonb");
      insert.emplace(db.Exec("INSERT INTO travik_update (" + columns + ") SELECT " + select +
                             " FROM travik_staging ON CONFLICT DO NOTHING"));
    }
  }
  const TPgResult& failed = copy && !copy->Ok() ? *copy : *insert;
  if (!failed.Ok()) {
    if (broken(failed)) return false;
    db.Exec("ROLLBACK");
    // A line the server refuses (a privilege aside) costs only itself: the batch goes again line
    // by line.
    if (failed.State() == "42501" || failed.State().rfind("42P01", 0) == 0) {
      sError = failed.Error();
      return false;
    }
    return SendOneByOne(batch, counts, sError);
  }
  const TPgResult commit = db.Exec("COMMIT");
  if (!commit.Ok()) {
    if (broken(commit)) return false;
    sError = commit.Error();
    return false;
  }
  const auto sent = insert->Affected();
  counts.nSent += sent;
  counts.nThere += static_cast<std::int64_t>(batch.rows.size()) - sent;
  return true;
}

bool TPlantForwarder::SendOneByOne(const TBatch& batch, TPushCounts& counts, std::string& sError) {
  std::string sql = "INSERT INTO travik_update (" + ColumnList() + ") VALUES (";
  for (std::size_t i = 1; i <= PlantColumns().size(); ++i) {
    sql += (i > 1 ? ", $" : "$") + std::to_string(i);
  }
  sql += ") ON CONFLICT DO NOTHING";
  for (std::size_t i = 0; i < batch.rows.size(); ++i) {
    const TPgResult insert = FConnection->Exec(sql, batch.rows[i].values);
    if (insert.Ok()) {
      (insert.Affected() > 0 ? counts.nSent : counts.nThere) += 1;
      continue;
    }
    if (FConnection->Broken() || IsConnectionState(insert.State())) {
      sError = "the database went away: " + insert.Error();
      Disconnect();
      return false;
    }
    ++counts.nSkipped;
    if (FOnSkip) {
      FOnSkip(batch.sPath + ":" + std::to_string(batch.lineNumbers[i]) +
              ": skipped: the database refuses it: " + insert.Error());
    }
  }
  return true;
}
