// The dialog "Ввести P и Q" offscreen: OK only while both lines read, each mistake under its own
// line with its column, and the lines handed back as typed.
#include "ui/typed_input_dialog.h"

#include <functional>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include "form_testing.h"

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }

TEST(TypedInputDialog, OkStaysDisabledUntilBothLinesRead) {
  ui::TypedInputDialog dialog(U'x');
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_EQ(dialog.windowTitle(), U("Ввести P и Q"));
  // Nothing typed yet is no mistake to point at, but nothing to take either.
  EXPECT_FALSE(dialog.OkButton->isEnabled());
  EXPECT_EQ(dialog.ErrorP->text(), QString());
  EXPECT_EQ(dialog.ErrorQ->text(), QString());

  QTest::keyClicks(dialog.EditP, U("3x^2 -"));
  EXPECT_EQ(dialog.ErrorP->text(), U("Столбец 7: ожидается число или «x»"));
  EXPECT_EQ(dialog.ErrorQ->text(), QString());
  EXPECT_FALSE(dialog.OkButton->isEnabled());
  QTest::keyClicks(dialog.EditP, U(" 5x + 7"));
  EXPECT_EQ(dialog.ErrorP->text(), QString());
  EXPECT_FALSE(dialog.OkButton->isEnabled()) << "Q is still empty";

  QTest::keyClicks(dialog.EditQ, U("R = x^3-1*x+1"));
  EXPECT_EQ(dialog.ErrorQ->text(), QString());
  EXPECT_TRUE(dialog.OkButton->isEnabled());

  // A mistake in either line disables OK again; mending it enables it.
  QTest::keyClick(dialog.EditQ, Qt::Key_Home);
  QTest::keyClicks(dialog.EditQ, U("2"));
  EXPECT_EQ(dialog.ErrorQ->text(), U("Столбец 2: ожидается «*», «x», «+» или «-»"));
  EXPECT_FALSE(dialog.OkButton->isEnabled());
  QTest::keyClick(dialog.EditQ, Qt::Key_Backspace);
  EXPECT_TRUE(dialog.OkButton->isEnabled());
  dialog.EditP->setText(U("x^99999999999"));
  EXPECT_EQ(dialog.ErrorP->text(), U("Столбец 3: число вне пределов от -2147483648 до 2147483647"));
  EXPECT_FALSE(dialog.OkButton->isEnabled());
  dialog.EditP->clear();
  EXPECT_EQ(dialog.ErrorP->text(), QString());
  EXPECT_FALSE(dialog.OkButton->isEnabled());
}

// Each mistake stands under its own line, and the letter is the one given.
TEST(TypedInputDialog, AMistakeIsShownUnderItsLine) {
  ui::TypedInputDialog dialog(U'т', {U("3*т^2+т^"), U("т+1")});
  dialog.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
  EXPECT_EQ(dialog.ErrorP->text(), U("Столбец 9: ожидается показатель степени"));
  EXPECT_EQ(dialog.ErrorQ->text(), QString());
  EXPECT_FALSE(dialog.OkButton->isEnabled());
  EXPECT_TRUE(dialog.ErrorP->isVisible());
  const auto top = [&](QWidget* w) { return w->mapTo(&dialog, QPoint(0, 0)).y(); };
  const auto bottom = [&](QWidget* w) { return top(w) + w->height(); };
  EXPECT_GE(top(dialog.ErrorP), bottom(dialog.EditP));
  EXPECT_LE(bottom(dialog.ErrorP), top(dialog.EditQ));
  EXPECT_GE(top(dialog.ErrorQ), bottom(dialog.EditQ));
  EXPECT_EQ(dialog.ErrorP->mapTo(&dialog, QPoint(0, 0)).x(),
            dialog.EditP->mapTo(&dialog, QPoint(0, 0)).x());

  dialog.EditQ->setText(U("3x"));
  EXPECT_EQ(dialog.ErrorQ->text(), U("Столбец 2: ожидается «*», «т», «+» или «-»"));
  dialog.EditP->setText(U("P = 3*т^2+т^-1"));
  dialog.EditQ->setText(U("3т"));
  EXPECT_EQ(dialog.ErrorP->text(), QString());
  EXPECT_EQ(dialog.ErrorQ->text(), QString());
  EXPECT_TRUE(dialog.OkButton->isEnabled());
}

