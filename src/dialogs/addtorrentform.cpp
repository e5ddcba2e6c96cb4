#include "dialogs/addtorrentform.h"

#include "common/ui_utils/plaintextmessage.h"
#include "common/utilities/settings.h"
#include "common/utilities/utils.h"
#include "dialogs/proplistdelegate.h"
#include "dialogs/torrentcontentfiltermodel.h"
#include "dialogs/torrentcontentmodel.h"
#include "torrent/addtorrentdialoginterface.h"
#include "torrent/torrentmanager.h"
#include "ui_addtorrentform.h"

#include <QApplication>
#include <QDateTime>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHeaderView>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QScreen>
#include <QSet>

#include <libtorrent/torrent_status.hpp>

#include <vector>

namespace {

// The engine's two questions, each asked with a form of its own over the main window.
class AddTorrentFormDialog : public AddTorrentDialogInterface
{
public:
    bool confirmTorrentFile(lt::add_torrent_params& params) override
    {
        // On the heap: the main window may take the form with it while it runs.
        QPointer<AddTorrentForm> form = new AddTorrentForm(&params, utilities::findMainWindow());
        const bool accepted = form->exec() == QDialog::Accepted && form;
        delete form;
        return accepted;
    }

    bool confirmMagnetMetadata(const lt::torrent_handle& handle, QStringList& priorities) override
    {
        QPointer<AddTorrentForm> form = new AddTorrentForm(handle, utilities::findMainWindow());
        const bool accepted = form->exec() == QDialog::Accepted && form;
        if (form) {
            if (accepted) {
                priorities = form->filesPriorities();
            }
            form->deleteLater();
        }
        return accepted;
    }
};

// The first entry of `folder` in the way of one of the torrent's files, relative to the folder:
// a file of the same name, or a file where one of its folders goes. Empty when there is none.
QString entryInTheWay(const lt::file_storage& files, const QString& folder)
{
    QSet<QString> missing;
    QSet<QString> folders;
    for (const lt::file_index_t index : files.file_range()) {
        if (files.pad_file_at(index) || files.file_absolute_path(index)) {
            continue;
        }
        const QStringList parts =
            QDir::fromNativeSeparators(QString::fromStdString(files.file_path(index)))
                .split(QLatin1Char('/'), Qt::SkipEmptyParts);
        QString relative;
        for (int part = 0; part < parts.size(); ++part) {
            relative += (part ? QStringLiteral("/") : QString()) + parts.at(part);
            if (missing.contains(relative)) {
                break;
            }
            if (folders.contains(relative)) {
                continue;
            }
            const QFileInfo entry(folder + QLatin1Char('/') + relative);
            if (!entry.exists()) {
                missing.insert(relative);
                break;
            }
            if (part == parts.size() - 1 || !entry.isDir()) {
                return relative;
            }
            folders.insert(relative);
        }
    }
    return QString();
}

// A folder with five files fits in the file list without scrolling.
constexpr int kRowsInSight = 6;

// A title bar only: the question is answered with its buttons.
constexpr Qt::WindowFlags kFormFlags = Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint;

} // namespace

AddTorrentForm::AddTorrentForm(const lt::torrent_handle& handle, QWidget* parent)
    : QDialog(parent), ui(new Ui::AddTorrentForm), m_handle(handle)
{
    ui->setupUi(this);
    setWindowFlags(kFormFlags);
    init();
}

AddTorrentForm::AddTorrentForm(lt::add_torrent_params* params, QWidget* parent)
    : QDialog(parent), ui(new Ui::AddTorrentForm), m_addParams(params)
{
    ui->setupUi(this);
    setWindowFlags(kFormFlags);
    init();
}

AddTorrentForm::~AddTorrentForm()
{
    delete ui;
}

void AddTorrentForm::installAsAddTorrentDialog()
{
    installAddTorrentDialog(std::make_shared<AddTorrentFormDialog>());
}

