// The program's entry: the application object, the one window, the message loop.
#include "ui/Unit1.h"
#include "ui/application.h"

int main(int argc, char** argv) {
  ui::Application application(argc, argv);
  ui::TForm1 Form1;
  application.SetDialogs(&Form1.FormDialogs());
  Form1.show();
  return application.exec();
}
