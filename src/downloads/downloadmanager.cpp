#include "downloads/downloadmanager.h"

#include "common/download/downloaderrors.h"
#include "common/utilities/settings.h"
#include "common/utilities/utils.h"
#include "downloads/downloadcollectionmodel.h"
#include "downloads/downloadtask.h"
#include "downloads/treeitem.h"
#include "torrent/classifylink.h"
#include "torrent/torrentfilereader.h"
#include "torrent/torrentmanager.h"
#include "torrent/torrentslistener.h"

#include <QDebug>
#include <QVector>

#include <algorithm>
#include <climits>

namespace {

const int kStalledActiveSeconds = 30;
const int kSpeedUpdateDelayMs = 1000;
const int kMinimumShareKbs = 2;

DownloadCollectionModel* model()
{
    return DownloadCollectionModel::instance();
}

TreeItem* rootNode()
{
    return static_cast<TreeItem*>(model()->rootItem());
}

bool isTorrentKind(int type)
{
    return DownloadType::isTorrentDownload(type);
}

// A stalled download, torrent or link, holds its place for a while after it stalled.
bool isStallFresh(const TreeItem& item, const QDateTime& now)
{
    return item.statusTime().isValid() && now < item.statusTime().addSecs(kStalledActiveSeconds);
}

// The descendants of `node` in pre-order; stops as soon as `visit` returns false. Only for walks
// that change nothing: the visit must not call back into the model.
template <typename Visit>
bool visitDescendants(TreeItem* node, Visit& visit)
{
    for (int i = 0; i < node->childCount(); ++i) {
        TreeItem* child = node->child(i);
        if (!visit(child) || !visitDescendants(child, visit)) {
            return false;
        }
    }
    return true;
}

void requeue(const QList<QPointer<TreeItem>>& nodes)
{
    for (const QPointer<TreeItem>& node : nodes) {
        if (node) {
            model()->requeueItem(node);
        }
    }
}

} // namespace

DownloadManager::DownloadManager(QObject* parent)
    : QObject(parent), m_clock([] { return QDateTime::currentDateTimeUtc(); }),
      m_taskFactory([](int id, const QString& url, QObject* owner) -> AbstractDownloadTask* {
          return new DownloadTask(id, url, owner);
      })
{
    registerItemMetaTypes();
    // Precise: a coarse timer may fire early, before the wait is over.
    m_retryTimer.setSingleShot(true);
    m_retryTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_retryTimer, &QTimer::timeout, this, &DownloadManager::tryNewTask);

    DownloadCollectionModel* list = model();
    connect(list, &DownloadCollectionModel::signalDeleteURLFromModel, this,
            &DownloadManager::on_deleteTaskWithID);
    connect(list, &DownloadCollectionModel::signalPauseDownloadItemWithID, this,
            &DownloadManager::on_pauseTaskWithID);
    connect(list, &DownloadCollectionModel::signalContinueDownloadItemWithID, this,
            &DownloadManager::onContinueDownload);
    connect(list, &DownloadCollectionModel::onDownloadStarted, this, &DownloadManager::requestSift);
    connect(list, &DownloadCollectionModel::onItemsReordered, this,
            &DownloadManager::onItemsReordered);
    connect(list, &DownloadCollectionModel::signalModelUpdated, this,
            &DownloadManager::UpdateSpeedLimits);

    const int limit = utilities::trafficLimitKbs();
    if (limit != m_speedLimit) {
        m_speedLimit = limit;
        UpdateSpeedLimits();
    }
    // Emitted on libtorrent's network thread: arrives queued.
    connect(TorrentsListener::instance(), &TorrentsListener::signalTryNewtask, this,
            &DownloadManager::tryNewTask);
}

DownloadManager::~DownloadManager()
{
    const QList<AbstractDownloadTask*> tasks = m_tasks.values() + m_prepareTasks.values();
    m_tasks.clear();
    m_prepareTasks.clear();
    qDeleteAll(tasks);
    qDebug() << "DLManager::~DLManager()";
}

void DownloadManager::setClock(Clock clock)
{
    m_clock = std::move(clock);
}

