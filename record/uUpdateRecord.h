// The update record: one line of JSON per update, appended to a file that a production line keeps
// for years, so that it can show which logger got which firmware and how it went.
//
// One line stands for one whole update: the attempts that a communication or programming error
// repeated are counted in it ("repeats"), not written as lines of their own. travik-update, the
// desktop program and travik-station all write it this way, the station from the event lines of
// its `travik-update --json` children, so that a child that crashes is recorded as well.
//
// Standard library, the operating system's own calls and the JSON library only: the station, the
// command-line and the desktop program link it alike.
#pragma once

#include <chrono>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "firmware/uFWVersions.h"
#include "record/uRecordFile.h"
#include "record/uUsbIdentity.h"

using TRecordClock = std::chrono::system_clock;

// The firmware image that an update programs.
struct TRecordImage {
  std::string sName;                 // the class it is for, as the overview shows it ("Travik")
  std::string sVersion;              // "1.06"
  std::string sDate;                 // the build date of its header
  std::optional<std::string> sFile;  // the update file; empty for the image built into the program
  // The SHA-256 of the update file's bytes, or of the HEX file the built-in image is made from, in
  // lowercase hex as `sha256sum` prints it. Empty only in a line of a program that did not give it.
  std::optional<std::string> sSha256;

  bool operator==(const TRecordImage&) const = default;
};
TRecordImage RecordImageOf(const TBl3FileHeader& header, const std::optional<std::string>& sFile,
                           const std::optional<std::string>& sSha256);
// The image as the record line and the --json notification 26 write it.
nlohmann::ordered_json RecordImageJson(const TRecordImage& image);

// The production job an update ran under: a line names exactly which job was in force.
struct TRecordJob {
  std::string sName;
  std::string sFile;    // the job file's full path
  std::string sSha256;  // of the job file's bytes, lowercase hex

  bool operator==(const TRecordJob&) const = default;
};

// What is known when an update starts.
struct TRecordStart {
  std::string sProgram;  // "travik-update", "travik-update-gui", "travik-station"
  std::string sPort;
  std::optional<TUsbIdentity> usb;
  TRecordClock::time_point start;
  std::string sHost = HostName();
  std::optional<TRecordJob> job = std::nullopt;  // empty: no job
};

// How an update ended. Final and error code are empty when the update process ended without
// telling (a crash or a kill, seen by the station).
struct TRecordOutcome {
  std::optional<int> iFinalCode;  // 0, 10 or 13
  std::optional<int> iErrorCode;  // the value of 10, 30 for used-up repeats after 13
  std::string sText;              // what the operator was shown

  bool operator==(const TRecordOutcome&) const = default;
};
// The outcome of an update process that ended without its outcome line; `sHow` says how it ended
// ("killed by signal 9").
TRecordOutcome AbnormalEndOutcome(const std::string& sHow);

// What the logger reported in the notifications of one update (of its last report where it
// reported a value more than once).
struct TLoggerReport {
  std::optional<int> iClass;  // the first class it reported: the logger as found
  std::optional<int> iBootLoaderVersion;
  std::optional<int> iPlatform;
  std::optional<int> iPrint;
  std::optional<int> iInfo;
  std::optional<int> iUpdateClass;
  std::optional<int> iClassAfterUpdate;  // the class it reported after programming and restart

  bool operator==(const TLoggerReport&) const = default;
};

// Builds the record line of one update from the notifications of its workers.
class TUpdateRecordBuilder {
 public:
  // Once, when the update starts: the line's id is made here, from the start's time.
  void Start(const TRecordStart& start);
  // At every worker start of the update, the first included; each one after the first is a repeat.
  void StartAttempt();
  void OnNotification(int code, int value);
  // Programming begins with this image (notification 26).
  void OnImage(const TRecordImage& image);

  // One line that `travik-update --json` writes: a "start" object counts as StartAttempt, a
  // "notification" object as OnNotification (its "image" member, at notification 26, as OnImage),
  // an "outcome" object is kept for JsonOutcome. False for a line that is none of these.
  bool OnJsonEvent(std::string_view line);
  // The same for a line that was parsed already.
  bool OnJsonObject(const nlohmann::ordered_json& event);
  // The outcome object of the --json events, once one came.
  const std::optional<TRecordOutcome>& JsonOutcome() const { return FJsonOutcome; }

  // The update has ended.
  void Finish(const TRecordOutcome& outcome, TRecordClock::time_point end);

  const TLoggerReport& Logger() const { return FLogger; }
  const std::optional<TRecordImage>& Image() const { return FImage; }
  // Attempts after the first.
  int Repeats() const { return FiAttempts > 1 ? FiAttempts - 1 : 0; }
  // The line's "id": a version-7 UUID, made by Start.
  const std::string& Id() const { return FsId; }

  // The record: one JSON object and the line end.
  std::string ToJsonLine() const;

 private:
  TRecordStart FStart;
  std::string FsId;
  TLoggerReport FLogger;
  std::optional<TRecordImage> FImage;
  std::optional<TRecordOutcome> FJsonOutcome;
  TRecordOutcome FOutcome;
  TRecordClock::time_point FEnd;
  int FiAttempts = 0;
  bool FbProgrammingBegun = false;  // within the current attempt
};

// "2026-12-16T07:10:03.250Z": the time in UTC to the millisecond.
std::string IsoUtc(TRecordClock::time_point time);

// $XDG_STATE_HOME/travik/updates.jsonl, else $HOME/.local/state/travik/updates.jsonl (on Windows
// %LOCALAPPDATA%\travik\updates.jsonl); empty when none of these is set.
std::string DefaultRecordPath();
// Why DefaultRecordPath() is empty.
std::string NoDefaultRecordPathText();
