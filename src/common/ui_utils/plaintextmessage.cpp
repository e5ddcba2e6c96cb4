/*
 * Shows a modal message box whose text Qt never interprets as rich text and returns the standard
 * button the user pressed.
 */
#include "common/ui_utils/plaintextmessage.h"

namespace ui_utils {

QMessageBox::StandardButton execPlainTextMessage(QWidget* parent, QMessageBox::Icon icon,
                                                 const QString& title, const QString& text,
                                                 QMessageBox::StandardButtons buttons)
{
    QMessageBox box(icon, title, text, buttons, parent);
    // Without this, Qt guesses the format and text that looks like markup would be rendered.
    box.setTextFormat(Qt::PlainText);
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

} // namespace ui_utils