void DownloadManager::setTaskFactory(TaskFactory factory)
{
    m_taskFactory = std::move(factory);
}

int DownloadManager::passCount() const
{
    return m_passCount;
}

void DownloadManager::setSpeedLimit(int kbs)
{
    if (kbs != m_speedLimit) {
        m_speedLimit = kbs;
        UpdateSpeedLimits();
    }
}

void DownloadManager::prepareToExit()
{
    qDebug() << Q_FUNC_INFO;
    m_exiting = true;
    m_retryTimer.stop();
    if (TorrentManager::isSessionCreated()) {
        TorrentManager::instance()->saveState();
    }
    model()->saveToFile();
    TorrentManager::destroyInstance();
}

void DownloadManager::setExiting()
{
    m_exiting = true;
}

bool DownloadManager::hasTasks() const
{
    return !m_tasks.isEmpty() || !m_prepareTasks.isEmpty();
}

bool DownloadManager::hasTask(int id) const
{
    return m_tasks.contains(id) || m_prepareTasks.contains(id);
}

DownloadManager::PassSettings DownloadManager::readPassSettings() const
{
    return PassSettings{
        utilities::maxSimultaneousDownloads(),
        utilities::readSetting(utilities::Setting::IsTrafficLimited).toBool(),
        utilities::readBoundedSetting(utilities::Setting::TrafficLimitKbs),
    };
}

// ---- the rules ----

bool DownloadManager::isActive(const TreeItem& item, const QDateTime& now) const
{
    if (!isTorrentKind(item.downloadType())) {
        return m_tasks.contains(item.id()) &&
               (item.status() != ItemDC::eSTALLED || isStallFresh(item, now));
    }
    switch (item.status()) {
    case ItemDC::eDOWNLOADING:
    case ItemDC::eCONNECTING:
    case ItemDC::eSTARTING:
        return true;
    case ItemDC::eSTALLED:
        // A torrent that found no peer yet holds its place for a while, then lets another run.
        return isStallFresh(item, now);
    default:
        return false;
    }
}

bool DownloadManager::isStartable(const TreeItem& item, const QDateTime& now) const
{
    if (item.status() == ItemDC::eQUEUED) {
        return true;
    }
    if (item.status() == ItemDC::eSTALLED && !isTorrentKind(item.downloadType())) {
        return !hasTask(item.id()); // a link that gave its place tries again in its turn
    }
    return item.status() == ItemDC::eERROR && item.waitingTime() > 0 &&
           item.statusTime().isValid() && item.statusTime().addSecs(item.waitingTime()) < now;
}

int DownloadManager::countActive(const QDateTime& now) const
{
    int count = 0;
    auto visit = [&](TreeItem* node) {
        if (isActive(*node, now)) {
            ++count;
        }
        return true;
    };
    visitDescendants(rootNode(), visit);
    return count;
}

bool DownloadManager::canStartNewTask(const PassSettings& settings, const QDateTime& now) const
{
    if (m_exiting || countActive(now) >= settings.maximum) {
        return false;
    }
    if (!settings.trafficLimited) {
        return true;
    }
    double sum = 0;
    for (const AbstractDownloadTask* task : m_tasks) {
        sum += double(task->currentSpeed());
    }
    return sum < double(settings.trafficLimitKbs);
}

TreeItem* DownloadManager::findNextStartable(const QDateTime& now, const QSet<int>& skipped) const
{
    TreeItem* found = nullptr;
    auto visit = [&](TreeItem* node) {
        if (isStartable(*node, now) && !skipped.contains(node->id())) {
            found = node;
            return false;
        }
        return true;
    };
    visitDescendants(rootNode(), visit);
    return found;
}

// ---- passes ----

void DownloadManager::startLoad()
{
    m_passRequested = true;
    runPass();
}

void DownloadManager::siftDownloads()
{
    m_siftRequested = true;
    runPass();
    if (!m_exiting) {
        emit updateButtons();
    }
}

