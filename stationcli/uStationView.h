// What the station shows: a live view redrawn in place on a terminal, one plain line per event
// otherwise, or JSON objects; and the summary at the end.
#pragma once

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "station/uStationUpdate.h"

class TStationView {
 public:
  virtual ~TStationView() = default;
  // One object of the update's child, after the update took it in.
  virtual void Object(const TStationUpdate& update, const TJson& object) = 0;
  // The update's child ended; the update holds its result.
  virtual void Ended(const TStationUpdate& update) = 0;
  // A message of the station itself ("waiting for loggers", "cancelling").
  virtual void Note(const std::string& text) = 0;
  // The current rows, the latest update of each port in order of appearance, and every update so
  // far: redraw when due.
  virtual void Refresh(const std::vector<const TStationUpdate*>& rows,
                       const std::vector<const TStationUpdate*>& all) = 0;
  // The end: every update the station ran, and the exit status.
  virtual void Summary(const std::vector<const TStationUpdate*>& updates, int iExitStatus) = 0;
};

enum class TViewKind { kLive, kPlain, kJson };

// `sJob`: the name of the production job every update runs under, which the live view's head and
// the summary name; empty without a job.
std::unique_ptr<TStationView> MakeStationView(TViewKind kind, std::FILE* out,
                                              const std::optional<std::string>& sJob = {});

// The summary table: "Job: NAME" first under a job, one row per update, then "N passed, M failed".
std::string SummaryTable(const std::vector<const TStationUpdate*>& updates,
                         const std::optional<std::string>& sJob = {});
// The live view's line of one update, its port padded to `iPortWidth`.
std::string LiveLine(const TStationUpdate& update, std::size_t iPortWidth);
