#include "station/uStationForward.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "plant/uPg.h"
#include "plant/uPlantForwarder.h"
#include "record/uRecordFile.h"

namespace {

// As travik-record push --follow: a new line is looked for this often (and at once when an update
// ends); a database that is away is tried again after a second, then ever less often, at most
// once a minute.
constexpr std::chrono::milliseconds kPoll{250};
constexpr std::chrono::milliseconds kFirstBackoff{1000};
constexpr std::chrono::milliseconds kMaxBackoff{60000};
// A station's end waits this long at most for a database that does not answer.
constexpr TPgTimeouts kTimeouts{std::chrono::seconds(5), std::chrono::seconds(60)};

}  // namespace

std::string ForwardUrlProblem(const std::string& sUrl) {
  return PlantUrlProblem(sUrl);
}

std::string ForwardUrlDisplay(const std::string& sUrl) {
  return PlantUrlDisplay(sUrl);
}

struct TStationForward::TImpl {
  TImpl(TStationForward& owner, const std::string& sUrl, std::string sRecordPath,
        std::string sProgram)
      : FOwner(owner),
        FsPath(std::move(sRecordPath)),
        FForwarder(
            sUrl,
            [sProgram = std::move(sProgram)](const std::string& text) {
              std::fprintf(stderr, "%s: record: %s\n", sProgram.c_str(), text.c_str());
              std::fflush(stderr);
            },
            kTimeouts) {}

  // One push of what the file holds after its cursor; the state it leaves.
  TForwardState PushOnce(const std::atomic<bool>* pbStop) {
    std::error_code ec;
    // No update has written a line yet.
    if (!std::filesystem::exists(RecordNativePath(FsPath), ec)) return {};
    TPushCounts counts;
    std::string error;
    if (FForwarder.Push(FsPath, counts, error, pbStop)) return {};
    return {FForwarder.Waiting(FsPath), error};
  }

  void Publish(const TForwardState& state) {
    {
      const std::lock_guard lock(FMutex);
      if (state == FState) return;
      FState = state;
    }
    QMetaObject::invokeMethod(
        &FOwner, [owner = &FOwner] { emit owner->StateChanged(); }, Qt::QueuedConnection);
  }

  // Waits until `until`, the stop, or (with `bWake`) a wake; true when a wake ended it.
  bool WaitUntil(std::chrono::steady_clock::time_point until, bool bWake) {
    std::unique_lock lock(FMutex);
    const std::uint64_t seen = FnWakes;
    FWake.wait_until(lock, until, [&] { return FbStop.load() || (bWake && FnWakes != seen); });
    return !FbStop && FnWakes != seen;
  }

  void Run() {
    std::chrono::milliseconds backoff = kFirstBackoff;
    while (!FbStop) {
      const TForwardState state = PushOnce(&FbStop);
      Publish(state);
      if (state.sReason.empty()) {
        backoff = kFirstBackoff;
        WaitUntil(std::chrono::steady_clock::now() + kPoll, true);
        continue;
      }
      // The lines wait in the file. Until the next try, each update that ends is counted among
      // them, without a try of the database that would undo the backoff.
      const auto until = std::chrono::steady_clock::now() + backoff;
      while (WaitUntil(until, true)) Publish({FForwarder.Waiting(FsPath), state.sReason});
      backoff = std::min(backoff * 2, kMaxBackoff);
    }
  }

  void Stop() {
    {
      const std::lock_guard lock(FMutex);
      FbStop = true;
    }
    FWake.notify_all();
    if (FThread.joinable()) FThread.join();
  }

  TStationForward& FOwner;
  const std::string FsPath;
  TPlantForwarder FForwarder;  // used by the thread alone until it is joined
  mutable std::mutex FMutex;
  std::condition_variable FWake;
  std::uint64_t FnWakes = 0;
  std::atomic<bool> FbStop{false};
  TForwardState FState;
  std::thread FThread;
};

TStationForward::TStationForward(std::string sUrl, std::string sRecordPath, std::string sProgram,
                                 QObject* parent)
    : QObject(parent),
      FsUrl(std::move(sUrl)),
      FImpl(std::make_unique<TImpl>(*this, FsUrl, std::move(sRecordPath), std::move(sProgram))) {
  FImpl->FThread = std::thread([impl = FImpl.get()] { impl->Run(); });
}

TStationForward::~TStationForward() {
  FImpl->Stop();
}

void TStationForward::Wake() {
  {
    const std::lock_guard lock(FImpl->FMutex);
    ++FImpl->FnWakes;
  }
  FImpl->FWake.notify_all();
}

TForwardState TStationForward::Finish() {
  FImpl->Stop();
  const TForwardState left = FImpl->PushOnce(nullptr);
  {
    const std::lock_guard lock(FImpl->FMutex);
    FImpl->FState = left;
  }
  emit StateChanged();
  return left;
}

TForwardState TStationForward::State() const {
  const std::lock_guard lock(FImpl->FMutex);
  return FImpl->FState;
}