void DownloadManager::requestPass()
{
    m_passRequested = true;
    // A pass under way serves it before it ends; otherwise the next turn of the event loop does,
    // once for every ask made until then.
    if (!m_inPass && !m_passPosted) {
        m_passPosted = true;
        QMetaObject::invokeMethod(this, &DownloadManager::runRequestedPass, Qt::QueuedConnection);
    }
}

void DownloadManager::requestSift()
{
    m_siftRequested = true;
    requestPass();
}

void DownloadManager::runRequestedPass()
{
    m_passPosted = false;
    // A direct pass may have served the asks already.
    if (!m_passRequested && !m_siftRequested) {
        return;
    }
    runPass();
    if (!m_exiting) {
        emit updateButtons();
    }
}

void DownloadManager::runPass()
{
    if (m_inPass) {
        return;
    }
    if (m_exiting && !m_siftRequested) {
        m_passRequested = false;
        return;
    }
    m_inPass = true;
    ++m_passCount;
    const PassSettings settings = readPassSettings();
    do {
        m_passRequested = false;
        if (m_siftRequested) {
            m_siftRequested = false;
            requeueSurplus(settings);
        }
        // Nothing starts once the exit has begun: a start could create the torrent session again.
        if (m_exiting) {
            break;
        }
        startStep(settings);
    } while (m_passRequested || m_siftRequested);
    m_passRequested = false;
    m_inPass = false;
    if (!m_exiting) {
        scheduleRetryPass(m_clock());
    }
}

void DownloadManager::startStep(const PassSettings& settings)
{
    releaseStalledTasks(m_clock());
    startQueuedItems(settings);
    if (canStartNewTask(settings, m_clock()) && !startReadyPreparedTask()) {
        // Items that failed to start are not tried twice in one pass.
        QSet<int> tried;
        while (TreeItem* next = findNextStartable(m_clock(), tried)) {
            tried.insert(next->id());
            ItemDC copy(*next);
            if (createNewTask(copy)) {
                // A plain task prepared here starts now rather than at some later pass.
                if (m_prepareTasks.contains(copy.id()) && canStartNewTask(settings, m_clock())) {
                    startReadyPreparedTask();
                }
                break;
            }
        }
    }
}

void DownloadManager::startQueuedItems(const PassSettings& settings)
{
    if (m_exiting) {
        return;
    }
    const QDateTime now = m_clock();
    // Picked before the first start, which calls back into the model.
    QList<QPointer<TreeItem>> queued;
    int count = 0;
    auto visit = [&](TreeItem* node) {
        if (count >= settings.maximum) {
            return false;
        }
        if (node->status() == ItemDC::eQUEUED) {
            queued.append(node);
            ++count;
        } else if (isActive(*node, now)) {
            ++count;
        }
        return true;
    };
    visitDescendants(rootNode(), visit);
    for (const QPointer<TreeItem>& node : qAsConst(queued)) {
        if (node && node->status() == ItemDC::eQUEUED) {
            ItemDC copy(*node);
            createNewTask(copy);
        }
    }
}

void DownloadManager::requeueSurplus(const PassSettings& settings)
{
    const QDateTime now = m_clock();
    // Picked before the first change: a re-queue pauses a download, which calls back here.
    QList<QPointer<TreeItem>> surplus;
    int count = 0;
    auto visit = [&](TreeItem* node) {
        if (isActive(*node, now)) {
            if (count < settings.maximum) {
                ++count;
            } else {
                surplus.append(node);
            }
        } else if (node->status() == ItemDC::eSTALLED && count >= settings.maximum) {
            surplus.append(node);
        }
        return true;
    };
    visitDescendants(rootNode(), visit);
    requeue(surplus);
}

void DownloadManager::releaseStalledTasks(const QDateTime& now)
{
    // A link that no longer counts runs on while nothing else wants a place: it may recover, and
    // stopping it would only reconnect it at once.
    QList<int> stalled;
    for (auto it = m_tasks.cbegin(); it != m_tasks.cend(); ++it) {
        const TreeItem* node = model()->findItemById(it.key());
        if (node && node->status() == ItemDC::eSTALLED && !isActive(*node, now)) {
            stalled.append(it.key());
        }
    }
    if (stalled.isEmpty() || !isAnotherDownloadWaiting(now)) {
        return;
    }
    for (const int id : qAsConst(stalled)) {
        AbstractDownloadTask* task = m_tasks.take(id);
        qDebug().nospace() << "DLManager::releaseStalledTasks() id = " << id;
        // Paused, not failed: the file keeps its bytes for the next try, and the item stays
        // stalled, to be started again once the downloads waiting before it have their places.
        task->interruptTask();
        deleteTaskLater(task);
    }
}

