#pragma once

#include "common/download/downloader.h"
#include "common/download/downloaderobserverinterface.h"
#include "downloads/abstractdownloadtask.h"
#include "downloads/itemdc.h"

#include <QObject>
#include <QString>
#include <QTimer>
#include <QVector>

#include <memory>

class QNetworkAccessManager;

namespace download {
class DownloadTaskModel;
} // namespace download

// One attempt of one plain-link download item for the scheduler: owns a downloader and a network
// access manager of its own, and turns the downloader's reports into updates of the item (through
// the DownloadTaskModel the list installs). Lives on the GUI thread. A login asks the user through
// the LoginPrompt the application installs; while it is open the task is not deleted: a deletion
// asked for meanwhile waits until the prompt has returned.
//
// A running download whose file grows by next to nothing for a while shows as stalled (so that
// the scheduler can give its place to another download) and as downloading again once bytes
// flow. The file's size is sampled a few times per window, so reconnects, a server that ignored
// "Range" and replies without a length are all measured the same way.
class DownloadTask : public AbstractDownloadTask, public download::DownloaderObserverInterface
{
    Q_OBJECT
    Q_INTERFACES(download::DownloaderObserverInterface)

public:
    // Stalled: the file grew by fewer than minBytes over the last windowMs. The defaults are far
    // below the slowest share a speed limit gives a download (2 KB/s).
    struct StallRule
    {
        int windowMs = 20000;
        qint64 minBytes = 4096;
    };

    DownloadTask(int id, const QString& url, QObject* parent = nullptr,
                 const download::DownloaderSettings& settings = download::DownloaderSettings());
    ~DownloadTask() override;

    // Before download().
    void setStallRule(const StallRule& rule) { m_stallRule = rule; }

    // Prepares the start (save folder, expected size) and emits readyToDownload.
    void on_download() override;
    // Starts the transfer: resumes the item's own file when there is one, else starts afresh.
    void download() override;
    // Deletes a running transfer's partial file; both end signals follow.
    void cancelTask() override;
    // Pauses a running transfer, keeping its file; no signal.
    void interruptTask() override;
    void setSpeedLimit(int kbs) override;

    float currentSpeed() const override;
    QString fileName() const override { return m_fileName; }
    int id() const override { return m_id; }
    bool isReadyToDownload() const override { return m_readyToDownload; }
    bool isTorrentFile() const override { return m_isTorrentFile; }

    bool event(QEvent* event) override;

    void onFinished() override;
    void onError(int code, const QString& description) override;
    void onProgress(qint64 bytes) override;
    void onSpeed(qint64 bytesPerSecond) override;
    void onFileName(const QString& path) override;
    void onAuthenticationRequired(utilities::ICredentialsRetriever* retriever) override;
    void onReserved() override;
    void onFileToBeReleased(const QString& path) override;
    bool onFirstBytes(const QByteArray& data) override;

private:
    void emitFinishedSignals();
    // The item's wait before an automatic retry of a failure with `code`.
    int retryWait(const download::DownloadTaskModel& model, int code) const;
    // Shows the newest progress the downloader reported or the file holds, when it is new.
    void refreshProgress();
    void showProgress(qint64 bytes, qint64 total);
    void stopWatching();
    void onStallCheck();
    ItemDC modelItem() const;
    ItemDC freshItem() const;
    void closeLoginPrompt();

    std::unique_ptr<download::Downloader<download::speed_limitable_tag, 1>> m_downloader;
    QNetworkAccessManager* m_manager;
    QString m_url;
    QString m_fileName;
    qint64 m_total = 0;
    static constexpr qint64 kProgressIntervalMs = 250;
    QTimer m_progressTimer; // while downloading, every kProgressIntervalMs
    qint64 m_lastProgress = -1;
    qint64 m_shownProgress = -1;
    StallRule m_stallRule;
    QTimer m_stallTimer;
    QVector<qint64> m_sizeSamples; // the file's size at the last checks, oldest first
    int m_id;
    bool m_readyToDownload = false;
    bool m_isTorrentFile = false;

    utilities::ICredentialsRetriever* m_openPrompt = nullptr;
    int m_promptDepth = 0;
    bool m_deleteWhenPromptEnds = false;
};
