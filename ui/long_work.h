// Work that may take long, run off the window's thread so the window keeps painting: a progress
// dialog with a Cancel button shows up once the work has run past a delay, and the work's failure,
// if any, comes back to the window's thread to be thrown there.
#pragma once

#include <chrono>
#include <functional>

#include <QString>

#include "poly/progress.h"

class QWidget;

namespace ui {

class Dialogs;

// How long work runs before its progress dialog shows.
inline constexpr std::chrono::milliseconds kProgressDelay{500};

// Runs work on a thread of its own, handing it a Progress, and returns once it has ended,
// rethrowing whatever it threw: poly::Cancelled when the user pressed Cancel. Meanwhile this
// thread goes on handling events, but no input: up to `delay` none reaches the application at all
// (it waits until the work is over), after that the modal dialog, shown through dialogs over
// window with label above its bar, keeps it from window. Work that ends sooner never shows the
// dialog. work must not touch what this thread uses meanwhile, Qt above all.
void RunLongWork(QWidget& window, Dialogs& dialogs, const QString& label,
                 std::chrono::milliseconds delay, const std::function<void(poly::Progress*)>& work);

}  // namespace ui
