#pragma once
// A compile the test holds: it reports its start, then occupies its compile
// thread until the test opens the gate, so the test decides every ordering
// around it, not timing.
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>

#include "kestrel/gfx/pipeline/pipeline_creation.h"

namespace kestrel_test {

class CompileGate {
 public:
  // The compile function to queue; it yields an empty pipeline once opened.
  std::function<kestrel::gfx::CompiledPipeline()> compile() {
    return [this] {
      std::unique_lock lock(mutex_);
      started_ = true;
      changed_.notify_all();
      changed_.wait(lock, [&] { return open_; });
      return kestrel::gfx::CompiledPipeline{};
    };
  }
  // False when the compile has not started within a minute.
  bool wait_started() {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return started_; });
  }
  void open() {
    std::lock_guard lock(mutex_);
    open_ = true;
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool started_ = false, open_ = false;
};

}  // namespace kestrel_test
