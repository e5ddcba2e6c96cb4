#include "torrent/addtorrentformhelper.h"

#include "common/utilities/settings.h"
#include "downloads/downloadcollectionmodel.h"
#include "downloads/treeitem.h"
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

void AddTorrentFormHelper::askAgainIfUnanswered(TreeItem& item, const lt::torrent_handle& handle)
{
    if (item.downloadType() != DownloadType::MagnetLink) {
        return;
    }
    try {
        if (!handle.torrent_file()) {
            return;
        }
    } catch (const std::exception& e) {
        qDebug() << "AddTorrentFormHelper::askAgainIfUnanswered caught" << e.what();
        return;
    }
    qDebug() << "AddTorrentFormHelper: metadata not taken yet:" << item.displayName();
    // Not started by the scheduler before the answer, whatever the list said.
    if (item.status() != ItemDC::ePAUSED) {
        item.setStatus(ItemDC::ePAUSED);
    }
    auto* helper = new AddTorrentFormHelper(TorrentsListener::instance(), handle, false, {});
    helper->m_queueWhenAccepted = true;
    // Switched off meanwhile ("Don't show this again" on another torrent): taken as accepted.
    helper->m_ask = utilities::readSetting(utilities::Setting::ShowAddTorrentDialog).toBool();
    QMetaObject::invokeMethod(helper, "slotNoParams", Qt::QueuedConnection);
}

void AddTorrentFormHelper::slotNoParams()
{
    if (!m_handle.is_valid()) {
        // Removed while its question waited: nothing is left to ask about.
        deleteLater();
        return;
    }
    if (m_listener) {
        // The metadata file is kept from now on, so that a question left unanswered (the
        // program quits, or dies) is asked again at the next start; a refusal removes it with
        // the torrent.
        try {
            m_listener->saveTorrentFile(m_handle);
        } catch (const std::exception& e) {
            qDebug() << "AddTorrentFormHelper::slotNoParams caught" << e.what();
        }
    }
    if (addTorrentQuestionOpen()) {
        // Asked next, not over the open question; the torrent stays paused meanwhile.
        whenNoAddTorrentQuestion(this, [this] { slotNoParams(); });
        return;
    }
    QStringList priorities;
    const AddTorrentAnswer answer =
        m_ask ? askMagnetMetadata(m_handle, priorities) : AddTorrentAnswer::Accepted;
    // Unanswered (the program quits): the item stays as it is, paused, to be asked next time.
    if (m_listener && answer != AddTorrentAnswer::Unanswered) {
        const int id = m_listener->idFor(m_handle);
        if (answer == AddTorrentAnswer::Accepted) {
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
            DownloadCollectionModel* model = DownloadCollectionModel::instance();
            if (!priorities.isEmpty()) {
                model->setFilePriorities(id, std::move(priorities));
            }
            if (m_queueWhenAccepted) {
                model->continueItem(model->findItemById(id));
            }
        } else {
            // Delete the data only when this torrent made its folder or file: a name that was
            // already in the save folder belongs to the user.
            int deleteWithFiles = 0;
            const QString content = torrentContentPath(m_handle);
            if (!content.isEmpty() && TorrentManager::isSessionCreated() &&
                TorrentManager::instance()->knownNewSinceAdd(id, QDir(content).dirName())) {
                deleteWithFiles = 1;
            }
            DownloadCollectionModel::instance()->removeItemById(id, deleteWithFiles);
        }
    }
    deleteLater();
}
