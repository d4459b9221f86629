#include "ui/command_line.h"

#include <QFileInfo>

#include "ui/Unit1.h"
#include "ui/application.h"
#include "ui/dialogs.h"

namespace ui {

QString CommandLineUsage() {
  return QString::fromUtf8(
      "Запуск: polycalc [ФАЙЛ_P ФАЙЛ_Q]\n"
      "\n"
      "Без файлов окно открывается пустым; с двумя файлами — с многочленами P и Q, "
      "прочитанными из них, как их читает команда «Открыть файл».");
}

void OpenCommandLineFiles(TForm1& form, const QStringList& arguments) {
  if (arguments.isEmpty()) return;
  if (arguments.size() != 2) {
    form.FormDialogs().ShowMessage(CommandLineUsage());
    return;
  }
  // The open dialog hands over absolute paths; so does the command line, whatever the folder
  // the program was started in.
  const QString fileP = QFileInfo(arguments[0]).absoluteFilePath();
  const QString fileQ = QFileInfo(arguments[1]).absoluteFilePath();
  Application::RunCommand(&form, [&form, fileP, fileQ] { form.LoadFiles(fileP, fileQ); });
}

}  // namespace ui
