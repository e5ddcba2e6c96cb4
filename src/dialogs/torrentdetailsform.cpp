/*
 * Dialog that shows one torrent's details, files and peers, and applies the user's choices on Ok.
 * Construction reads the torrent's info and save path from the handle and fills the files tab from
 * libtorrent's file list, priorities and progress. It then sets up the peers tab. The refresh
 * methods read progress and peers from the handle and pass them to the models through signals.
 * accept writes the chosen priorities to the handle and, when the save path changed, starts a
 * storage move. The dialog then stays open until TorrentsListener reports the move's end, a timer
 * sees the torrent gone, or a time limit runs out; m_accepting and m_moving guard that sequence.
 */
#include "dialogs/torrentdetailsform.h"

#include "common/ui_utils/columnfit.h"
#include "common/ui_utils/plaintextmessage.h"
#include "common/utilities/settings.h"
#include "common/utilities/translatable.h"
#include "common/utilities/utils.h"
#include "dialogs/peersinfomodel.h"
#include "dialogs/peerssortfilterproxymodel.h"
#include "dialogs/proplistdelegate.h"
#include "dialogs/torrentcontentfiltermodel.h"
#include "dialogs/torrentcontentmodel.h"
#include "torrent/torrentmanager.h"
#include "torrent/torrentslistener.h"
#include "ui_torrentdetailsform.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QHeaderView>
#include <QMessageBox>
#include <QMetaType>
#include <QPushButton>
#include <QTimer>

#include <libtorrent/error_code.hpp>
#include <libtorrent/torrent_status.hpp>

#include <algorithm>

namespace {

// Title of the message box shown when every file is skipped.
const utilities::Tr::TranslatableText kProductTitle = {
    "AboutDialog", QT_TRANSLATE_NOOP("AboutDialog", "Dravik BitTorrent Client")};

void logFailure(const char* where, const std::exception& e)
{
    qWarning() << where << "caught exception:" << e.what();
}

} // namespace

TorrentDetailsForm::TorrentDetailsForm(const lt::torrent_handle& handle, QWidget* parent)
    : QDialog(parent), ui(new Ui::TorrentDetailsForm), m_handle(handle)
{
    // The vectors travel through signals, so their types are registered under each name a signal
    // signature may spell them with.
    qRegisterMetaType<std::vector<std::int64_t>>("std::vector<std::int64_t>");
    qRegisterMetaType<std::vector<std::int64_t>>("std::vector<boost::int64_t>");
    qRegisterMetaType<std::vector<lt::peer_info>>("std::vector<libtorrent::peer_info>");
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint);
    initialize();
}

TorrentDetailsForm::~TorrentDetailsForm()
{
    delete ui;
    // The peers model is created without a parent, so the form frees it here.
    delete m_peersModel;
}

void TorrentDetailsForm::initialize()
{
    ui->savePathEdit->clear();
    // With an invalid handle, the info stays empty and the save path unset, so the files tab stays
    // empty.
    if (m_handle.is_valid()) {
        m_torrentInfo = m_handle.torrent_file();
        m_savePath = QString::fromUtf8(
            m_handle.status(lt::torrent_handle::query_save_path).save_path.c_str());
        ui->savePathEdit->setText(m_savePath);
    }
    connect(ui->savePathButton, &QPushButton::clicked, this, &TorrentDetailsForm::browseSavePath);
    connect(ui->savePathEdit, &QLineEdit::textEdited, this, &TorrentDetailsForm::savePathEdited);
    connect(this, &TorrentDetailsForm::updateFilesProgress, this,
            &TorrentDetailsForm::onUpdateFilesProgress);

    if (m_torrentInfo) {
        ui->lblName->setText(QString::fromStdString(m_torrentInfo->name()));
        ui->lblComment->setText(
            QString::fromStdString(m_torrentInfo->comment()).replace(QLatin1Char('\n'), ' '));
        // A zero date means none is set, and the label then keeps its text from the form.
        if (m_torrentInfo->creation_date() != 0) {
            ui->lblDate->setText(QDateTime::fromSecsSinceEpoch(m_torrentInfo->creation_date())
                                     .toLocalTime()
                                     .toString(QStringLiteral("dd/MM/yyyy hh:mm")));
        }
    }
    // The files tab must exist first, because the disk space label reads its priorities.
    setupFilesTab();
    updateDiskSpaceLabel();
    setupPeersTab();

    // The storage move started by Ok ends with one of these, queued from libtorrent's thread.
    TorrentsListener* listener = TorrentsListener::instance();
    connect(listener, &TorrentsListener::torrentMoved, this,
            [this](ItemDC item) { onMoveFinished(item, true); });
    connect(listener, &TorrentsListener::storageMoveFailed, this,
            [this](ItemDC item) { onMoveFinished(item, false); });
}

