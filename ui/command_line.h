// The window's command line, polycalc [P_FILE Q_FILE]: with two files the window starts with P and
// Q loaded from them; with none it starts empty; any other count is a mistake the usage box names.
#pragma once

#include <QString>
#include <QStringList>

namespace ui {

class TForm1;

// The usage box's text.
QString CommandLineUsage();

// Acts on the arguments that follow the program's name (Qt's own options already taken out by
// the application object). Two paths are loaded as the open command loads them, through the
// application's guard, so a failure shows the error box and leaves the form empty; another
// count but none shows CommandLineUsage() in the form's plain message box and loads nothing.
void OpenCommandLineFiles(TForm1& form, const QStringList& arguments);

}  // namespace ui
