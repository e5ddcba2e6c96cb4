#include "app/downloadcollectiontreeview.h"

#include "app/downloadactionrules.h"
#include "app/downloadremoval.h"
#include "app/downloadrowmenu.h"
#include "app/removalmessages.h"
#include "app/rowranges.h"
#include "app/torrentdetailslauncher.h"
#include "common/utilities/filesystem_utils.h"
#include "common/utilities/translatable.h"
#include "common/utilities/utils.h"
#include "downloads/downloadcollectionmodel.h"
#include "downloads/treeitem.h"
#include "torrent/torrentfiles.h"
#include "torrent/torrentmanager.h"
#include "torrent/torrentslistener.h"

#include <QApplication>
#include <QClipboard>
#include <QCursor>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHeaderView>
#include <QInputDialog>
#include <QKeyEvent>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>

#include <algorithm>
#include <exception>
#include <limits>
#include <vector>

namespace {

using utilities::Tr::TranslatableText;

const TranslatableText kEmptyListHint = {
    "MainWindow",
    QT_TRANSLATE_NOOP("MainWindow", "Paste links here to start downloading them (Ctrl+V)")};

using Rules = DownloadActionRules;

// Pre-order ids of the downloads under `parent` (the root itself is not a download).
void collectIds(const TreeItem* parent, QList<int>& ids)
{
    for (int i = 0; i < parent->childCount(); ++i) {
        const TreeItem* child = parent->child(i);
        ids << child->id();
        collectIds(child, ids);
    }
}

// Visits the column-0 index of every download under `parent`, in pre-order.
template <typename Visit>
void forEachDownload(const QAbstractItemModel* list, const QModelIndex& parent, const Visit& visit)
{
    const int rows = list->rowCount(parent);
    for (int row = 0; row < rows; ++row) {
        const QModelIndex index = list->index(row, 0, parent);
        visit(index);
        forEachDownload(list, index, visit);
    }
}

} // namespace

DownloadCollectionTreeView::DownloadCollectionTreeView(QWidget* parent)
    : QTreeView(parent), m_columnWidths(this, [this] { return viewOptions(); })
{
    qRegisterMetaType<QItemSelection>("QItemSelection");
    header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setDragEnabled(true);
    setAcceptDrops(true);
    setDropIndicatorShown(true);
    setRootIsDecorated(false);
    // Every row is one line high. Without this, placing a changed row far below the visible ones
    // measures every row in between, a thousand times a second on a long list.
    setUniformRowHeights(true);
    setDragDropMode(QAbstractItemView::InternalMove);
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            &DownloadCollectionTreeView::on_showContextMenu);
    // Files the torrent engine kept when it moved a removed torrent's files to the trash.
    connect(TorrentsListener::instance(), &TorrentsListener::filesKept, this,
            &DownloadCollectionTreeView::showKeptFiles);
    m_buttonStatesTimer.setSingleShot(true);
    m_buttonStatesTimer.setInterval(0);
    connect(&m_buttonStatesTimer, &QTimer::timeout, this,
            &DownloadCollectionTreeView::getUpdateItem);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this,
            &DownloadCollectionTreeView::forgetShownRows);
    connect(this, &QTreeView::expanded, this, &DownloadCollectionTreeView::forgetShownRows);
    connect(this, &QTreeView::collapsed, this, &DownloadCollectionTreeView::forgetShownRows);
}

DownloadCollectionTreeView::~DownloadCollectionTreeView()
{
    m_columnWidths.save();
}

DownloadCollectionModel* DownloadCollectionTreeView::downloadModel() const
{
    return qobject_cast<DownloadCollectionModel*>(model());
}

TreeItem* DownloadCollectionTreeView::itemAt(const QModelIndex& index) const
{
    DownloadCollectionModel* list = downloadModel();
    return list ? list->itemFromIndex(index) : nullptr;
}

