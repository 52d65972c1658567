/*
 * Keeps one mutex-guarded State behind a shared pointer, held by the test's object, its openers
 * and the ports made from it, so the record lasts as long as one of them does. Port calls take the
 * lock, count themselves and then look up whether the script wants a failure or a short write.
 * Bytes go from the script or a responder into the input queue and from there to Read, while
 * accepted writes are kept for the test to inspect.
 */
#include "tests/support/ScriptedPort.h"

#include <algorithm>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <utility>

struct ScriptedPort::State {
  std::mutex mutex;
  std::deque<Bytes> script;
  std::deque<std::uint8_t> input;
  Responder responder;
  std::map<Call, std::set<int>> failing;
  std::map<int, std::size_t> shortWrites;
  std::map<Call, int> calls;
  std::vector<Bytes> writes;
  bool refuseOpen = false;
  // Ports alive now: the port's constructor raises it and the destructor lowers it, whereas opens
  // only grows.
  int openPorts = 0;
  int opens = 0;
  std::string openedName;
  int openedRate = 0;

  // Counts the call; true when the script wants it to fail.
  bool Fails(Call call) { return failing[call].count(++calls[call]) != 0; }
};

namespace {

class TScriptedSerialPort final : public ISerialPort {
 public:
  explicit TScriptedSerialPort(std::shared_ptr<ScriptedPort::State> state)
      : state_(std::move(state)) {
    std::lock_guard lock(state_->mutex);
    ++state_->openPorts;
    ++state_->opens;
  }
  TScriptedSerialPort(const TScriptedSerialPort&) = delete;
  TScriptedSerialPort& operator=(const TScriptedSerialPort&) = delete;
  ~TScriptedSerialPort() override {
    std::lock_guard lock(state_->mutex);
    --state_->openPorts;
  }

  bool ClearErrors() override {
    std::lock_guard lock(state_->mutex);
    return !state_->Fails(ScriptedPort::Call::ClearErrors);
  }

  bool Purge() override {
    std::lock_guard lock(state_->mutex);
    // A failed purge keeps the queued input, and a successful one leaves script chunks that no
    // Read has fetched yet.
    if (state_->Fails(ScriptedPort::Call::Purge)) return false;
    state_->input.clear();
    return true;
  }

  bool Write(const std::uint8_t* data, std::size_t n, std::size_t& written) override {
    std::lock_guard lock(state_->mutex);
    written = 0;
    // A failed write is counted, but it is neither recorded nor shown to the responder.
    if (state_->Fails(ScriptedPort::Call::Write)) return false;
    // Fails has already raised the counter, so it is this write's own number. After ShortWrite(3,
    // 2) the third write of 5 bytes accepts 2; a limit above n still gives n.
    const auto limit = state_->shortWrites.find(state_->calls[ScriptedPort::Call::Write]);
    written = limit == state_->shortWrites.end() ? n : std::min(n, limit->second);
    ScriptedPort::Bytes bytes(data, data + written);
    // The responder runs with the mutex held, so a call from it back into the port or the script
    // would lock the same mutex twice.
    if (state_->responder) {
      const auto answer = state_->responder(bytes);
      state_->input.insert(state_->input.end(), answer.begin(), answer.end());
    }
    state_->writes.push_back(std::move(bytes));
    return true;
  }

  bool Read(std::uint8_t* data, std::size_t n, std::size_t& received) override {
    std::lock_guard lock(state_->mutex);
    received = 0;
    if (state_->Fails(ScriptedPort::Call::Read)) return false;
    // One chunk arrives per successful Read, even when older bytes are still queued; it goes
    // behind them, so the byte order holds.
    if (!state_->script.empty()) {
      const auto& chunk = state_->script.front();
      state_->input.insert(state_->input.end(), chunk.begin(), chunk.end());
      state_->script.pop_front();
    }
    received = std::min(n, state_->input.size());
    std::copy_n(state_->input.begin(), received, data);
    state_->input.erase(state_->input.begin(), state_->input.begin() + received);
    return true;
  }

 private:
  std::shared_ptr<ScriptedPort::State> state_;
};

}  // namespace

ScriptedPort::ScriptedPort() : state_(std::make_shared<State>()) {}

void ScriptedPort::QueueRead(Bytes chunk) {
  std::lock_guard lock(state_->mutex);
  state_->script.push_back(std::move(chunk));
}

void ScriptedPort::QueueRead(const std::string& chunk) {
  QueueRead(Bytes(chunk.begin(), chunk.end()));
}

void ScriptedPort::SetResponder(Responder responder) {
  std::lock_guard lock(state_->mutex);
  state_->responder = std::move(responder);
}

void ScriptedPort::FailCall(Call call, int nth) {
  std::lock_guard lock(state_->mutex);
  // Numbers count from the creation of the shared state across its ports, so a number already
  // passed has no effect.
  state_->failing[call].insert(nth);
}

void ScriptedPort::ShortWrite(int nth, std::size_t accepted) {
  std::lock_guard lock(state_->mutex);
  state_->shortWrites[nth] = accepted;
}

void ScriptedPort::RefuseOpen() {
  std::lock_guard lock(state_->mutex);
  state_->refuseOpen = true;
}

TPortHandle ScriptedPort::Open() {
  return std::make_unique<TScriptedSerialPort>(state_);
}

std::function<TPortHandle(const std::string&, int)> ScriptedPort::Opener() const {
  return [state = state_](const std::string& name, int rate) -> TPortHandle {
    {
      // The inner block releases the lock before the port is made, because the port's constructor
      // takes the same mutex.
      std::lock_guard lock(state->mutex);
      state->openedName = name;
      state->openedRate = rate;
      if (state->refuseOpen) return nullptr;
    }
    return std::make_unique<TScriptedSerialPort>(state);
  };
}

std::vector<ScriptedPort::Bytes> ScriptedPort::Writes() const {
  std::lock_guard lock(state_->mutex);
  return state_->writes;
}

int ScriptedPort::Calls(Call call) const {
  std::lock_guard lock(state_->mutex);
  // A kind that was never called gets a zero entry here.
  return state_->calls[call];
}

bool ScriptedPort::IsOpen() const {
  std::lock_guard lock(state_->mutex);
  return state_->openPorts > 0;
}

int ScriptedPort::Opens() const {
  std::lock_guard lock(state_->mutex);
  return state_->opens;
}

std::string ScriptedPort::OpenedName() const {
  std::lock_guard lock(state_->mutex);
  return state_->openedName;
}

int ScriptedPort::OpenedRate() const {
  std::lock_guard lock(state_->mutex);
  return state_->openedRate;
}

TWorkerEnv ScriptedEnv(const ScriptedPort& port, const CountingSleep& sleep) {
  TWorkerEnv env;
  env.openPort = port.Opener();
  env.sleep = sleep.Fn();
  return env;
}
