/*
 * Shows a torrent's files in a tree view over a TorrentContentFilterModel. The context menu and
 * the double click act on the view's current index: it is mapped through the filter model to the
 * content model's disk path, which is then shown in its folder or opened. While a combo box editor
 * in a selected row's priority column commits, the view hands the selected rows to the filter
 * model so that the value can apply to all of them. It also stops a mouse focus change into such
 * an editor from resetting that selection.
 */
#include "dialogs/torrentdetailscontentview.h"

#include "common/platform/desktopintegration.h"
#include "common/ui_utils/plaintextmessage.h"
#include "common/ui_utils/showinfolder.h"
#include "common/utilities/launchablefile.h"
#include "dialogs/contenttreeitem.h"
#include "dialogs/torrentcontentfiltermodel.h"
#include "dialogs/torrentcontentmodel.h"

#include <QApplication>
#include <QCursor>
#include <QFileInfo>
#include <QFocusEvent>
#include <QMenu>
#include <QMessageBox>

TorrentDetailsContentView::TorrentDetailsContentView(QWidget* parent) : QTreeView(parent)
{
    // The menu is built fresh at each request, at the point the user clicked.
    setContextMenuPolicy(Qt::CustomContextMenu);
    connect(this, &QWidget::customContextMenuRequested, this,
            &TorrentDetailsContentView::on_showTreeTorentContextMenu);
}

void TorrentDetailsContentView::setModel(QAbstractItemModel* model)
{
    QTreeView::setModel(model);
    // setModel may run more than once; UniqueConnection keeps a single double-click connection.
    connect(this, &QAbstractItemView::doubleClicked, this,
            &TorrentDetailsContentView::on_ItemOpenFolder, Qt::UniqueConnection);
}

TorrentContentFilterModel* TorrentDetailsContentView::contentModel() const
{
    // The result is null when the model is not a TorrentContentFilterModel, and every caller
    // checks for that.
    return qobject_cast<TorrentContentFilterModel*>(model());
}

bool TorrentDetailsContentView::isPriorityEditorOfSelectedRow(const QWidget* widget) const
{
    if (!widget || !selectionModel()) {
        return false;
    }
    const QModelIndexList rows =
        selectionModel()->selectedRows(TorrentContentModel::PriorityColumn);
    for (const QModelIndex& row : rows) {
        if (indexWidget(row) == widget) {
            return true;
        }
    }
    return false;
}

bool TorrentDetailsContentView::event(QEvent* event)
{
    // Clicking a selected row's priority editor would make that row current and so drop the rest
    // of the selection, which the edit is about to apply to.
    if (event->type() == QEvent::FocusOut &&
        static_cast<QFocusEvent*>(event)->reason() == Qt::MouseFocusReason &&
        isPriorityEditorOfSelectedRow(QApplication::focusWidget())) {
        // Calling the scroll area's handler bypasses the item view's own focus-out handling while
        // the base widget still sees the event.
        return QAbstractScrollArea::event(event);
    }
    return QTreeView::event(event);
}

void TorrentDetailsContentView::commitData(QWidget* editor)
{
    TorrentContentFilterModel* filter = contentModel();
    if (filter && isPriorityEditorOfSelectedRow(editor)) {
        // The rows are stored before the base commit, during which the delegate's setModelData
        // runs. They are cleared after it so that a later edit outside the selection does not
        // reuse them.
        filter->setSelectedRows(
            selectionModel()->selectedRows(TorrentContentModel::PriorityColumn));
    }
    QTreeView::commitData(editor);
    if (filter) {
        filter->setSelectedRows(QModelIndexList());
    }
}

void TorrentDetailsContentView::on_showTreeTorentContextMenu(const QPoint& pos)
{
    const QModelIndex index = indexAt(pos);
    TorrentContentFilterModel* filter = contentModel();
    if (!index.isValid() || !filter) {
        return;
    }
    QMenu menu;
    menu.setObjectName(QStringLiteral("TorrentDetailsContextMenu"));
    // Open in folder works for any item; Open File is offered only for items that are not folders.
    menu.addAction(tr("Open in folder"), this, &TorrentDetailsContentView::on_ItemOpenFolder);
    if (filter->itemType(index) != ContentTreeItem::Folder) {
        menu.addAction(tr("Open File"), this, &TorrentDetailsContentView::on_ItemOpenFile);
    }
    // exec blocks until the menu closes; the chosen action reads the current index, not pos.
    menu.exec(QCursor::pos());
}

void TorrentDetailsContentView::on_ItemOpenFolder()
{
    TorrentContentFilterModel* filter = contentModel();
    const QModelIndex index = selectionModel() ? selectionModel()->currentIndex() : QModelIndex();
    if (!filter || !index.isValid()) {
        return;
    }
    // diskPath is empty without a save path, and then nothing is shown.
    const QString path = filter->model()->diskPath(filter->itemAt(index));
    if (path.isEmpty()) {
        return;
    }
    const QFileInfo onDisk(path);
    // Gets the full path and its folder, for example /data/Album/a.mp3 and /data/Album.
    ui_utils::showInFolder(this, onDisk.absoluteFilePath(), onDisk.absolutePath());
}

void TorrentDetailsContentView::on_ItemOpenFile()
{
    TorrentContentFilterModel* filter = contentModel();
    const QModelIndex index = selectionModel() ? selectionModel()->currentIndex() : QModelIndex();
    // Only File items open; Root and Folder items are ignored.
    if (!filter || !index.isValid() || filter->itemType(index) != ContentTreeItem::File) {
        return;
    }
    const QString path = filter->model()->diskPath(filter->itemAt(index));
    // The path must exist as a regular file, so a file not yet created does nothing.
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        return;
    }
    // A file that may run when opened needs a Yes from the user first; any other answer stops
    // here.
    if (utilities::mayRunWhenOpened(path)) {
        const auto answer = ui_utils::execPlainTextMessage(
            nullptr, QMessageBox::Question,
            QCoreApplication::translate("QObject", "Possible Threat"),
            QCoreApplication::translate(
                "QObject", "Are you sure you want to start an executable file\n\"%1\"?")
                .arg(path),
            QMessageBox::Yes | QMessageBox::No);
        if (answer != QMessageBox::Yes) {
            return;
        }
    }
    platform::DesktopIntegration::instance().openFile(path);
}