void DownloadCollectionTreeView::setDownloadModel(QAbstractItemModel* model)
{
    QTreeView::setModel(model);
    connect(this, &QAbstractItemView::clicked, this, &DownloadCollectionTreeView::on_clicked);
    connect(this, &QAbstractItemView::doubleClicked, this,
            &DownloadCollectionTreeView::on_doubleClicked);
    connect(selectionModel(), &QItemSelectionModel::selectionChanged, this,
            &DownloadCollectionTreeView::on_ItemSelectChanged);
    if (auto* list = qobject_cast<DownloadCollectionModel*>(model)) {
        connect(list, &DownloadCollectionModel::existingItemAdded, this,
                &DownloadCollectionTreeView::onExistingItemAdded);
        // Start All changes thousands of statuses in one go, and each answer reads the whole
        // selection: the buttons follow once the changes are made.
        connect(list, &DownloadCollectionModel::statusChanged, this, [this] {
            if (!m_buttonStatesTimer.isActive()) {
                m_buttonStatesTimer.start();
            }
        });
        connect(list, &DownloadCollectionModel::downloadingFinished, this,
                &DownloadCollectionTreeView::downloadingFinished);
    }
    if (model) {
        const auto forget = &DownloadCollectionTreeView::forgetShownRows;
        connect(model, &QAbstractItemModel::rowsInserted, this, forget);
        connect(model, &QAbstractItemModel::rowsRemoved, this, forget);
        connect(model, &QAbstractItemModel::rowsMoved, this, forget);
        connect(model, &QAbstractItemModel::layoutChanged, this, forget);
        connect(model, &QAbstractItemModel::modelReset, this, forget);
    }
    forgetShownRows();
    header()->setSectionsMovable(false);
    setSortingEnabled(false);
    restoreHeaderSizes();
}

void DownloadCollectionTreeView::restoreHeaderSizes()
{
    m_columnWidths.restore();
}

void DownloadCollectionTreeView::showEvent(QShowEvent* event)
{
    QTreeView::showEvent(event);
    m_columnWidths.listShown();
}

// ---- selection and button states ----

QModelIndexList DownloadCollectionTreeView::selectedRowIndexes() const
{
    const QItemSelectionModel* selection = selectionModel();
    if (!selection || !model()) {
        return QModelIndexList();
    }
    return RowRanges::selectedRows(*selection);
}

QList<int> DownloadCollectionTreeView::selectedIds() const
{
    QList<int> ids;
    if (!selectionModel()) {
        return ids;
    }
    const QModelIndexList rows = selectedRowIndexes();
    for (const QModelIndex& index : rows) {
        if (TreeItem* item = itemAt(index)) {
            ids << item->id();
        }
    }
    return ids;
}

DownloadCollectionTreeView::ButtonStates DownloadCollectionTreeView::buttonStates() const
{
    ButtonStates states;
    const QModelIndexList rows = selectedRowIndexes();
    for (const QModelIndex& index : rows) {
        const TreeItem* item = itemAt(index);
        if (!item) {
            continue;
        }
        states.canPause = states.canPause || Rules::mayPause(*item);
        states.canResume = states.canResume || Rules::mayResume(*item);
        states.canCancel = states.canCancel || Rules::isUnfinished(*item);
    }
    return states;
}

void DownloadCollectionTreeView::emitButtonStates()
{
    const ButtonStates states = buttonStates();
    emit signalButtonChangePauseImage(states.canPause, states.canResume, states.canCancel,
                                      states.canStop);
}

void DownloadCollectionTreeView::getUpdateItem()
{
    emitButtonStates();
}

void DownloadCollectionTreeView::on_ItemSelectChanged(QItemSelection, QItemSelection)
{
    emitButtonStates();
}

void DownloadCollectionTreeView::on_clicked(QModelIndex) {}

void DownloadCollectionTreeView::on_doubleClicked(QModelIndex)
{
    on_OpenFolder();
}

// The selecting actions below select all their rows at once: row by row, each row would be one
// more change of the selection, and the buttons would be recomputed for each.
void DownloadCollectionTreeView::replaceSelection(const QItemSelection& rows)
{
    // Replacing in one call makes Qt compare every old range with every new one; clearing first
    // keeps both changes linear.
    selectionModel()->clearSelection();
    selectionModel()->select(rows, QItemSelectionModel::Select);
}

void DownloadCollectionTreeView::selectRows(const QModelIndexList& indexes)
{
    replaceSelection(RowRanges::of(model(), indexes));
}

void DownloadCollectionTreeView::onExistingItemAdded(QModelIndex index)
{
    selectRows({index});
}

void DownloadCollectionTreeView::invertSelection()
{
    QAbstractItemModel* list = model();
    if (!list || !selectionModel()) {
        return;
    }
    // Toggling each top-level row, worked out here: Qt's toggle splits its ranges row by row.
    const int rows = list->rowCount();
    std::vector<bool> wasSelected(size_t(rows), false);
    QModelIndexList selected;
    const QModelIndexList current = selectedRowIndexes();
    for (const QModelIndex& index : current) {
        if (index.parent().isValid()) {
            selected << index; // not a top-level row: the toggle leaves it
        } else {
            wasSelected[size_t(index.row())] = true;
        }
    }
    for (int row = 0; row < rows; ++row) {
        if (!wasSelected[size_t(row)]) {
            selected << list->index(row, 0);
        }
    }
    replaceSelection(RowRanges::of(list, selected));
}