bool DownloadManager::isAnotherDownloadWaiting(const QDateTime& now) const
{
    if (!m_prepareTasks.isEmpty()) {
        return true;
    }
    bool waiting = false;
    auto visit = [&](TreeItem* node) {
        // Other stalled links do not count: trading places among them gains nothing.
        waiting =
            !hasTask(node->id()) && node->status() != ItemDC::eSTALLED && isStartable(*node, now);
        return !waiting;
    };
    visitDescendants(rootNode(), visit);
    return waiting;
}

bool DownloadManager::startReadyPreparedTask()
{
    for (auto it = m_prepareTasks.cbegin(); it != m_prepareTasks.cend(); ++it) {
        if (it.value()->isReadyToDownload()) {
            const int id = it.key();
            startTaskDownload(id);
            return true;
        }
    }
    return false;
}

bool DownloadManager::createNewTask(ItemDC& item)
{
    qDebug().nospace() << "DLManager::createNewTask() id = " << item.id();
    if (hasTask(item.id())) {
        // One task per id: a drop's copy of a node is queued while its task lives.
        qDebug().nospace() << "DLManager::createNewTask() a task exists already for id = "
                           << item.id();
        showTaskState(item.id());
        return false;
    }
    if (item.status() != ItemDC::eCONNECTING) {
        item.setStatus(ItemDC::eCONNECTING);
    }
    model()->on_statusChange(item);

    DownloadType::Type kind = item.downloadType();
    if (kind == DownloadType::Unknown) {
        kind = classifyLink(item.initialURL());
    }
    if (isTorrentKind(kind)) {
        // Without a session no torrent was added, so there is nothing to resume; asking
        // instance() would build a session just to fail.
        if (TorrentManager::isSessionCreated() &&
            TorrentManager::instance()->resumeTorrent(item.id())) {
            return true;
        }
        if (item.status() != ItemDC::eERROR) {
            item.setStatus(ItemDC::eERROR);
        }
        item.setWaitingTime(0);
        model()->on_statusChange(item);
        model()->on_waitingTimeChange(item);
        return false;
    }

    AbstractDownloadTask* task = m_taskFactory(item.id(), item.initialURL(), this);
    connect(task, &AbstractDownloadTask::signalDownloadFinished, this,
            &DownloadManager::onDownloadFinished, Qt::DirectConnection);
    connect(task, &AbstractDownloadTask::signalTryNewtask, this, &DownloadManager::tryNewTask,
            Qt::DirectConnection);
    connect(task, &AbstractDownloadTask::readyToDownload, this, &DownloadManager::startTaskDownload,
            Qt::DirectConnection);
    task->on_download();
    m_prepareTasks.insert(item.id(), task);
    return true;
}

void DownloadManager::showTaskState(int id)
{
    ItemDC shown;
    shown.setId(id);
    shown.setStatus(m_tasks.contains(id) ? ItemDC::eDOWNLOADING : ItemDC::eCONNECTING);
    model()->on_statusChange(shown);
}

void DownloadManager::onContinueDownload(int id, DownloadType::Type)
{
    // The user wants it again: the answers that brought nothing before count no more.
    if (TreeItem* node = model()->findItemById(id)) {
        node->setFruitlessAttempts(0);
    }
    // "Continue" on a download that runs or waits prepared queued it again: it keeps its task.
    if (hasTask(id)) {
        showTaskState(id);
    }
    requestPass();
}

