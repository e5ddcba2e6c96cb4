#include "downloads/modelstatesaver.h"

#include "common/utilities/filesystem_utils.h"
#include "downloads/modelstatefile.h"

#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QStorageInfo>

#include <algorithm>
#include <iterator>

namespace {

const qint64 kMinimumFreeSpace = 5242880;
// How long the changes that follow one another share a save.
const int kSaveDelayMs = 500;

} // namespace

ModelStateSaver::ModelStateSaver(QObject* list, Snapshot snapshot, QObject* parent)
    : QObject(parent), m_list(list), m_snapshot(std::move(snapshot))
{
    m_saveTimer.setSingleShot(true);
    connect(&m_saveTimer, &QTimer::timeout, this, &ModelStateSaver::startBackgroundSave);
    m_saveThread.setMaxThreadCount(1);
    m_storageProbe = [](const QString& folder) {
        const QStorageInfo storage(folder);
        return StorageState{storage.isValid(), storage.isReadOnly(), storage.bytesAvailable(),
                            storage.rootPath()};
    };
}

ModelStateSaver::~ModelStateSaver()
{
    // Its result would be posted to this object as it goes.
    m_saveThread.waitForDone();
}

QString ModelStateSaver::listPath()
{
    return utilities::dataDirectory() + ModelStateFile::fileName();
}

void ModelStateSaver::setStorageProbe(StorageProbe probe)
{
    m_storageProbe = std::move(probe);
}

void ModelStateSaver::requestSave()
{
    if (!m_oldestUnsavedRequest.isValid()) {
        m_oldestUnsavedRequest.start();
    }
    // A save that runs now began before this change: the next one starts when it ends.
    if (!m_backgroundSaveRunning && !m_saveTimer.isActive()) {
        m_saveTimer.start(kSaveDelayMs);
    }
}

void ModelStateSaver::whenStored(QObject* context, std::function<void(bool stored)> done)
{
    m_waiters.push_back({m_savesBegun, context, std::move(done)});
    requestSave();
    m_waitedFor = true;
    // From the event loop: the changes handled in the same pass go with the same save.
    if (!m_backgroundSaveRunning) {
        m_saveTimer.start(0);
    }
}

ModelStateSaver::Outcome ModelStateSaver::probeAndSave(const StorageProbe& probe, QObject* list,
                                                       const QString& path)
{
    Outcome outcome;
    const StorageState storage = probe(QFileInfo(path).absolutePath());
    if (storage.valid && storage.readOnly) {
        outcome.space = Space::ReadOnly;
    } else if (storage.valid && storage.bytesAvailable < kMinimumFreeSpace) {
        outcome.space = Space::Short;
    }
    outcome.rootPath = storage.rootPath;
    // The save is tried all the same: it keeps the previous file when it cannot complete, and
    // a list that still fits is better on disk than lost at exit.
    outcome.ok = ModelStateFile::save(list, path);
    return outcome;
}

void ModelStateSaver::startBackgroundSave()
{
    if (m_backgroundSaveRunning || !m_oldestUnsavedRequest.isValid()) {
        return;
    }
    qDebug() << "ModelStateSaver: saving the list in the background";
    m_oldestUnsavedRequest.invalidate();
    m_waitedFor = false;
    std::shared_ptr<QObject> copy = m_snapshot();
    const QString path = listPath();
    const quint64 generation = ++m_saveGeneration;
    const quint64 number = ++m_savesBegun;
    m_backgroundSaveRunning = true;
    m_saveThread.start(
        [this, copy = std::move(copy), path, generation, number, probe = m_storageProbe]() mutable {
            const Outcome outcome = probeAndSave(probe, copy.get(), path);
            // The copy goes back with the result: its objects belong to the GUI thread.
            QMetaObject::invokeMethod(
                this,
                [this, copy = std::move(copy), outcome, generation, number]() mutable {
                    copy.reset();
                    finishBackgroundSave(outcome, generation, number);
                },
                Qt::QueuedConnection);
        });
}

void ModelStateSaver::finishBackgroundSave(const Outcome& outcome, quint64 generation,
                                           quint64 number)
{
    if (generation != m_saveGeneration) {
        return; // a direct save has written the list since, and reported
    }
    m_backgroundSaveRunning = false;
    report(outcome, number);
    if (m_oldestUnsavedRequest.isValid()) {
        m_saveTimer.start(m_waitedFor ? 0
                                      : int(std::max<qint64>(
                                            0, kSaveDelayMs - m_oldestUnsavedRequest.elapsed())));
    }
}

void ModelStateSaver::saveNow()
{
    qDebug() << "ModelStateSaver: saving the list now";
    m_saveTimer.stop();
    m_oldestUnsavedRequest.invalidate();
    m_waitedFor = false;
    if (m_backgroundSaveRunning) {
        m_saveThread.waitForDone();
        m_backgroundSaveRunning = false;
        ++m_saveGeneration;
    }
    const quint64 number = ++m_savesBegun;
    report(probeAndSave(m_storageProbe, m_list, listPath()), number);
}

void ModelStateSaver::report(const Outcome& outcome, quint64 number)
{
    const bool lowSpace = outcome.space != Space::Enough;
    // Said once for each new state: a box the user closed does not come back at the next save.
    if (outcome.space != m_space || (lowSpace && outcome.rootPath != m_spaceRootPath)) {
        m_space = outcome.space;
        m_spaceRootPath = outcome.rootPath;
        if (lowSpace) {
            qWarning() << "Not enough space on system disk!";
            emit lowOnSpace(outcome.rootPath);
        }
    }
    m_lastSaveSucceeded = outcome.ok;
    if (outcome.ok) {
        m_saveFailureReported = false;
        emit listStored();
    } else if (!lowSpace && !m_saveFailureReported) {
        m_saveFailureReported = true;
        emit cannotSave(QDir::toNativeSeparators(listPath()));
    }
    // Those waiting for a save that began after them.
    std::vector<Waiter> answered;
    const auto waiting =
        std::stable_partition(m_waiters.begin(), m_waiters.end(), [number](const Waiter& waiter) {
            return waiter.savesBegunBefore >= number;
        });
    std::move(waiting, m_waiters.end(), std::back_inserter(answered));
    m_waiters.erase(waiting, m_waiters.end());
    for (const Waiter& waiter : answered) {
        if (waiter.context) {
            waiter.done(outcome.ok);
        }
    }
}
