/*
 * Drives one HTTP download into a file. Start or Resume sets up a request, ProcessNetworkReply
 * attaches its reply, and the reply's readyRead, progress, error and finished signals then pass
 * through CheckHeader and CheckSize before any bytes are written. Depending on the answer, the
 * download follows a redirect, rewrites the file from its start, sends a Range request after an
 * early close, fails, or finishes; every one of these paths first lets go of the replies through
 * releaseReplies. When the size is unknown, a HEAD request runs beside the download and sets
 * expectedSize_. The observer hears of the file name, progress, speed, the finish and errors,
 * while replyDisposal_ holds back the deletion of replies during a login prompt.
 */
#include "common/download/downloader.h"

#include "common/download/detail/downloadrequests.h"
#include "common/download/detail/errortexts.h"
#include "common/download/detail/filenaming.h"
#include "common/download/detail/headerblockguard.h"
#include "common/download/detail/idlewatch.h"
#include "common/download/detail/outputfile.h"
#include "common/download/detail/partialfilerecord.h"
#include "common/download/detail/replychecks.h"
#include "common/download/detail/retryafter.h"
#include "common/download/detail/signalcatchers.h"
#include "common/download/downloaderobserverinterface.h"
#include "common/download/downloaderrors.h"
#include "common/traffic_limitation/intercepttimer.h"
#include "common/traffic_limitation/trafficcontrol.h"
#include "common/utilities/assert.h"
#include "common/utilities/authentication_helper.h"
#include "common/utilities/filesystem_utils.h"
#include "common/utilities/utils.h"

#include <QAuthenticator>
#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QSslError>
#include <QTimer>

#include <cerrno>
#include <cstring>

