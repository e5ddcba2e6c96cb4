#pragma once

#include "downloads/itemdc.h"

#include <QDialog>
#include <QModelIndex>
#include <QString>
#include <QStringList>

#include <libtorrent/peer_info.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <vector>

namespace Ui {
class TorrentDetailsForm;
}
class PeersInfoModel;
class PeersSortFilterProxyModel;
class QTimer;
class TorrentContentFilterModel;

// The modal window with a torrent's files, priorities, save folder and peers. It lives on the GUI
// thread; refreshFilesProgress and refreshPeersInfo run on whichever thread the listener reports
// from, libtorrent's network thread included (the list view calls them from the listener's
// signals), and hand their snapshots over through the two update signals, queued when needed.
//
// Ok applies the priorities and, for a new folder, starts a storage move and waits for its end,
// locked: the window closes when the files have moved, after saying why they could not, or
// after saying that no end was reported in time.
class TorrentDetailsForm : public QDialog
{
    Q_OBJECT
    Q_PROPERTY(QString m_savePath READ savePath WRITE setSavePath)

public:
    TorrentDetailsForm(const lt::torrent_handle& handle, QWidget* parent);
    ~TorrentDetailsForm() override;

    QStringList filesPriorities() const;
    lt::torrent_handle handle() const { return m_handle; }
    QString savePath() const { return m_savePath; }
    void setSavePath(const QString& path);

    void refreshFilesProgress();
    void refreshPeersInfo();

    // How long Ok waits for the storage move to be reported; 30 seconds unless set.
    void setMoveWaitLimit(std::chrono::milliseconds limit) { m_moveWaitLimit = limit; }

public slots:
    void accept() override;
    void reject() override;

signals:
    void updateFilesProgress(std::vector<std::int64_t> fp);
    void updatePeersInfo(std::vector<libtorrent::peer_info> peersInfo);

private slots:
    void updateDiskSpaceLabel();
    void browseSavePath();
    void savePathEdited(QString sPath);
    void adaptColumns(int col);
    void onItemExpanded(QModelIndex index);
    void onRefreshPeersClicked(bool checked);
    void onUpdateFilesProgress(std::vector<std::int64_t> fp);
    void openPersistentEditors();

private:
    void initialize();
    void setupFilesTab();
    void setupPeersTab();
    bool isSeeding() const;
    void waitForMove();
    void endMoveWait();
    void onMoveFinished(const ItemDC& item, bool moved);

    Ui::TorrentDetailsForm* ui;
    TorrentContentFilterModel* m_contentFilterModel = nullptr;
    std::shared_ptr<const lt::torrent_info> m_torrentInfo;
    lt::torrent_handle m_handle;
    PeersInfoModel* m_peersModel = nullptr;
    PeersSortFilterProxyModel* m_peersSortModel = nullptr;
    std::atomic<bool> m_autoRefreshPeers{true};
    QString m_savePath;
    // Set from the first Ok on: a second one (a double Enter, a queued click) does nothing.
    bool m_accepting = false;
    bool m_moving = false;
    QTimer* m_removalWatch = nullptr;
    // Long enough for a move within one disk, which is a rename; a copy to another disk that
    // takes longer goes on after the window has closed.
    std::chrono::milliseconds m_moveWaitLimit = std::chrono::seconds(30);
};
