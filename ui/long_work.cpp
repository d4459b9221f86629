#include "ui/long_work.h"

#include <atomic>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <utility>

#include <QEventLoop>
#include <QGuiApplication>
#include <QProgressBar>
#include <QProgressDialog>
#include <QTimer>

#include "ui/dialogs.h"

namespace ui {

namespace {

// How often the window's thread looks at the work: whether the dialog is due, how far the bar
// goes, whether the work has ended without its event reaching this thread.
constexpr std::chrono::milliseconds kLookInterval{25};

class SteadyClock : public WorkClock {
 public:
  std::chrono::steady_clock::time_point Now() const override {
    return std::chrono::steady_clock::now();
  }
};

// The two threads' meeting point: the worker stores the share done, the window's thread the
// user's wish to stop. Neither waits for the other.
class SharedProgress : public poly::Progress {
 public:
  explicit SharedProgress(std::function<void()> beforeReport)
      : beforeReport_(std::move(beforeReport)) {}
  bool Continue(double done) override {
    if (beforeReport_) beforeReport_();
    steps_.store(static_cast<int>(done * kProgressSteps), std::memory_order_relaxed);
    return !stop_.load(std::memory_order_relaxed);
  }
  int Steps() const noexcept { return steps_.load(std::memory_order_relaxed); }
  double Done() const noexcept { return static_cast<double>(Steps()) / kProgressSteps; }
  void Stop() noexcept { stop_.store(true, std::memory_order_relaxed); }

 private:
  std::function<void()> beforeReport_;
  std::atomic<int> steps_{0};
  std::atomic<bool> stop_{false};
};

// What the window's thread waits in: its loop, and the object the worker's last word is sent to.
// Events still on their way to the object are dropped with it.
struct Waiter {
  QEventLoop loop;
  bool finished = false;
  QObject relay;
  void Finish() {
    finished = true;
    loop.quit();
  }
};

// Everything the worker uses, kept alive by the worker for as long as it runs: abandoned work
// still has all of it, and the window's thread may be long gone from RunLongWork.
struct WorkState {
  WorkState(std::function<void()> beforeReport, std::function<void(poly::Progress*)> task)
      : progress(std::move(beforeReport)), work(std::move(task)) {}
  SharedProgress progress;
  std::function<void(poly::Progress*)> work;
  std::exception_ptr failure;
  std::atomic<bool> ended{false};
  std::mutex waiterMutex;
  Waiter* waiter = nullptr;  // set while the window's thread waits for the work
};

// Ends the window's side on every way out: the worker may no longer tell the waiter anything,
// then it is waited for (asked to stop first, should this thread be leaving early), or left to
// end on its own when its work may be abandoned.
class WorkerRelease {
 public:
  WorkerRelease(std::thread& worker, WorkState& state, const bool& abandon)
      : worker_(worker), state_(state), abandon_(abandon) {}
  WorkerRelease(const WorkerRelease&) = delete;
  WorkerRelease& operator=(const WorkerRelease&) = delete;
  ~WorkerRelease() {
    {
      const std::lock_guard lock(state_.waiterMutex);
      state_.waiter = nullptr;
    }
    if (!worker_.joinable()) return;
    state_.progress.Stop();
    if (abandon_) {
      worker_.detach();
    } else {
      worker_.join();
    }
  }

