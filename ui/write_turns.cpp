#include "ui/write_turns.h"

#include <chrono>
#include <utility>

namespace ui {

namespace {

// How often a write waiting for its turn asks whether it should still wait.
constexpr std::chrono::milliseconds kTurnTick{50};

}  // namespace

WriteTurns::Turn::Turn(WriteTurns& turns, std::string path, poly::Progress* progress)
    : turns_(turns), path_(std::move(path)) {
  std::unique_lock lock(turns_.mutex_);
  while (turns_.held_.contains(path_)) {
    if (turns_.left_.wait_for(lock, kTurnTick) == std::cv_status::no_timeout) continue;
    if (progress == nullptr) continue;
    // The progress may take its time (a test holds the work there), so the lock is let go.
    lock.unlock();
    const bool goOn = progress->Continue(0);
    lock.lock();
    if (!goOn) throw poly::Cancelled();
  }
  turns_.held_.insert(path_);
}

WriteTurns::Turn::~Turn() {
  {
    const std::lock_guard lock(turns_.mutex_);
    turns_.held_.erase(path_);
  }
  turns_.left_.notify_all();
}

bool WriteTurns::Held(const std::string& path) {
  const std::lock_guard lock(mutex_);
  return held_.contains(path);
}

}  // namespace ui
