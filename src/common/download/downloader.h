#pragma once

#include "common/download/detail/downloaderbase.h"
#include "common/download/detail/idlewatch.h"
#include "common/download/detail/partialfilerecord.h"
#include "common/download/detail/replydisposal.h"
#include "common/download/detail/retrybudget.h"
#include "common/download/detail/speedmeter.h"
#include "common/download/downloadersettings.h"

#include <QElapsedTimer>
#include <QFile>
#include <QList>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QUrl>

#include <memory>

class QAuthenticator;
class QNetworkAccessManager;
class QNetworkProxy;

namespace utilities {
class AuthenticationHelper;
class ICredentialsRetriever;
} // namespace utilities

namespace download {

class DownloaderObserverInterface;

namespace detail {
struct AuthNeedLoginCatcher;
struct NamSignalCatcher;
struct ReplySignalCatcher;
} // namespace detail

template <typename LimitTag, int Version>
class Downloader;

// One HTTP(S) transfer of one link into one file of the save folder, through a network access
// manager its owner lends it. It resumes a partial file with "Range" (accepted only as a 206 for
// the same start), follows up to 10 redirects to http and https, rejects error pages and
// statuses of 400 or more, compares sizes with a HEAD request, re-downloads from scratch when a
// resumed file does not fit, retries with "Range" when the server closes early, and ends exactly
// once: finished, failed (observer told) or stopped by its owner.
// What it fetched stays: a failure keeps the partial file and its record for the next attempt,
// which continues it. Only Cancel deletes it, and only an answer that proves it wrong (another
// version of the file, a size that does not fit) has it fetched anew. Answers that bring nothing
// new are bounded: the attempts it makes by itself, and a busy server's (408, 429, 5xx) across
// the download's attempts, whose count the owner keeps and hands to the next downloader.
// Everything runs on the manager's thread. Not a Qt object: its connections live in catchers.
template <>
class Downloader<speed_limitable_tag, 1> : public detail::DownloaderBase<speed_limitable_tag>
{
public:
    enum State
    {
        Idle = 0,
        Downloading = 1,
        Paused = 2,
        Finished = 3,
        Error = 4,
        Cancelled = 5,
    };

    // The authentication helper becomes a child of `owner`.
    explicit Downloader(QObject* owner, const DownloaderSettings& settings = DownloaderSettings());
    ~Downloader();
    Downloader(const Downloader&) = delete;
    Downloader& operator=(const Downloader&) = delete;

    void setObserver(DownloaderObserverInterface* observer);
    // The size the finished file must have, 0 when unknown (then a HEAD request asks).
    void setExpectedSize(qint64 size);
    // False (and no folder) when a folder that does not exist cannot be created.
    bool setSaveFolder(const QString& folder);

    // What the last failure says of an automatic retry beyond its error code.
    enum class RetryAdvice
    {
        ByCode,     // as the code's retry wait says
        AfterWait,  // a full disk: it may be freed meanwhile
        ServerBusy, // 408, 429 or 5xx: after the wait the server named, else a growing one
        Never,      // too many answers in a row brought nothing new
    };

    // Answers in a row, before this download, that brought nothing new: the download's own count,
    // which outlives its attempts. Before Start or Resume.
    void setFruitlessAttempts(int count);

    int state() const { return state_; }
    qint64 totalBytes() const { return totalBytes_; }
    RetryAdvice retryAdvice() const { return retryAdvice_; }
    // The count once the download has ended: 0 after an answer that brought new bytes.
    int fruitlessAttempts() const { return retryBudget_.fruitlessCount(); }
    // The seconds a busy server asked to wait ("Retry-After", at most an hour); -1 when it named
    // none.
    int retryAfterSeconds() const { return retryAfterSeconds_; }
    // The size the whole file must have: expected, else the one it was started with; 0 unknown.
    qint64 knownSize() const;

    // Downloads from the beginning into a new file of the save folder named after `fileName`, else
    // after the link, else "download.avi".
    void Start(const QUrl& url, QNetworkAccessManager* manager, const QString& fileName);
    // Continues the file at the full path `fileName` (a bare name means that name in the save
    // folder). True when the file was continued or found complete.
    bool Resume(const QUrl& url, QNetworkAccessManager* manager, const QString& fileName);
    // Stop a running download, keeping or deleting the partial file. The observer is not told.
    void Pause();
    void Cancel();

private:
    enum class FileMode
    {
        CreateNew, // a file of our own, created exclusively
        Append,    // the item's own partial file, continued at its end
        Rewrite,   // the item's own file, written anew from position 0
    };
    enum class PartialFile
    {
        Keep,    // what it holds is kept for the next attempt (an empty file goes)
        Discard, // the answer that filled it was not the file
    };

