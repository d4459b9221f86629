// Helpers for the window's tests: a double that answers the form's dialogs, and a fixture holding
// a shown TForm1 over a temporary folder of real files.
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "ui/Unit1.h"
#include "ui/dialogs.h"

// GoogleTest prints texts readably on a mismatch.
inline void PrintTo(const QString& text, std::ostream* os) {
  *os << '"' << text.toStdString() << '"';
}

namespace ui_testing {

// Answers each question with the next queued answer and records what it was asked. The progress
// dialog is the real one, shown as the application shows it, then handed to onProgress.
class FakeDialogs : public ui::Dialogs {
 public:
  std::optional<QString> OpenFile(const QString& title) override;
  std::optional<QString> SaveFile() override;
  std::optional<QString> SaveRFile() override;
  void ShowMessage(const QString& text) override { messages.push_back(text); }
  void ShowError(const QString& text) override { errors.push_back(text); }
  void ShowProgress(QProgressDialog& dialog) override;
  std::optional<QString> SaveImageFile(QWidget* parent) override;
  std::optional<ui::TypedPolys> TypePolys(QWidget* parent, char32_t letter) override;

  std::deque<std::optional<QString>> openAnswers;
  std::deque<std::optional<QString>> saveAnswers;
  std::deque<std::optional<QString>> imageAnswers;
  std::deque<std::optional<QString>> saveRAnswers;
  int saveRQuestions = 0;
  std::deque<std::optional<ui::TypedPolys>> typedAnswers;
  std::vector<char32_t> typedLetters;  // the letter of each "Ввести P и Q" asked
  std::vector<QString> openTitles;
  int saveQuestions = 0;
  std::vector<QString> messages;
  std::vector<QString> errors;
  std::vector<QString> progressLabels;  // one per progress dialog shown
  std::function<void(QProgressDialog&)> onProgress;
};

// Presses the Cancel button of dialog with the mouse once the event loop runs: the work shows
// its dialog from within a handler, so the press has to come from the loop that handler runs.
void PressCancelSoon(QProgressDialog& dialog);

// Waits until every copy of what watched refers to is gone. Work left to end on its own lets go of
// what it was given (a progress gate, a report hook) only as it ends, so a token that those hold
// tells a test that the work is over, without a clock.
void WaitUntilReleased(const std::weak_ptr<const void>& watched);

class FormTest : public testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A file in the temporary folder holding text; its path.
  QString WriteFile(const QString& name, const std::string& text) const;
  // Clicks a real button of the form with the mouse.
  static void Click(QWidget* button);
  // Loads P and Q through "Открыть файл", answering both dialogs.
  void Load(const QString& fileP, const QString& fileQ);
  // Memo1's lines, top to bottom.
  QStringList Lines() const;
  // Whether each operation control (Button4..Button9, Edit2) is enabled.
  std::vector<bool> OperationsEnabled() const;

  QTemporaryDir dir;
  FakeDialogs dialogs;
  std::unique_ptr<ui::TForm1> form;
};

}  // namespace ui_testing
