#include "torrent/addtorrentformhelper.h"

#include "downloads/downloadcollectionmodel.h"
#include "torrent/addtorrentdialoginterface.h"
#include "torrent/peerreconnect.h"
#include "torrent/torrentfiles.h"
#include "torrent/torrentmanager.h"
#include "torrent/torrentslistener.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>

AddTorrentFormHelper::AddTorrentFormHelper(TorrentsListener* listener,
                                           const lt::torrent_handle& handle,
                                           bool resumeWhenAccepted,
                                           std::vector<lt::tcp::endpoint> peers)
    : m_listener(listener), m_handle(handle), m_resumeWhenAccepted(resumeWhenAccepted),
      m_peers(std::move(peers))
{
    moveToThread(QCoreApplication::instance()->thread());
}

void AddTorrentFormHelper::slotNoParams()
{
    QStringList priorities;
    bool accepted = true;
    if (const auto dialog = installedAddTorrentDialog()) {
        accepted = dialog->confirmMagnetMetadata(m_handle, priorities);
    }
    if (m_listener) {
        const int id = m_listener->idFor(m_handle);
        if (accepted) {
            m_listener->handleItemMetadata(m_handle);
            // Whether or not the metadata could be taken: a torrent paused for the question
            // must not stay paused for good.
            if (m_resumeWhenAccepted) {
                try {
                    resumeAndCallPeers(m_handle, m_peers);
                } catch (const std::exception& e) {
                    qDebug() << "AddTorrentFormHelper::slotNoParams caught" << e.what();
                }
            }
            if (!priorities.isEmpty()) {
                DownloadCollectionModel::instance()->setFilePriorities(id, std::move(priorities));
            }
        } else {
            // Delete the data only when this torrent made its folder or file: a name that was
            // already in the save folder belongs to the user.
            int deleteWithFiles = 0;
            const QString content = torrentContentPath(m_handle);
            if (!content.isEmpty() && TorrentManager::isSessionCreated() &&
                !TorrentManager::instance()->existedBeforeAdd(id, QDir(content).dirName())) {
                deleteWithFiles = 1;
            }
            DownloadCollectionModel::instance()->removeItemById(id, deleteWithFiles);
        }
    }
    deleteLater();
}
