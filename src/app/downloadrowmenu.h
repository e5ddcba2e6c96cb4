#pragma once

#include "app/downloadcollectiontreeview.h"

#include <QMenu>

// The menu a right click opens on a download row. Each entry runs the list's own action on the
// selection; what the row or the selection does not allow is shown disabled.
class DownloadRowMenu : public QMenu
{
    Q_OBJECT

public:
    // `canOpenFolder`: the download's file or torrent content is there to be shown.
    DownloadRowMenu(DownloadCollectionTreeView* list, int downloadType, bool canOpenFolder,
                    const DownloadCollectionTreeView::ButtonStates& states);
};