void TorrentDetailsForm::setupFilesTab()
{
    m_contentFilterModel = new TorrentContentFilterModel(this);
    TorrentContentModel* content = m_contentFilterModel->model();
    // The content model gets the save path before the tree is built; icons and opening files
    // depend on it.
    content->setSavePath(m_savePath);
    ui->treeTorrentContent->setModel(m_contentFilterModel);
    ui->treeTorrentContent->setItemDelegate(new PropListDelegate(this));
    connect(ui->treeTorrentContent, &QTreeView::expanded, this,
            &TorrentDetailsForm::onItemExpanded);
    if (m_torrentInfo) {
        // Order matters: priorities and progress are matched against m_filesIndex, which
        // setupModelData fills. Before that, their lengths would not match and they would be
        // ignored.
        content->setupModelData(m_torrentInfo->files(), m_handle.status());
        qDebug() << "TorrentDetailsForm: top-level rows" << content->rowCount();
        const std::vector<lt::download_priority_t> priorities = m_handle.get_file_priorities();
        content->updateFilesPriorities(priorities);
        std::vector<std::int64_t> progress;
        m_handle.file_progress(progress);
        content->updateFilesProgress(progress);
    }
    // Editors open now for the top-level rows; a folder's rows get theirs when the folder expands.
    openPersistentEditors();
    QHeaderView* header = ui->treeTorrentContent->header();
    header->resizeSection(0, 250);
    header->resizeSection(1, 63);
    header->resizeSection(2, 88);
    header->resizeSection(3, 100);
    // Sizes from 100 MB on ("401.00 MB") need more than the first width.
    ui_utils::keepColumnFitted(ui->treeTorrentContent, TorrentContentModel::SizeColumn);
    connect(content, &TorrentContentModel::filteredFilesChanged, this,
            &TorrentDetailsForm::updateDiskSpaceLabel);
    // Open priority editors show values changed elsewhere (a folder's box, another row).
    connect(content, SIGNAL(filteredFilesChanged()), ui->treeTorrentContent,
            SLOT(updateEditorData()));
    header->setSortIndicator(0, Qt::AscendingOrder);
}

void TorrentDetailsForm::setupPeersTab()
{
    m_peersModel = new PeersInfoModel(m_handle);
    m_peersSortModel = new PeersSortFilterProxyModel(this);
    m_peersSortModel->setSourceModel(m_peersModel);
    m_peersSortModel->setDynamicSortFilter(true);
    ui->peersView->setRootIsDecorated(false);
    ui->peersView->setModel(m_peersSortModel);
    ui->peersView->setSortingEnabled(true);
    connect(ui->peersView->header(), &QHeaderView::sectionDoubleClicked, this,
            &TorrentDetailsForm::adaptColumns);
    // The choice is kept in settings and in an atomic flag that refreshPeersInfo reads.
    const bool autoRefresh =
        utilities::readSetting(utilities::Setting::TorrentDetailsAutoRefreshPeers).toBool();
    ui->chbAutoRefresh->setChecked(autoRefresh);
    m_autoRefreshPeers.store(autoRefresh);
    connect(this, &TorrentDetailsForm::updatePeersInfo, m_peersModel,
            &PeersInfoModel::updatePeersInfo);
    connect(ui->chbAutoRefresh, &QCheckBox::clicked, this,
            &TorrentDetailsForm::onRefreshPeersClicked);
    ui->peersView->hideColumn(PeersInfoModel::CountryColumn);
    QHeaderView* header = ui->peersView->header();
    header->resizeSection(0, 250);
    header->resizeSection(2, 120);
    header->resizeSection(3, 80);
    header->resizeSection(4, 63);
    header->resizeSection(5, 63);
}

QStringList TorrentDetailsForm::filesPriorities() const
{
    // Gives one decimal text per file index, read from the model at the time of the call.
    return m_contentFilterModel->model()->filesPriorityTexts();
}

void TorrentDetailsForm::setSavePath(const QString& path)
{
    m_savePath = path;
    ui->savePathEdit->setText(path);
    // This guards a call made before the files tab exists.
    if (m_contentFilterModel) {
        m_contentFilterModel->model()->setSavePath(path);
    }
}

bool TorrentDetailsForm::isSeeding() const
{
    // Empty flags ask for the basic status only. It throws lt::system_error on an invalid handle,
    // which its callers catch.
    return m_handle.status(lt::status_flags_t{}).is_seeding;
}