void DownloadManager::startTaskDownload(int id)
{
    if (AbstractDownloadTask* task = m_prepareTasks.take(id)) {
        m_tasks.insert(id, task);
        qDebug().nospace() << "DLManager::startTaskDownload() id = " << id;
        // The share holds from the first byte on; the recomputation below follows a second later.
        UpdateSpeedLimitsImpl();
        task->download();
    } else {
        qDebug().noquote() << QString::asprintf(
            "Can't find task in m_prepareTasks.count=%d DLManager::startTaskDownload() id = %d",
            int(m_prepareTasks.count()), id);
    }
    UpdateSpeedLimits();
}

void DownloadManager::scheduleRetryPass(const QDateTime& now)
{
    // Nothing else need happen in the program for a failed download to come back after its wait,
    // nor for a stalled torrent to give up its place.
    QDateTime earliest;
    auto visit = [&](TreeItem* node) {
        QDateTime dueAt;
        if (node->status() == ItemDC::eERROR && node->waitingTime() > 0 &&
            node->statusTime().isValid() && !hasTask(node->id())) {
            dueAt = node->statusTime().addSecs(node->waitingTime());
        } else if (node->status() == ItemDC::eSTALLED &&
                   (isTorrentKind(node->downloadType()) || m_tasks.contains(node->id())) &&
                   node->statusTime().isValid()) {
            dueAt = node->statusTime().addSecs(kStalledActiveSeconds);
        }
        if (dueAt.isValid() && dueAt >= now && (!earliest.isValid() || dueAt < earliest)) {
            earliest = dueAt;
        }
        return true;
    };
    visitDescendants(rootNode(), visit);
    if (!earliest.isValid()) {
        m_retryTimer.stop();
        return;
    }
    // The wait must be over, not just reached.
    const qint64 delay = now.msecsTo(earliest) + 1;
    m_retryTimer.start(int(std::min<qint64>(delay, INT_MAX)));
}

void DownloadManager::tryNewTask()
{
    if (!m_exiting) {
        requestPass();
    }
}

void DownloadManager::onItemsReordered()
{
    const PassSettings settings = readPassSettings();
    startQueuedItems(settings);
    QList<QPointer<TreeItem>> surplus;
    int count = 0;
    auto visit = [&](TreeItem* node) {
        if (node->status() == ItemDC::eDOWNLOADING) {
            if (count < settings.maximum) {
                ++count;
            }
        } else if (node->status() == ItemDC::eSTALLED && count >= settings.maximum) {
            surplus.append(node);
        }
        return true;
    };
    visitDescendants(rootNode(), visit);
    requeue(surplus);
}

// ---- ends of tasks ----

void DownloadManager::onDownloadFinished(int ID)
{
    if (!m_exiting) {
        if (AbstractDownloadTask* task = m_tasks.take(ID)) {
            // Out of the map first: the pass the torrent's add asks for finds this place free.
            if (task->isTorrentFile()) {
                const ItemDC item = model()->itemById(ID);
                // A failed or cancelled payload was deleted or is incomplete: its item keeps its
                // error, and no torrent session is started for it.
                if (item.id() == ID && item.status() == ItemDC::eFINISHED) {
                    const QString fileName = task->fileName();
                    addDownloadedTorrent(fileName);
                    markInvalidTorrentPayload(ID, fileName);
                }
            }
            deleteTaskLater(task);
        } else if (AbstractDownloadTask* prepared = m_prepareTasks.take(ID)) {
            deleteTaskLater(prepared);
        }
    }
    UpdateSpeedLimits();
}

void DownloadManager::addDownloadedTorrent(const QString& fileName)
{
    // The model replaces the plain item by the torrent item only when the torrent was added.
    model()->addItemsToModel(QStringList{fileName}, DownloadType::TorrentFile);
    requestPass();
    model()->saveToFileQueued();
}

void DownloadManager::markInvalidTorrentPayload(int id, const QString& fileName)
{
    // Still in the list: the torrent was not added. A payload that only began like a torrent
    // file fails with "Invalid content"; a valid one the user refused (or a duplicate) stays a
    // finished file. Retrying would fetch the same bytes again.
    TreeItem* node = model()->findItemById(id);
    if (!node) {
        return;
    }
    const TorrentFileRead read = readTorrentFile(fileName);
    if (read.info) {
        return;
    }
    ItemDC failed(*node);
    failed.setStatus(ItemDC::eERROR);
    failed.setErrorCode(download::eInvalidContent);
    failed.setErrorDescription(read.refusal);
    failed.setWaitingTime(0);
    failed.setDownloadSpeed(0);
    model()->on_ItemDCchange(failed);
}

