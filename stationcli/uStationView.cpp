/*
 * Shows the station's updates in one of three ways: a table redrawn in place, timed lines, or JSON
 * objects. MakeStationView picks the class, and the caller then feeds it events, refreshes and
 * finally the summary. The live view ignores the single objects and draws from the updates passed
 * to Refresh, whereas the other two write as events arrive and ignore Refresh. The live and plain
 * views end with the same SummaryTable, and the JSON view writes its own summary object. The views
 * keep the FILE pointer without closing it, so the stream must outlive them.
 */
#include "stationcli/uStationView.h"

#include <QDateTime>
#include <algorithm>
#include <array>

#include "terminal/uTerminal.h"
#include "ui/uProgressClock.h"

namespace {

// Frames that are not marked as due are at least this far apart, which limits them to about five a
// second however fast the children report.
constexpr auto kRedrawInterval = std::chrono::milliseconds(200);
constexpr std::size_t kMinPortWidth = 12;
// The serial and phase widths include the blank that separates the columns: a serial number has 13
// places and a phase 19 before it pushes the rest of its line to the right.
constexpr int kSerialWidth = 14;
constexpr int kPhaseWidth = 20;
constexpr std::size_t kFallbackColumns = 80;
constexpr std::size_t kFallbackLines = 24;
// The frame's head: the state line and the column titles.
constexpr std::size_t kHeadLines = 2;

// Counts bytes and does not cut: "COM3" padded to 12 gets eight blanks, while a text of 12 bytes
// or more comes back unchanged.
std::string Pad(std::string text, std::size_t width) {
  if (text.size() < width) text += std::string(width - text.size(), ' ');
  return text;
}

std::string Result(const TStationUpdate& update) {
  if (!update.Finished()) return "";
  return update.Passed() ? "passed" : "failed";
}

// An update still running counts in neither number, so one passed, one failed and one running give
// "1 passed, 1 failed".
std::string Counts(const std::vector<const TStationUpdate*>& updates) {
  const auto passed =
      std::count_if(updates.begin(), updates.end(), [](auto* u) { return u->Passed(); });
  const auto failed = std::count_if(updates.begin(), updates.end(),
                                    [](auto* u) { return u->Finished() && !u->Passed(); });
  return std::to_string(passed) + " passed, " + std::to_string(failed) + " failed";
}

QString TimeNow() {
  return QDateTime::currentDateTime().toString("HH:mm:ss");
}

// Redrawn in place: the cursor goes back up over the lines drawn before.
class TLiveView : public TStationView {
 public:
  TLiveView(std::FILE* out, std::optional<std::string> sJob) : FOut(out), FsJob(std::move(sJob)) {}

  // Nothing is drawn for a single object, because the update has already taken it in and the next
  // Refresh reads it from there.
  void Object(const TStationUpdate&, const TJson&) override {}
  void Ended(const TStationUpdate&) override { FbDue = true; }
  void Note(const std::string& text) override {
    FsNote = text;
    FbDue = true;
  }
  void Refresh(const std::vector<const TStationUpdate*>& rows,
               const std::vector<const TStationUpdate*>& all) override {
    const auto now = TStationClock::now();
    // A skipped frame loses nothing, since each draw starts from the current state of the updates
    // and a later Refresh shows it. Events that set FbDue get past the interval.
    if (!FbDue && now - FLastDraw < kRedrawInterval) return;
    FbDue = false;
    FLastDraw = now;
    Draw(rows, all);
  }
  void Summary(const std::vector<const TStationUpdate*>& updates, int) override {
    // The last frame stays on the screen and the summary goes below it. Refresh must not follow,
    // as it would move up by the old frame's height and draw over the summary.
    std::fputs("\n", FOut);
    std::fputs(SummaryTable(updates, FsJob).c_str(), FOut);
    std::fflush(FOut);
  }