void TorrentDetailsForm::openPersistentEditors()
{
    try {
        // Seeding torrents get no priority editors.
        if (!isSeeding()) {
            for (int row = 0; row < m_contentFilterModel->rowCount(); ++row) {
                ui->treeTorrentContent->openPersistentEditor(
                    m_contentFilterModel->index(row, TorrentContentModel::PriorityColumn));
            }
        }
        // Expanding the first top-level row also emits expanded, so onItemExpanded opens its
        // children's editors.
        ui->treeTorrentContent->expand(m_contentFilterModel->index(0, 0));
    } catch (const lt::system_error& e) {
        logFailure("void TorrentDetailsForm::openPersistentEditors()", e);
    }
}

void TorrentDetailsForm::onItemExpanded(QModelIndex index)
{
    try {
        if (isSeeding()) {
            return;
        }
        for (int row = 0; row < m_contentFilterModel->rowCount(index); ++row) {
            ui->treeTorrentContent->openPersistentEditor(
                m_contentFilterModel->index(row, TorrentContentModel::PriorityColumn, index));
        }
    } catch (const lt::system_error& e) {
        // The torrent went while the window was open: the tree stays as it is.
        logFailure("void TorrentDetailsForm::onItemExpanded(QModelIndex)", e);
    }
}

void TorrentDetailsForm::updateDiskSpaceLabel()
{
    // Adds up the sizes of files with a priority above zero, skipping pads. Example: files of 100
    // and 50 bytes with priorities 4 and 0 give 100.
    qint64 wanted = 0;
    if (m_torrentInfo) {
        std::vector<int> priorities;
        m_contentFilterModel->model()->getFilesPriorities(priorities);
        const lt::file_storage& files = m_torrentInfo->files();
        for (const lt::file_index_t index : files.file_range()) {
            // file_index_t is a strong type; it is unwrapped to index the priority vector.
            const auto i = size_t(static_cast<int>(index));
            if (i < priorities.size() && priorities[i] > 0 && !files.pad_file_at(index)) {
                wanted += files.file_size(index);
            }
        }
    }
    ui->lblSize->setText(utilities::formatSize(std::uint64_t(wanted)));
}

