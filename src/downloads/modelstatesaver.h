#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QThreadPool>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

// Stores the download list in "modelState.xml" (ModelStateFile) without making the window wait
// for the disk.
//
// Every change a restart must see asks for a save (requestSave). The requests of half a second
// share one save; one that someone waits for (whenStored) begins at once, or right after the save
// in progress. A save copies the list on the GUI thread (the snapshot: objects of the GUI
// thread), measures the free space and writes the copy on a save thread of its own, and hands the
// copy back to the GUI thread, which destroys it there. One save runs at a time; requests made
// while it runs lead to one more save after it. saveNow() writes the list itself, on the calling
// thread, once the save in progress has ended; the result of that overtaken save is then ignored
// (the generation check). The destructor waits for the save in progress, so the exit never cuts
// one short.
class ModelStateSaver : public QObject
{
    Q_OBJECT

public:
    // Where the free space before a save is measured: bytes available and whether the volume is
    // writable. Tests replace it to stand for a full disk.
    struct StorageState
    {
        bool valid;
        bool readOnly;
        qint64 bytesAvailable;
        QString rootPath;
    };
    using StorageProbe = std::function<StorageState(const QString& folder)>;
    // A copy of what is stored, with the list's two properties (a StoredModelState).
    using Snapshot = std::function<std::unique_ptr<QObject>()>;

    // `list` is written by saveNow(), `snapshot` copies it for the saves in the background.
    ModelStateSaver(QObject* list, Snapshot snapshot, QObject* parent = nullptr);
    ~ModelStateSaver() override;

    // Stores the list soon, off the GUI thread.
    void requestSave();
    // Stores the list as soon as it can, and then calls `done` on this thread: true once a save
    // that began after this call has put the list on disk, false when that save failed. Nothing
    // is called once `context` is gone.
    void whenStored(QObject* context, std::function<void(bool stored)> done);
    // Stores the list now and returns when it is on disk (or the save failed).
    void saveNow();

    // The last save wrote the list to disk.
    bool lastSaveSucceeded() const { return m_lastSaveSucceeded; }
    void setStorageProbe(StorageProbe probe);

    static QString listPath();

signals:
    // A save has put the list, as it was when the save began, on disk.
    void listStored();
    // The data folder has become read-only or nearly full (said again only once it was fine, or
    // short of space in another way); the saves are tried all the same.
    void lowOnSpace(const QString& rootPath);
    // A save failed for another reason than the space (said once until a save succeeds).
    void cannotSave(const QString& path);

private:
    enum class Space
    {
        Enough,
        ReadOnly,
        Short,
    };
    struct Outcome
    {
        bool ok = false;
        Space space = Space::Enough;
        QString rootPath;
    };
    // Any thread.
    static Outcome probeAndSave(const StorageProbe& probe, QObject* list, const QString& path);
    void startBackgroundSave();
    void finishBackgroundSave(const Outcome& outcome, quint64 generation, quint64 number);
    void report(const Outcome& outcome, quint64 number);

    struct Waiter
    {
        quint64 savesBegunBefore;
        QPointer<QObject> context;
        std::function<void(bool)> done;
    };

    QObject* m_list;
    Snapshot m_snapshot;
    StorageProbe m_storageProbe;
    bool m_lastSaveSucceeded = false;
    bool m_saveFailureReported = false; // told the user once that the list cannot be saved
    Space m_space = Space::Enough;      // as the last save found it
    QString m_spaceRootPath;

    QTimer m_saveTimer;
    QElapsedTimer m_oldestUnsavedRequest; // valid while a request waits for its save to begin
    bool m_backgroundSaveRunning = false;
    bool m_waitedFor = false; // the next save is waited for: it begins without delay
    // Tells a background save's result from that of one a direct save has overtaken.
    quint64 m_saveGeneration = 0;
    quint64 m_savesBegun = 0;
    std::vector<Waiter> m_waiters;
    QThreadPool m_saveThread; // last: destroyed first, after its save has ended
};