void DownloadCollectionTreeView::selectCompletedItems()
{
    DownloadCollectionModel* list = downloadModel();
    if (!list) {
        return;
    }
    QModelIndexList completed;
    forEachDownload(list, QModelIndex(), [&](const QModelIndex& index) {
        if (list->itemFromIndex(index)->isFinalState()) {
            completed << index;
        }
    });
    selectionModel()->select(RowRanges::of(list, completed), QItemSelectionModel::Select);
}

// ---- start and pause ----

void DownloadCollectionTreeView::resumeSelected()
{
    DownloadCollectionModel* list = downloadModel();
    if (!list) {
        return;
    }
    QList<QPair<int, int>> resumable; // id and row
    const QModelIndexList rows = selectedRowIndexes();
    for (const QModelIndex& index : rows) {
        const TreeItem* item = itemAt(index);
        if (item && Rules::mayResume(*item)) {
            resumable.append({item->id(), index.row()});
        }
    }
    // A start may run the scheduler, which changes the list: each item is looked up again.
    for (const auto& entry : qAsConst(resumable)) {
        if (TreeItem* item = list->findItemById(entry.first)) {
            item->setPriority(entry.second);
            list->continueItem(item);
        }
    }
    emitButtonStates();
}

void DownloadCollectionTreeView::pauseSelected()
{
    DownloadCollectionModel* list = downloadModel();
    if (!list) {
        return;
    }
    const QList<int> ids = selectedIds();
    for (const int id : ids) {
        TreeItem* item = list->findItemById(id);
        if (item && Rules::mayPause(*item)) {
            list->setItemStatus(item, ItemDC::ePAUSED);
        }
    }
    emitButtonStates();
}

void DownloadCollectionTreeView::pauseAllItemsRecursive(TreeItem* parent)
{
    DownloadCollectionModel* list = downloadModel();
    QList<int> ids;
    collectIds(parent, ids);
    for (const int id : qAsConst(ids)) {
        TreeItem* item = list->findItemById(id);
        if (item && Rules::mayPause(*item)) {
            list->setItemStatus(item, ItemDC::ePAUSED);
        }
    }
}

void DownloadCollectionTreeView::resumeAllItemsRecursive(TreeItem* parent)
{
    DownloadCollectionModel* list = downloadModel();
    QList<int> ids;
    collectIds(parent, ids);
    for (const int id : qAsConst(ids)) {
        TreeItem* item = list->findItemById(id);
        if (item && Rules::mayResume(*item)) {
            list->continueItem(item);
        }
    }
}

void DownloadCollectionTreeView::pauseAllItems()
{
    if (DownloadCollectionModel* list = downloadModel()) {
        pauseAllItemsRecursive(list->itemFromIndex(QModelIndex()));
    }
    emitButtonStates();
}

void DownloadCollectionTreeView::resumeAllItems()
{
    if (DownloadCollectionModel* list = downloadModel()) {
        resumeAllItemsRecursive(list->itemFromIndex(QModelIndex()));
    }
    emitButtonStates();
}

void DownloadCollectionTreeView::startDownloadItem()
{
    resumeSelected();
}

void DownloadCollectionTreeView::pauseDownloadItem()
{
    pauseSelected();
}

void DownloadCollectionTreeView::on_ItemResume()
{
    resumeSelected();
}

void DownloadCollectionTreeView::on_ItemPause()
{
    pauseSelected();
}

// ---- removal ----

void DownloadCollectionTreeView::on_ItemCancel()
{
    deleteSelected(false);
}

bool DownloadCollectionTreeView::confirmRemoval(bool withFiles)
{
    const auto anyRunning = [this] {
        const QModelIndexList rows = selectedRowIndexes();
        return std::any_of(rows.cbegin(), rows.cend(), [this](const QModelIndex& index) {
            const TreeItem* item = itemAt(index);
            return item && !item->isFinalState();
        });
    };
    return RemovalMessages::confirm(parentWidget(), withFiles, !withFiles && anyRunning());
}

void DownloadCollectionTreeView::deleteSelected(bool withFiles)
{
    DownloadCollectionModel* list = downloadModel();
    if (!list) {
        return;
    }
    // The question runs an event loop: what is removed is what was selected when it was asked.
    const QList<int> ids = selectedIds();
    if (!confirmRemoval(withFiles)) {
        return;
    }
    DownloadRemoval removal(*list, ids, withFiles);
    // Every selected row goes: a selection of scattered rows would be split and shifted again at
    // each removal.
    clearSelection();
    list->removeItemsById(removal.removals());
    const QStringList kept = removal.removeFiles();
    if (!kept.isEmpty()) {
        showKeptFiles(kept);
    }
}

