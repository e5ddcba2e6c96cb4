#include "downloads/downloadtask.h"

#include "common/download/detail/partialfilerecord.h"
#include "common/download/downloaderrors.h"
#include "common/download/linkcredentials.h"
#include "common/utilities/assert.h"
#include "common/utilities/authentication_helper.h"
#include "common/utilities/filesystem_utils.h"
#include "common/utilities/utils.h"
#include "downloads/downloadtaskmodel.h"
#include "downloads/loginprompt.h"

#include <QDebug>
#include <QEvent>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QUrl>

using download::DownloadTaskModel;

namespace {

using Loader = download::Downloader<download::speed_limitable_tag, 1>;

// Checks per stall window: a stall shows within a quarter window of its start.
constexpr int kStallChecksPerWindow = 4;
// The longest wait before a busy server that named none is asked again.
constexpr int kMaxBusyServerWaitSeconds = 600;

} // namespace

DownloadTask::DownloadTask(int id, const QString& url, QObject* parent,
                           const download::DownloaderSettings& settings)
    : AbstractDownloadTask(parent),
      m_downloader(
          std::make_unique<download::Downloader<download::speed_limitable_tag, 1>>(this, settings)),
      m_manager(new QNetworkAccessManager(this)), m_url(url), m_id(id)
{
    m_downloader->setObserver(this);
    // A coarse timer may fire 5 % early, which would be more than four updates a second.
    m_progressTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_progressTimer, &QTimer::timeout, this, &DownloadTask::refreshProgress);
    connect(&m_stallTimer, &QTimer::timeout, this, &DownloadTask::onStallCheck);
}

DownloadTask::~DownloadTask()
{
    qDebug() << "DLTask::~DLTask() id=" << m_id;
    DRAVIK_ASSERT(m_promptDepth == 0);
    delete m_manager; // before the downloader: no reply signal reaches a deleted downloader
    m_manager = nullptr;
    m_downloader.reset();
}

bool DownloadTask::event(QEvent* event)
{
    // Qt's reply waits below an open login prompt; the task goes once the prompt has returned.
    if (event->type() == QEvent::DeferredDelete && m_promptDepth > 0) {
        m_deleteWhenPromptEnds = true;
        return true;
    }
    return AbstractDownloadTask::event(event);
}

ItemDC DownloadTask::modelItem() const
{
    DownloadTaskModel* model = DownloadTaskModel::instance();
    ItemDC item = model ? model->itemById(m_id) : ItemDC();
    item.setId(m_id);
    return item;
}

ItemDC DownloadTask::freshItem() const
{
    ItemDC item;
    item.setId(m_id);
    return item;
}

void DownloadTask::on_download()
{
    m_downloader->setSaveFolder(utilities::downloadFolder());
    const ItemDC item = modelItem();
    m_downloader->setExpectedSize(qMax<qint64>(0, item.size()));
    qDebug().noquote() << QString("%1(%2)  id=%3")
                              .arg("DownloadTask::on_download", utilities::loggableUrl(m_url))
                              .arg(m_id);
    m_readyToDownload = true;
    emit readyToDownload(m_id);
}

