// Qt's own texts in the language of the locale: Russian for ru_RU, Qt's English for C and English,
// whatever the machine running the test is set to; and the window's own texts untouched by them.
#include "ui/translations.h"

#include <memory>

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileIconProvider>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTranslator>

#include "form_testing.h"

namespace {

QString U(const char* text) { return QString::fromUtf8(text); }

struct KnownText {
  const char* context;
  const char* source;
};

// Texts Qt's dialogs and edit menus show.
constexpr KnownText kKnown[] = {
    {"QLineEdit", "&Undo"},         {"QLineEdit", "Select All"},  {"QFileDialog", "Look in:"},
    {"QFileDialog", "File &name:"}, {"QPlatformTheme", "Cancel"},
};

TEST(TranslationsTest, RussianLocaleGetsQtsRussianTexts) {
  for (const char* name : {"ru_RU", "ru"}) {
    SCOPED_TRACE(name);
    const std::unique_ptr<QTranslator> translator = ui::LoadQtTranslations(QLocale(U(name)));
    ASSERT_NE(translator, nullptr);
    for (const KnownText& known : kKnown) {
      SCOPED_TRACE(known.source);
      const QString text = translator->translate(known.context, known.source);
      EXPECT_FALSE(text.isEmpty());
      EXPECT_NE(text, U(known.source));
    }
    EXPECT_EQ(translator->translate("QLineEdit", "&Copy"), U("&Копировать"));
  }
}

// The file dialog's type column asks the icon provider, whose texts Qt's translations may hold
// only under the file dialog's older context: "Folder" must not stay English among Russian texts.
TEST(TranslationsTest, TheFileDialogsTypeNamesAreTranslatedToo) {
  const std::unique_ptr<QTranslator> translator = ui::LoadQtTranslations(QLocale(U("ru_RU")));
  ASSERT_NE(translator, nullptr);
  QCoreApplication::installTranslator(translator.get());
  QFileIconProvider provider;
  const QTemporaryDir dir;
  ASSERT_TRUE(dir.isValid());
  const QString folderType = provider.type(QFileInfo(dir.path()));
  QCoreApplication::removeTranslator(translator.get());
  EXPECT_FALSE(folderType.isEmpty());
  EXPECT_NE(folderType, U("Folder"));
  EXPECT_EQ(folderType, translator->translate("QFileDialog", "Folder", "All other platforms"));
}

TEST(TranslationsTest, CAndEnglishKeepQtsOwnTexts) {
  for (const QLocale& locale : {QLocale::c(), QLocale(U("en_US")), QLocale(U("en_GB"))}) {
    SCOPED_TRACE(locale.name().toStdString());
    EXPECT_EQ(ui::LoadQtTranslations(locale), nullptr);
  }
}

using TranslatedFormTest = ui_testing::FormTest;

// Installs Qt's Russian texts for the length of a scope.
class RussianQtTexts {
 public:
  RussianQtTexts() : translator_(ui::LoadQtTranslations(QLocale(QStringLiteral("ru_RU")))) {
    if (translator_) QCoreApplication::installTranslator(translator_.get());
  }
  RussianQtTexts(const RussianQtTexts&) = delete;
  RussianQtTexts& operator=(const RussianQtTexts&) = delete;
  ~RussianQtTexts() {
    if (translator_) QCoreApplication::removeTranslator(translator_.get());
  }
  bool Loaded() const { return translator_ != nullptr; }

 private:
  std::unique_ptr<QTranslator> translator_;
};

TEST_F(TranslatedFormTest, TheWindowsOwnTextsStayAsTheyAre) {
  const RussianQtTexts russian;
  ASSERT_TRUE(russian.Loaded());
  ui_testing::FakeDialogs otherDialogs;
  const ui::TForm1 translated(&otherDialogs);
  EXPECT_EQ(translated.windowTitle(), U("Многочлены"));
  EXPECT_EQ(translated.Button2->text(), U("Открыть файл"));
  EXPECT_EQ(translated.Label1->text(), U("Переменная"));

  // A failure's message is the run-time library's English, with Qt's texts in Russian too.
  Load(WriteFile("p.txt", "1 1 "), WriteFile("q.txt", "1 0 "));
  form->Edit2->setText(U("abc"));
  Click(form->Button5);
  EXPECT_EQ(dialogs.errors, std::vector<QString>{U("'abc' is not a valid integer value.")});
}

}  // namespace
