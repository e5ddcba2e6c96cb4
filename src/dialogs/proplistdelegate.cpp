/*
 * Draws and edits the cells of the torrent content tree: sizes as formatted sizes, progress as a
 * progress bar, and priorities as names. The priority editor is a combo box, and the entry the
 * user picks is written at once to the selected rows of the filter model, or else to the edited
 * row alone. eventFilter stops the base class from writing on focus loss, Tab and Enter, so
 * opening the box without picking an entry rewrites nothing. comboIndexFor maps stored priorities
 * to combo entries, and kComboPriorities maps them back.
 */
#include "dialogs/proplistdelegate.h"

#include "common/utilities/utils.h"
#include "dialogs/contenttreeitem.h"
#include "dialogs/torrentcontentfiltermodel.h"
#include "dialogs/torrentcontentmodel.h"

#include <QApplication>
#include <QComboBox>
#include <QDebug>
#include <QKeyEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>

#include <algorithm>

namespace {

// Combo box entries in order; Mixed, the last, is offered on folders only and writes nothing.
const int kComboPriorities[] = {High, Normal, Low, Skip};
const int kMixedEntry = 4;

// Any value from Normal up to but not including High selects the Normal entry. A value not listed
// gives -1, which leaves the box as it is.
int comboIndexFor(int priority)
{
    if (priority == Mixed) {
        return kMixedEntry;
    }
    if (priority == High) {
        return 0;
    }
    if (priority >= Normal && priority < High) {
        return 1;
    }
    if (priority == Low) {
        return 2;
    }
    return priority == Skip ? 3 : -1;
}

const ContentTreeItem* itemOf(const QModelIndex& index)
{
    // Works whether the view shows the filter proxy or the content model directly; any other model
    // gives null.
    if (const auto* filter = qobject_cast<const TorrentContentFilterModel*>(index.model())) {
        return filter->itemAt(index);
    }
    if (const auto* model = qobject_cast<const TorrentContentModel*>(index.model())) {
        return model->itemAt(index);
    }
    return nullptr;
}

} // namespace

PropListDelegate::PropListDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QString PropListDelegate::priorityText(int priority)
{
    switch (priority) {
    case Mixed:
        return tr("Mixed", "Mixed (priorities");
    case Skip:
        return tr("Skip");
    case Low:
        return tr("Low", "Low (priority)");
    case High:
        return tr("High", "High (priority)");
    default:
        // Values strictly between Low and High read as Normal; any other value gives an empty
        // text.
        return priority > Low && priority < High ? tr("Normal", "Normal (priority)") : QString();
    }
}

void PropListDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const
{
    // Saved so that the style's drawing cannot change the painter state for the next cell.
    painter->save();
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    QStyle* style = QApplication::style();
    switch (index.column()) {
    case TorrentContentModel::SizeColumn:
        // The model holds a byte count, and the cell shows it in formatted form.
        opt.text = utilities::formatSize(std::uint64_t(index.data().toLongLong()));
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
        break;
    case TorrentContentModel::ProgressColumn: {
        const double value = index.data().toDouble();
        style->drawPrimitive(QStyle::PE_PanelItemViewItem, &opt, painter, opt.widget);
        // A negative value draws only the cell background, with no bar.
        if (value >= 0) {
            QStyleOptionProgressBar bar;
            bar.state = QStyle::State_Enabled;
            bar.direction = QApplication::layoutDirection();
            bar.rect = option.rect.adjusted(2, 6, -2, -7);
            bar.fontMetrics = QApplication::fontMetrics();
            bar.minimum = 0;
            bar.maximum = 100;
            // The value is a fraction: 0.375 fills 37 of 100 steps, is labelled from 37.5, and
            // std::min holds anything above 1 at a full bar.
            bar.progress = std::min(100, int(value * 100));
            bar.text = utilities::formatPercent(value * 100);
            bar.textVisible = true;
            bar.textAlignment = Qt::AlignCenter;
            style->drawControl(QStyle::CE_ProgressBar, &bar, painter);
        }
        break;
    }
    case TorrentContentModel::PriorityColumn:
        opt.text = priorityText(index.data().toInt());
        style->drawControl(QStyle::CE_ItemViewItem, &opt, painter, opt.widget);
        break;
    default:
        // Other columns use the base painting with the untouched option.
        QStyledItemDelegate::paint(painter, option, index);
        break;
    }
    painter->restore();
}

