/*
 * Builds the application object and gives every command one guarded route. RunCommand wraps a
 * callable in a CommandEvent and sends it; Qt hands it to notify, which runs it inside the try
 * block. A cancellation is swallowed there, and any other exception goes to ReportFailure, which
 * shows it through dialogs_ or, while that is null, in a box over the active window.
 */
#include "ui/application.h"

#include <cstdio>
#include <exception>
#include <string>

#include "poly/progress.h"
#include "rt/failure_text.h"
#include "rt/version.h"
#include "ui/dialogs.h"
#include "ui/identity.h"
#include "ui/translations.h"

namespace ui {

CommandEvent::CommandEvent(std::function<void()> command)
    : QEvent(Kind()), command_(std::move(command)) {}

// The static registers the type once, on the first call; registering again would yield a different
// number, and notify would no longer recognise the events.
QEvent::Type CommandEvent::Kind() {
  static const auto kind = static_cast<QEvent::Type>(QEvent::registerEventType());
  return kind;
}

QIcon ApplicationIcon() {
  QIcon builtIn;
  // One arg call fills both %1 places: size 16 gives ":/icons/16x16/apps/", then the desktop id
  // and ".png".
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    builtIn.addFile(QString::fromLatin1(":/icons/%1x%1/apps/%2.png")
                        .arg(size)
                        .arg(QString::fromLatin1(kDesktopId)),
                    QSize(size, size));
  }
  return QIcon::fromTheme(QString::fromLatin1(kDesktopId), builtIn);
}

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv), qtTexts_(LoadQtTranslations(QLocale::system())) {
  setApplicationName(QString::fromLatin1(kApplicationName));
  setApplicationVersion(
      QString::fromLatin1(rt::kVersion.data(), static_cast<qsizetype>(rt::kVersion.size())));
  setApplicationDisplayName(QString::fromUtf8("Многочлены"));
  setDesktopFileName(QString::fromLatin1(kDesktopId));
  setWindowIcon(ApplicationIcon());
  if (qtTexts_) installTranslator(qtTexts_.get());
}

Application::~Application() = default;

bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    if (event->type() == CommandEvent::Kind()) {
      static_cast<const CommandEvent*>(event)->Run();
      return true;
    }
    return QApplication::notify(receiver, event);
  } catch (const poly::Cancelled&) {
    // The user stopped the command; it changed nothing and there is nothing to tell.
  } catch (...) {
    ReportFailure(std::current_exception());
  }
  // A failed event counts as handled, so Qt does not pass it on to the parent.
  return true;
}

void Application::RunCommand(QObject* receiver, std::function<void()> command) {
  // sendEvent returns only after the command has ended, so the event can live on the stack.
  CommandEvent event(std::move(command));
  QCoreApplication::sendEvent(receiver, &event);
}

void Application::ReportFailure(const std::exception_ptr& failure) noexcept {
  // The box itself may fail (no memory left for it); then the text goes to stderr instead and
  // the event loop still goes on.
  std::string text;
  try {
    text = rt::FailureText(failure);
    const QString boxText = QString::fromStdString(text);
    if (dialogs_ != nullptr) {
      dialogs_->ShowError(boxText);
    } else {
      ShowErrorBox(activeWindow(), boxText);
    }
  } catch (...) {
    // An empty text means FailureText itself threw; otherwise the box failed and the message is
    // still printed.
    std::fputs(text.empty() ? "Out of memory." : text.c_str(), stderr);
    std::fputc('\n', stderr);
  }
}

}  // namespace ui