void DownloadTask::download()
{
    qDebug().noquote() << QString("%1 of task %2 (url=%3)")
                              .arg("DownloadTask::download")
                              .arg(m_id)
                              .arg(utilities::loggableUrl(m_url));
    m_readyToDownload = false;
    if (DownloadTaskModel* model = DownloadTaskModel::instance()) {
        ItemDC status = freshItem();
        status.setStatus(ItemDC::eDOWNLOADING);
        model->on_statusChange(status);
    }
    // The answers that brought nothing count on across the item's attempts.
    m_downloader->setFruitlessAttempts(modelItem().fruitlessAttempts());
    // Only the item's own file, by its full path, is continued (an empty one is written anew in
    // place), and only while its record says this link created it: a file of that name that
    // another download or program put there since is left alone, and a new name is taken.
    const QString ownFile = modelItem().downloadedFileName();
    const QFileInfo own(ownFile);
    const QUrl url = download::LinkCredentials::withCredentials(m_url);
    download::detail::PartialFileRecord record;
    if (!ownFile.isEmpty() && own.isAbsolute() && own.isFile() && !own.isSymLink() &&
        record.read(own.absoluteFilePath()) &&
        record.origin == download::detail::PartialFileRecord::originOf(url)) {
        m_downloader->Resume(url, m_manager, own.absoluteFilePath());
    } else {
        if (m_fileName.isEmpty()) {
            m_fileName = QUrl(modelItem().initialURL()).fileName(QUrl::FullyDecoded);
            if (!m_fileName.contains(QLatin1Char('.'))) {
                m_fileName.clear();
            }
        }
        // The size an earlier attempt learnt may be stale by now (the file changed on the
        // server): with no file to continue, the server is asked again.
        m_downloader->setExpectedSize(0);
        m_downloader->Start(url, m_manager, m_fileName);
    }
    if (m_downloader->state() == Loader::Downloading) {
        m_sizeSamples.clear();
        m_stallTimer.start(qMax(1, m_stallRule.windowMs / kStallChecksPerWindow));
        m_progressTimer.start(int(kProgressIntervalMs));
    }
    emit signalTryNewtask();
}

void DownloadTask::cancelTask()
{
    qDebug().noquote() << QString("%1 of task %2 (url=%3)")
                              .arg("DownloadTask::cancelTask")
                              .arg(m_id)
                              .arg(utilities::loggableUrl(m_url));
    closeLoginPrompt();
    stopWatching();
    m_downloader->Cancel();
    emitFinishedSignals();
}

void DownloadTask::interruptTask()
{
    qDebug().noquote() << QString("%1 of task %2 (url=%3)")
                              .arg("DownloadTask::interruptTask")
                              .arg(m_id)
                              .arg(utilities::loggableUrl(m_url));
    closeLoginPrompt();
    m_downloader->Pause();
    // The file keeps what came: the list shows all of it.
    refreshProgress();
    stopWatching();
}

void DownloadTask::closeLoginPrompt()
{
    if (m_openPrompt && download::LoginPrompt::instance()) {
        download::LoginPrompt::instance()->cancel(m_openPrompt);
    }
}

void DownloadTask::stopWatching()
{
    m_stallTimer.stop();
    m_sizeSamples.clear();
    m_progressTimer.stop();
}

void DownloadTask::onStallCheck()
{
    DownloadTaskModel* model = DownloadTaskModel::instance();
    if (m_downloader->state() != Loader::Downloading || !model) {
        stopWatching();
        return;
    }
    if (m_promptDepth > 0) {
        m_sizeSamples.clear(); // the user is slow, not the server
        return;
    }
    const QFileInfo file(m_fileName);
    const qint64 size = file.isAbsolute() ? qMax<qint64>(0, file.size()) : 0;
    if (!m_sizeSamples.isEmpty() && size < m_sizeSamples.last()) {
        m_sizeSamples.clear(); // written anew from its start: bytes came
    }
    m_sizeSamples.append(size);
    if (m_sizeSamples.size() > kStallChecksPerWindow + 1) {
        m_sizeSamples.removeFirst();
    }
    const bool stalled = m_sizeSamples.size() == kStallChecksPerWindow + 1 &&
                         m_sizeSamples.last() - m_sizeSamples.first() < m_stallRule.minBytes;
    // Only between these two: whatever else the item shows was decided elsewhere.
    const int shown = modelItem().status();
    if (shown != (stalled ? ItemDC::eDOWNLOADING : ItemDC::eSTALLED)) {
        return;
    }
    ItemDC change = freshItem();
    change.setStatus(stalled ? ItemDC::eSTALLED : ItemDC::eDOWNLOADING);
    model->on_statusChange(change);
    if (stalled) {
        change.setDownloadSpeed(0); // no speed report comes while nothing does
        model->on_speedChange(change);
        emit signalTryNewtask(); // the scheduler learns when this place becomes free
    }
}

