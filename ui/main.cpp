// The program's entry: the application object, the one window, the files named on the command
// line once the window is up, the message loop.
#include <QMetaObject>

#include "poly/parallelism.h"
#include "ui/Unit1.h"
#include "ui/application.h"
#include "ui/command_line.h"

int main(int argc, char** argv) {
  const poly::ThreadsWithinLimit threads;
  const poly::ThreadsOnOwnCores cores;
  ui::Application application(argc, argv);
  ui::TForm1 Form1;
  application.SetDialogs(&Form1.FormDialogs());
  Form1.show();
  QMetaObject::invokeMethod(
      &Form1, [&Form1] { ui::OpenCommandLineFiles(Form1, QCoreApplication::arguments().mid(1)); },
      Qt::QueuedConnection);
  return application.exec();
}
