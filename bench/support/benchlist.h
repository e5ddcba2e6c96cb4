/*
 * Builds a parentless root TreeItem whose children are `items` generated downloads, each filled in
 * through TreeItem setters and then appended in index order; the caller owns the returned root,
 * and makeList(0) gives a root with no children.
 */
#pragma once

// The list the list-view benchmarks work on: 70 % plain downloads, 30 % torrents, every third one
// finished, the rest paused.
#include "downloads/treeitem.h"

#include <QString>

namespace bench {

inline TreeItem* makeList(int items)
{
    auto* root = new TreeItem();
    for (int i = 0; i < items; ++i) {
        // Within each ten consecutive indices, 7, 8 and 9 are torrents.
        const bool torrent = i % 10 >= 7;
        auto* item = new TreeItem(
            torrent ? QStringLiteral("magnet:?xt=urn:btih:%1").arg(i, 40, 16, QLatin1Char('0'))
                    : QStringLiteral("http://www.example%1.com/files/archive-%2.zip")
                          .arg(i % 50)
                          .arg(i),
            root);
        item->setDownloadType(torrent ? DownloadType::TorrentFile : DownloadType::RemoteUrl);
        item->setDownloadedFileName(QStringLiteral("/home/user/Downloads/file-%1.bin").arg(i));
        item->setSource(torrent ? QStringLiteral("Torrent") : QStringLiteral("example.com"));
        item->setStoredStatus(i % 3 == 0 ? ItemDC::eFINISHED : ItemDC::ePAUSED);
        // For example, i = 4 gives a 5 MiB size with 2 MiB downloaded, so no item reads as
        // complete by its byte counts.
        item->setSize(qint64(i + 1) * 1048576);
        item->setSizeCurrDownl(qint64(i) * 524288);
        root->appendChild(item);
    }
    return root;
}

} // namespace bench
