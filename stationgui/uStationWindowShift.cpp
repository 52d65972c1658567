/*
 * Follows updates from their start through the objects their children send to their end, and turns
 * them into table rows, counters and CSV. Started must come first: it enters the update, and Took
 * and Ended return -1 for one that was not entered. Updates are known by their address and read
 * again later, so each must stay alive and in place while the shift is used. Phase, error code and
 * image are kept here, but the result is asked of the update each time.
 */
#include "stationgui/uStationWindowShift.h"

#include "link/uNotificationSink.h"
#include "record/uCsvCell.h"
#include "ui/uDialogs.h"

namespace {

// The vector-table block is programmed last (notification 40, value 1); after it the logger is
// finished, restarted and asked for its class.
constexpr int kVectorTableSent = 1;

TShiftPhase PhaseAfter(const TShiftEntry& entry, int code, int value) {
  switch (code) {
    case Notify::kClass:
      // The class read after the restart ends the check of the restarted logger.
      return entry.bProgrammed ? TShiftPhase::kRestartCheck : TShiftPhase::kIdentifying;
    case Notify::kBootVersion:
    case Notify::kPlatform:
    case Notify::kPrint:
    case Notify::kInfo:
    case Notify::kUpdateClass:
    case Notify::kCheckImage:
      return TShiftPhase::kIdentifying;
    case Notify::kProgramming:
      return TShiftPhase::kProgramming;
    case Notify::kVectorTable:
      // Any other value keeps the phase, so the row does not move on before the last block is
      // sent.
      return value == kVectorTableSent ? TShiftPhase::kRestartCheck : entry.phase;
    case Notify::kFormat:
      return TShiftPhase::kFormat;
    default:
      return entry.phase;
  }
}

}  // namespace

const char* PhaseWord(TShiftPhase phase) {
  switch (phase) {
    case TShiftPhase::kWaiting:
      return "waiting";
    case TShiftPhase::kIdentifying:
      return "identifying";
    case TShiftPhase::kProgramming:
      return "programming";
    case TShiftPhase::kRestartCheck:
      return "restart check";
    case TShiftPhase::kFormat:
      return "format";
    case TShiftPhase::kDone:
      return "done";
  }
  // Reached only by a value outside the enum; without a default, a compiler can warn of a phase
  // that has no word.
  return "";
}

const char* ResultWord(TShiftResult result) {
  switch (result) {
    case TShiftResult::kRunning:
      return "running";
    case TShiftResult::kPassed:
      return "passed";
    case TShiftResult::kFailed:
      return "failed";
  }
  return "";
}

TShiftResult ResultOf(const TStationUpdate& update) {
  if (!update.Finished()) return TShiftResult::kRunning;
  return update.Passed() ? TShiftResult::kPassed : TShiftResult::kFailed;
}

QString TimeLeftText(const std::optional<std::int64_t>& iRemainingMs) {
  if (!iRemainingMs || *iRemainingMs < 0) return {};
  constexpr std::int64_t kMsPerS = 1000;
  constexpr std::int64_t kSPerMin = 60;
  // Rounded up: "0:00" only once nothing is left.
  const std::int64_t s = (*iRemainingMs + kMsPerS - 1) / kMsPerS;
  // 61001 ms round up to 62 s and read "1:02"; minutes do not roll over into hours, so an hour
  // reads "60:00".
  return QStringLiteral("%1:%2").arg(s / kSPerMin).arg(s % kSPerMin, 2, 10, QLatin1Char('0'));
}

QString CsvField(const QString& text) {
  return QString::fromStdString(CsvCell(text.toStdString()));
}

TStationShift::TRowChange TStationShift::Started(const TStationUpdate& update,
                                                 const QDateTime& startedUtc) {
  // Each entry has its own allocation, so the pointers in FRows and FByUpdate stay good when
  // FEntries grows.
  auto owned = std::make_unique<TShiftEntry>();
  TShiftEntry& entry = *owned;
  entry.update = &update;
  entry.startedUtc = startedUtc;
  FEntries.push_back(std::move(owned));
  FByUpdate[&update] = &entry;
  TRowChange change;
  // Updates on ports A, B, A get rows 0, 1, 0: the third takes over row 0, while FEntries keeps
  // all three.
  if (const auto it = FRowOfPort.find(update.sPort); it != FRowOfPort.end()) {
    change.iRow = it->second;
    FRows[static_cast<std::size_t>(change.iRow)] = &entry;
  } else {
    // Taken before the push_back below, the count is the index of the new row.
    change.iRow = RowCount();
    change.bNewRow = true;
    FRowOfPort[update.sPort] = change.iRow;
    FRows.push_back(&entry);
  }
  return change;
}

