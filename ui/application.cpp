#include "ui/application.h"

#include <cstdio>
#include <exception>
#include <string>

#include "poly/progress.h"
#include "rt/failure_text.h"
#include "ui/dialogs.h"
#include "ui/translations.h"

namespace ui {

CommandEvent::CommandEvent(std::function<void()> command)
    : QEvent(Kind()), command_(std::move(command)) {}

QEvent::Type CommandEvent::Kind() {
  static const auto kind = static_cast<QEvent::Type>(QEvent::registerEventType());
  return kind;
}

Application::Application(int& argc, char** argv)
    : QApplication(argc, argv), qtTexts_(LoadQtTranslations(QLocale::system())) {
  setApplicationDisplayName(QString::fromUtf8("Многочлены"));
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
  return true;
}

void Application::RunCommand(QObject* receiver, std::function<void()> command) {
  CommandEvent event(std::move(command));
  QCoreApplication::sendEvent(receiver, &event);
}

void Application::ReportFailure(std::exception_ptr failure) noexcept {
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
    std::fputs(text.empty() ? "Out of memory." : text.c_str(), stderr);
    std::fputc('\n', stderr);
  }
}

}  // namespace ui
