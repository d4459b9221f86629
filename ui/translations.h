// Qt's own texts (the file dialogs' labels, the buttons of the message boxes, the edit menus) in
// the user's language, from the translations Qt installs. The window's own captions and the
// run-time failure messages are never looked up there and stay exactly as they are.
#pragma once

#include <memory>

class QCoreApplication;
class QLocale;
class QTranslator;

namespace ui {

// Qt's translations (qtbase) for locale, from Qt's translations folder; null when there are none
// for it, as for the C locale and English, which Qt's texts are written in. The file dialog's
// type names are found where Qt's translations keep them, under either of their contexts.
std::unique_ptr<QTranslator> LoadQtTranslations(const QLocale& locale);

}  // namespace ui