void DownloadCollectionTreeView::showKeptFiles(const QStringList& lines)
{
    RemovalMessages::showKeptFiles(parentWidget(), lines);
}

// ---- context menu, folders, finished downloads ----

QString DownloadCollectionTreeView::torrentContentPathFor(int id)
{
    if (!TorrentManager::isSessionCreated()) {
        return QString();
    }
    try {
        return torrentContentPath(TorrentManager::instance()->handleFor(id));
    } catch (const std::exception& e) {
        qWarning() << Q_FUNC_INFO << "caught exception:" << e.what();
    }
    return QString();
}

void DownloadCollectionTreeView::on_showContextMenu(QPoint)
{
    const QModelIndex current = currentIndex();
    if (!current.isValid()) {
        return;
    }
    const TreeItem* item = itemAt(current);
    if (!item) {
        return;
    }
    const int type = item->downloadType();
    bool canOpenFolder = type != DownloadType::MagnetLink;
    if (type == DownloadType::TorrentFile) {
        const QString content = torrentContentPathFor(item->id());
        canOpenFolder = !content.isEmpty() && QFile::exists(content);
    }
    DownloadRowMenu menu(this, type, canOpenFolder, buttonStates());
    menu.exec(QCursor::pos());
}

void DownloadCollectionTreeView::on_OpenFolder()
{
    const TreeItem* item = itemAt(currentIndex());
    if (!item || !currentIndex().isValid()) {
        return;
    }
    switch (item->downloadType()) {
    case DownloadType::MagnetLink:
        return;
    case DownloadType::TorrentFile: {
        const QString content = torrentContentPathFor(item->id());
        if (content.isEmpty()) {
            return;
        }
        const QFileInfo info(content);
        emit signalOpenTorrentFolder(info.absoluteFilePath(), info.dir().path());
        return;
    }
    default:
        emit signalOpenFolder(item->downloadedFileName());
    }
}

void DownloadCollectionTreeView::downloadingFinished(ItemDC a_item)
{
    if (a_item.status() != ItemDC::eFINISHED && a_item.status() != ItemDC::eSEEDING) {
        return;
    }
    const QString path =
        Rules::isTorrent(a_item) ? torrentContentPathFor(a_item.id()) : a_item.downloadedFileName();
    const QString name = utilities::fileNameOfPath(path);
    if (!name.isEmpty()) {
        emit signalDownloadFinished(name);
    }
}

// ---- moving, copying, finding ----

void DownloadCollectionTreeView::moveSelected(int delta)
{
    DownloadCollectionModel* list = downloadModel();
    if (!list) {
        return;
    }
    selectRows(list->moveItems(selectedRowIndexes(), delta));
}

void DownloadCollectionTreeView::on_MoveUp()
{
    moveSelected(-1);
}

void DownloadCollectionTreeView::on_MoveDown()
{
    moveSelected(+1);
}

void DownloadCollectionTreeView::copySelectedLinks()
{
    if (!selectionModel()) {
        return;
    }
    QStringList links;
    const QModelIndexList rows = selectedRowIndexes();
    for (const QModelIndex& index : rows) {
        if (const TreeItem* item = itemAt(index)) {
            links << QString(item->initialURL()).replace(QLatin1Char(' '), QLatin1String("%20"));
        }
    }
    if (!links.isEmpty()) {
        QApplication::clipboard()->setText(links.join(QLatin1Char('\n')), QClipboard::Clipboard);
    }
}

QModelIndexList DownloadCollectionTreeView::matchingItems(const QString& text) const
{
    QModelIndexList matches;
    if (DownloadCollectionModel* list = downloadModel()) {
        forEachDownload(list, QModelIndex(), [&](const QModelIndex& index) {
            if (list->itemFromIndex(index)->displayName().contains(text, Qt::CaseInsensitive)) {
                matches << index;
            }
        });
    }
    return matches;
}

int DownloadCollectionTreeView::countMatchingItems(const QString& text) const
{
    return matchingItems(text).size();
}

void DownloadCollectionTreeView::selectMatchingItems(const QString& text)
{
    if (!downloadModel()) {
        return;
    }
    const QModelIndexList matches = matchingItems(text);
    replaceSelection(RowRanges::of(model(), matches));
    if (!matches.isEmpty()) {
        scrollTo(matches.first(), QAbstractItemView::EnsureVisible);
    }
}