int TStationShift::Took(const TStationUpdate& update, const TJson& object) {
  TShiftEntry* entry = Find(update);
  if (entry == nullptr) return -1;
  const std::string type = JsonString(object, "type").value_or("");
  if (type == "start") {
    // Every attempt begins anew: waiting for the logger to answer.
    entry->phase = TShiftPhase::kWaiting;
    // Otherwise the class read at the start of a repeated attempt would show as the restart check.
    entry->bProgrammed = false;
  } else if (type == "notification") {
    const int code = JsonInt(object, "code").value_or(-1);
    // A missing value counts as 0, which does not pass for the sent vector table.
    entry->phase = PhaseAfter(*entry, code, JsonInt(object, "value").value_or(0));
    // Tells the two class notifications apart: one before programming means identifying, one after
    // it the restart check.
    if (code == Notify::kProgramming) entry->bProgrammed = true;
    if (const TJson* image = JsonMember(object, "image"); image != nullptr && image->is_object()) {
      entry->image = TShiftImage{JsonString(*image, "name").value_or(""),
                                 JsonString(*image, "version").value_or(""),
                                 JsonString(*image, "sha256").value_or("")};
    }
  } else if (type == "outcome") {
    entry->phase = TShiftPhase::kDone;
    // An outcome without an error code clears the one of an earlier attempt.
    entry->iErrorCode = JsonInt(object, "error_code");
  }
  return RowOf(*entry);
}

int TStationShift::Ended(const TStationUpdate& update) {
  TShiftEntry* entry = Find(update);
  if (entry == nullptr) return -1;
  // Also covers a child that ended without sending an outcome.
  entry->phase = TShiftPhase::kDone;
  return RowOf(*entry);
}

TShiftCounts TStationShift::Counts() const {
  TShiftCounts counts;
  // Counts updates, not rows: a port updated twice counts twice.
  for (const auto& entry : FEntries) {
    switch (ResultOf(*entry->update)) {
      case TShiftResult::kRunning:
        ++counts.running;
        break;
      case TShiftResult::kPassed:
        ++counts.passed;
        break;
      case TShiftResult::kFailed:
        ++counts.failed;
        break;
    }
  }
  return counts;
}

void TStationShift::WriteCsv(QTextStream& out, const QString& sJob) const {
  // RFC 4180: CR LF ends each row, also inside a spreadsheet program on Windows.
  const QString rowEnd = QStringLiteral("\r\n");
  out << "port,serial,result,error_code,text,image_name,image_version,image_sha256,start_utc,"
         "duration_ms,job"
      << rowEnd;
  for (const auto& entry : FEntries) {
    const TStationUpdate& update = *entry->update;
    // The order must match the header row above. A missing error code gives an empty cell, so it
    // differs from code 0; an update still running is written too.
    const QStringList fields = {FromCore(update.sPort),
                                FromCore(update.sSerial),
                                QString::fromLatin1(ResultWord(ResultOf(update))),
                                entry->iErrorCode ? QString::number(*entry->iErrorCode) : QString(),
                                FromCore(update.sInfo),
                                entry->image ? FromCore(entry->image->sName) : QString(),
                                entry->image ? FromCore(entry->image->sVersion) : QString(),
                                entry->image ? FromCore(entry->image->sSha256) : QString(),
                                entry->startedUtc.toString(Qt::ISODateWithMs),
                                QString::number(update.DurationMs()),
                                sJob};
    QStringList cells;
    // Quoted before joining, so that a comma inside a field does not split it.
    for (const QString& field : fields) cells << CsvField(field);
    out << cells.join(QLatin1Char(',')) << rowEnd;
  }
}

TShiftEntry* TStationShift::Find(const TStationUpdate& update) const {
  const auto it = FByUpdate.find(&update);
  return it == FByUpdate.end() ? nullptr : it->second;
}

int TStationShift::RowOf(const TShiftEntry& entry) const {
  // Started entered the port, so at() finds it as long as the update's sPort does not change;
  // otherwise it throws.
  const int row = FRowOfPort.at(entry.update->sPort);
  // An earlier update of a port whose row shows a later one changes no row.
  return FRows[static_cast<std::size_t>(row)] == &entry ? row : -1;
}