// A line copied from the output area is taken whole, however long: a line edit's default limit
// would cut it into another polynomial.
TEST(TypedInputDialog, ALongCopiedLineIsTakenWhole) {
  QString line = U("R = ");
  for (int k = 0; k < 20000; ++k) line += U("+7*x^%1").arg(k);
  ui::TypedInputDialog dialog(U'x', {line, U("1")});
  EXPECT_EQ(dialog.Lines().p, line);
  EXPECT_TRUE(dialog.OkButton->isEnabled());
  dialog.EditP->setText(line + U("-"));
  EXPECT_EQ(dialog.ErrorP->text(), U("Столбец %1: ожидается число или «x»").arg(line.size() + 2));
}

// Runs answer on the dialog the next call opens, from inside its modal loop.
void WhenDialogOpens(std::function<void(ui::TypedInputDialog&)> answer) {
  QTimer::singleShot(0, qApp, [answer = std::move(answer)] {
    auto* dialog = qobject_cast<ui::TypedInputDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    answer(*dialog);
  });
}

TEST(TypedInputDialog, AskHandsBackTheLinesOnOkAndNothingOnCancel) {
  QWidget window;
  window.show();
  WhenDialogOpens([](ui::TypedInputDialog& dialog) {
    QTest::keyClicks(dialog.EditP, U("3x^2-5x+7"));
    // Enter takes nothing while a line is missing.
    QTest::keyClick(dialog.EditP, Qt::Key_Return);
    ASSERT_TRUE(dialog.isVisible());
    QTest::keyClicks(dialog.EditQ, U("x^-3"));
    QTest::keyClick(dialog.EditQ, Qt::Key_Return);
  });
  const std::optional<ui::TypedPolys> typed = ui::TypedInputDialog::Ask(&window, U'x');
  ASSERT_TRUE(typed.has_value());
  EXPECT_EQ(typed->p, U("3x^2-5x+7"));
  EXPECT_EQ(typed->q, U("x^-3"));

  WhenDialogOpens([](ui::TypedInputDialog& dialog) {
    EXPECT_EQ(dialog.EditP->text(), U("x"));
    EXPECT_TRUE(dialog.OkButton->isEnabled());
    QTest::keyClick(&dialog, Qt::Key_Escape);
  });
  EXPECT_FALSE(ui::TypedInputDialog::Ask(&window, U'x', {U("x"), U("1")}).has_value());

  WhenDialogOpens([](ui::TypedInputDialog& dialog) {
    dialog.EditP->setText(U("P = x+1"));
    dialog.EditQ->setText(U("Q = x-1"));
    QTest::mouseClick(dialog.OkButton, Qt::LeftButton);
  });
  const std::optional<ui::TypedPolys> clicked = ui::TypedInputDialog::Ask(&window, U'x');
  ASSERT_TRUE(clicked.has_value());
  EXPECT_EQ(clicked->p, U("P = x+1"));
  EXPECT_EQ(clicked->SourceP().typed, std::optional<std::string>("P = x+1"));
  EXPECT_EQ(clicked->SourceQ().typed, std::optional<std::string>("Q = x-1"));
}

// What the dialog hands over loads into the calculator as a pair of files does, in any letter.
TEST(TypedInputDialog, WhatIsTypedLoadsIntoTheCalculator) {
  const ui::TypedPolys typed{U("3*т^2-т"), U("R = т^-1+\U0001D465")};
  const auto letter = U'т';
  ui::TypedInputDialog dialog(letter, typed);
  EXPECT_FALSE(dialog.OkButton->isEnabled());
  dialog.EditQ->setText(U("R = т^-1+2"));
  ASSERT_TRUE(dialog.OkButton->isEnabled());
  calc::Calculator calculator;
  calculator.ChangeLetter("т");
  calc::LoadedFiles files =
      calc::Calculator::ReadFiles(dialog.Lines().SourceP(), dialog.Lines().SourceQ(), letter);
  EXPECT_EQ(files.lineP->Text(), "P = 3*т^2-1*т");
  EXPECT_EQ(files.lineQ->Text(), "Q = т^-1+2");
}

}  // namespace