QSize PropListDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    if (index.column() != TorrentContentModel::SizeColumn) {
        return QStyledItemDelegate::sizeHint(option, index);
    }
    QStyleOptionViewItem opt = option;
    initStyleOption(&opt, index);
    // Measures the same formatted text that paint shows, so the column can fit it.
    opt.text = utilities::formatSize(std::uint64_t(index.data().toLongLong()));
    return QApplication::style()->sizeFromContents(QStyle::CT_ItemViewItem, &opt, QSize(),
                                                   opt.widget);
}

QWidget* PropListDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&,
                                        const QModelIndex& index) const
{
    // A null editor leaves every column except priority read-only.
    if (index.column() != TorrentContentModel::PriorityColumn) {
        return nullptr;
    }
    auto* editor = new QComboBox(parent);
    editor->setFocusPolicy(Qt::WheelFocus);
    editor->addItem(tr("High", "High (priority)"));
    editor->addItem(tr("Normal", "Normal (priority)"));
    editor->addItem(tr("Low", "Low (priority)"));
    editor->addItem(tr("Skip", "Skip (priority)"));
    const ContentTreeItem* item = itemOf(index);
    // Mixed is only offered for folders; for a file, a Mixed value finds no entry in
    // setEditorData.
    if (item && item->isFolder()) {
        editor->addItem(tr("Mixed", "Mixed (priority)"));
    }
    // The entry the user picks, also the one already shown, is written at once; then the focus
    // leaves the box. Nothing else the box goes through writes (see eventFilter).
    auto* self = const_cast<PropListDelegate*>(this);
    connect(editor, QOverload<int>::of(&QComboBox::activated), self, [self, editor, parent] {
        emit self->commitData(editor);
        if (parent) {
            parent->setFocus();
        }
    });
    return editor;
}

bool PropListDelegate::eventFilter(QObject* object, QEvent* event)
{
    // The base class writes an editor's value when it loses the focus or on Tab and Enter. A
    // priority box that was only focused or opened would then rewrite every selected row.
    if (auto* combo = qobject_cast<QComboBox*>(object)) {
        if (event->type() == QEvent::FocusOut) {
            // Returning false hands the event to the box itself and skips the base class's commit
            // on focus loss.
            return false;
        }
        if (event->type() == QEvent::KeyPress) {
            switch (static_cast<QKeyEvent*>(event)->key()) {
            case Qt::Key_Tab:
                // Tab and Backtab still move to the next or previous item, but without committing
                // first.
                emit closeEditor(combo, EditNextItem);
                return true;
            case Qt::Key_Backtab:
                emit closeEditor(combo, EditPreviousItem);
                return true;
            case Qt::Key_Enter:
            case Qt::Key_Return:
                // Enter and Return go to the box itself, for example to confirm its popup, instead
                // of committing through the base class.
                return false;
            default:
                break;
            }
        }
    }
    return QStyledItemDelegate::eventFilter(object, event);
}

void PropListDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    auto* combo = qobject_cast<QComboBox*>(editor);
    const int entry = comboIndexFor(index.data().toInt());
    // The bounds test also drops Mixed on a file's box, which has only four entries.
    if (combo && entry >= 0 && entry < combo->count()) {
        // Blocked, so setting the shown entry emits none of the box's change signals.
        const QSignalBlocker blocker(combo);
        combo->setCurrentIndex(entry);
    }
}

void PropListDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                    const QModelIndex& index) const
{
    auto* combo = qobject_cast<QComboBox*>(editor);
    if (!combo || !model) {
        return;
    }
    QModelIndexList rows;
    // Through the filter model the choice goes to every selected row; with another model, or when
    // nothing is selected, only the edited row is changed.
    if (auto* filter = qobject_cast<TorrentContentFilterModel*>(model)) {
        rows = filter->selectedRows();
    }
    if (rows.isEmpty()) {
        rows << index;
    }
    const int entry = combo->currentIndex();
    qDebug("PropListDelegate: setModelData(%d)", entry);
    // Mixed and -1 write nothing, but filteredFilesChanged is emitted in every case that reaches
    // here.
    if (entry >= 0 && entry < kMixedEntry) {
        for (const QModelIndex& row : qAsConst(rows)) {
            // Maps the entry to its priority; for example, entry 3 writes Skip.
            model->setData(row, kComboPriorities[entry], Qt::EditRole);
        }
    }
    emit filteredFilesChanged();
}

void PropListDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                                            const QModelIndex&) const
{
    // The editor covers exactly the cell's rectangle.
    editor->setGeometry(option.rect);
}
