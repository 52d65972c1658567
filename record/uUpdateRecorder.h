// The desktop program's part in the update record: which file (from its command line), when an
// update begins and ends, and the line that it appends. The window tells it what happens; it
// never touches a window.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "record/uUpdateRecord.h"

// The record file from the desktop program's command line (params[0] is the program): "--no-record"
// turns the record off (empty result), "--record=PATH" names the file, else the default file (an
// empty text when there is none). The first of them wins. Only the one-parameter forms exist: a
// path given as a parameter of its own could be taken for a switch ("F:\records" begins with "f:").
std::optional<std::string> RecordPathFromParams(const std::vector<std::string>& params);

class TUpdateRecorder {
 public:
  // `sPath`: the record file; empty = no record. `sSysfsRoot`: where the USB identity of a port is
  // looked up. `job`: the production job every update runs under, if any.
  TUpdateRecorder(std::string sProgram, std::optional<std::string> sPath, std::string sSysfsRoot,
                  std::optional<TRecordJob> job = std::nullopt);

  // A worker starts on `sPort`. The first worker of an update begins its record; the others are
  // its repeats.
  void WorkerStarts(const std::string& sPort);
  // A notification of the update's workers; at notification 26 `image` is the image that
  // programming begins with.
  void Notified(int code, int value, const std::optional<TRecordImage>& image);
  // The update has ended (no repeat follows): appends its line. The text of why it could not be
  // written, or empty when it was (or when no record is kept).
  std::optional<std::string> Ended(const TRecordOutcome& outcome);
  // An update has begun and not yet ended.
  bool Running() const { return FBuilder.has_value(); }

 private:
  std::string FsProgram;
  std::optional<std::string> FsPath;
  std::string FsSysfsRoot;
  std::optional<TRecordJob> FJob;
  std::optional<TUpdateRecordBuilder> FBuilder;
};
