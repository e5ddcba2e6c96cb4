#pragma once

#include <QString>
#include <QThreadPool>
#include <QVector>

class TreeItem;

// A finished download's partial-file record goes once the list that shows it finished is stored
// (see DownloadTask::onFinished). A program that died between that store and the removal left
// the record behind, and no later start would meet it: a finished download is never started
// again. The list read at the next start is the one that was stored, so its finished downloads'
// records go then, off the GUI thread (their files may sit on a slow disk).
// Only a record that names the download's own link, beside its file grown to the finished size,
// goes; the records of downloads in progress, paused, failed or waiting stay for their resume.
class FinishedRecordSweep
{
public:
    struct Download
    {
        QString file;
        QString origin; // as the file's record names the link
        qint64 size;    // as the list stores it; 0 or less when unknown
    };

    FinishedRecordSweep();
    // Waits for a sweep under way.
    ~FinishedRecordSweep();
    FinishedRecordSweep(const FinishedRecordSweep&) = delete;
    FinishedRecordSweep& operator=(const FinishedRecordSweep&) = delete;

    // The finished plain downloads below `root`, read on the thread that owns the tree.
    static QVector<Download> finishedDownloads(const TreeItem& root);
    // Removes the record of each download whose file is complete: as large as the list says,
    // or, when the list does not know, as the record says. Any thread.
    static void removeRecords(const QVector<Download>& downloads);

    // The finished downloads of `root` now, their records removed on the sweep's thread.
    void start(const TreeItem& root);
    void waitForDone();

private:
    QThreadPool m_thread;
};
