// One worker thread of its own that runs the latest job it was given: a job submitted while
// another runs takes the place of any still waiting and raises the running one's cancel flag, so
// the window asks for work as often as it likes and only the newest is ever finished. Results of
// jobs that were cancelled never come. Nothing here touches Qt.
#pragma once

#include <atomic>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

namespace ui::graph {

template <class Job, class Result>
class LatestJobWorker {
 public:
  // compute runs a job on the worker's thread, returning nothing once it has seen its cancel
  // flag raised; done gets each finished result and failed (where given) each failure, both on
  // the worker's thread.
  using Compute = std::function<std::optional<Result>(Job, const std::atomic<bool>* cancel)>;
  LatestJobWorker(Compute compute, std::function<void(Result)> done,
                  std::function<void(std::exception_ptr)> failed = {})
      : compute_(std::move(compute)),
        done_(std::move(done)),
        failed_(std::move(failed)),
        worker_([this] { Run(); }) {}
  LatestJobWorker(const LatestJobWorker&) = delete;
  LatestJobWorker& operator=(const LatestJobWorker&) = delete;
  // Cancels what runs and waits for the worker to end.
  ~LatestJobWorker() {
    {
      const std::lock_guard lock(mutex_);
      quit_ = true;
      waiting_.reset();
      if (runningCancel_) runningCancel_->store(true);
    }
    wake_.notify_all();
    worker_.join();
  }

  // Queues job in place of any job still waiting, and cancels the one running.
  void Submit(Job job) {
    {
      const std::lock_guard lock(mutex_);
      waiting_ = std::move(job);
      if (runningCancel_) runningCancel_->store(true);
    }
    wake_.notify_all();
  }
  // Cancels the running job and drops the waiting one.
  void CancelAll() {
    const std::lock_guard lock(mutex_);
    waiting_.reset();
    if (runningCancel_) runningCancel_->store(true);
  }
  // Called on the worker's thread as each job starts, before any of its work: tests hold a job
  // there to act while it is under way.
  void SetStartHook(std::function<void(const Job&)> hook) {
    const std::lock_guard lock(mutex_);
    startHook_ = std::move(hook);
  }
  // Jobs that ended by being cancelled.
  int CancelledJobs() const noexcept { return cancelledJobs_.load(); }
  // True while a job waits or runs.
  bool Busy() const {
    const std::lock_guard lock(mutex_);
    return running_ || waiting_.has_value();
  }

 private:
  void Run() {
    while (true) {
      std::optional<Job> job;
      std::shared_ptr<std::atomic<bool>> cancel;
      std::function<void(const Job&)> hook;
      {
        std::unique_lock lock(mutex_);
        wake_.wait(lock, [this] { return quit_ || waiting_.has_value(); });
        if (quit_) return;
        job = std::move(waiting_);
        waiting_.reset();
        cancel = std::make_shared<std::atomic<bool>>(false);
        runningCancel_ = cancel;
        running_ = true;
        hook = startHook_;
      }
      if (hook) hook(*job);
      std::optional<Result> result;
      try {
        result = compute_(std::move(*job), cancel.get());
      } catch (...) {
        if (!cancel->load() && failed_) failed_(std::current_exception());
      }
      if (cancel->load()) {
        ++cancelledJobs_;
      } else if (result) {
        done_(std::move(*result));
      }
      const std::lock_guard lock(mutex_);
      runningCancel_.reset();
      running_ = false;
    }
  }

  Compute compute_;
  std::function<void(Result)> done_;
  std::function<void(std::exception_ptr)> failed_;
  std::function<void(const Job&)> startHook_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::optional<Job> waiting_;
  std::shared_ptr<std::atomic<bool>> runningCancel_;
  bool running_ = false;
  bool quit_ = false;
  std::atomic<int> cancelledJobs_{0};
  // Last, so that it starts once everything it reads is in place.
  std::thread worker_;
};

}  // namespace ui::graph
