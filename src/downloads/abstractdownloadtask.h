#pragma once

#include <QObject>
#include <QString>

// A plain-link download as the scheduler drives it: prepared (on_download, then readyToDownload),
// started (download), and ended by a finish, a failure, a cancel or an interruption. DownloadTask
// is the real one; the scheduler's tests drive fakes through the same calls.
class AbstractDownloadTask : public QObject
{
    Q_OBJECT

public:
    using QObject::QObject;
    ~AbstractDownloadTask() override = default;

    virtual void on_download() = 0;
    virtual void download() = 0;
    virtual void cancelTask() = 0;
    virtual void interruptTask() = 0;
    virtual void setSpeedLimit(int kbs) = 0;

    virtual float currentSpeed() const = 0;
    virtual QString fileName() const = 0;
    virtual int id() const = 0;
    virtual bool isReadyToDownload() const = 0;
    virtual bool isTorrentFile() const = 0;

signals:
    void signalDownloadFinished(int ID);
    void signalTryNewtask();
    void readyToDownload(int id);
};