    void doStart(const QUrl& url, QNetworkAccessManager* manager, const QString& fileName);
    bool doResume(const QUrl& url, QNetworkAccessManager* manager, const QString& path);
    void sendRequest(QNetworkRequest request, QNetworkAccessManager* manager, FileMode mode);
    void attachReply(QNetworkReply* reply, QNetworkAccessManager* manager, FileMode mode);
    void ProcessNetworkReply(QNetworkReply* reply, QNetworkAccessManager* manager, FileMode mode);
    bool openFile();
    bool CheckHeader();
    bool checkRangeAnswer(int status);
    // A ranged request at the file's end answered "416" with the file's whole size: complete.
    bool isCompleteByRangeAnswer() const;
    bool followRedirect();
    bool CheckSize();
    void on_headerFinished();
    // Writes what the reply has (at most `maxBytes` when that is not negative) to the file.
    void readAvailable(qint64 maxBytes = -1);
    void onReadyRead();
    void onDownloadProgress(qint64 received, qint64 total);
    void onReplyError(QNetworkReply::NetworkError code);
    // The reply brought data (or its head): the idle timeout counts from now.
    void noteActivity() { idleWatch_.noteActivity(); }
    void onIdleCheck();
    // Refuses a head that would cost the program's threads time (see HeaderBlockGuard).
    void guardHead(QNetworkReply* reply);
    void onHeadRefused(QNetworkReply* reply, const QString& description);
    // The HEAD request tells nothing after all: the size stays unknown.
    void giveUpHead();
    QString replyErrorText(int code) const;
    // Continues after the server closed early at `size`, waiting longer after each such close.
    // False when that cannot help (no progress, or nothing missing).
    bool retryAfterEarlyClose(qint64 size);
    // Resets what one download counts, for a start or a resume by the owner.
    void beginDownload(const QUrl& url);
    // Counts a request this downloader makes again by itself, the file then holding `reached`
    // bytes. False, advising no retry, once too many in a row got no byte past the furthest one.
    bool mayTryAgain(qint64 reached);
    // Counts an answer that brought nothing new; false, advising no retry, at the limit.
    bool countFruitless();
    // A busy server's answer: it counts, unless the download got further before it.
    void noteBusyAnswer();
    // The size of the file when it is this download's own, else 0.
    qint64 ownFileSize() const;
    // The whole file came anew: its size is the reply's, whatever was expected.
    void takeServersSize();
    void saveRecord();
    void redownloadOrFail(int code, const QString& description);
    void DownloadFinished();
    void reportFinished();
    void DownloadError(int code, const QString& description,
                       PartialFile partial = PartialFile::Keep);
    void releaseReplies();
    void dropReply(QNetworkReply* reply);
    void releaseFile();
    QString targetPath(const QString& urlFileName) const;
    void onAuthenticationRequest(QNetworkReply* reply, QAuthenticator* authenticator);
    void onProxyAuthenticationRequest(const QNetworkProxy& proxy, QAuthenticator* authenticator);
    void onAuthNeedLogin(utilities::ICredentialsRetriever* retriever);
    bool replyHasHeaders() const;

    int state_ = Idle;
    detail::SpeedMeter speedMeter_;
    QElapsedTimer clock_;
    QString fileName_;
    QFile file_;
    QUrl url_;
    qint64 resumedBytes_ = 0;
    qint64 expectedSize_ = 0;
    QPointer<QNetworkReply> reply_;
    QPointer<QNetworkReply> headReply_;
    int redirectCount_ = 0;
    bool headerChecked_ = false;
    bool sizeChecked_ = false;
    QString saveFolder_;
    QString saveFolderError_; // why the folder asked for could not be made
    QStringList sslErrors_;   // the certificate's faults that the current reply met
    qint64 totalBytes_ = 0;
    bool contentCheck_ = false;
    std::unique_ptr<detail::ReplySignalCatcher> headCatcher_;
    std::unique_ptr<detail::ReplySignalCatcher> replyCatcher_;
    DownloaderObserverInterface* observer_ = nullptr;
    QNetworkAccessManager* manager_ = nullptr;
    QString defaultFileName_ = QStringLiteral("download.avi");
    std::unique_ptr<detail::NamSignalCatcher> namCatcher_;
    utilities::AuthenticationHelper* authenticationHelper_ = nullptr;
    std::unique_ptr<detail::AuthNeedLoginCatcher> authNeedLoginCatcher_;

    FileMode fileMode_ = FileMode::CreateNew;
    // Only a file this downloader created, or the item's own file it was told to continue, is
    // ever deleted.
    bool ownsFile_ = false;
    // The reply has ended while the limiter still holds some of its data back.
    bool finishWhenRead_ = false;
    // Reused for every read: fresh large buffers would cost a page fault per page.
    QByteArray readBuffer_;
    detail::ReplyDisposal replyDisposal_;

    // The link the owner asked for (without user info), named in the file's record.
    QString origin_;
    detail::PartialFileRecord record_;
    // The reply ended while the HEAD request that tells the size was still under way.
    bool finishAfterHead_ = false;
    detail::RetryBudget retryBudget_;
    RetryAdvice retryAdvice_ = RetryAdvice::ByCode;
    int retryAfterSeconds_ = -1;
    QTimer retryTimer_;
    detail::IdleWatch idleWatch_;
    QTimer headWaitTimer_;
    QNetworkRequest retryRequest_;
};

} // namespace download