namespace download {

using Self = Downloader<speed_limitable_tag, 1>;

namespace {

// The longest wait for the HEAD answer once a body without a length has ended; when it runs out,
// giveUpHead finishes without the size.
constexpr int kHeadWaitMs = 10000;

QString loggable(const QUrl& url)
{
    return utilities::loggableUrl(url);
}

// Gives 0 while the reply carries no status yet, because an invalid QVariant converts to 0.
int httpStatus(const QNetworkReply* reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

} // namespace

// The helper is parented to owner, yet the destructor deletes it itself, after cutting the login
// connection first.
Self::Downloader(QObject* owner, const DownloaderSettings& settings)
    : namCatcher_(std::make_unique<detail::NamSignalCatcher>()),
      authenticationHelper_(new utilities::AuthenticationHelper(owner)),
      authNeedLoginCatcher_(std::make_unique<detail::AuthNeedLoginCatcher>(authenticationHelper_)),
      idleWatch_(settings.idleTimeoutMs, [this] { onIdleCheck(); })
{
    // clock_'s elapsed milliseconds are the times the speed meter works with.
    clock_.start();
    retryTimer_.setSingleShot(true);
    headWaitTimer_.setSingleShot(true);
    // The timer runs only after DownloadFinished has chosen to wait for the HEAD; the check skips
    // a HEAD that has been released meanwhile.
    QObject::connect(&headWaitTimer_, &QTimer::timeout, [this] {
        if (finishAfterHead_ && headReply_) {
            giveUpHead();
        }
    });
    // A delayed Range retry: retryAfterEarlyClose stores the request, and manager_ is still set
    // because releaseReplies leaves it alone.
    QObject::connect(&retryTimer_, &QTimer::timeout,
                     [this] { sendRequest(retryRequest_, manager_, FileMode::Append); });
    authNeedLoginCatcher_->on_authNeedLogin_signal_ = QObject::connect(
        authenticationHelper_, &utilities::AuthenticationHelper::authNeedLogin,
        [this](utilities::ICredentialsRetriever* retriever) { onAuthNeedLogin(retriever); });
}

// Every connection is cut before the replies go, so the signals an abort raises reach no handler
// of a half-destroyed downloader.
Self::~Downloader()
{
    // Deleting a downloader from inside its own login prompt would pull Qt's reply from under it.
    DRAVIK_ASSERT(!replyDisposal_.promptOpen());
    interceptor->stop();
    headCatcher_.reset();
    replyCatcher_.reset();
    // These replies bypass replyDisposal_ and are aborted at once; the assertion above is what
    // allows that.
    for (QNetworkReply* reply : {headReply_.data(), reply_.data()}) {
        if (reply) {
            detail::HeaderBlockGuard::disarm(reply);
            if (!reply->isFinished()) {
                reply->abort();
            }
            reply->deleteLater();
        }
    }
    // The connection is cut before the helper is deleted, because the record's destructor asserts
    // that the connection is still live.
    authNeedLoginCatcher_.reset();
    delete authenticationHelper_;
    namCatcher_.reset();
}

void Self::setObserver(DownloaderObserverInterface* observer)
{
    observer_ = observer;
}

void Self::setExpectedSize(qint64 size)
{
    expectedSize_ = size;
}

// An empty folder is accepted as it is, and doStart then refuses to download into it; when
// creating the folder fails, the folder is cleared so that no later download goes to an old one.
bool Self::setSaveFolder(const QString& folder)
{
    saveFolderError_.clear();
    if (!folder.isEmpty() && !QDir(folder).exists()) {
        // errno is cleared first, so a failure that sets no errno reads as 0 rather than as a
        // stale reason.
        errno = 0;
        if (!QDir().mkpath(folder)) {
            // The last mkdir's reason: "Not a directory" below a file, "Read-only file system"...
            const int reason = errno;
            saveFolderError_ = detail::withReason(
                QCoreApplication::translate("ErrorMsg", "Cannot create the folder \"%1\"")
                    .arg(QDir::toNativeSeparators(QDir::cleanPath(folder))),
                reason);
            saveFolder_.clear();
            return false;
        }
    }
    saveFolder_ = folder;
    return true;
}

// The name is taken in this order: the caller's file name, the URL's file name, then
// defaultFileName_. The first two pass through safeFileName, and an empty result falls through to
// the next.
QString Self::targetPath(const QString& urlFileName) const
{
    QString name = detail::safeFileName(fileName_);
    if (name.isEmpty()) {
        name = detail::safeFileName(urlFileName);
    }
    if (name.isEmpty()) {
        name = defaultFileName_;
    }
    return detail::pathInFolder(saveFolder_, name);
}

void Self::setFruitlessAttempts(int count)
{
    retryBudget_.setStartingCount(count);
}

// Resets what spans a whole download across redirects and retries; followRedirect and
// redownloadOrFail go through doStart, doResume or sendRequest and leave these counters alone.
void Self::beginDownload(const QUrl& url)
{
    redirectCount_ = 0;
    retryBudget_.begin();
    retryAdvice_ = RetryAdvice::ByCode;
    retryAfterSeconds_ = -1;
    origin_ = detail::PartialFileRecord::originOf(url);
}

void Self::Start(const QUrl& url, QNetworkAccessManager* manager, const QString& fileName)
{
    beginDownload(url);
    doStart(url, manager, fileName);
}

// An absolute fileName is the file itself; a relative one is a name placed in the save folder, as
// for a new download.
bool Self::Resume(const QUrl& url, QNetworkAccessManager* manager, const QString& fileName)
{
    beginDownload(url);
    QString path;
    if (QDir::isAbsolutePath(fileName)) {
        path = QDir::cleanPath(fileName);
    } else {
        fileName_ = fileName;
        path = targetPath(url.fileName(QUrl::FullyDecoded));
    }
    return doResume(url, manager, path);
}

void Self::doStart(const QUrl& url, QNetworkAccessManager* manager, const QString& fileName)
{
    fileName_ = fileName;
    contentCheck_ = true;
    url_ = url;
    resumedBytes_ = 0;
    file_.close();
    ownsFile_ = false;
    // A new file's record starts without a validator; CheckHeader fills one in from the first
    // answer.
    record_ = detail::PartialFileRecord{origin_, qMax<qint64>(0, expectedSize_), QByteArray()};
    if (saveFolder_.isEmpty()) {
        // Never into whatever the working folder happens to be.
        qWarning() << "download::doStart no save folder for" << loggable(url);
        DownloadError(eCantOpenFile, saveFolderError_);
        return;
    }
    qDebug() << "download::doStart " << loggable(url);
    // The name can still change in openFile, where the file is created exclusively.
    file_.setFileName(detail::resolveDuplicateName(targetPath(url.fileName(QUrl::FullyDecoded)),
                                                   detail::recordFits));
    sendRequest(detail::makeRequest(url), manager, FileMode::CreateNew);
}

bool Self::doResume(const QUrl& url, QNetworkAccessManager* manager, const QString& path)
{
    file_.close();
    file_.setFileName(path);
    fileName_ = QFileInfo(path).fileName();
    contentCheck_ = true;
    qDebug() << "download::doResume " << loggable(url);
    url_ = url;
    const QFileInfo info(path);
    // Only a regular file given by an absolute path is continued; a symlink or a missing file
    // fails the download.
    if (!QDir::isAbsolutePath(path) || info.isSymLink() || !info.isFile()) {
        ownsFile_ = false;
        DownloadError(eCantOpenFile, QStringLiteral("File's not found"));
        return false;
    }
    ownsFile_ = true;
    // The held bytes are not progress made by this download: only bytes past them clear the
    // fruitless count.
    resumedBytes_ = info.size();
    retryBudget_.noteHeld(resumedBytes_);
    // Without a readable record, the validator is empty and the size is unknown (0).
    if (!record_.read(path)) {
        record_ = detail::PartialFileRecord{origin_, 0, QByteArray()};
    }
    record_.origin = origin_;
    if (expectedSize_ <= 0 && record_.size > 0) {
        expectedSize_ = record_.size; // the list may have lost it in a crash
    }
    if (resumedBytes_ == 0) {
        // Nothing to continue: the same file is written from its start.
        sendRequest(detail::makeRequest(url), manager, FileMode::Rewrite);
        return false;
    }
    // totalBytes_ holds a total learned earlier by this object; when the held bytes equal it,
    // nothing is requested.
    if (resumedBytes_ == totalBytes_) {
        reportFinished();
        return true;
    }
    qDebug() << "Trying to download from size " << resumedBytes_;
    QNetworkRequest request = detail::makeRequest(url);
    // Asks for the bytes from resumedBytes_ on, tied to the stored validator; for example, 4096
    // held bytes ask for everything from byte 4096.
    detail::continueFrom(request, resumedBytes_, record_.validator);
    sendRequest(request, manager, FileMode::Append);
    return true;
}

// Every request, whether first or repeated, comes through here, so its reply is attached at once.
void Self::sendRequest(QNetworkRequest request, QNetworkAccessManager* manager, FileMode mode)
{
    DRAVIK_ASSERT(manager);
    ProcessNetworkReply(manager->get(request), manager, mode);
}

// No pointer to the guard is kept: dropReply and the destructor reach it through
// HeaderBlockGuard::disarm(reply).
void Self::guardHead(QNetworkReply* reply)
{
    new detail::HeaderBlockGuard(
        reply, [this, reply](const QString& description) { onHeadRefused(reply, description); });
}

void Self::attachReply(QNetworkReply* reply, QNetworkAccessManager* manager, FileMode mode)
{
    guardHead(reply);
    interceptor->registered = false;
    traffic_limitation::registerReceiver(reply, interceptor);
    state_ = Downloading;
    reply_ = reply;
    // These judgements belong to each reply: a new reply's head is checked anew, and no finish is
    // pending for it.
    headerChecked_ = false;
    sizeChecked_ = false;
    finishWhenRead_ = false;
    finishAfterHead_ = false;
    manager_ = manager;
    fileMode_ = mode;
    speedMeter_.resetBytes();
    idleWatch_.start();
    // holdInSocket is true only for a direct connection, and only then is the read buffer bounded
    // below.
    interceptor->holdInSocket = !detail::usesProxy(*manager, reply->url());
    // Qt's SOCKS5 layer stalls on a bounded reply buffer: a proxied reply reads freely.
    if (interceptor->holdInSocket) { // a limited one held back from the first byte on
        reply->setReadBufferSize(speedLimit() > 0
                                     ? traffic_limitation::readBufferForLimit(speedLimit())
                                     : traffic_limitation::kReadBufferForUnlimitedReplies);
    }
    // Connected once per manager: a later reply from the same manager keeps these connections, and
    // a different manager replaces them.
    if (namCatcher_->sender != manager) {
        namCatcher_->disconnectAll();
        namCatcher_->sender = manager;
        namCatcher_->authenticationRequired =
            QObject::connect(manager, &QNetworkAccessManager::authenticationRequired,
                             [this](QNetworkReply* asking, QAuthenticator* authenticator) {
                                 onAuthenticationRequest(asking, authenticator);
                             });
        namCatcher_->proxyAuthenticationRequired =
            QObject::connect(manager, &QNetworkAccessManager::proxyAuthenticationRequired,
                             [this](const QNetworkProxy& proxy, QAuthenticator* authenticator) {
                                 onProxyAuthenticationRequest(proxy, authenticator);
                             });
    }
}

void Self::ProcessNetworkReply(QNetworkReply* reply, QNetworkAccessManager* manager, FileMode mode)
{
    attachReply(reply, manager, mode);
    qDebug() << Q_FUNC_INFO;
    // A reply can carry its head, or already be finished, when get() returns; these checks can end
    // the download here, for example by a redirect, an error status or a 416 for a complete file.
    if (!CheckHeader() || !CheckSize()) {
        return;
    }
    if (!openFile()) {
        qDebug().nospace() << "ProcessNetworkReply() can't open file for writing url="
                           << loggable(url_) << ", filename=\"" << file_.fileName() << '"';
        DownloadError(eCantOpenFile,
                      detail::openFailureText(file_, fileMode_ == FileMode::CreateNew));
        return;
    }
    if (observer_) {
        observer_->onFileName(QFileInfo(file_.fileName()).absoluteFilePath());
    }
    // expectedSize_ of 0 means the size is unknown and not yet asked for; on_headerFinished sets
    // the HEAD's length or -1, so the HEAD is not asked again.
    if (expectedSize_ == 0 && !headReply_) {
        headReply_ = manager->head(detail::wholeFileHead(reply->request()));
        guardHead(headReply_);
        headCatcher_ = std::make_unique<detail::ReplySignalCatcher>(headReply_);
        headCatcher_->finished =
            QObject::connect(headReply_, &QNetworkReply::finished, [this] { on_headerFinished(); });
    }
    // Bytes already buffered are written before any signal is connected.
    readAvailable();
    // Writing can have failed the download, which clears reply_; then nothing is connected.
    if (reply_ != reply) {
        return;
    }
    if (reply->isFinished()) {
        qDebug() << "Reply is already finished";
        DownloadFinished();
        return;
    }
    replyCatcher_ = std::make_unique<detail::ReplySignalCatcher>(reply);
    replyCatcher_->downloadProgress = QObject::connect(
        reply, &QNetworkReply::downloadProgress,
        [this](qint64 received, qint64 total) { onDownloadProgress(received, total); });
    replyCatcher_->finished =
        QObject::connect(reply, &QNetworkReply::finished, [this] { DownloadFinished(); });
    replyCatcher_->readyRead =
        QObject::connect(reply, &QNetworkReply::readyRead, [this] { onReadyRead(); });
    // The static makes the registration run once per process.
    static const int registered = qRegisterMetaType<QNetworkReply::NetworkError>();
    Q_UNUSED(registered);
    replyCatcher_->error =
        QObject::connect(reply, &QNetworkReply::errorOccurred,
                         [this](QNetworkReply::NetworkError code) { onReplyError(code); });
    // A head that comes late is no silence: the timeout counts from it.
    replyCatcher_->metaDataChanged =
        QObject::connect(reply, &QNetworkReply::metaDataChanged, [this] { noteActivity(); });
    // The list is kept per reply, so replyErrorText names each distinct certificate fault once.
    sslErrors_.clear();
    replyCatcher_->sslErrors =
        QObject::connect(reply, &QNetworkReply::sslErrors, [this](const QList<QSslError>& errors) {
            for (const QSslError& error : errors) {
                if (!sslErrors_.contains(error.errorString())) {
                    sslErrors_.append(error.errorString());
                }
            }
        });
    speedMeter_.start(clock_.elapsed());
}

bool Self::openFile()
{
    if (fileMode_ == FileMode::CreateNew) {
        const QString chosen = file_.fileName();
        const bool created = detail::createExclusively(file_);
        // createExclusively can end up with another name when the chosen one is taken; fileName_
        // follows it, so a later redirect starts with the name actually used.
        if (file_.fileName() != chosen) {
            fileName_ = QFileInfo(file_.fileName()).fileName();
        }
        if (!created) {
            return false;
        }
        // Only a file this download created or continued is owned, and only an owned file is
        // deleted on cancel or discard.
        ownsFile_ = true;
        saveRecord();
        return true;
    }
    const bool rewrite = fileMode_ == FileMode::Rewrite;
    if (!detail::openExisting(file_, rewrite)) {
        return false;
    }
    saveRecord();
    // Append continues at the file's current end, and Rewrite starts at 0.
    return file_.seek(rewrite ? 0 : file_.size());
}

void Self::saveRecord()
{
    if (ownsFile_ && !file_.fileName().isEmpty()) {
        record_.origin = origin_;
        record_.write(file_.fileName());
    }
}

// True once a status or any header has arrived; until then CheckHeader and CheckSize let
// everything pass.
bool Self::replyHasHeaders() const
{
    return reply_->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid() ||
           !reply_->rawHeaderPairs().isEmpty();
}

bool Self::CheckHeader()
{
    // The head is judged once per reply, on the first call after it has arrived; later calls pass.
    if (headerChecked_ || !reply_ || !replyHasHeaders()) {
        return true;
    }
    qDebug() << Q_FUNC_INFO;
    headerChecked_ = true;
    const int status = httpStatus(reply_);
    qDebug() << "HTTP status: " << status;
    // A 416 to a Range request whose total equals the held bytes leaves nothing to fetch: the
    // download finishes without reading a byte.
    if (status == 416 && isCompleteByRangeAnswer()) {
        qDebug() << "Downloader: the file is complete already";
        if (observer_) {
            observer_->onFileName(QFileInfo(file_.fileName()).absoluteFilePath());
        }
        releaseReplies();
        file_.close();
        totalBytes_ = resumedBytes_;
        reportFinished();
        return false;
    }
    // Judged before the reply's error: Qt reports a status of 400 or more as an error too, but
    // only once the body (if any) has arrived.
    if (status >= 400) {
        if (status == 408 || status == 429 || status >= 500) {
            // A busy or failing server is tried again after a wait, as a lost connection is, but
            // not for ever.
            retryAfterSeconds_ = detail::retryAfterSeconds(reply_->rawHeader("Retry-After"),
                                                           reply_->rawHeader("Date"),
                                                           QDateTime::currentDateTimeUtc());
            noteBusyAnswer();
        }
        if (resumedBytes_ > 0 && status != 416) {
            // A busy or failing server, or a file gone for now, says nothing against the bytes
            // we hold, and fetching from the start would meet the same answer: the next attempt
            // continues them.
            DownloadError(eHttpStatusError, detail::httpStatusText(status));
            return false;
        }
        // A 416 with held bytes (a range past the file's end) goes back to the start if the budget
        // allows; with nothing held, the download fails.
        redownloadOrFail(eHttpStatusError, detail::httpStatusText(status));
        return false;
    }
    if (reply_->error() != QNetworkReply::NoError) {
        qDebug() << "Downloader: network error: "
                 << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply_->error());
        DownloadError(eNetworkError, QStringLiteral("Downloader network error: ") +
                                         detail::errorWords(reply_, reply_->error()));
        return false;
    }
    // followRedirect always returns false, because this reply is let go either way.
    if (!reply_->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl().isEmpty()) {
        followRedirect();
        return false;
    }
    // Judged before the range answer: a whole-file answer to a resume rewrites the file, and an
    // error page in its place says nothing against the bytes we hold.
    if (contentCheck_ &&
        detail::isErrorPage(reply_->header(QNetworkRequest::ContentTypeHeader).toByteArray(),
                            reply_->hasRawHeader("Content-Disposition"))) {
        qDebug() << "Downloader: response containing error description detected";
        const QByteArray page = reply_->read(512);
        qDebug() << QString::fromUtf8(page);
        if (resumedBytes_ > 0) {
            DownloadError(eInvalidContent, detail::errorPageDescription(page));
        } else {
            redownloadOrFail(eInvalidContent, detail::errorPageDescription(page));
        }
        return false;
    }
    if (!checkRangeAnswer(status)) {
        return false;
    }
    if (resumedBytes_ == 0) {
        // The file starts with this answer: its size and validator are what a resume checks.
        const qint64 length = detail::contentLength(*reply_);
        // For example, a Content-Length of 1000 gives the size 1000; without a length it is the
        // expected size, or 0 when that is -1.
        record_.size = length > 0 ? length : qMax<qint64>(0, expectedSize_);
        record_.validator = detail::PartialFileRecord::validatorOf(*reply_);
        saveRecord();
    }
    return true;
}

bool Self::isCompleteByRangeAnswer() const
{
    // Sent only while the "If-Range" validator, if any, still matches; otherwise the whole file
    // would have come.
    const qint64 total = detail::contentRangeTotal(reply_->rawHeader("Content-Range"));
    return resumedBytes_ > 0 && total == resumedBytes_ &&
           (knownSize() <= 0 || knownSize() == total);
}

bool Self::checkRangeAnswer(int status)
{
    if (resumedBytes_ == 0) {
        return true;
    }
    if (status == 206) {
        const QByteArray validator = detail::PartialFileRecord::validatorOf(*reply_);
        // A change counts only when both validators are present; an empty one on either side
        // proves nothing.
        if (!record_.validator.isEmpty() && !validator.isEmpty() &&
            validator != record_.validator) {
            // A server that ignores "If-Range": the rest of another file.
            qDebug() << "Downloader: the file changed on the server";
            redownloadOrFail(eInvalidContent, QString());
            return false;
        }
        // The range must start exactly at the held bytes, or the new bytes would not join the old
        // ones.
        if (detail::contentRangeStart(reply_->rawHeader("Content-Range")) == resumedBytes_) {
            return true;
        }
        qDebug() << "Downloader: the server sent another range than asked for";
        redownloadOrFail(eInvalidContent, QString());
        return false;
    }
    if (status == 200) {
        // The server ignored "Range", or "If-Range" found the file changed: the whole file is
        // written anew from its start. Its size is this answer's length; an answer without one
        // must still reach the size known before, so a short one is not taken as complete.
        qDebug() << "Downloader: the server sent the whole file; writing it from its start";
        resumedBytes_ = 0;
        fileMode_ = FileMode::Rewrite;
        takeServersSize();
        // A file that is already open is cut to 0 here; one not yet open is set to 0 by openFile
        // in Rewrite mode.
        if (file_.isOpen() && (!file_.resize(0) || !file_.seek(0))) {
            DownloadError(eUnknownFileError, detail::fileErrorText(file_));
            return false;
        }
        return true;
    }
    // Any other status to a resume gives no bytes that can be joined to the held ones.
    redownloadOrFail(eInvalidContent, QString());
    return false;
}

bool Self::followRedirect()
{
    QUrl target = reply_->attribute(QNetworkRequest::RedirectionTargetAttribute).toUrl();
    if (target.isRelative()) {
        qDebug() << "Downloader::CheckHeader() Url is relative";
        target = url_.resolved(target);
    }
    // Only beginDownload resets redirectCount_, so the limit of 10 covers the whole chain of
    // redirects.
    if (redirectCount_ >= 10) {
        DownloadError(eRedirectError, loggable(target));
        return false;
    }
    if (!detail::isRedirectAllowed(url_, target)) {
        qWarning() << "Downloader: redirect refused: " << loggable(target);
        DownloadError(
            eRedirectError,
            QCoreApplication::translate("ErrorMsg", "Redirect refused: %1").arg(loggable(target)));
        return false;
    }
    ++redirectCount_;
    qDebug() << "Downloader::checkHeader() Redirect to: " << loggable(target);
    releaseReplies();
    QNetworkAccessManager* manager = manager_;
    // Held bytes are continued from the same file at the new address; otherwise any file begun for
    // this answer is deleted and a new name is chosen there.
    if (resumedBytes_ != 0) {
        file_.close();
        doResume(target, manager, file_.fileName());
    } else {
        releaseFile();
        doStart(target, manager, fileName_);
    }
    return false;
}

bool Self::CheckSize()
{
    // An expectedSize_ of 0 skips the check and leaves sizeChecked_ false, so a later call runs it
    // once the HEAD has told a size.
    if (sizeChecked_ || expectedSize_ == 0 || !reply_ || !replyHasHeaders()) {
        return true;
    }
    qDebug() << Q_FUNC_INFO;
    sizeChecked_ = true;
    if (expectedSize_ > 0) {
        const qint64 length = qMax<qint64>(0, detail::contentLength(*reply_));
        // When the HEAD and this reply name different content types, the sizes are not compared.
        const bool otherKind =
            headReply_ && headReply_->header(QNetworkRequest::ContentTypeHeader) !=
                              reply_->header(QNetworkRequest::ContentTypeHeader);
        // For example, with 10000 expected and 4000 held, a length of 6000 matches and 7000 starts
        // over; a missing length or 0 is not compared.
        if (length != 0 && length + resumedBytes_ != expectedSize_ && !otherKind) {
            qDebug() << "Downloader: file size mismatch";
            redownloadOrFail(eInvalidContent, QString());
            return false;
        }
    }
    // Once the size has been judged, the HEAD is no longer needed.
    if (headReply_) {
        headCatcher_.reset();
        dropReply(headReply_);
        headReply_ = nullptr;
    }
    return true;
}

void Self::on_headerFinished()
{
    if (!headReply_) {
        return;
    }
    qDebug() << "Downloader::on_headerFinished url= " << loggable(headReply_->url());
    QObject::disconnect(headCatcher_->finished);
    // Only a successful answer tells the file's size; a refused HEAD is no reason to fail.
    const int status = httpStatus(headReply_);
    const qint64 length = detail::contentLength(*headReply_);
    const bool ok = headReply_->error() == QNetworkReply::NoError && status >= 200 && status < 300;
    // -1 marks a size that was asked for but not told, so no later reply asks the HEAD again.
    expectedSize_ = ok && length > 0 ? length : -1;
    // DownloadFinished was waiting for this answer, so it runs again now that the size is settled.
    if (finishAfterHead_) {
        finishAfterHead_ = false;
        headWaitTimer_.stop();
        DownloadFinished();
    }
}

// A refused head on the HEAD only loses the size; on the current download reply it fails the
// download, while a reply that is no longer current is ignored.
void Self::onHeadRefused(QNetworkReply* reply, const QString& description)
{
    qWarning() << "Downloader: refused the head from" << loggable(reply->url()) << ":"
               << description;
    if (reply == headReply_) {
        giveUpHead();
        return;
    }
    if (reply != reply_ || state_ != Downloading) {
        return;
    }
    DownloadError(eInvalidContent, description);
}

// Takes the size as asked for but not told (-1), and resumes a DownloadFinished that was waiting
// for it.
void Self::giveUpHead()
{
    headCatcher_.reset();
    if (headReply_) {
        dropReply(headReply_);
    }
    headReply_ = nullptr;
    expectedSize_ = -1;
    if (finishAfterHead_) {
        finishAfterHead_ = false;
        headWaitTimer_.stop();
        DownloadFinished();
    }
}

void Self::readAvailable(qint64 maxBytes)
{
    if (!reply_ || !file_.isOpen()) {
        return;
    }
    constexpr qint64 kChunk = 1024 * 1024;
    // A negative maxBytes reads everything buffered; otherwise the limiter's allowance caps the
    // read.
    qint64 left =
        maxBytes < 0 ? reply_->bytesAvailable() : qMin(maxBytes, reply_->bytesAvailable());
    // reply_ is checked on each pass, because a callback inside the loop can release it.
    while (left > 0 && reply_) {
        if (readBuffer_.size() < kChunk) {
            readBuffer_.resize(kChunk);
        }
        const qint64 got = reply_->read(readBuffer_.data(), qMin(left, kChunk));
        if (got <= 0) {
            return;
        }
        left -= got;
        // pos() of 0 means these are the file's first bytes, so the observer sees the start of
        // each new or rewritten file.
        if (observer_ && file_.pos() == 0) {
            observer_->onFirstBytes(QByteArray(readBuffer_.constData(), int(got)));
        }
        if (!detail::writeAll(file_, readBuffer_.constData(), got)) {
            // A full disk or quota can clear over time, so the advice is to wait rather than to go
            // by the error code.
            if (errno == ENOSPC || errno == EDQUOT) {
                retryAdvice_ = RetryAdvice::AfterWait;
            }
            const QString reason = detail::fileErrorText(file_);
            qWarning() << "Downloader: writing" << file_.fileName() << "failed:" << reason;
            DownloadError(eUnknownFileError, reason);
            return;
        }
    }
}

void Self::onReadyRead()
{
    noteActivity();
    traffic_limitation::registerReceiver(reply_, interceptor);
    if (reply_ && CheckHeader() && CheckSize()) {
        // The limiter decides when and how much is read; with finishWhenRead_ set,
        // DownloadFinished follows once the buffer is empty.
        traffic_limitation::interceptReadNotification(reply_, [this](qint64 maxBytes) {
            readAvailable(maxBytes);
            if (finishWhenRead_ && reply_ && reply_->bytesAvailable() == 0) {
                DownloadFinished();
            }
        });
    }
}

void Self::onDownloadProgress(qint64 received, qint64 total)
{
    noteActivity();
    // Nothing is shown of a reply not yet judged, such as an error page, nor of a length taken
    // as none.
    if (!observer_ || total <= 0 || total > detail::kMaxPlausibleLength || !headerChecked_) {
        return;
    }
    // Qt counts this reply's bytes only: for example, 3000 of 7000 after 5000 held shows 8000 of
    // 12000.
    totalBytes_ = total + resumedBytes_;
    observer_->onProgress(received + resumedBytes_);
    // The meter gets the reply's own count, which resetBytes sets back to 0 for each new reply.
    const double rate = speedMeter_.sample(received, clock_.elapsed());
    if (rate >= 0) {
        observer_->onSpeed(static_cast<qint64>(rate));
    }
}

void Self::onReplyError(QNetworkReply::NetworkError code)
{
    if (!reply_) {
        return;
    }
    // An HTTP error status that Qt reports before CheckHeader has run is judged as a status, not
    // as a network error.
    if (!headerChecked_ && replyHasHeaders() && httpStatus(reply_) >= 400) {
        CheckHeader(); // the same code as for a status with a body
        return;
    }
    if (code == QNetworkReply::RemoteHostClosedError && replyHasHeaders() &&
        detail::hasRefusedLength(*reply_)) {
        return; // the end of a body without a (believable) length; finished() follows
    }
    const qint64 known = knownSize();
    // A connection that fell silent is as good as closed: what came is kept.
    const bool ended = code == QNetworkReply::RemoteHostClosedError || idleWatch_.expired();
    // With a known size, a connection that has ended may still leave a complete file or one worth
    // a Range request.
    if (ended && known > 0) {
        if (!CheckHeader() || !CheckSize()) {
            return;
        }
        readAvailable();
        if (!reply_) {
            return;
        }
        file_.flush();
        const qint64 size = file_.size();
        if (retryAfterEarlyClose(size)) {
            return;
        }
        // For example, with 8000 known and 2000 held, a file of 8000 bytes is complete.
        if (size == known && size > resumedBytes_) {
            // Complete after all: finished() follows a close; a silent server sends nothing more.
            if (idleWatch_.expired()) {
                DownloadFinished();
            }
            return;
        }
        DownloadError(eNetworkError, replyErrorText(code));
        return;
    }
    // The bytes that came are sound: the next attempt continues them.
    DownloadError(eNetworkError, replyErrorText(code));
}

void Self::onIdleCheck()
{
    if (!reply_ || reply_->isFinished() || state_ != Downloading) {
        return;
    }
    // Read before the expiry check, so the log shows how long the silence lasted.
    const qint64 idle = idleWatch_.idleMs();
    if (!idleWatch_.expireIfSilent(replyDisposal_.promptOpen())) {
        return;
    }
    qDebug() << "Downloader: no data for" << idle << "ms from" << loggable(url_);
    // Handled as a timeout, and onReplyError then sees the expired watch and keeps what came.
    onReplyError(QNetworkReply::TimeoutError);
}

// Silence is named first, whatever code Qt gave, because the expired watch is what ended the
// reply.
QString Self::replyErrorText(int code) const
{
    if (idleWatch_.expired()) {
        return detail::silenceText(idleWatch_.timeoutMs());
    }
    if (code == QNetworkReply::SslHandshakeFailedError && !sslErrors_.isEmpty()) {
        // Qt tells only that the handshake failed; the certificate's faults tell why.
        return detail::sslFailureText(reply_, code, sslErrors_);
    }
    return detail::networkErrorText(reply_, manager_, code);
}

// Falls back to the record's size when expectedSize_ is 0 or -1.
qint64 Self::knownSize() const
{
    return expectedSize_ > 0 ? expectedSize_ : record_.size;
}

bool Self::retryAfterEarlyClose(qint64 size)
{
    // Only when this reply added bytes and the file is still short; for example, 1000 held and
    // 3000 now of 8000 asks again from byte 3000. mayTryAgain comes last because it changes the
    // budget.
    if (!reply_ || size <= resumedBytes_ || size >= knownSize() || !mayTryAgain(size)) {
        return false;
    }
    // The old request is reused, with its headers, and given a new range.
    QNetworkRequest request = reply_->request();
    releaseReplies();
    resumedBytes_ = size;
    // Closed so that the Append request reopens the file at its end.
    file_.close();
    detail::continueFrom(request, size, record_.validator);
    const int wait = retryBudget_.nextEarlyCloseWaitMs();
    qDebug() << "Retrying to download from size " << size << " in " << wait << " ms";
    if (wait == 0) {
        sendRequest(request, manager_, FileMode::Append);
        return true;
    }
    retryRequest_ = request;
    retryTimer_.start(wait);
    return true;
}

// Progress past the furthest point always allows another try; otherwise one fruitless answer is
// counted.
bool Self::mayTryAgain(qint64 reached)
{
    return retryBudget_.reachedFurther(reached) || countFruitless();
}

// At the limit the advice becomes Never, so the download is not tried again by itself.
bool Self::countFruitless()
{
    if (retryBudget_.countFruitless()) {
        return true;
    }
    qDebug() << "Downloader: the server answers the same way again and again; giving up";
    retryAdvice_ = RetryAdvice::Never;
    return false;
}

// Gives 0 for a file this download neither created nor took over, so such a file counts as no
// progress.
qint64 Self::ownFileSize() const
{
    if (!ownsFile_) {
        return 0;
    }
    return file_.isOpen() ? file_.size() : QFileInfo(file_.fileName()).size();
}

void Self::noteBusyAnswer()
{
    // Bytes this download wrote before the answer are new; a busy answer brings none itself.
    retryBudget_.reachedFurther(ownFileSize());
    // ServerBusy is set only while the budget allows; at the limit countFruitless has already set
    // Never.
    if (countFruitless()) {
        retryAdvice_ = RetryAdvice::ServerBusy;
    }
    qDebug() << "Downloader: the server is busy; answers in a row that brought nothing:"
             << retryBudget_.fruitlessCount() << "; it asks to wait" << retryAfterSeconds_ << "s";
}

void Self::takeServersSize()
{
    // Without a length the answer cannot tell a size of its own: the one known before still says
    // whether the file came whole.
    const qint64 length = detail::contentLength(*reply_);
    const qint64 known = knownSize();
    // For example, with no length and 9000 known the size is 9000; with neither it is -1.
    expectedSize_ = length > 0 ? length : known > 0 ? known : -1;
}

void Self::redownloadOrFail(int code, const QString& description)
{
    if (resumedBytes_ == 0) {
        // An open file holds what this very answer brought, and the answer was not the file.
        DownloadError(code, description, file_.isOpen() ? PartialFile::Discard : PartialFile::Keep);
        return;
    }
    if (file_.isOpen()) {
        file_.flush();
    }
    // The held file's size measures progress; once the budget is spent, the download ends and
    // keeps the file.
    if (!mayTryAgain(QFileInfo(file_.fileName()).size())) {
        DownloadError(code, description);
        return;
    }
    qDebug() << "Downloader: Will try to re-download from scratch";
    resumedBytes_ = 0;
    // The file is not what was stored: its size is asked again rather than taken from the list.
    expectedSize_ = 0;
    // Taken before releaseReplies clears reply_.
    const QUrl url = reply_ ? reply_->url() : url_;
    QNetworkAccessManager* manager = manager_;
    releaseReplies();
    file_.close();
    contentCheck_ = true;
    url_ = url;
    sendRequest(detail::makeRequest(url), manager, FileMode::Rewrite);
}

void Self::DownloadFinished()
{
    qDebug() << Q_FUNC_INFO;
    // The head can first be judged here, when finished() comes before any readyRead.
    if (!CheckHeader() || !CheckSize()) {
        return;
    }
    if (reply_ && reply_->error() != QNetworkReply::NoError) {
        const bool closed = reply_->error() == QNetworkReply::RemoteHostClosedError;
        // For example, with 8000 known, a file of 7000 and 1000 bytes still buffered, the close
        // came after the whole body.
        const bool completeAfterEarlyClose =
            closed && knownSize() > 0 && file_.size() + reply_->bytesAvailable() == knownSize();
        // Qt waited for the length it was told; the connection's end is the body's end.
        const bool endOfUnknownLength = closed && detail::hasRefusedLength(*reply_);
        if (!completeAfterEarlyClose && !endOfUnknownLength) {
            onReplyError(reply_->error());
            return;
        }
    }
    if (interceptor->timer && reply_ && reply_->bytesAvailable() > 0) {
        // Limited: the rest is taken on the limiter's schedule, then this runs again.
        finishWhenRead_ = true;
        onReadyRead();
        return;
    }
    if (expectedSize_ == 0 && headReply_ && !headReply_->isFinished() && reply_ &&
        detail::contentLength(*reply_) < 0) {
        // Only the size the HEAD request tells shows whether the body is complete; a HEAD that
        // does not answer soon tells nothing.
        finishAfterHead_ = true;
        headWaitTimer_.start(kHeadWaitMs);
        return;
    }
    qDebug() << "Downloader::DownloadFinished url= " << loggable(url_);
    // The last buffered bytes go to disk; a failed write moves state_ to Error.
    readAvailable();
    if (state_ != Downloading) {
        return;
    }
    const qint64 size = file_.size();
    if (knownSize() > 0 && size < knownSize()) {
        // The server ended early without saying so: no length, or an unterminated chunked body.
        qDebug() << "Downloader: the file has " << size << " of " << knownSize() << " bytes";
        if (!retryAfterEarlyClose(size)) {
            DownloadError(eNetworkError, detail::shortBodyText(size, knownSize()));
        }
        return;
    }
    releaseReplies();
    file_.close();
    if (file_.error() != QFileDevice::NoError) {
        DownloadError(eUnknownFileError, detail::fileErrorText(file_));
        return;
    }
    totalBytes_ = size; // also for a reply that told no (valid) length
    // The record stays until the owner has the list that shows the download finished stored: a
    // restart before that finds the file complete by it instead of fetching it again.
    if (record_.size != size) {
        record_.size = size;
        saveRecord();
    }
    reportFinished();
}

void Self::reportFinished()
{
    state_ = Finished;
    speedMeter_.resetBytes();
    // Finish and error both clear manager_, and the next Start or Resume passes one in again.
    manager_ = nullptr;
    if (observer_) {
        observer_->onFinished();
    }
}

void Self::DownloadError(int code, const QString& description, PartialFile partial)
{
    qDebug() << Q_FUNC_INFO << " code=" << errorCodeName(code) << " url= " << loggable(url_);
    // Kept bytes count as progress before the replies go, so the budget of the next attempt knows
    // about them.
    if (partial == PartialFile::Keep) {
        retryBudget_.reachedFurther(
            ownFileSize()); // what came before the failure is kept: progress
    }
    releaseReplies();
    file_.close();
    // An empty file is deleted even when it is kept, because it holds nothing to continue.
    if (partial == PartialFile::Discard || QFileInfo(file_.fileName()).size() == 0) {
        releaseFile();
    }
    state_ = Error;
    speedMeter_.resetBytes();
    manager_ = nullptr;
    if (observer_) {
        observer_->onError(code, description);
    }
}

// The guard is disarmed before the reply goes to replyDisposal_, which may hold it until a prompt
// ends.
void Self::dropReply(QNetworkReply* reply)
{
    detail::HeaderBlockGuard::disarm(reply);
    replyDisposal_.drop(reply);
}

// The file and manager_ are left as they are; callers close or release the file themselves.
void Self::releaseReplies()
{
    headCatcher_.reset();
    if (headReply_) {
        dropReply(headReply_);
    }
    headReply_ = nullptr;
    replyCatcher_.reset();
    if (reply_) {
        dropReply(reply_);
    }
    reply_ = nullptr;
    retryTimer_.stop();
    headWaitTimer_.stop();
    idleWatch_.stop();
    finishAfterHead_ = false;
    interceptor->stop();
    detail::resetInterceptor(*this);
}

void Self::releaseFile()
{
    file_.close();
    const QString path = file_.fileName();
    // The observer is told, and the file deleted, only when something is found at the path.
    if (ownsFile_ && !path.isEmpty() && detail::pathIsTaken(path)) {
        if (observer_) {
            observer_->onFileToBeReleased(path);
        }
        utilities::DeleteFileWithWaiting(path);
    }
    // The record goes even when no file was found at the path.
    if (ownsFile_ && !path.isEmpty()) {
        detail::PartialFileRecord::remove(path);
    }
    ownsFile_ = false;
}

void Self::Pause()
{
    if (state_ != Downloading) {
        return;
    }
    state_ = Paused;
    // Buffered bytes are saved only once the head has been judged, so an unchecked answer such as
    // an error page is never written.
    if (file_.isOpen() && headerChecked_) {
        readAvailable();
    }
    releaseReplies();
    // The file and its record stay for a later Resume.
    file_.close();
    qDebug() << "download::Pause url=" << loggable(url_);
}

// Unlike Pause, this deletes the owned file and its record.
void Self::Cancel()
{
    if (state_ != Downloading) {
        return;
    }
    speedMeter_.resetBytes();
    releaseReplies();
    releaseFile();
    state_ = Cancelled;
    qDebug() << "download::Cancel url=" << loggable(url_);
}

void Self::onAuthenticationRequest(QNetworkReply* reply, QAuthenticator* authenticator)
{
    if (!reply || (reply != reply_ && reply != headReply_)) {
        return; // another download of a shared manager
    }
    qDebug() << "Authentication request";
    authenticationHelper_->onAuthenticationRequired(authenticator, reply->url().host());
}

// Answered for any reply of the manager, because the proxy signal does not name its reply.
void Self::onProxyAuthenticationRequest(const QNetworkProxy& proxy, QAuthenticator* authenticator)
{
    qDebug() << "Proxy authentication request";
    authenticationHelper_->onProxyAuthenticationRequired(authenticator, proxy.hostName());
}

void Self::onAuthNeedLogin(utilities::ICredentialsRetriever* retriever)
{
    if (!observer_ || !retriever) {
        return;
    }
    // While the observer's prompt runs, dropped replies are only kept; a nested prompt raises the
    // count further.
    replyDisposal_.enterPrompt();
    observer_->onAuthenticationRequired(retriever);
    replyDisposal_.leavePrompt();
    noteActivity(); // the time the user took is no silence of the server
    if (state_ != Downloading) {
        retriever->setCredentials(utilities::Credentials()); // paused or cancelled meanwhile
    }
    // Lets go of the replies dropped during the prompt; this does nothing while an outer prompt is
    // still open.
    replyDisposal_.dropKept();
}

} // namespace download