void DownloadCollectionTreeView::showFindDialog()
{
    QInputDialog dialog(utilities::findMainWindow());
    dialog.setModal(true);
    dialog.setWindowTitle(tr("Find Items"));
    dialog.setLabelText(tr("Substring to select:") + QString(40, QLatin1Char(' ')));
    connect(&dialog, &QInputDialog::textValueChanged, &dialog,
            [this, &dialog](const QString& text) {
                dialog.setLabelText(
                    tr("Substring to select (%1 items found):").arg(countMatchingItems(text)));
            });
    if (dialog.exec() != QDialog::Accepted) {
        return;
    }
    selectMatchingItems(dialog.textValue());
}

// ---- torrent details ----

void DownloadCollectionTreeView::on_showTorrentDetails()
{
    qDebug() << Q_FUNC_INFO;
    showTorrentDetailsDialog(itemAt(currentIndex()));
}

void DownloadCollectionTreeView::showTorrentDetailsDialog(TreeItem* item)
{
    DownloadCollectionModel* list = downloadModel();
    if (list && item) {
        TorrentDetailsLauncher::run(*list, item->id());
    }
}

// ---- events ----

void DownloadCollectionTreeView::keyPressEvent(QKeyEvent* event)
{
    const bool control = event->modifiers() & Qt::ControlModifier;
    switch (event->key()) {
    case Qt::Key_A:
        if (control) {
            selectAll();
        }
        break;
    case Qt::Key_C:
        if (control) {
            copySelectedLinks();
        }
        break;
    case Qt::Key_Delete:
        deleteSelected(event->modifiers() & Qt::ShiftModifier);
        break;
    case Qt::Key_Up:
        if (control) {
            moveSelected(-1);
        }
        break;
    case Qt::Key_Down:
        if (control) {
            moveSelected(+1);
        }
        break;
    default:
        break;
    }
    // The list has no keyboard navigation of its own: the plain widget handling ignores the key.
    QWidget::keyPressEvent(event);
}

void DownloadCollectionTreeView::dataChanged(const QModelIndex& topLeft,
                                             const QModelIndex& bottomRight,
                                             const QVector<int>& roles)
{
    // Many downloads report every second, most of them out of sight on a long list, and the
    // model announces each as a run of its row's columns, for which Qt repaints the whole list:
    // together that costs the window more than the reports themselves. A row out of sight needs
    // nothing (a change of the rows lays the list out and repaints it anyway), and a row in
    // sight is announced cell by cell, so that only it is repainted and nothing forces a pending
    // layout.
    if (!topLeft.isValid() || topLeft.row() != bottomRight.row() ||
        topLeft.parent() != bottomRight.parent()) {
        QTreeView::dataChanged(topLeft, bottomRight, roles);
        return;
    }
    if (m_firstShownRow >= 0 && !topLeft.parent().isValid() &&
        (topLeft.row() < m_firstShownRow || topLeft.row() > m_lastShownRow)) {
        return;
    }
    for (int column = topLeft.column(); column <= bottomRight.column(); ++column) {
        const QModelIndex cell = topLeft.sibling(topLeft.row(), column);
        QTreeView::dataChanged(cell, cell, roles);
    }
}

void DownloadCollectionTreeView::rememberShownRows()
{
    const auto topLevelRow = [](QModelIndex index) {
        while (index.parent().isValid()) {
            index = index.parent();
        }
        return index.row();
    };
    const QModelIndex first = indexAt(QPoint(0, 0));
    if (!first.isValid()) {
        forgetShownRows();
        return;
    }
    const QModelIndex last = indexAt(QPoint(0, viewport()->height() - 1));
    m_firstShownRow = topLevelRow(first);
    m_lastShownRow = last.isValid() ? topLevelRow(last) : std::numeric_limits<int>::max();
}

void DownloadCollectionTreeView::forgetShownRows()
{
    m_firstShownRow = -1;
    m_lastShownRow = -1;
}

void DownloadCollectionTreeView::resizeEvent(QResizeEvent* event)
{
    forgetShownRows();
    QTreeView::resizeEvent(event);
}

void DownloadCollectionTreeView::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() == Qt::RightButton) {
        event->ignore();
        return;
    }
    QTreeView::mouseReleaseEvent(event);
}

void DownloadCollectionTreeView::paintEvent(QPaintEvent* event)
{
    if (model() && model()->rowCount() > 0) {
        QTreeView::paintEvent(event);
        rememberShownRows();
        return;
    }
    forgetShownRows();
    QPainter painter(viewport());
    painter.setPen(Qt::gray);
    painter.setFont(utilities::defaultFont());
    painter.drawText(rect(), Qt::AlignHCenter | Qt::AlignVCenter, kEmptyListHint.translate());
}
