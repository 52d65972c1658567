// The whole update sequence through the Win32 port layer: the worker programs the simulated logger
// on the COM port that the environment variable TRAVIK_WIN_SIM_PORT names (scripts/windows/test
// maps it to travik-sim's pseudo-terminal).
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "link/uCommThread.h"
#include "link/uNotificationSink.h"
#include "tests/support/GlobalsTest.h"
#include "update/uTravikCommThread.h"

namespace {

// Generous: a complete update takes a few seconds on the simulator.
constexpr auto kUpdateTimeout = std::chrono::minutes(3);

class TWaitingSink final : public INotificationSink {
 public:
  void Post(int code, int value) override {
    const std::lock_guard lock(FMutex);
    FPosted.emplace_back(code, value);
    FChanged.notify_all();
  }
  // The final notification (0, 10 or 13), or nothing when none came in time.
  std::optional<std::pair<int, int>> WaitForFinal() {
    std::unique_lock lock(FMutex);
    std::optional<std::pair<int, int>> final;
    FChanged.wait_for(lock, kUpdateTimeout, [&] {
      for (const auto& [code, value] : FPosted) {
        if (code == Notify::kDone || code == Notify::kError || code == Notify::kRepeat) {
          final = std::pair{code, value};
          return true;
        }
      }
      return false;
    });
    return final;
  }
  int Count(int code) {
    const std::lock_guard lock(FMutex);
    int n = 0;
    for (const auto& posted : FPosted) n += posted.first == code ? 1 : 0;
    return n;
  }

 private:
  std::mutex FMutex;
  std::condition_variable FChanged;
  std::vector<std::pair<int, int>> FPosted;
};

class UpdateOnSim : public TGlobalsTest {};

TEST_F(UpdateOnSim, CompleteUpdateThroughTheWin32Port) {
  const char* port = std::getenv("TRAVIK_WIN_SIM_PORT");
  ASSERT_NE(port, nullptr) << "TRAVIK_WIN_SIM_PORT names no port";
  TWaitingSink sink;
  StartWorker<TTravikCommThread>(sink, 0, port);
  const auto final = sink.WaitForFinal();
  ASSERT_TRUE(final) << "no final notification";
  EXPECT_EQ(*final, std::pair(Notify::kDone, 0));
  EXPECT_GT(sink.Count(Notify::kProgress), 10);
  EXPECT_EQ(sink.Count(Notify::kVectorTable), 2);
}

}  // namespace
