// The application object. Its notify is the one place where a failure that ends a command is
// caught: the error box shows the failure's message and the window goes on taking events; a
// command the user cancelled (poly::Cancelled) ends silently. No exception ever unwinds through
// Qt's event loop.
#pragma once

#include <exception>
#include <functional>
#include <memory>

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QTranslator>

namespace ui {

class Dialogs;

// A command carried as an event. notify runs it itself, inside its guard, so a command that throws
// has no frame of Qt between the throw and the catch.
class CommandEvent : public QEvent {
 public:
  explicit CommandEvent(std::function<void()> command);
  static QEvent::Type Kind();
  void Run() const { command_(); }

 private:
  std::function<void()> command_;
};

// The program's icon: the icon theme's, where one is installed under the desktop id, else the one
// compiled into the program.
QIcon ApplicationIcon();

class Application : public QApplication {
 public:
  // Sets the title "Многочлены" that captions the message boxes, the names, version, desktop
  // entry and icon by which the desktop knows the program, and puts Qt's own texts into the
  // language of the system's locale (see translations.h).
  Application(int& argc, char** argv);
  ~Application() override;

  // Where the error box is shown; null for the plain Qt box.
  void SetDialogs(Dialogs* dialogs) noexcept { dialogs_ = dialogs; }

  bool notify(QObject* receiver, QEvent* event) override;

  // Runs command now, through notify, on behalf of receiver.
  static void RunCommand(QObject* receiver, std::function<void()> command);

 private:
  void ReportFailure(const std::exception_ptr& failure) noexcept;

  Dialogs* dialogs_ = nullptr;
  std::unique_ptr<QTranslator> qtTexts_;
};

}  // namespace ui
