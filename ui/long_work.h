// Work that may take long, run off the window's thread so the window keeps painting: a progress
// dialog with a Cancel button shows up once the work has run past a delay and its progress says
// it is not nearly done, and the work's failure, if any, comes back to the window's thread to be
// thrown there.
#pragma once

#include <chrono>
#include <functional>

#include <QString>

#include "poly/progress.h"

class QWidget;

namespace ui {

class Dialogs;

// How long work runs before its progress dialog may show.
inline constexpr std::chrono::milliseconds kProgressDelay{500};

// The time long work is measured by. Tests give a clock they move themselves.
class WorkClock {
 public:
  virtual ~WorkClock() = default;
  virtual std::chrono::steady_clock::time_point Now() const = 0;
};

// How long work runs; the defaults are the application's.
struct LongWorkSettings {
  std::chrono::milliseconds delay = kProgressDelay;
  // Null: the steady clock.
  const WorkClock* clock = nullptr;
  // Called by the working thread before each report the work makes, so tests can hold the work
  // where they need it.
  std::function<void()> beforeReport;
  // Called on the window's thread after each look at whether the dialog is due, with the answer.
  std::function<void(bool due)> afterLook;
};

// True when the dialog of work that has run for elapsed and done the share done (0 to 1) should
// show: past the delay, with the time still to go, estimated from the pace so far, at least the
// delay again. Work that is nearly done by then ends without a dialog flashing up.
bool ProgressDialogDue(std::chrono::nanoseconds elapsed, double done,
                       std::chrono::milliseconds delay) noexcept;

// What a cancelled command does with work still running.
enum class OnCancel {
  // Wait for it: it works on the window's state and stops at its next report.
  kWait,
  // Give the window back at once and drop whatever the work still brings: work that owns all it
  // touches, such as reading files into lists of its own, which may be stuck in the kernel.
  kAbandon,
};

// Runs work on a thread of its own, handing it a Progress, and returns once it has ended,
// rethrowing whatever it threw: poly::Cancelled when the user pressed Cancel (then at once for
// kAbandon, the work left to end on its own, its outcome dropped). Meanwhile this thread goes on
// handling events, but no input until the dialog shows (input waits in the queue); the modal
// dialog, shown through dialogs over window with label above its bar, then keeps it from window.
// Work that ends sooner never shows the dialog. work must not touch what this thread uses
// meanwhile, Qt above all; with kAbandon it is kept by its thread, and must own what it touches.
void RunLongWork(QWidget& window, Dialogs& dialogs, const QString& label,
                 const LongWorkSettings& settings, std::function<void(poly::Progress*)> work,
                 OnCancel onCancel = OnCancel::kWait);

}  // namespace ui
