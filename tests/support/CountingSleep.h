// An instant stand-in for the worker's pauses that remembers every pause asked for.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <vector>

class CountingSleep {
 public:
  // For TWorkerEnv::sleep: returns at once and records `ms`. Copies share one record.
  std::function<void(int ms)> Fn() const {
    return [state = state_](int ms) {
      std::lock_guard lock(state->mutex);
      state->pauses.push_back(ms);
    };
  }

  // The pauses asked for so far, in milliseconds, in order.
  std::vector<int> Pauses() const {
    std::lock_guard lock(state_->mutex);
    return state_->pauses;
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<int> pauses;
  };
  std::shared_ptr<State> state_ = std::make_shared<State>();
};