void DownloadTask::emitFinishedSignals()
{
    if (m_downloader->state() != Loader::Downloading) {
        emit signalDownloadFinished(m_id);
    }
    emit signalTryNewtask();
}

void DownloadTask::setSpeedLimit(int kbs)
{
    m_downloader->setSpeedLimit(kbs);
    if (DownloadTaskModel* model = DownloadTaskModel::instance()) {
        ItemDC item = freshItem();
        item.setDownloadSpeed(qMin(currentSpeed(), float(kbs)));
        model->on_speedChange(item);
    }
}

float DownloadTask::currentSpeed() const
{
    DownloadTaskModel* model = DownloadTaskModel::instance();
    return model ? model->itemById(m_id).downloadSpeed() : 0.0f;
}

void DownloadTask::onFinished()
{
    qDebug().noquote() << QString("%1 of task %2 (url=%3)")
                              .arg("DownloadTask::onFinished")
                              .arg(m_id)
                              .arg(utilities::loggableUrl(m_url));
    stopWatching();
    if (DownloadTaskModel* model = DownloadTaskModel::instance()) {
        ItemDC item = modelItem();
        if (item.status() != ItemDC::eFINISHED) {
            item.setStatus(ItemDC::eFINISHED);
        }
        item.setSizeCurrDownl(m_downloader->totalBytes());
        item.setSize(m_downloader->totalBytes());
        item.setDownloadSpeed(0);
        // What an earlier attempt failed with no longer applies.
        item.setErrorCode(ItemDC().errorCode());
        item.setErrorDescription(QString());
        item.setFruitlessAttempts(0);
        model->on_ItemDCchange(item);
        // Until the list shows the item finished on disk, a restart would take the file for a
        // partial one: its record tells then that it is complete.
        if (!m_fileName.isEmpty()) {
            const QString path = m_fileName;
            model->afterListStored([path] { download::detail::PartialFileRecord::remove(path); });
        }
    }
    emitFinishedSignals();
}

void DownloadTask::onError(int code, const QString& description)
{
    const QString text =
        description.isEmpty() ? QString::fromLatin1(download::errorCodeName(code)) : description;
    qDebug().noquote() << QString("%1 of task %2 (url=%3), DESCRIPTION: %4")
                              .arg("DownloadTask::onError")
                              .arg(m_id)
                              .arg(utilities::loggableUrl(m_url), text);
    refreshProgress();
    if (DownloadTaskModel* model = DownloadTaskModel::instance()) {
        ItemDC item = modelItem();
        if (item.status() != ItemDC::eERROR) {
            item.setStatus(ItemDC::eERROR);
        }
        item.setDownloadSpeed(0);
        item.setWaitingTime(retryWait(*model, code));
        item.setFruitlessAttempts(m_downloader->fruitlessAttempts());
        item.setErrorCode(code);
        item.setErrorDescription(description);
        model->on_ItemDCchange(item);
    }
    cancelTask();
}

int DownloadTask::retryWait(const download::DownloadTaskModel& model, int code) const
{
    using Advice = download::Downloader<download::speed_limitable_tag, 1>::RetryAdvice;
    switch (m_downloader->retryAdvice()) {
    case Advice::AfterWait:
        // A full disk is waited out like a lost connection: space may be freed meanwhile.
        return qMax(model.retryWaitSeconds(code), model.retryWaitSeconds(download::eNetworkError));
    case Advice::ServerBusy: {
        // As long as the server asked (a wait of 0 would mean no retry), else twice as long after
        // each answer in a row that brought nothing.
        const int asked = m_downloader->retryAfterSeconds();
        if (asked >= 0) {
            return qMax(1, asked);
        }
        const int doublings = qBound(0, m_downloader->fruitlessAttempts() - 1, 16);
        const qint64 grown = qint64(model.retryWaitSeconds(download::eNetworkError)) << doublings;
        return int(qMin<qint64>(grown, kMaxBusyServerWaitSeconds));
    }
    case Advice::Never:
        return 0;
    case Advice::ByCode:
        break;
    }
    return model.retryWaitSeconds(code);
}

