/*
 * Plays the user in the window's tests. A test queues its answers in FakeDialogs and then clicks a
 * real control; the form's handler asks the double, which takes the front answer of the queue for
 * that kind of question. A question with an empty queue fails the test and is answered as a
 * cancel, so the handler can still finish. FormTest gives one and the same double to the
 * application and to the form, and on the way out reports file answers that nobody asked for.
 */
#include "form_testing.h"

#include <QFile>
#include <QLineEdit>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <thread>

#include "ui/application.h"
#include "ui/output/output_view.h"

namespace ui_testing {

namespace {

// The front answer, taken off the queue; the queue must not be empty.
std::optional<QString> Next(std::deque<std::optional<QString>>& answers) {
  // The answer is copied out first, because pop_front destroys the element it would be read from.
  const bool chosen = answers.front().has_value();
  const QString path = chosen ? *answers.front() : QString();
  answers.pop_front();
  if (!chosen) return std::nullopt;
  return path;
}

}  // namespace

std::optional<QString> FakeDialogs::OpenFile(const QString& title) {
  // Recorded before the queue is looked at, so an unexpected question is listed as well.
  openTitles.push_back(title);
  if (openAnswers.empty()) {
    ADD_FAILURE() << "unexpected open dialog: " << title.toStdString();
    return std::nullopt;
  }
  return Next(openAnswers);
}

std::optional<QString> FakeDialogs::SaveFile() {
  ++saveQuestions;
  if (saveAnswers.empty()) {
    ADD_FAILURE() << "unexpected save dialog";
    return std::nullopt;
  }
  return Next(saveAnswers);
}

std::optional<ui::TypedPolys> FakeDialogs::TypePolys(QWidget* /*parent*/, char32_t letter) {
  typedLetters.push_back(letter);
  if (typedAnswers.empty()) {
    ADD_FAILURE() << "unexpected dialog of typed polynomials";
    return std::nullopt;
  }
  const bool typed = typedAnswers.front().has_value();
  // A queued answer with both lines empty is still an answer; only a queued nullopt is a cancel.
  const ui::TypedPolys lines = typed ? *typedAnswers.front() : ui::TypedPolys{};
  typedAnswers.pop_front();
  if (!typed) return std::nullopt;
  return lines;
}

std::optional<QString> FakeDialogs::SaveImageFile(QWidget* /*parent*/) {
  if (imageAnswers.empty()) {
    ADD_FAILURE() << "unexpected image dialog";
    return std::nullopt;
  }
  return Next(imageAnswers);
}

std::optional<QString> FakeDialogs::SaveRFile() {
  ++saveRQuestions;
  if (saveRAnswers.empty()) {
    ADD_FAILURE() << "unexpected dialog \"Сохранить R\"";
    return std::nullopt;
  }
  return Next(saveRAnswers);
}

void FakeDialogs::ShowProgress(QProgressDialog& dialog) {
  progressLabels.push_back(dialog.labelText());
  // show returns at once, unlike exec, so the caller's work goes on under the dialog. The hook
  // runs after it and finds the dialog visible.
  dialog.show();
  if (onProgress) onProgress(dialog);
}

void PressCancelSoon(QProgressDialog& dialog) {
  // The dialog may be gone before the timer fires. As the timer's context it takes the shot with
  // it, and the QPointer turns null.
  QTimer::singleShot(0, &dialog, [target = QPointer<QProgressDialog>(&dialog)] {
    if (target == nullptr) return;
    auto* cancel = target->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    EXPECT_TRUE(target->isVisible());
    QTest::mouseClick(cancel, Qt::LeftButton);
  });
}

// There is no time limit, so the caller must have let go of its own shared_ptr first, or the loop
// does not end.
void WaitUntilReleased(const std::weak_ptr<const void>& watched) {
  while (!watched.expired()) std::this_thread::yield();
}

void FormTest::SetUp() {
  ASSERT_TRUE(dir.isValid());
  // The cast is unchecked: the test program's application object has to be a ui::Application.
  static_cast<ui::Application*>(qApp)->SetDialogs(&dialogs);
  form = std::make_unique<ui::TForm1>(&dialogs);
  form->show();
  // The tests click with the mouse, so the window must be on screen first.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
}

void FormTest::TearDown() {
  // The form goes first, then the application's pointer is cleared, so neither holds the double
  // when the fixture destroys it.
  form.reset();
  static_cast<ui::Application*>(qApp)->SetDialogs(nullptr);
  EXPECT_TRUE(dialogs.openAnswers.empty()) << "unused open answers";
  EXPECT_TRUE(dialogs.saveAnswers.empty()) << "unused save answers";
  EXPECT_TRUE(dialogs.imageAnswers.empty()) << "unused image answers";
  EXPECT_TRUE(dialogs.saveRAnswers.empty()) << "unused answers for \"Сохранить R\"";
}

QString FormTest::WriteFile(const QString& name, const std::string& text) const {
  QString path = dir.filePath(name);
  QFile file(path);
  EXPECT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  // Written by length and without text mode, so line endings and zero bytes reach the file
  // unchanged. The data is flushed when file is destroyed on return.
  file.write(text.data(), static_cast<qint64>(text.size()));
  return path;
}

void FormTest::Click(QWidget* button) { QTest::mouseClick(button, Qt::LeftButton); }

void FormTest::Load(const QString& fileP, const QString& fileQ) {
  // Answers are taken in the order queued, so P's goes in before Q's.
  dialogs.openAnswers.push_back(fileP);
  dialogs.openAnswers.push_back(fileQ);
  Click(form->Button2);
}

QStringList FormTest::Lines() const {
  const QString text = form->Memo1->toPlainText();
  // Splitting an empty text would give one empty line instead of none.
  if (text.isEmpty()) return {};
  return text.split(QLatin1Char('\n'));
}

std::vector<bool> FormTest::OperationsEnabled() const {
  return {form->Button4->isEnabled(), form->Button5->isEnabled(), form->Button6->isEnabled(),
          form->Button7->isEnabled(), form->Button8->isEnabled(), form->Button9->isEnabled(),
          form->Edit2->isEnabled()};
}

}  // namespace ui_testing