void TorrentDetailsForm::browseSavePath()
{
    const QString folder = QFileDialog::getExistingDirectory(
        this, tr("Download torrent to..."), QStringLiteral("/home"),
        QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    // A cancelled dialog returns an empty string, which keeps the old path.
    if (!folder.isEmpty()) {
        setSavePath(folder);
    }
}

void TorrentDetailsForm::savePathEdited(QString sPath)
{
    // Typing updates the path without writing it back into the line edit, which setSavePath would
    // do.
    m_savePath = sPath;
    m_contentFilterModel->model()->setSavePath(sPath);
}

void TorrentDetailsForm::adaptColumns(int col)
{
    ui->peersView->resizeColumnToContents(col);
}

void TorrentDetailsForm::onRefreshPeersClicked(bool checked)
{
    m_autoRefreshPeers.exchange(checked);
    utilities::writeSetting(utilities::Setting::TorrentDetailsAutoRefreshPeers, checked);
}

void TorrentDetailsForm::onUpdateFilesProgress(std::vector<std::int64_t> fp)
{
    m_contentFilterModel->model()->updateFilesProgress(fp);
    // repaint paints at once instead of queueing an update.
    ui->treeTorrentContent->viewport()->repaint();
}

void TorrentDetailsForm::refreshFilesProgress()
{
    try {
        std::vector<std::int64_t> progress;
        m_handle.file_progress(progress);
        // An empty vector is not sent, because it would not match m_filesIndex unless the tree is
        // empty.
        if (!progress.empty()) {
            emit updateFilesProgress(progress);
        }
    } catch (const lt::system_error& e) {
        logFailure("void TorrentDetailsForm::refreshFilesProgress()", e);
    }
}

void TorrentDetailsForm::refreshPeersInfo()
{
    if (!m_autoRefreshPeers.load()) {
        return;
    }
    try {
        std::vector<lt::peer_info> peers;
        m_handle.get_peer_info(peers);
        emit updatePeersInfo(peers);
    } catch (const lt::system_error& e) {
        logFailure("void TorrentDetailsForm::refreshPeersInfo()", e);
    }
}

void TorrentDetailsForm::accept()
{
    // This re-entry guard ignores a second Ok while a message box or the move wait is running.
    if (m_accepting) {
        return;
    }
    m_accepting = true;
    try {
        // Without a torrent, nothing is applied and the dialog just closes.
        if (!m_handle.is_valid()) {
            QDialog::accept();
            return;
        }
        std::vector<int> priorities;
        m_contentFilterModel->model()->getFilesPriorities(priorities);
        const bool anyWanted =
            std::any_of(priorities.begin(), priorities.end(), [](int p) { return p != 0; });
        // At least one file must stay wanted, so the dialog stays open for another choice.
        if (!anyWanted) {
            QMessageBox box(QMessageBox::Information, kProductTitle.translate(),
                            tr("You cannot skip all files in torrent."), QMessageBox::Ok, this,
                            Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
            box.setInformativeText(
                tr("If you don't want to download it please\nremove or pause the downloading."));
            box.exec();
            m_accepting = false;
            return;
        }
        // A relative path would resolve against the process's working folder, so it is refused.
        if (!QDir::isAbsolutePath(m_savePath)) {
            ui_utils::execPlainTextMessage(
                this, QMessageBox::Critical, tr("Error"),
                tr("The folder to save to must be a full path: %1").arg(m_savePath));
            m_accepting = false;
            return;
        }
        std::vector<lt::download_priority_t> wanted;
        wanted.reserve(priorities.size());
        for (const int priority : priorities) {
            wanted.push_back(lt::download_priority_t(std::uint8_t(priority)));
        }
        // Priorities are applied before any move, so they hold whether or not the move succeeds.
        m_handle.prioritize_files(wanted);

        const QString current = QString::fromUtf8(
            m_handle.status(lt::torrent_handle::query_save_path).save_path.c_str());
        // cleanPath makes /data and /data/ compare equal, so an unchanged path starts no move.
        if (QDir::cleanPath(current) != QDir::cleanPath(m_savePath)) {
            // If the folder cannot be created, or moveStorage returns false, the dialog still
            // closes below with the priorities applied.
            if (!QDir().mkpath(m_savePath)) {
                ui_utils::execPlainTextMessage(this, QMessageBox::Critical, tr("Error"),
                                               tr("Cannot create folder: %1").arg(m_savePath));
            } else if (TorrentManager::instance()->moveStorage(m_handle, m_savePath)) {
                waitForMove();
                // The dialog stays open, and m_accepting stays set, so Ok is ignored until the
                // move's end closes it.
                return;
            }
        }
    } catch (const lt::system_error& e) {
        logFailure("virtual void TorrentDetailsForm::accept()", e);
    }
    // Reached for an unchanged path, a folder that could not be created, a move that did not
    // start, or a caught exception.
    QDialog::accept();
}

void TorrentDetailsForm::reject()
{
    // Escape and closing the window end here: during the move the priorities are applied and
    // the window waits for its end.
    if (!m_moving) {
        // While moving, close requests are ignored, so only the end of the move closes the dialog.
        QDialog::reject();
    }
}

void TorrentDetailsForm::waitForMove()
{
    m_moving = true;
    // Nothing may change while the files move: an edit now would never reach the torrent.
    ui->frame->setEnabled(false);
    ui->buttonBox_2->setEnabled(false);
    setCursor(Qt::BusyCursor);
    // A torrent removed during its move reports nothing more: then the window just closes.
    m_removalWatch = new QTimer(this);
    // The handle is polled every 500 ms.
    m_removalWatch->setInterval(500);
    connect(m_removalWatch, &QTimer::timeout, this, [this] {
        if (m_moving && !m_handle.is_valid()) {
            endMoveWait();
            QDialog::accept();
        }
    });
    m_removalWatch->start();
    // Nor does a move whose report was lost: the window stops waiting after a while.
    QTimer::singleShot(m_moveWaitLimit, this, [this] {
        if (!m_moving) {
            return;
        }
        endMoveWait();
        // No failure: the move may well go on.
        ui_utils::execPlainTextMessage(
            this, QMessageBox::Information, tr("Files still moving"),
            tr("Moving the files to %1 has not finished in time.\nThe file priorities "
               "are applied; the files may still be moving.")
                .arg(m_savePath));
        QDialog::accept();
    });
}

void TorrentDetailsForm::endMoveWait()
{
    m_moving = false;
    // Stopping the watch keeps it from closing the dialog a second time.
    m_removalWatch->stop();
    unsetCursor();
}

void TorrentDetailsForm::onMoveFinished(const ItemDC& item, bool moved)
{
    // Reports for other torrents, and any arriving after the wait has ended, are dropped by
    // comparing the item's id with this handle's.
    if (!m_moving || item.id() != TorrentsListener::instance()->idFor(m_handle)) {
        return;
    }
    endMoveWait();
    // A failed move is reported, but the dialog still closes because the priorities are already
    // applied.
    if (!moved) {
        ui_utils::execPlainTextMessage(
            this, QMessageBox::Critical, tr("Error"),
            tr("Cannot move the files to %1:\n%2").arg(m_savePath, item.errorDescription()));
    }
    QDialog::accept();
}
