// The station's record sent on to the plant's PostgreSQL database while the station runs: the
// forwarder of travik-record push --follow on the station's record file, in a thread of its own,
// so that a database that is slow or away never holds up the window, the live view or an update.
// The record file stays the first store: what the database has not taken yet waits there for the
// next run or for travik-record push. A build without libpq (uStationForwardNone.cpp) refuses
// --forward.
#pragma once

#include <QObject>
#include <cstdint>
#include <memory>
#include <string>

struct TForwardState {
  std::int64_t nWaiting = 0;  // whole lines of the record file not yet in the database
  std::string sReason;        // why they wait; empty while nothing waits for the database
  bool operator==(const TForwardState&) const = default;
};

// Why the libpq URL `sUrl` cannot be forwarded to: it does not parse, it holds a password (which
// would show in the process list), or this build has no libpq. Empty when it may be used.
std::string ForwardUrlProblem(const std::string& sUrl);
// The database a URL names, without a password: "host:port/dbname".
std::string ForwardUrlDisplay(const std::string& sUrl);

// "record: 3 lines wait for the database: REASON"; empty while nothing waits.
std::string ForwardWaitingText(const TForwardState& state);
// What is left after the station's last try: "record: 3 lines not yet in the database: they are
// sent by the next run or by travik-record push"; empty when nothing is.
std::string ForwardLeftText(const TForwardState& state);

class TStationForward : public QObject {
  Q_OBJECT
 public:
  // Starts following `sRecordPath` into the database `sUrl` (checked by ForwardUrlProblem). The
  // lines a push skips (malformed, refused by the database) are told on stderr, `sProgram`
  // first.
  TStationForward(std::string sUrl, std::string sRecordPath, std::string sProgram,
                  QObject* parent = nullptr);
  // Stops the thread after the statement in flight, without the last try of Finish.
  ~TStationForward() override;
  TStationForward(const TStationForward&) = delete;
  TStationForward& operator=(const TStationForward&) = delete;

  // A record line may have been written (an update ended): looked for now instead of at the next
  // poll; while the database is away, the lines that wait are counted again.
  void Wake();
  // The end of the station: stops following, tries once more and returns what is still left.
  TForwardState Finish();
  TForwardState State() const;
  const std::string& Url() const { return FsUrl; }

 signals:
  // State() changed; sent in the thread of this object.
  void StateChanged();

 private:
  struct TImpl;
  std::string FsUrl;
  std::unique_ptr<TImpl> FImpl;
};
