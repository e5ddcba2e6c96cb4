#include "common/ui_utils/showinfolder.h"

#include "common/utilities/filesystem_utils.h"
#include "common/utilities/utils.h"

#include <QCoreApplication>
#include <QDir>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>

namespace ui_utils {

void showInFolder(QWidget* parent, const QString& path, const QString& fallbackFolder)
{
    // The answer may come once the window that asked is gone.
    const QPointer<QWidget> asking = parent;
    utilities::showInExplorer(path, fallbackFolder, [asking](const QString& folder) {
        QWidget* over = asking ? asking->window() : utilities::findMainWindow();
        auto* box = new QMessageBox(
            QMessageBox::Warning,
            QCoreApplication::translate("AboutDialog", "Dravik BitTorrent Client"),
            QCoreApplication::translate("ShowInFolder",
                                        "No program could open the folder \"%1\". Install a file "
                                        "manager, or open the folder yourself.")
                .arg(QDir::toNativeSeparators(folder)),
            QMessageBox::Ok, over);
        box->setTextFormat(Qt::PlainText);
        box->setAttribute(Qt::WA_DeleteOnClose);
        // Not run in a loop of its own: the answer may come from a finished process's signal.
        box->open();
    });
}

} // namespace ui_utils
