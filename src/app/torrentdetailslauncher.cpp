/*
 * Opens the torrent details dialog for one download id, feeds it refreshes from the torrent
 * listener while it runs, and stores the chosen file priorities after OK. After the dialog closes
 * the download is looked up again by id, because it may have been removed during the dialog's
 * event loop.
 */
#include "app/torrentdetailslauncher.h"

#include "common/utilities/utils.h"
#include "dialogs/torrentdetailsform.h"
#include "downloads/downloadcollectionmodel.h"
#include "downloads/treeitem.h"
#include "torrent/torrentmanager.h"
#include "torrent/torrentslistener.h"

#include <QDebug>
#include <QMainWindow>

#include <libtorrent/torrent_status.hpp>

#include <exception>
#include <memory>

void TorrentDetailsLauncher::run(DownloadCollectionModel& list, int id)
{
    // Without a session there is no handle to show, so no window opens.
    if (!TorrentManager::isSessionCreated()) {
        return;
    }
    try {
        const lt::torrent_handle handle = TorrentManager::instance()->handleFor(id);
        // An invalid handle for the id opens no window.
        if (!handle.is_valid()) {
            return;
        }
        // The refreshes below may run on libtorrent's network thread and hold the last
        // reference: the window is then still deleted on its own thread.
        const std::shared_ptr<TorrentDetailsForm> form(
            new TorrentDetailsForm(handle, utilities::findMainWindow()),
            [](TorrentDetailsForm* window) { window->deleteLater(); });
        // The connections capture only this weak pointer, so they never keep the window alive.
        const std::weak_ptr<TorrentDetailsForm> weakForm = form;
        TorrentsListener* listener = TorrentsListener::instance();
        // Each report of this download runs one refresh while the window exists.
        const auto feed = [listener, id, weakForm](void (TorrentsListener::*report)(ItemDC),
                                                   void (TorrentDetailsForm::*refresh)()) {
            return QObject::connect(
                listener, report, listener,
                [id, weakForm, refresh](ItemDC a_item) {
                    // The listener reports every download; reports of other ids are ignored.
                    if (a_item.id() != id) {
                        return;
                    }
                    // lock gives null once the last owner has let the window go, and the refresh
                    // is then skipped.
                    if (const std::shared_ptr<TorrentDetailsForm> window = weakForm.lock()) {
                        (window.get()->*refresh)();
                    }
                },
                Qt::DirectConnection);
        };
        const QMetaObject::Connection progress =
            feed(&TorrentsListener::sizeCurrDownlChange, &TorrentDetailsForm::refreshFilesProgress);
        const QMetaObject::Connection peers =
            feed(&TorrentsListener::speedChange, &TorrentDetailsForm::refreshPeersInfo);
        // Modal to the main window only: the tray menu and its Exit stay usable while it is open.
        form->setWindowModality(form->parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
        const int result = form->exec();
        // Disconnected before the results are read, so no refresh comes in after exec returns.
        QObject::disconnect(progress);
        QObject::disconnect(peers);
        TreeItem* current = list.findItemById(id);
        // Cancel, or a download removed while the dialog ran, leaves the list untouched.
        if (result != QDialog::Accepted || !current) {
            return;
        }
        // The size becomes the total bytes wanted, read from the dialog's handle after its
        // priorities were applied.
        current->setSize(form->handle().status(lt::status_flags_t{}).total_wanted);
        const QStringList priorities = form->filesPriorities();
        // The list is saved only when the priorities differ from those stored.
        if (priorities != current->torrentFilesPriorities()) {
            current->setTorrentFilesPriorities(priorities);
            list.saveToFileQueued();
        }
    } catch (const std::exception& e) {
        // An exception from the session or handle calls ends the run with a warning, and nothing
        // more is stored.
        qWarning() << Q_FUNC_INFO << "caught exception:" << e.what();
    }
}
