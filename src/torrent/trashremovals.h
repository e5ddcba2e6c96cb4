#pragma once

#include <QDeadlineTimer>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <libtorrent/session.hpp>
#include <libtorrent/torrent_handle.hpp>

// The torrents removed with their files to the trash. Each is stopped and has its files closed;
// once libtorrent has let go of them (the listener's filesReleased), or a bounded time later, it
// leaves the session and its own files go to the trash. One notice then names what was kept on
// the disk for all the torrents removed together. GUI thread only.
class TrashRemovals : public QObject
{
    Q_OBJECT

public:
    explicit TrashRemovals(lt::session& session);

    void remove(int id, const lt::torrent_handle& handle);
    // Whether the torrent is on its way out to the trash.
    bool contains(const lt::torrent_handle& handle) const;
    // At exit, without waiting any longer.
    void finishAll();

private slots:
    void onFilesReleased(int id);
    void finishOverdue();

private:
    // A torrent waiting until libtorrent has closed its files.
    struct Removal
    {
        int id = -1;
        lt::torrent_handle handle;
        QString content;
        QStringList files;
        QString partFile;
        QString savePath;
        QDeadlineTimer deadline;
    };
    void finish(const Removal& removal);
    // Starts the timer for the earliest bound; with none left, tells the user what was kept.
    void scheduleDeadline();

    lt::session& m_session;
    QList<Removal> m_removals;
    QTimer m_deadline;
    // The notice lines of the removals finished since the last notice.
    QStringList m_kept;
};