 private:
  std::thread& worker_;
  WorkState& state_;
  const bool& abandon_;
};

// The busy cursor while the dialog shows, so the pointer over Cancel looks like one that clicks.
class BusyCursor {
 public:
  BusyCursor() { QGuiApplication::setOverrideCursor(Qt::BusyCursor); }
  BusyCursor(const BusyCursor&) = delete;
  BusyCursor& operator=(const BusyCursor&) = delete;
  ~BusyCursor() { QGuiApplication::restoreOverrideCursor(); }
};

}  // namespace

bool ProgressDialogDue(std::chrono::nanoseconds elapsed, double done,
                       std::chrono::milliseconds delay) noexcept {
  if (elapsed < delay) return false;
  if (done <= 0) return true;
  if (done >= 1) return false;
  // The pace so far, as QProgressDialog estimates it: the rest takes as long per share.
  const double toGo = static_cast<double>(elapsed.count()) * (1 - done) / done;
  return toGo >= static_cast<double>(std::chrono::nanoseconds(delay).count());
}

void RunLongWork(QWidget& window, Dialogs& dialogs, const QString& label,
                 const LongWorkSettings& settings, std::function<void(poly::Progress*)> work,
                 OnCancel onCancel) {
  static const SteadyClock steady;
  const WorkClock& clock = settings.clock != nullptr ? *settings.clock : steady;
  const auto start = clock.Now();
  auto state = std::make_shared<WorkState>(settings.beforeReport, std::move(work));
  Waiter waiter;
  state->waiter = &waiter;
  std::thread worker([state] {
    try {
      state->work(&state->progress);
    } catch (...) {
      state->failure = std::current_exception();
    }
    // What the work holds goes here, on this thread, also when nobody waits for it any more.
    state->work = nullptr;
    state->ended.store(true, std::memory_order_release);
    const std::lock_guard lock(state->waiterMutex);
    if (Waiter* waiter = state->waiter) {
      try {
        QMetaObject::invokeMethod(
            &waiter->relay, [waiter] { waiter->Finish(); }, Qt::QueuedConnection);
      } catch (...) {
        // No memory for the event: the next look sees the end.
      }
    }
  });
  bool abandon = false;
  const WorkerRelease release(worker, *state, abandon);

  std::unique_ptr<QProgressDialog> dialog;
  QProgressBar* bar = nullptr;
  bool due = false;
  QTimer look;
  QObject::connect(&look, &QTimer::timeout, &waiter.relay, [&] {
    if (state->ended.load(std::memory_order_acquire)) {
      waiter.Finish();
      return;
    }
    if (bar != nullptr) {
      bar->setValue(state->progress.Steps());
      return;
    }
    if (due) return;
    due = ProgressDialogDue(clock.Now() - start, state->progress.Done(), settings.delay);
    if (settings.afterLook) settings.afterLook(due);
    if (due) waiter.loop.quit();
  });
  look.start(kLookInterval);

  // Until the dialog is due the window paints but takes no input: input waits in the queue.
  while (!waiter.finished && !due) waiter.loop.exec(QEventLoop::ExcludeUserInputEvents);

  bool cancelled = false;
  if (!waiter.finished) {
    dialog = MakeProgressDialog(&window, label);
    QObject::connect(dialog.get(), &QProgressDialog::canceled, &waiter.relay, [&] {
      cancelled = true;
      state->progress.Stop();
      waiter.loop.quit();
    });
    const BusyCursor busy;
    dialog->findChild<QProgressBar*>()->setValue(state->progress.Steps());
    dialogs.ShowProgress(*dialog);
    bar = dialog->findChild<QProgressBar*>();
    // Everything now, since the modal dialog keeps input from the window.
    if (!waiter.finished && !cancelled) waiter.loop.exec();
    bar = nullptr;
    dialog->hide();
  }
  look.stop();
  if (cancelled && onCancel == OnCancel::kAbandon) {
    // The window is the user's again at once; the work, if it still runs, ends on its own and
    // whatever it brings is dropped with it.
    abandon = !waiter.finished;
    dialog.reset();
    throw poly::Cancelled();
  }
  // Cancelled: the work stops at its next report, soon; input waits until it has.
  look.start(kLookInterval);
  while (!waiter.finished) waiter.loop.exec(QEventLoop::ExcludeUserInputEvents);
  look.stop();
  worker.join();
  dialog.reset();
  if (state->failure) std::rethrow_exception(state->failure);
}

}  // namespace ui