void DownloadManager::deleteTaskLater(AbstractDownloadTask* task)
{
    qDebug().nospace() << "Deleting task " << task->id();
    // A dropped task must not end or start anything under its id, which a new task may own.
    disconnect(task, &AbstractDownloadTask::signalDownloadFinished, this, nullptr);
    disconnect(task, &AbstractDownloadTask::readyToDownload, this, nullptr);
    task->deleteLater();
}

void DownloadManager::on_deleteTaskWithID(int a_id, DownloadType::Type type, int)
{
    if (!isTorrentKind(type)) {
        if (AbstractDownloadTask* task = m_tasks.value(a_id)) {
            qDebug().nospace() << "DLManager::on_deleteTaskWithID() id = " << a_id;
            task->cancelTask();
            // Its end signal removes it; one that reported no end would hold a place for ever.
            if (!m_exiting && m_tasks.value(a_id) == task) {
                m_tasks.remove(a_id);
                deleteTaskLater(task);
            }
        } else if (AbstractDownloadTask* prepared = m_prepareTasks.take(a_id)) {
            qDebug().nospace() << "DLManager::on_deleteTaskWithID() killing prepareTask with id = "
                               << a_id;
            deleteTaskLater(prepared);
        }
    }
    requestPass();
}

void DownloadManager::on_pauseTaskWithID(int a_id, DownloadType::Type type)
{
    if (!isTorrentKind(type)) {
        if (AbstractDownloadTask* task = m_tasks.take(a_id)) {
            qDebug().nospace() << "DLManager::on_pauseTaskWithID() id = " << a_id;
            task->interruptTask();
            deleteTaskLater(task);
        } else if (AbstractDownloadTask* prepared = m_prepareTasks.take(a_id)) {
            qDebug().nospace() << "DLManager::on_pauseTaskWithID() prepareTask with id = " << a_id;
            prepared->interruptTask();
            deleteTaskLater(prepared);
        }
    }
    requestPass();
}

// ---- the speed split ----

void DownloadManager::UpdateSpeedLimits()
{
    // Every request has its own timer; they are not merged.
    QTimer::singleShot(kSpeedUpdateDelayMs, this, &DownloadManager::UpdateSpeedLimitsImpl);
}

void DownloadManager::UpdateSpeedLimitsImpl()
{
    if (m_tasks.isEmpty()) {
        return;
    }
    const QMap<int, AbstractDownloadTask*> tasks = m_tasks;
    if (m_speedLimit <= 0) {
        for (AbstractDownloadTask* task : tasks) {
            task->setSpeedLimit(0);
        }
        return;
    }
    struct Share
    {
        int priority;
        AbstractDownloadTask* task;
    };
    QVector<Share> order;
    order.reserve(tasks.size());
    for (auto it = tasks.cbegin(); it != tasks.cend(); ++it) {
        // By id, not through a pointer the task keeps: a move replaces the node by a copy.
        const TreeItem* item = model()->findItemById(it.key());
        order.append(Share{item ? item->priority() : 0, it.value()});
    }
    // Equal numbers keep the id order.
    std::stable_sort(order.begin(), order.end(),
                     [](const Share& a, const Share& b) { return a.priority < b.priority; });
    int remaining = m_speedLimit - kMinimumShareKbs * order.size();
    for (const Share& entry : qAsConst(order)) {
        const int share = remaining >= kMinimumShareKbs + 1 ? remaining : kMinimumShareKbs;
        qDebug().noquote() << QString("Task with id %1 and priority %2  gets limit: %3")
                                  .arg(entry.task->id())
                                  .arg(entry.priority)
                                  .arg(share);
        entry.task->setSpeedLimit(share);
        remaining -= share;
    }
}
