#include "ui/translations.h"

#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace ui {

namespace {

// Qt 6 moved the file dialog's type names ("Folder", "%1 File", "Drive") from the file dialog's
// translation context into the icon provider's, and the translations Qt ships for many languages
// still hold them only under the old one; without this the type column of the file dialog reads
// "Folder" among texts in the user's language.
class QtBaseTranslator : public QTranslator {
 public:
  QString translate(const char* context, const char* sourceText, const char* disambiguation,
                    int n) const override {
    QString text = QTranslator::translate(context, sourceText, disambiguation, n);
    if (text.isEmpty() && qstrcmp(context, "QAbstractFileIconProvider") == 0) {
      text = QTranslator::translate("QFileDialog", sourceText, disambiguation, n);
    }
    return text;
  }
};

}  // namespace

std::unique_ptr<QTranslator> LoadQtTranslations(const QLocale& locale) {
  if (locale.language() == QLocale::C || locale.language() == QLocale::English) return nullptr;
  std::unique_ptr<QTranslator> translator = std::make_unique<QtBaseTranslator>();
  if (!translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                        QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
    return nullptr;
  }
  return translator;
}

}  // namespace ui
