// The application object's guard: a failure thrown while an event is handled reaches the error box
// through the real notify, with the box's full-stop rule, and the event loop goes on.
#include "ui/application.h"

#include <new>
#include <stdexcept>

#include <QCoreApplication>
#include <QEvent>

#include "form_testing.h"
#include "rt/errors.h"

namespace {

// registerEventType reserves the number, so no other registered event type can set off the throw.
const QEvent::Type kThrowEvent = static_cast<QEvent::Type>(QEvent::registerEventType());

// Throws whatever it was given whenever it receives kThrowEvent, and counts the others.
class Thrower : public QObject {
 public:
  std::function<void()> thrower;
  int plainEvents = 0;
  // A throwing event leaves before the base class sees it. Only QEvent::User is counted, because
  // Qt may send an object events of its own.
  bool event(QEvent* event) override {
    if (event->type() == kThrowEvent) thrower();
    if (event->type() == QEvent::User) ++plainEvents;
    return QObject::event(event);
  }
};

TEST(ApplicationTest, FailuresOfPostedEventsReachTheErrorBox) {
  ui_testing::FakeDialogs dialogs;
  // The cast relies on the test program having created its application object as a
  // ui::Application.
  auto* application = static_cast<ui::Application*>(qApp);
  application->SetDialogs(&dialogs);

  struct FailureCase {
    const char* name;
    std::function<void()> thrower;
    const char* box;
  };
  // A message that ends in a letter gains a full stop. One that ends in a full stop, or in ")"
  // (code 41, below the stop's 46), stays as it is.
  const FailureCase cases[] = {
      {"conversion", [] { throw rt::ConvertError(""); }, "'' is not a valid integer value."},
      {"ends in a full stop", [] { throw std::runtime_error("Disk full."); }, "Disk full."},
      {"ends below the full stop", [] { throw std::runtime_error("I/O error (5)"); },
       "I/O error (5)"},
      {"ends in a letter", [] { throw rt::InOutError(ENOENT); }, "File not found."},
      {"no memory", [] { throw std::bad_alloc(); }, "Out of memory."},
      {"Russian", [] { throw poly::TooManyTermsError(); },
       "Слишком много членов (больше 16777216)"},
  };
  for (const FailureCase& c : cases) {
    SCOPED_TRACE(c.name);
    dialogs.errors.clear();
    Thrower receiver;
    receiver.thrower = c.thrower;
    QCoreApplication::postEvent(&receiver, new QEvent(kThrowEvent));
    // Queued behind the throwing event, so it arrives only if the failure was caught and delivery
    // went on.
    QCoreApplication::postEvent(&receiver, new QEvent(QEvent::User));
    // Delivers this receiver's events at once and in posting order; the queue owns the events and
    // deletes them.
    QCoreApplication::sendPostedEvents(&receiver);
    EXPECT_EQ(dialogs.errors, std::vector<QString>{QString::fromUtf8(c.box)});
    // The event after the failing one is still delivered.
    EXPECT_EQ(receiver.plainEvents, 1);
  }
  // The double is a local of this test, so the application must drop its pointer before the double
  // is destroyed.
  application->SetDialogs(nullptr);
}

TEST(ApplicationTest, CommandsRunAtOnceAndTheirFailuresAreCaught) {
  ui_testing::FakeDialogs dialogs;
  auto* application = static_cast<ui::Application*>(qApp);
  application->SetDialogs(&dialogs);
  QObject receiver;
  int runs = 0;
  ui::Application::RunCommand(&receiver, [&] { ++runs; });
  // Checked with no event processing in between, so the command must have run inside the call and
  // not been queued.
  EXPECT_EQ(runs, 1);
  ui::Application::RunCommand(&receiver, [&] {
    // Counting before the throw lets the total of 2 prove that the failing command did start.
    ++runs;
    throw rt::ConvertError("x1");
  });
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(dialogs.errors,
            std::vector<QString>{QString::fromUtf8("'x1' is not a valid integer value.")});
  application->SetDialogs(nullptr);
}

TEST(ApplicationTest, TitleIsTheWindowsCaption) {
  EXPECT_EQ(QGuiApplication::applicationDisplayName(), QString::fromUtf8("Многочлены"));
  EXPECT_EQ(ui::ApplicationTitle(), QString::fromUtf8("Многочлены"));
}

}  // namespace