 private:
  void Draw(const std::vector<const TStationUpdate*>& rows,
            const std::vector<const TStationUpdate*>& all) {
    // Running updates are counted in the rows, which hold the latest update of each port, but
    // results are counted over all updates. A port updated twice therefore has one row and two
    // results.
    const auto running =
        std::count_if(rows.begin(), rows.end(), [](auto* u) { return !u->Finished(); });
    std::vector<std::string> lines;
    std::string head = "travik-station  " + std::to_string(running) + " running, " + Counts(all);
    if (FsJob) head += "  job \"" + *FsJob + "\"";
    if (!FsNote.empty()) head += "  - " + FsNote;
    lines.push_back(head);
    std::size_t portWidth = kMinPortWidth;
    // The extra place keeps a blank after the longest port name. Titles and rows must use the same
    // width to stay aligned.
    for (const TStationUpdate* row : rows) portWidth = std::max(portWidth, row->sPort.size() + 1);
    lines.push_back(Pad("PORT", portWidth) + Pad("SERIAL", kSerialWidth) +
                    Pad("PHASE", kPhaseWidth) + "   %   LEFT   OUTCOME");
    // One line stays free below the frame, so that going back up always reaches its top.
    const std::size_t room = std::max<std::size_t>(Lines() - 1, kHeadLines + 2) - kHeadLines;
    // On 24 lines the room is max(23, 4) - 2 = 21 rows. The lower bound leaves 2 on a tiny
    // terminal, enough for one update and the line that counts the hidden ones.
    const std::vector<bool> shown = ShownRows(rows, room);
    std::size_t hidden = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (shown[i]) {
        lines.push_back(LiveLine(*rows[i], portWidth));
      } else {
        ++hidden;
      }
    }
    if (hidden > 0) {
      lines.push_back("... " + std::to_string(hidden) +
                      " more ports not shown; the summary lists every update");
    }

    // The whole frame is gathered in one string and written at once, so that a half-drawn table is
    // less likely to show.
    std::string frame;
    // Each line ends with a newline, so the cursor rests just below the old frame and going up by
    // its height reaches the top. The first frame must skip this, because terminals take a count
    // of 0 as 1.
    if (FiDrawn > 0) frame += "\033[" + std::to_string(FiDrawn) + "A";
    // Staying one column short of the edge keeps a line from wrapping. A wrapped line would fill
    // two screen lines, and the next move up by FiDrawn would stop too low.
    const std::size_t width = Columns() - 1;
    for (auto& line : lines) {
      if (line.size() > width) line.resize(width);
      // Erasing to the end of the line removes what a longer text left there in the previous
      // frame.
      frame += "\r" + line + "\033[K\n";
    }
    // Clears what remains below when this frame has fewer lines than the last one.
    frame += "\033[J";
    std::fputs(frame.c_str(), FOut);
    std::fflush(FOut);
    FiDrawn = static_cast<int>(lines.size());
  }

  // Which rows fit into `room` lines: all of them when they fit; otherwise, with a line left to
  // say how many are not shown, the running updates first and then the latest finished ones. A
  // long watch run names more ports than a terminal has lines (each logger has a name of its own
  // under /dev/serial/by-id).
  static std::vector<bool> ShownRows(const std::vector<const TStationUpdate*>& rows,
                                     std::size_t room) {
    std::vector<bool> shown(rows.size(), rows.size() <= room);
    if (rows.size() <= room) return shown;
    // The count of hidden rows takes one line. With 30 rows and room for 21, 20 are shown: 5
    // running ones would leave 15 places for finished ones, and the count says 10. The room must
    // be at least 1 here, or the subtraction wraps.
    std::size_t left = room - 1;
    for (std::size_t i = 0; i < rows.size() && left > 0; ++i) {
      if (!rows[i]->Finished()) {
        shown[i] = true;
        --left;
      }
    }
    // Places are left over only when every running row has already been marked, so this pass from
    // the end adds finished rows alone. The marks keep the rows in their original order on the
    // screen.
    for (std::size_t i = rows.size(); i > 0 && left > 0; --i) {
      if (!shown[i - 1]) {
        shown[i - 1] = true;
        --left;
      }
    }
    return shown;
  }

  // Asked anew for each frame, so a resized terminal is taken into account at the next draw.
  std::size_t Lines() const {
    const auto size = TerminalSize(FOut);
    return size && size->iLines > 0 ? size->iLines : kFallbackLines;
  }

