#include "ui/output/context_menu.h"

#include <QCoreApplication>
#include <QIcon>
#include <QKeySequence>
#include <QLineEdit>
#include <QMenu>

namespace ui::output {

namespace {

// The shortcut after a tab, as Qt's own edit menus show it.
QString Keys(const QKeySequence& keys) {
  if (QCoreApplication::testAttribute(Qt::AA_DontShowShortcutsInContextMenus)) return QString();
  return QLatin1Char('\t') + keys.toString(QKeySequence::NativeText);
}

void AddEntry(QMenu& menu, const QString& text, const char* icon, bool enabled) {
  QAction* action = menu.addAction(text);
  action->setIcon(QIcon::fromTheme(QString::fromLatin1(icon)));
  action->setEnabled(enabled);
}

}  // namespace

std::unique_ptr<QMenu> MakeEditMenu(QWidget* owner, const EditActions& can) {
  auto menu = std::make_unique<QMenu>(owner);
  menu->setObjectName(QString::fromLatin1("qt_edit_menu"));
  // A menu is a window of its own and takes no font from its owner unless given it.
  menu->setFont(owner->font());
  AddEditEntries(*menu, can);
  return menu;
}

void AddEditEntries(QMenu& menu, const EditActions& can) {
  // The words are the line edit's, looked up in its translation context.
  AddEntry(menu, QLineEdit::tr("&Undo") + Keys(QKeySequence::Undo), "edit-undo", can.undo);
  AddEntry(menu, QLineEdit::tr("&Redo") + Keys(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_Z)),
           "edit-redo", can.redo);
  menu.addSeparator();
  AddEntry(menu, QLineEdit::tr("Cu&t") + Keys(QKeySequence::Cut), "edit-cut", can.cut);
  AddEntry(menu, QLineEdit::tr("&Copy") + Keys(QKeySequence::Copy), "edit-copy", can.copy);
  AddEntry(menu, QLineEdit::tr("&Paste") + Keys(QKeySequence::Paste), "edit-paste", can.paste);
  AddEntry(menu, QLineEdit::tr("Delete"), "edit-delete", can.remove);
  menu.addSeparator();
  AddEntry(menu, QLineEdit::tr("Select All") + Keys(QKeySequence::SelectAll), "edit-select-all",
           can.selectAll);
}

void AddOwnActions(QMenu& menu, const QWidget& owner) {
  bool separated = false;
  for (QAction* action : owner.actions()) {
    if (!action->isVisible()) continue;
    if (!separated) menu.addSeparator();
    separated = true;
    menu.addAction(action);
  }
}

void UseFieldFontInMenu(QLineEdit& field) {
  field.setContextMenuPolicy(Qt::CustomContextMenu);
  QObject::connect(&field, &QWidget::customContextMenuRequested, &field, [&field](QPoint at) {
    const std::unique_ptr<QMenu> menu(field.createStandardContextMenu());
    menu->setFont(field.font());
    menu->exec(field.mapToGlobal(at));
  });
}

}  // namespace ui::output
