/*
 * Builds the right-click menu for one download row. Each entry is a translated label with an icon,
 * wired to a slot of the list view. The row's download type and the view's button states decide
 * which entries are enabled, and whether Cancel or Remove is shown. The texts are kept as context
 * and source pairs, so lupdate finds them and each label is translated at the moment the menu is
 * built.
 */
#include "app/downloadrowmenu.h"

#include "common/utilities/translatable.h"
#include "downloads/downloadtype.h"

#include <QAction>
#include <QIcon>

namespace {

using utilities::Tr::TranslatableText;

const TranslatableText kOpenInFolder = {"MainWindow",
                                        QT_TRANSLATE_NOOP("MainWindow", "Open in folder")};
const TranslatableText kTorrentDetails = {"MainWindow",
                                          QT_TRANSLATE_NOOP("MainWindow", "Torrent details")};
// Source text and disambiguation, as lupdate reads them.
const char* const kStartLabel[] = QT_TRANSLATE_NOOP3("MainWindow", "Start", "Start label");
const char* const kPauseLabel[] = QT_TRANSLATE_NOOP3("MainWindow", "Pause", "Pause label");
// The third field carries the disambiguation, so this "Start" and "Pause" get translations of
// their own, apart from other texts with the same words in the same context.
const TranslatableText kStart = {"MainWindow", kStartLabel[0], kStartLabel[1]};
const TranslatableText kPause = {"MainWindow", kPauseLabel[0], kPauseLabel[1]};
const TranslatableText kCancel = {"MainWindow", QT_TRANSLATE_NOOP("MainWindow", "Cancel")};
const TranslatableText kRemove = {"MainWindow", QT_TRANSLATE_NOOP("MainWindow", "Remove")};
// The priority labels use the "AddLinks" context, so they share their translations with the texts
// of that context.
const TranslatableText kHighPriority = {"AddLinks", QT_TRANSLATE_NOOP("AddLinks", "High Priority")};
const TranslatableText kLowPriority = {"AddLinks", QT_TRANSLATE_NOOP("AddLinks", "Low Priority")};

} // namespace

DownloadRowMenu::DownloadRowMenu(DownloadCollectionTreeView* list, int downloadType,
                                 bool canOpenFolder,
                                 const DownloadCollectionTreeView::ButtonStates& states)
{
    using View = DownloadCollectionTreeView;
    setObjectName(QStringLiteral("DownloadContextMenu"));
    // addAction returns the new QAction, so the entry stays in the menu and is only greyed out
    // when there is nothing to show.
    addAction(QIcon(QStringLiteral(":/icons/Drop-down-folder-icon-normal.png")),
              kOpenInFolder.translate(), list, &View::on_OpenFolder)
        ->setEnabled(canOpenFolder);
    // Every torrent download gets the details entry, but it is enabled only for the TorrentFile
    // type; other torrent types show it disabled.
    if (DownloadType::isTorrentDownload(downloadType)) {
        addAction(QIcon(QStringLiteral(":/icons/Drop-down-torrent-icon-normal.png")),
                  kTorrentDetails.translate(), list, &View::on_showTorrentDetails)
            ->setEnabled(downloadType == DownloadType::TorrentFile);
    }
    addSeparator();
    addAction(QIcon(QStringLiteral(":/icons/Drop-down-start-icon-normal.png")), kStart.translate(),
              list, &View::on_ItemResume)
        ->setEnabled(states.canResume);
    addAction(QIcon(QStringLiteral(":/icons/Drop-down-pause-icon-normal.png")), kPause.translate(),
              list, &View::on_ItemPause)
        ->setEnabled(states.canPause);
    // Both branches call on_ItemCancel; only the icon and label differ, so exactly one of Cancel
    // or Remove is in the menu.
    if (states.canCancel) {
        addAction(QIcon(QStringLiteral(":/icons/Drop-down-cancel-icon-normal.png")),
                  kCancel.translate(), list, &View::on_ItemCancel);
    } else {
        addAction(QIcon(QStringLiteral(":/icons/Drop-down-clean-icon-normal.png")),
                  kRemove.translate(), list, &View::on_ItemCancel);
    }
    addSeparator();
    // The priority entries are always enabled, whatever the button states say.
    addAction(QIcon(QStringLiteral(":/icons/Drop-down-up-icon-normal.png")),
              kHighPriority.translate(), list, &View::on_MoveUp);
    addAction(QIcon(QStringLiteral(":/icons/Drop-down-down-icon-normal.png")),
              kLowPriority.translate(), list, &View::on_MoveDown);
}