  std::size_t Columns() const {
    const auto size = TerminalSize(FOut);
    // A width of 1 is refused as well, because Draw subtracts one and would cut each line to
    // nothing.
    return size && size->iColumns > 1 ? size->iColumns : kFallbackColumns;
  }

  std::FILE* FOut;
  std::optional<std::string> FsJob;
  std::string FsNote;
  // Height of the frame now on the screen, 0 before the first. It must match the lines really
  // written, or the next frame starts in the wrong place.
  int FiDrawn = 0;
  // Starts as true so that the first Refresh draws whatever the time of the last draw.
  bool FbDue = true;
  TStationClock::time_point FLastDraw{};
};

// One line per event, for a log file or a pipe.
class TPlainView : public TStationView {
 public:
  TPlainView(std::FILE* out, std::optional<std::string> sJob) : FOut(out), FsJob(std::move(sJob)) {}

  void Object(const TStationUpdate& update, const TJson& object) override {
    // The outcome is said once the child ended, with its result.
    if (JsonString(object, "type") == "outcome") return;
    const std::optional<std::string> report = JsonString(object, "report");
    // Objects without a report text, such as ones that carry only progress, add no line to the
    // log.
    if (!report) return;
    Line(update, *report);
  }
  void Ended(const TStationUpdate& update) override {
    Line(update, Result(update) + ": " + update.sInfo);
  }
  void Note(const std::string& text) override {
    // An empty text means that the station has no state to tell any more. The live view stores it
    // to clear its head line, but a log would only gain a blank entry.
    if (text.empty()) return;
    std::fprintf(FOut, "%s  %s\n", TimeNow().toUtf8().constData(), text.c_str());
    std::fflush(FOut);
  }
  void Refresh(const std::vector<const TStationUpdate*>&,
               const std::vector<const TStationUpdate*>&) override {}
  void Summary(const std::vector<const TStationUpdate*>& updates, int) override {
    std::fputs(SummaryTable(updates, FsJob).c_str(), FOut);
    std::fflush(FOut);
  }

 private:
  void Line(const TStationUpdate& update, const std::string& text) {
    std::string port = update.sPort;
    if (!update.sSerial.empty()) port += " [" + update.sSerial + "]";
    // The temporary byte array lives until the end of this statement, so the pointer into it is
    // valid for the call but must not be kept beyond it.
    std::fprintf(FOut, "%s  %s  %s\n", TimeNow().toUtf8().constData(), port.c_str(), text.c_str());
    std::fflush(FOut);
  }

  std::FILE* FOut;
  std::optional<std::string> FsJob;
};

// The children's objects, each tagged with its port, and a summary object last.
class TJsonView : public TStationView {
 public:
  TJsonView(std::FILE* out, std::optional<std::string> sJob) : FOut(out), FsJob(std::move(sJob)) {}

  void Object(const TStationUpdate& update, const TJson& object) override {
    // The tags go into a copy, as the object is passed as const. A "port" that the child wrote
    // itself would be replaced by the station's name for it.
    TJson tagged = object;
    tagged["port"] = update.sPort;
    // An unknown serial number leaves the key out here, whereas the summary writes it as null.
    if (!update.sSerial.empty()) tagged["serial"] = update.sSerial;
    Write(tagged);
  }
  void Ended(const TStationUpdate& update) override {
    // A child's own outcome already went out through Object, so writing one here would repeat it.
    if (update.bOutcome) return;
    // The child ended without its outcome object: the station says how it ended.
    Write({{"type", "outcome"},
           {"port", update.sPort},
           {"final_code", nullptr},
           {"error_code", nullptr},
           {"info", update.sInfo},
           {"cause", nullptr},
           {"exit_status", update.iExitStatus.value_or(-1)}});
  }
  void Note(const std::string&) override {}
  void Refresh(const std::vector<const TStationUpdate*>&,
               const std::vector<const TStationUpdate*>&) override {}
  void Summary(const std::vector<const TStationUpdate*>& updates, int iExitStatus) override {
    TJson rows = TJson::array();
    int passed = 0;
    for (const TStationUpdate* update : updates) {
      // The failed number below is the total less the passed ones. An update still running would
      // count as failed, unlike in Counts, so the summary belongs after the last child has ended.
      passed += update->Passed() ? 1 : 0;
      // Both arms of the serial number's choice are made TJson, since the conditional operator
      // needs a common type for null and text. An exit status of -1 stands for a child not yet
      // reaped.
      rows.push_back({{"port", update->sPort},
                      {"serial", update->sSerial.empty() ? TJson(nullptr) : TJson(update->sSerial)},
                      {"result", Result(*update)},
                      {"exit_status", update->iExitStatus.value_or(-1)},
                      {"repeats", update->Repeats()},
                      {"duration_ms", update->DurationMs()},
                      {"info", update->sInfo}});
    }
    Write({{"type", "summary"},
           {"passed", passed},
           {"failed", int(updates.size()) - passed},
           {"exit_status", iExitStatus},
           {"updates", rows},
           {"job", FsJob ? TJson(*FsJob) : TJson(nullptr)}});
  }

