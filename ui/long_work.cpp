#include "ui/long_work.h"

#include <atomic>
#include <exception>
#include <memory>
#include <thread>

#include <QEventLoop>
#include <QGuiApplication>
#include <QProgressBar>
#include <QProgressDialog>
#include <QTimer>

#include "ui/dialogs.h"

namespace ui {

namespace {

// How often the bar catches up with the work.
constexpr std::chrono::milliseconds kBarInterval{50};
// How often the window's thread looks whether the work has ended, besides being told so.
constexpr std::chrono::milliseconds kWatchInterval{100};

// The two threads' meeting point: the worker stores the share done, the window's thread the
// user's wish to stop. Neither waits for the other.
class SharedProgress : public poly::Progress {
 public:
  bool Continue(double done) override {
    steps_.store(static_cast<int>(done * kProgressSteps), std::memory_order_relaxed);
    return !stop_.load(std::memory_order_relaxed);
  }
  int Steps() const noexcept { return steps_.load(std::memory_order_relaxed); }
  void Stop() noexcept { stop_.store(true, std::memory_order_relaxed); }
  bool Stopping() const noexcept { return stop_.load(std::memory_order_relaxed); }

 private:
  std::atomic<int> steps_{0};
  std::atomic<bool> stop_{false};
};

// Waits for the worker on every way out, so it never outlives what it works on; leaving early
// (this thread failed) asks the work to stop first.
class Joiner {
 public:
  Joiner(std::thread& worker, SharedProgress& progress) : worker_(worker), progress_(progress) {}
  Joiner(const Joiner&) = delete;
  Joiner& operator=(const Joiner&) = delete;
  ~Joiner() {
    if (!worker_.joinable()) return;
    progress_.Stop();
    worker_.join();
  }

 private:
  std::thread& worker_;
  SharedProgress& progress_;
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

void RunLongWork(QWidget& window, Dialogs& dialogs, const QString& label,
                 std::chrono::milliseconds delay,
                 const std::function<void(poly::Progress*)>& work) {
  SharedProgress progress;
  QEventLoop loop;
  // The worker's last word comes as an event to an object of this thread; it is the only thing
  // the worker hands to Qt.
  QObject relay;
  bool finished = false;
  const auto finish = [&] {
    finished = true;
    loop.quit();
  };
  std::exception_ptr failure;
  // Set last by the worker, for the watch below should the event fail to come.
  std::atomic<bool> ended{false};
  std::thread worker([&] {
    try {
      work(&progress);
    } catch (...) {
      failure = std::current_exception();
    }
    ended.store(true, std::memory_order_release);
    try {
      QMetaObject::invokeMethod(&relay, finish, Qt::QueuedConnection);
    } catch (...) {
      // No memory for the event: the watch sees the end a little later.
    }
  });
  Joiner joiner(worker, progress);
  QTimer watch;
  QObject::connect(&watch, &QTimer::timeout, &relay, [&] {
    if (ended.load(std::memory_order_acquire)) finish();
  });
  watch.start(kWatchInterval);

  // Until the delay is over the window paints but takes no input: input waits in the queue.
  QTimer delayTimer;
  delayTimer.setSingleShot(true);
  QObject::connect(&delayTimer, &QTimer::timeout, &loop, &QEventLoop::quit);
  delayTimer.start(delay);
  if (!finished) loop.exec(QEventLoop::ExcludeUserInputEvents);
  delayTimer.stop();

  std::unique_ptr<QProgressDialog> dialog;
  if (!finished) {
    dialog = MakeProgressDialog(&window, label);
    QProgressBar* bar = dialog->findChild<QProgressBar*>();
    QObject::connect(dialog.get(), &QProgressDialog::canceled, &loop, [&] {
      progress.Stop();
      loop.quit();
    });
    QTimer barTimer;
    QObject::connect(&barTimer, &QTimer::timeout, bar, [&] { bar->setValue(progress.Steps()); });
    const BusyCursor busy;
    bar->setValue(progress.Steps());
    dialogs.ShowProgress(*dialog);
    barTimer.start(kBarInterval);
    // Everything now, since the modal dialog keeps input from the window.
    if (!finished && !progress.Stopping()) loop.exec();
    barTimer.stop();
    dialog->hide();
  }
  // Cancelled: the work stops at its next report, soon; input waits until it has.
  if (!finished) loop.exec(QEventLoop::ExcludeUserInputEvents);
  worker.join();
  dialog.reset();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace ui
