// Without a system tray the tray menu's entries (the status line, Options, the music player, the
// troubleshooter, Help, Quit) reach the user through a button of the window the program shows:
// a push button in the window's button row that opens the same menu. GUI thread.
#pragma once

class QDialog;
class QMenu;
class QPushButton;

namespace TrayMenuButton {

// The button's object name.
inline constexpr char kObjectName[] = "ui_trayMenuButton";

// Adds the button (once) at the left of the dialog's button row ("ui_buttonBox"), or, when
// the dialog has none, at the end of its layout; returns it. The button never takes Enter.
QPushButton* Attach(QDialog* dialog, QMenu* menu);

// The dialog's button, or null.
QPushButton* Find(const QDialog* dialog);

}  // namespace TrayMenuButton
