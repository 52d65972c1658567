// The forwarder: the whole lines of a record file that the plant database does not have yet, sent
// by their id (INSERT ... ON CONFLICT DO NOTHING after a COPY into a staging table), so that a
// line sent twice, by two forwarders at once or again after a crash, is stored once. The id is the
// table's only unique key; the conflict is not named by its column, which would need the right to
// read that column, and the stations' role may only insert. A cursor
// beside the file (FILE.cursor: the database, the file's identity, the offset and line number
// reached) lets the next push start where the last one stopped; a file that is not the cursor's
// (rotated, rewritten, another database) is read from its start, which costs time only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "plant/uPg.h"

class TPlantFile;

struct TPushCounts {
  std::int64_t nSent = 0;     // stored now
  std::int64_t nThere = 0;    // the database had them already
  std::int64_t nSkipped = 0;  // malformed, or refused by the database
  TPushCounts& operator+=(const TPushCounts& other);
};

// "N sent, M already there, K skipped".
std::string PushCountsText(const TPushCounts& counts);

class TPlantForwarder {
 public:
  // `onSkip` is told of each line that is skipped: "FILE:LINE: REASON".
  TPlantForwarder(std::string sUrl, std::function<void(const std::string&)> onSkip,
                  TPgTimeouts timeouts = {});

  // Connects unless connected; false with the reason when the database cannot be reached.
  bool Connect(std::string& sError);
  bool Connected() const { return FConnection.has_value(); }

  // Sends the whole lines of `sPath` after its cursor, in batches; a last line without its line
  // end waits for the next push. Stops after the batch in flight when `pbStop` becomes true.
  // False with the reason when the file cannot be read or the database went away (the batches
  // before are stored and counted, and the cursor says so).
  bool Push(const std::string& sPath, TPushCounts& counts, std::string& sError,
            const std::atomic<bool>* pbStop = nullptr);

  // The whole lines of `sPath` after its cursor, those that a push would send next (all of them
  // when the cursor is not this file's): what waits for the database while it is away. Blank
  // lines are not counted; 0 when the file cannot be read.
  std::int64_t Waiting(const std::string& sPath) const;

  // The bytes read at most for one batch.
  static constexpr std::size_t kBatchBytes = 8 << 20;

 private:
  struct TBatch;
  static TBatch ReadBatch(const TPlantFile& file, const std::string& sPath, std::int64_t offset,
                          std::int64_t line, std::int64_t size);
  // Sends one batch; false when the database went away.
  bool Send(const TBatch& batch, TPushCounts& counts, std::string& sError);
  bool SendOneByOne(const TBatch& batch, TPushCounts& counts, std::string& sError);
  void Disconnect() { FConnection.reset(); }

  std::string FsUrl;
  std::string FsDatabase;
  std::function<void(const std::string&)> FOnSkip;
  TPgTimeouts FTimeouts;
  std::optional<TPgConnection> FConnection;
};

// The cursor file of the record file `sPath`.
std::string PlantCursorPath(const std::string& sPath);
