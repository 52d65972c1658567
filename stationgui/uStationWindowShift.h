// What the station window keeps of a shift's updates beside what the engine keeps of each: the
// facts that its table and its summary show (the phase in the operator's words, the error code, the
// image, the wall-clock start), the rows in a stable order, the counters, the summary as CSV.
#pragma once

#include <QDateTime>
#include <QString>
#include <QTextStream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "record/uJsonLine.h"
#include "station/uStationUpdate.h"

// How far an update got, in the words of the production line.
enum class TShiftPhase { kWaiting, kIdentifying, kProgramming, kRestartCheck, kFormat, kDone };
const char* PhaseWord(TShiftPhase phase);

// The image that programming began with, as the update's child named it (notification 26).
struct TShiftImage {
  std::string sName;
  std::string sVersion;
  std::string sSha256;  // empty when the child did not name it
};

struct TShiftEntry {
  const TStationUpdate* update = nullptr;
  QDateTime startedUtc;
  TShiftPhase phase = TShiftPhase::kWaiting;
  bool bProgrammed = false;       // programming began in the current attempt
  std::optional<int> iErrorCode;  // the outcome's error code
  std::optional<TShiftImage> image;
};

enum class TShiftResult { kRunning, kPassed, kFailed };
const char* ResultWord(TShiftResult result);

struct TShiftCounts {
  int passed = 0;
  int failed = 0;
  int running = 0;
};

class TStationShift {
 public:
  // What a change did to the rows: the row it touched, and whether that row is new (a port not
  // seen before this shift).
  struct TRowChange {
    int iRow = -1;
    bool bNewRow = false;
  };

  // An update began; its row is that of its port, else a new one at the end.
  TRowChange Started(const TStationUpdate& update, const QDateTime& startedUtc);
  // The update took one object of its child; -1 for an update this shift does not know.
  int Took(const TStationUpdate& update, const TJson& object);
  // The update's child ended; the update holds its result.
  int Ended(const TStationUpdate& update);

  // The latest update of each port, in the order the ports first appeared.
  int RowCount() const { return static_cast<int>(FRows.size()); }
  const TShiftEntry& Row(int iRow) const { return *FRows[static_cast<std::size_t>(iRow)]; }
  // Every update of the shift, in start order.
  const std::vector<std::unique_ptr<TShiftEntry>>& Entries() const { return FEntries; }

  TShiftCounts Counts() const;

  // One CSV row per update of the shift, after a header row; fields quoted where they need it.
  // `sJob`, the job the updates ran under (empty: none), is the last column of every row.
  void WriteCsv(QTextStream& out, const QString& sJob = QString()) const;

 private:
  TShiftEntry* Find(const TStationUpdate& update) const;
  int RowOf(const TShiftEntry& entry) const;

  std::vector<std::unique_ptr<TShiftEntry>> FEntries;
  std::vector<TShiftEntry*> FRows;
  std::map<std::string, int> FRowOfPort;
  std::map<const TStationUpdate*, TShiftEntry*> FByUpdate;
};

TShiftResult ResultOf(const TStationUpdate& update);
// The time left as the operator reads it: "m:ss"; empty when it is not known.
QString TimeLeftText(const std::optional<std::int64_t>& iRemainingMs);
// One CSV field: quoted, its quotes doubled, when it holds a comma, a quote or a line end, or
// begins or ends with a blank.
QString CsvField(const QString& text);