void AddTorrentForm::init()
{
    ui->savePathLineEdit->clear();
    if (m_handle.is_valid()) {
        try {
            m_torrentInfo = m_handle.torrent_file();
            m_savePath = QString::fromStdString(
                m_handle.status(lt::torrent_handle::query_save_path).save_path);
        } catch (const std::exception& e) {
            // The torrent went while the question waited: nothing to choose from.
            qDebug() << "AddTorrentForm::init" << e.what();
        }
        ui->savePathLineEdit->setText(m_savePath);
    } else if (m_addParams) {
        m_torrentInfo = m_addParams->ti;
        setSavePath(QString::fromStdString(m_addParams->save_path));
    }

    m_contentFilterModel = new TorrentContentFilterModel(this);
    m_contentFilterModel->model()->setSavePath(m_savePath);
    ui->treeTorrentContent->setModel(m_contentFilterModel);

    connect(ui->savePathButton, &QPushButton::clicked, this, &AddTorrentForm::browseSavePath);
    connect(ui->savePathLineEdit, &QLineEdit::textEdited, this, &AddTorrentForm::savePathEdited);
    connect(ui->selectNoneButton, &QPushButton::clicked, this, &AddTorrentForm::selectNone);
    connect(ui->selectAllButton, &QPushButton::clicked, this, &AddTorrentForm::selectAll);

    ui->treeTorrentContent->setItemDelegate(new PropListDelegate(this));
    connect(ui->treeTorrentContent, &QTreeView::clicked, ui->treeTorrentContent,
            qOverload<const QModelIndex&>(&QTreeView::edit));

    TorrentContentModel* model = m_contentFilterModel->model();
    if (m_torrentInfo) {
        model->setupModelData(m_torrentInfo->files(), lt::torrent_status());
        ui->lblName->setText(QString::fromStdString(m_torrentInfo->name()));
        ui->lblComment->setText(
            QString::fromStdString(m_torrentInfo->comment()).replace(QLatin1Char('\n'), ' '));
        if (const std::time_t created = m_torrentInfo->creation_date()) {
            ui->lblDate->setText(QDateTime::fromSecsSinceEpoch(qint64(created))
                                     .toLocalTime()
                                     .toString(QStringLiteral("dd/MM/yyyy hh:mm")));
        }
    }
    updateDiskSpaceLabel();
    connect(model, &TorrentContentModel::filteredFilesChanged, this,
            &AddTorrentForm::updateDiskSpaceLabel);
    connect(model, &TorrentContentModel::filteredFilesChanged, this,
            &AddTorrentForm::checkAcceptAvailable);

    ui->treeTorrentContent->expand(m_contentFilterModel->index(0, 0));
    ui->treeTorrentContent->header()->setSectionResizeMode(0, QHeaderView::Stretch);
    showRowsWithoutScrolling(kRowsInSight);

    if (m_handle.is_valid()) {
        try {
            std::vector<int> priorities;
            for (const lt::download_priority_t priority : m_handle.get_file_priorities()) {
                priorities.push_back(int(static_cast<std::uint8_t>(priority)));
            }
            model->updateFilesPriorities(priorities);
            model->updateFilesProgress(m_handle.file_progress());
        } catch (const std::exception& e) {
            qDebug() << "AddTorrentForm::init" << e.what();
        }
    } else if (m_addParams) {
        model->updateFilesPriorities(m_addParams->file_priorities);
    }
    // What came in may already skip every file.
    updateDiskSpaceLabel();
    checkAcceptAvailable();

    ui->treeTorrentContent->hideColumn(TorrentContentModel::StatusColumn);
    ui->treeTorrentContent->hideColumn(TorrentContentModel::ProgressColumn);
    ui->treeTorrentContent->hideColumn(TorrentContentModel::PriorityColumn);
    ui->treeTorrentContent->sortByColumn(TorrentContentModel::NameColumn, Qt::AscendingOrder);
}

QStringList AddTorrentForm::filesPriorities() const
{
    return m_contentFilterModel->model()->filesPriorityTexts();
}

void AddTorrentForm::setSavePath(const QString& savePath)
{
    m_savePath = savePath;
    ui->savePathLineEdit->setText(savePath);
    if (m_contentFilterModel) {
        m_contentFilterModel->model()->setSavePath(savePath);
    }
}

int AddTorrentForm::exec()
{
    // Modal to the main window only: the tray icon and its menu, windows of their own, stay
    // usable, so that Exit can be chosen while the question waits.
    setWindowModality(parentWidget() ? Qt::WindowModal : Qt::ApplicationModal);
    // The question may come while the window is minimised or another program is in front.
    placeOverMainWindow();
    show();
    if (isMinimized()) {
        showNormal();
    }
    raise();
    activateWindow();
    QApplication::alert(this);
    return QDialog::exec();
}

void AddTorrentForm::showRowsWithoutScrolling(int rows)
{
    QTreeView* tree = ui->treeTorrentContent;
    const int rowHeight = tree->model()->rowCount() > 0 ? tree->sizeHintForRow(0) : 0;
    if (rowHeight <= 0) {
        return;
    }
    tree->setMinimumHeight(tree->header()->sizeHint().height() + rows * rowHeight +
                           2 * tree->frameWidth());
}

void AddTorrentForm::placeOverMainWindow()
{
    // Over the main window while it is on the screen; a torrent given at start-up comes before
    // the window first shows, and one from a later start may come while it waits in the tray.
    QWidget* window = parentWidget() ? parentWidget()->window() : nullptr;
    const bool overWindow = window && window->isVisible() && !window->isMinimized();
    QScreen* screen = overWindow ? window->screen() : QGuiApplication::primaryScreen();
    if (!screen) {
        return;
    }
    const QRect available = screen->availableGeometry();
    ensurePolished();
    if (layout()) {
        layout()->activate();
    }
    // The frame is not known before the form first shows; the window's is the best guess.
    const QSize frame = overWindow ? window->frameGeometry().size() - window->size() : QSize();
    QRect placed(QPoint(), size().expandedTo(minimumSizeHint()) + frame);
    placed.moveCenter(overWindow ? window->frameGeometry().center() : available.center());
    placed.moveRight(qMin(placed.right(), available.right()));
    placed.moveBottom(qMin(placed.bottom(), available.bottom()));
    placed.moveLeft(qMax(placed.left(), available.left()));
    placed.moveTop(qMax(placed.top(), available.top()));
    move(placed.topLeft());
}

