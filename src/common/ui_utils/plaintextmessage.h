#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

namespace ui_utils {

// Runs a message box over `parent` whose text shows as written: the paths, folder and file names
// and server texts it carries are never read as markup. Returns the button pressed.
QMessageBox::StandardButton
execPlainTextMessage(QWidget* parent, QMessageBox::Icon icon, const QString& title,
                     const QString& text, QMessageBox::StandardButtons buttons = QMessageBox::Ok);

} // namespace ui_utils