void DownloadTask::onProgress(qint64 bytes)
{
    const qint64 total = m_downloader->totalBytes();
    if (total == 0 || !DownloadTaskModel::instance()) {
        return;
    }
    m_total = total;
    m_lastProgress = bytes;
    // Each update repaints the row and walks the list for the overall progress: a few a second
    // are what a person reads, so the progress timer shows the rest. The start and the end are
    // shown at once, the end once: Qt may report it again as the reply finishes.
    if (m_shownProgress < 0 || (bytes >= total && bytes != m_shownProgress)) {
        showProgress(bytes, total);
    }
}

void DownloadTask::refreshProgress()
{
    // Qt reports progress at most ten times a second and says nothing of the last bytes before a
    // silence, which the file holds all the same. Shown only where the whole size is known.
    const qint64 total = m_total > 0 ? m_total : m_downloader->knownSize();
    if (total <= 0 || !DownloadTaskModel::instance()) {
        return;
    }
    qint64 value = m_lastProgress;
    const QFileInfo file(m_fileName);
    if (file.isAbsolute()) {
        const qint64 size = file.size();
        if (size > value && size <= total) {
            value = size;
        }
    }
    if (value >= 0 && value != m_shownProgress) {
        showProgress(value, total);
    }
}

void DownloadTask::showProgress(qint64 bytes, qint64 total)
{
    DownloadTaskModel* model = DownloadTaskModel::instance();
    m_shownProgress = bytes;
    if (m_progressTimer.isActive()) {
        m_progressTimer.start(int(kProgressIntervalMs)); // the next one an interval from now
    }
    ItemDC item = freshItem();
    item.setSize(total);
    model->on_sizeChange(item);
    item.setSizeCurrDownl(bytes);
    model->on_sizeCurrDownlChange(item);
}

void DownloadTask::onSpeed(qint64 bytesPerSecond)
{
    if (DownloadTaskModel* model = DownloadTaskModel::instance()) {
        ItemDC item = freshItem();
        item.setDownloadSpeed(float(bytesPerSecond * 0.001));
        model->on_speedChange(item);
    }
}

void DownloadTask::onFileName(const QString& path)
{
    m_fileName = path;
    if (DownloadTaskModel* model = DownloadTaskModel::instance()) {
        ItemDC item = freshItem();
        item.setDownloadedFileName(path);
        model->on_downloadedFileNameChange(item);
    }
}

void DownloadTask::onAuthenticationRequired(utilities::ICredentialsRetriever* retriever)
{
    utilities::ICredentialsRetriever* outer = m_openPrompt;
    m_openPrompt = retriever;
    ++m_promptDepth;
    if (download::LoginPrompt* prompt = download::LoginPrompt::instance()) {
        prompt->ask(retriever);
    } else {
        retriever->setCredentials(utilities::Credentials());
    }
    --m_promptDepth;
    m_openPrompt = outer;
    if (m_promptDepth == 0 && m_deleteWhenPromptEnds) {
        deleteLater();
    }
}

void DownloadTask::onReserved() {}

void DownloadTask::onFileToBeReleased(const QString& path)
{
    qDebug().noquote() << QString("%1(%2)  for task id = %3; url=%4")
                              .arg("DownloadTask::onFileToBeReleased", path)
                              .arg(m_id)
                              .arg(utilities::loggableUrl(m_url));
}

bool DownloadTask::onFirstBytes(const QByteArray& data)
{
    if (data.startsWith("d8:announce")) {
        m_isTorrentFile = true;
    }
    return m_isTorrentFile;
}