void AddTorrentForm::accept()
{
    if (!makeSaveFolder() || !saveFolderIsFree()) {
        return;
    }
    if (m_handle.is_valid()) {
        try {
            std::vector<lt::download_priority_t> priorities;
            m_contentFilterModel->model()->getFilesPriorities(priorities);
            if (!priorities.empty()) {
                m_handle.prioritize_files(priorities);
            }
            // Never over files of the same names already in the chosen folder; nothing moves
            // when the folder stays the same.
            if (TorrentManager::isSessionCreated()) {
                TorrentManager::instance()->moveStorage(m_handle, m_savePath);
            }
        } catch (const std::exception& e) {
            qDebug() << "AddTorrentForm::accept" << e.what();
        }
    } else if (m_addParams) {
        m_contentFilterModel->model()->getFilesPriorities(m_addParams->file_priorities);
        m_addParams->save_path = m_savePath.toUtf8().toStdString();
    }
    if (ui->checkBoxDontShowAgain->isChecked()) {
        utilities::writeSetting(utilities::Setting::ShowAddTorrentDialog, false);
    }
    QDialog::accept();
}

bool AddTorrentForm::makeSaveFolder()
{
    // The folder shown is the folder used: a missing one is made now, and one that cannot be
    // made keeps the question open.
    QString problem;
    if (!QDir::isAbsolutePath(m_savePath)) {
        problem = tr("Choose the full path of the folder to save the torrent to.");
    } else if (!QDir().mkpath(m_savePath)) {
        problem = tr("The folder \"%1\" cannot be created.").arg(m_savePath);
    } else {
        return true;
    }
    showProblem(problem);
    return false;
}

bool AddTorrentForm::saveFolderIsFree()
{
    // Only a magnet link's data moves, and the engine's move never replaces a file: a clash
    // would leave the download in the folder it is in now.
    if (!m_handle.is_valid() || !m_torrentInfo) {
        return true;
    }
    try {
        const QString current =
            QString::fromStdString(m_handle.status(lt::torrent_handle::query_save_path).save_path);
        if (QDir::cleanPath(current) == QDir::cleanPath(m_savePath)) {
            return true;
        }
    } catch (const std::exception& e) {
        qDebug() << "AddTorrentForm::saveFolderIsFree" << e.what();
        return true;
    }
    const QString clash = entryInTheWay(m_torrentInfo->files(), m_savePath);
    if (clash.isEmpty()) {
        return true;
    }
    qDebug().noquote() << "AddTorrentForm: the chosen folder already holds" << clash;
    showProblem(tr("The folder \"%1\" already holds \"%2\", where this torrent puts a file of its "
                   "own. Please choose another folder.")
                    .arg(m_savePath, clash));
    return false;
}

void AddTorrentForm::showProblem(const QString& problem)
{
    ui_utils::execPlainTextMessage(
        this, QMessageBox::Warning,
        QCoreApplication::translate("AboutDialog", "Dravik BitTorrent Client"), problem);
}

void AddTorrentForm::updateDiskSpaceLabel()
{
    std::uint64_t total = 0;
    if (m_torrentInfo && !m_contentFilterModel) {
        total = std::uint64_t(m_torrentInfo->total_size());
    } else if (m_torrentInfo) {
        std::vector<int> priorities;
        m_contentFilterModel->model()->getFilesPriorities(priorities);
        const lt::file_storage& files = m_torrentInfo->files();
        for (size_t i = 0; i < priorities.size() && int(i) < files.num_files(); ++i) {
            if (priorities[i] > 0) {
                total += std::uint64_t(files.file_size(lt::file_index_t(int(i))));
            }
        }
    }
    ui->lblSize->setText(utilities::formatSize(total));
}

void AddTorrentForm::checkAcceptAvailable()
{
    if (QPushButton* ok = ui->buttonBox_2->button(QDialogButtonBox::Ok)) {
        ok->setEnabled(!m_contentFilterModel->model()->allFilesSkipped());
    }
}

void AddTorrentForm::browseSavePath()
{
    const QString folder = QFileDialog::getExistingDirectory(
        this, tr("Download torrent to..."), QStringLiteral("/home"),
        QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
    if (!folder.isEmpty()) {
        setSavePath(folder);
    }
}

void AddTorrentForm::savePathEdited(QString sPath)
{
    // What is typed is used, folder or not yet; accept() makes or refuses it.
    m_savePath = sPath;
    m_contentFilterModel->model()->setSavePath(sPath);
}

void AddTorrentForm::selectAll()
{
    m_contentFilterModel->selectAll();
}

void AddTorrentForm::selectNone()
{
    m_contentFilterModel->selectNone();
}
