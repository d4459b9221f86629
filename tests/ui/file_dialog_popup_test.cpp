// The name box of a file dialog completes names in a popup of its own. The dialogs live on,
// hidden, between questions; the popup must not stay on screen (holding the mouse and keys of
// the whole application) once the dialog has closed.
#include <QAbstractItemView>
#include <QApplication>
#include <QCompleter>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <gtest/gtest.h>

#include "ui/dialogs.h"

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }

TEST(FileDialogPopupTest, TheNameBoxsPopupClosesWithTheDialog) {
  // The offscreen platform gives the name box no completion popup at all; run under an X server.
  if (QGuiApplication::platformName() == U("offscreen")) GTEST_SKIP() << "no popups offscreen";
  QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  for (const char* name : {"p.txt", "q.txt"}) {
    QFile file(dir.filePath(U(name)));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  }
  QWidget window;
  window.resize(200, 100);
  window.show();
  ui::QtDialogs dialogs(&window);
  dialogs.OpenDialog1()->setDirectory(dir.path());

  bool popupShown = false;
  QTimer::singleShot(0, qApp, [&] {
    auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    auto* edit = dialog->findChild<QLineEdit*>(U("fileNameEdit"));
    ASSERT_NE(edit, nullptr);
    EXPECT_TRUE(QTest::qWaitForWindowActive(dialog));
    edit->setFocus();
    // The folder is listed off the dialog's thread; the popup comes once it has been.
    QTest::keyClicks(edit, U("q"));
    popupShown = QTest::qWaitFor(
        [&] { return edit->completer() != nullptr && edit->completer()->popup()->isVisible(); });
    if (!popupShown) {
      dialog->reject();
      return;
    }
    // Down in the popup takes its first name, Enter accepts it, as a user does it.
    QTest::keyClick(QApplication::activePopupWidget(), Qt::Key_Down);
    EXPECT_EQ(edit->text(), U("q.txt"));
    QTest::keyClick(QApplication::activePopupWidget() != nullptr ? QApplication::activePopupWidget()
                                                                 : static_cast<QWidget*>(edit),
                    Qt::Key_Return);
    if (dialog->isVisible()) dialog->reject();
  });
  const std::optional<QString> chosen = dialogs.OpenFile(U("Файл с многочленом P"));
  if (!popupShown) GTEST_SKIP() << "the name box showed no popup on this platform";
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(*chosen, dir.filePath(U("q.txt")));
  QCoreApplication::processEvents();
  EXPECT_EQ(QApplication::activePopupWidget(), nullptr);
  for (const QCompleter* completer : dialogs.OpenDialog1()->findChildren<QCompleter*>()) {
    EXPECT_FALSE(completer->popup()->isVisible());
  }
}

}  // namespace