 private:
  void Write(const TJson& object) {
    // Flushing after each line lets a program at the other end of a pipe read an object as soon as
    // it is written.
    std::fprintf(FOut, "%s\n", JsonLineText(object).c_str());
    std::fflush(FOut);
  }

  std::FILE* FOut;
  std::optional<std::string> FsJob;
};

}  // namespace

std::unique_ptr<TStationView> MakeStationView(TViewKind kind, std::FILE* out,
                                              const std::optional<std::string>& sJob) {
  switch (kind) {
    case TViewKind::kLive:
      return std::make_unique<TLiveView>(out, sJob);
    case TViewKind::kPlain:
      return std::make_unique<TPlainView>(out, sJob);
    // The JSON case leaves the switch for the return below, which gives the function a result on
    // every path.
    case TViewKind::kJson:
      break;
  }
  return std::make_unique<TJsonView>(out, sJob);
}

std::string LiveLine(const TStationUpdate& update, std::size_t iPortWidth) {
  // Large enough for any int: the longest, "-2147483648%", takes 12 characters and the terminating
  // zero.
  std::array<char, 16> percent{};
  std::snprintf(percent.data(), percent.size(), "%3d%%", update.iPercent);
  const std::string left = update.iRemainingMs ? FormatDuration(*update.iRemainingMs) : "";
  std::string outcome = Result(update);
  if (update.Finished() && !update.Passed()) outcome += ": " + update.sInfo;
  // Each column is padded to one less than its width and then gets a blank, so even a text that
  // overfills its column stays apart from the next. The port width must be at least 1, or the
  // subtraction wraps.
  return Pad(update.sPort, iPortWidth - 1) + " " +
         Pad(update.sSerial.empty() ? "-" : update.sSerial, kSerialWidth - 1) + " " +
         Pad(update.sPhase, kPhaseWidth - 1) + " " + percent.data() + "  " + Pad(left, 6) + " " +
         outcome;
}

std::string SummaryTable(const std::vector<const TStationUpdate*>& updates,
                         const std::optional<std::string>& sJob) {
  const std::array<std::string, 7> header = {"PORT",    "SERIAL",   "RESULT", "STATUS",
                                             "REPEATS", "DURATION", "TEXT"};
  // The titles form the first row, so they take part in the widths and a column of short values
  // still fits its title.
  std::vector<std::array<std::string, 7>> rows{header};
  for (const TStationUpdate* u : updates) {
    rows.push_back({u->sPort, u->sSerial.empty() ? "-" : u->sSerial, Result(*u),
                    u->iExitStatus ? std::to_string(*u->iExitStatus) : "-",
                    std::to_string(u->Repeats()), FormatDuration(u->DurationMs()), u->sInfo});
  }
  std::array<std::size_t, 7> widths{};
  for (const auto& row : rows) {
    for (std::size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
  }
  std::string text = sJob ? "Job: " + *sJob + "\n" : std::string();
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t c = 0; c < row.size(); ++c) {
      // Two blanks follow the widest entry: with "/dev/ttyUSB0" as the longest port, the column
      // takes 12 + 2 = 14 places. The last column is not padded, which avoids trailing blanks
      // after its text.
      line += c + 1 < row.size() ? Pad(row[c], widths[c] + 2) : row[c];
    }
    text += line + "\n";
  }
  return text + Counts(updates) + "\n";
}
