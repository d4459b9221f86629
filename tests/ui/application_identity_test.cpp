// How the desktop knows the running program: its name, version, desktop entry and icon, the icon
// compiled in so that an uninstalled build shows it too.
#include <QFile>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>

#include <gtest/gtest.h>

#include "form_testing.h"
#include "rt/version.h"
#include "ui/application.h"
#include "ui/identity.h"

namespace {

TEST(ApplicationIdentityTest, NamesVersionAndDesktopEntryAreTheProgramsOwn) {
  EXPECT_EQ(QCoreApplication::applicationName(), QString::fromLatin1("polycalc"));
  EXPECT_EQ(QCoreApplication::applicationVersion().toStdString(), rt::kVersion);
  EXPECT_EQ(QGuiApplication::desktopFileName(), QString::fromLatin1("org.polycalc.Polycalc"));
  EXPECT_EQ(QGuiApplication::applicationDisplayName(), QString::fromUtf8("Многочлены"));
}

TEST(ApplicationIdentityTest, EveryIconSizeIsCompiledInAtItsSize) {
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    SCOPED_TRACE(size);
    const QString path = QString::fromLatin1(":/icons/%1x%1/apps/%2.png")
                             .arg(size)
                             .arg(QString::fromLatin1(ui::kDesktopId));
    ASSERT_TRUE(QFile::exists(path));
    const QImage image(path);
    EXPECT_EQ(image.size(), QSize(size, size));
    EXPECT_TRUE(image.hasAlphaChannel());
    // The drawing fills the middle of the square; the corners are rounded off.
    EXPECT_GT(qAlpha(image.pixel(size / 2, size / 2)), 200);
    EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
  }
}

TEST(ApplicationIdentityTest, WindowsCarryTheIcon) {
  const QIcon icon = QGuiApplication::windowIcon();
  ASSERT_FALSE(icon.isNull());
  EXPECT_FALSE(icon.pixmap(QSize(48, 48)).isNull());
  ui_testing::FakeDialogs dialogs;
  ui::TForm1 form(&dialogs);
  EXPECT_FALSE(form.windowIcon().isNull());
  EXPECT_EQ(form.windowIcon().cacheKey(), icon.cacheKey());
}

}  // namespace
