#pragma once

#include "downloads/downloadtype.h"
#include "downloads/itemdc.h"

#include <QDateTime>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QTimer>
#include <QVector>

#include <functional>

class AbstractDownloadTask;
class TreeItem;

// Decides which downloads run. A pass walks the list in display order: queued items are started
// until the maximum is active (a torrent by resuming it, a plain link by a task of our own that
// is first prepared and then started when a place is free), and failed plain downloads come back
// once their retry wait is over. Prepared tasks do not count as active, so more than the maximum
// may wait prepared.
//
// The events that free or ask for a place (a continue, pause or delete, a download started, a
// task's finish, failure or stall, the torrents' reports, a retry wait over) only ask for a pass:
// the asks of one burst, such as Start All on 10,000 items, are served by one pass once control
// is back in the event loop. A pass reads the settings once, and starts one download after another
// while places are free: each start asks again, and the pass goes on until nothing more is asked.
// startLoad and siftDownloads run a pass at once. GUI thread only.
//
// A stalled download holds its place for 30 s after it stalled, then no longer counts: a torrent
// runs on, a plain link is paused (keeping its file) as soon as another download waits, and tries
// again once the downloads before it in the queue have places.
//
// The total download limit is split over the running plain tasks when a task starts (before its
// first byte) and again one second after every start or finish: the topmost gets the limit less
// 2 KB/s for each running task, the others 2 KB/s.
class DownloadManager : public QObject
{
    Q_OBJECT

public:
    // The "now" of the stall rule and the retry waits.
    using Clock = std::function<QDateTime()>;
    // Makes the task of a plain download; the real one is a DownloadTask.
    using TaskFactory =
        std::function<AbstractDownloadTask*(int id, const QString& url, QObject* parent)>;

    explicit DownloadManager(QObject* parent = nullptr);
    ~DownloadManager() override;

    void setClock(Clock clock);
    void setTaskFactory(TaskFactory factory);
    // The passes run so far, asked for or direct: what a burst of events cost.
    int passCount() const;

    // Total download limit in KB/s for the plain downloads; 0 lifts it.
    void setSpeedLimit(int kbs);
    // The last steps before the event loop ends: nothing starts any more, the torrent session's
    // state goes into the list (only when a session exists: none is created to be saved), the
    // list is written, then the torrent manager and with it libtorrent are stopped.
    void prepareToExit();
    void setExiting();
    // Plain downloads running or prepared; torrents do not count.
    bool hasTasks() const;

signals:
    void updateButtons();

public slots:
    void startLoad();
    void on_deleteTaskWithID(int a_id, DownloadType::Type type, int deletWithFiles = 0);
    void on_pauseTaskWithID(int a_id, DownloadType::Type type);
    void siftDownloads();
    void onItemsReordered();

private slots:
    void onContinueDownload(int id, DownloadType::Type type);
    void requestSift();
    void runRequestedPass();
    void onDownloadFinished(int ID);
    void tryNewTask();
    void startTaskDownload(int id);
    void UpdateSpeedLimits();
    void UpdateSpeedLimitsImpl();

private:
    // What a pass needs of the settings, read once at its start.
    struct PassSettings
    {
        int maximum;
        bool trafficLimited;
        int trafficLimitKbs;
    };
    PassSettings readPassSettings() const;

    // What the steps of a pass read of the list, gathered by one walk so that a start does not
    // walk the whole list again; kept while the list keeps its rows, and never past the pass.
    struct PassView
    {
        bool valid = false;
        quint64 layout = 0;
        QDateTime gatheredAt;
        // In display order: queued, connecting, running, stalled, holding a task, or failed and
        // due for a retry. The others (paused, finished, failed for good) take no part in a
        // step: what brings one back, a continue or a new row, comes between passes or changes
        // the rows.
        QVector<TreeItem*> candidates;
        // Failed, with a retry wait not yet over.
        QVector<TreeItem*> retryLater;
        // The candidates that may count as active or are stalled, by their place among them:
        // those with a task or a status of a download under way, and those this pass started.
        QVector<int> underWay;
        // The candidates before it were not startable when last looked at.
        int nextStartable = 0;
    };
    PassView& view();
    void gatherView();
    void invalidateView();
    void noteLayoutChange();
    // The candidate at `place` of the view gathered at `layout` has been started.
    void noteStarted(int place, quint64 layout);

    // Serves every ask made until nothing more is asked; an ask made inside it is served by it.
    void runPass();
    void startStep(const PassSettings& settings);
    void requestPass();

    bool isActive(const TreeItem& item, const QDateTime& now) const;
    bool isStartable(const TreeItem& item, const QDateTime& now) const;
    int countActive(const QDateTime& now);
    bool canStartNewTask(const PassSettings& settings, const QDateTime& now);
    void startQueuedItems(const PassSettings& settings);
    // Re-queues the active downloads past the maximum, and the stalled ones below them.
    void requeueSurplus(const PassSettings& settings);
    // Stops the links stalled past their grace while another download waits for a place.
    void releaseStalledTasks(const QDateTime& now);
    bool isAnotherDownloadWaiting(const QDateTime& now);
    bool startReadyPreparedTask();
    // Also gives its place among the candidates.
    TreeItem* findNextStartable(const QDateTime& now, const QSet<int>& skipped, int* place);
    bool createNewTask(ItemDC& item);
    bool hasTask(int id) const;
    // The item shows what its task is doing: running or waiting prepared.
    void showTaskState(int id);
    void addDownloadedTorrent(const QString& fileName);
    void markInvalidTorrentPayload(int id, const QString& fileName);
    void deleteTaskLater(AbstractDownloadTask* task);
    void scheduleRetryPass(const QDateTime& now);

    QMap<int, AbstractDownloadTask*> m_tasks;
    QMap<int, AbstractDownloadTask*> m_prepareTasks;
    bool m_exiting = false;
    int m_speedLimit = 0;

    Clock m_clock;
    TaskFactory m_taskFactory;
    QTimer m_retryTimer;

    PassView m_view;
    quint64 m_layout = 0; // bumped when rows come, go or move

    bool m_inPass = false;
    bool m_passRequested = false;
    bool m_siftRequested = false;
    bool m_passPosted = false;
    int m_passCount = 0;
};
