#pragma once
// An action a spy runs once, at the next call of the function it stands in
// for, on whichever thread makes that call.
#include <functional>
#include <mutex>
#include <utility>

namespace qvtest {

class OneShotAction {
 public:
  void arm(std::function<void()> action) {
    std::lock_guard lock(mutex_);
    action_ = std::move(action);
  }
  // Disarmed before it runs: the action may call the spied function itself.
  void runIfArmed() {
    std::function<void()> action;
    {
      std::lock_guard lock(mutex_);
      action = std::exchange(action_, nullptr);
    }
    if (action) action();
  }

 private:
  std::mutex mutex_;
  std::function<void()> action_;
};

}  // namespace qvtest
