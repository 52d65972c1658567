// An in-memory serial port for tests of the link and of whatever runs on it.
//
// A ScriptedPort is the test's view; Open() and Opener() hand out ISerialPort objects bound to it,
// so the test keeps watching the port after the worker has taken (and destroyed) its handle.
// Copies share one port.
//
// Reading: the port has an input queue, as a driver has. Each Read first moves the next scripted
// chunk (QueueRead) into it, then takes up to n bytes from it; an empty script adds nothing, so the
// read times out with what is queued (often 0 bytes). Bytes a read did not take stay queued until
// the next Read or Purge. A responder (SetResponder) sees every successful write and its answer is
// added to the input queue at once, like a peer that answers instantly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/uCommThread.h"
#include "link/uRS232.h"
#include "tests/support/CountingSleep.h"

class ScriptedPort {
 public:
  enum class Call { ClearErrors, Purge, Write, Read };
  using Bytes = std::vector<std::uint8_t>;
  using Responder = std::function<Bytes(const Bytes& written)>;

  ScriptedPort();

  // Appends a chunk to the script: each Read takes the next chunk as what arrives meanwhile.
  void QueueRead(Bytes chunk);
  void QueueRead(const std::string& chunk);
  // Answers each successful write (called with the bytes accepted; must not use the port).
  void SetResponder(Responder responder);
  // The nth call (1-based) of that kind reports failure.
  void FailCall(Call call, int nth);
  // The nth write (1-based) accepts only the first `accepted` bytes.
  void ShortWrite(int nth, std::size_t accepted);
  // Opener() hands out the invalid handle from now on.
  void RefuseOpen();

  // A port bound to this script.
  TPortHandle Open();
  // For TWorkerEnv::openPort: records the name and rate asked for, then Open() (or the invalid
  // handle after RefuseOpen).
  std::function<TPortHandle(const std::string& name, int rate)> Opener() const;

  // Every accepted write, in order.
  std::vector<Bytes> Writes() const;
  // How often each kind of call was made.
  int Calls(Call call) const;
  // Whether a port handed out is still open (not yet destroyed).
  bool IsOpen() const;
  // How many ports were handed out.
  int Opens() const;
  // Name and rate of the last Opener() call.
  std::string OpenedName() const;
  int OpenedRate() const;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

// A worker environment on `port` whose pauses are instant and counted by `sleep`.
TWorkerEnv ScriptedEnv(const ScriptedPort& port, const CountingSleep& sleep);
