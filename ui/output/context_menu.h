// The edit menus of the window's text boxes: the output area's standard entries, worded and keyed
// as Qt's own line edit words them (so they follow the language of Qt's translations), and the
// context menus of the line edits, drawn in the form's font like everything else in it.
#pragma once

#include <memory>

class QLineEdit;
class QMenu;
class QWidget;

namespace ui::output {

// Which of the standard entries can act now.
struct EditActions {
  bool undo = false;
  bool redo = false;
  bool cut = false;
  bool copy = false;
  bool paste = false;
  bool remove = false;
  bool selectAll = false;
};

// Where each standard entry stands among the actions AddEditEntries adds, counted from the first
// (the others are separators).
inline constexpr int kUndoEntry = 0;
inline constexpr int kRedoEntry = 1;
inline constexpr int kCutEntry = 3;
inline constexpr int kCopyEntry = 4;
inline constexpr int kPasteEntry = 5;
inline constexpr int kDeleteEntry = 6;
inline constexpr int kSelectAllEntry = 8;

// Undo, Redo | Cut, Copy, Paste, Delete | Select All, enabled as can says, in owner's font; the
// entries trigger nothing yet.
std::unique_ptr<QMenu> MakeEditMenu(QWidget* owner, const EditActions& can);
// The same entries at the end of menu, which may hold others before them.
void AddEditEntries(QMenu& menu, const EditActions& can);

// A separator, then owner's own actions that are visible, enabled as they are.
void AddOwnActions(QMenu& menu, const QWidget& owner);

// field's own context menu from now on opens in field's font.
void UseFieldFontInMenu(QLineEdit& field);

}  // namespace ui::output
