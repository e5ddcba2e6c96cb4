#include "dialogs/addlinks.h"

#include "dialogs/comboboxdelegate.h"
#include "ui_addlinks.h"

#include <QComboBox>
#include <QEvent>
#include <QScrollBar>
#include <QSet>

namespace {

const int kCheckColumn = 0;
const int kLinkColumn = 1;
const int kPriorityColumn = 2;

} // namespace

AddLinks::AddLinks(const QStringList& links, QWidget* parent)
    : QDialog(parent), ui(new Ui::AddLinks)
{
    ui->setupUi(this);
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    ui->selectAllButton->setEnabled(false);

    QTreeWidget* list = ui->listWidget;
    list->viewport()->setCursor(Qt::ArrowCursor);
    // One pass with a set, and the rows handed to the view at once: a paste may hold tens of
    // thousands of links.
    QSet<QString> seen;
    seen.reserve(links.size());
    QList<QTreeWidgetItem*> items;
    items.reserve(links.size());
    for (const QString& link : links) {
        if (seen.contains(link)) {
            continue;
        }
        seen.insert(link);
        auto* item = new QTreeWidgetItem;
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsEditable);
        item->setCheckState(kCheckColumn, Qt::Checked);
        item->setText(kLinkColumn, link);
        item->setText(kPriorityColumn, QStringLiteral("High"));
        items << item;
    }
    list->addTopLevelItems(items);
    setBaseSize(minimumSizeHint());

    // The delegate draws every priority cell; only the rows in sight hold a live chooser, made
    // again as they scroll into view, so a long list costs no more than a short one.
    list->setItemDelegateForColumn(kPriorityColumn, new ComboboxDelegate(list));
    list->viewport()->installEventFilter(this);
    connect(list->verticalScrollBar(), &QScrollBar::valueChanged, this,
            &AddLinks::showPriorityEditors);
    showPriorityEditors();
}

AddLinks::~AddLinks()
{
    delete ui;
}

QStringList AddLinks::checkedLinks() const
{
    QStringList links;
    for (int row = 0; row < ui->listWidget->topLevelItemCount(); ++row) {
        const QTreeWidgetItem* item = ui->listWidget->topLevelItem(row);
        if (item->checkState(kCheckColumn) == Qt::Checked) {
            links << item->text(kLinkColumn);
        }
    }
    return links;
}

void AddLinks::setAllChecked(bool checked)
{
    for (int row = 0; row < ui->listWidget->topLevelItemCount(); ++row) {
        ui->listWidget->topLevelItem(row)->setCheckState(kCheckColumn,
                                                         checked ? Qt::Checked : Qt::Unchecked);
    }
    updateSelectButtons();
}

void AddLinks::on_selectAllButton_clicked()
{
    setAllChecked(true);
}

void AddLinks::on_selectNoneButton_clicked()
{
    setAllChecked(false);
}

void AddLinks::on_listWidget_itemClicked(QTreeWidgetItem*)
{
    updateSelectButtons();
}

bool AddLinks::eventFilter(QObject* watched, QEvent* event)
{
    // A hidden viewport's last resize may come without an event: its size counts once shown.
    if (watched == ui->listWidget->viewport() &&
        (event->type() == QEvent::Resize || event->type() == QEvent::Show)) {
        showPriorityEditors();
    }
    return QDialog::eventFilter(watched, event);
}

void AddLinks::showPriorityEditors()
{
    QTreeWidget* list = ui->listWidget;
    const QRect area = list->viewport()->rect();
    int first = -1;
    int last = -1;
    // Before the first layout the viewport has no height, and nothing is in sight.
    QTreeWidgetItem* top = area.isEmpty() ? nullptr : list->itemAt(area.topLeft());
    if (top) {
        first = list->indexOfTopLevelItem(top);
        QTreeWidgetItem* bottom = list->itemAt(area.bottomLeft());
        last = bottom ? list->indexOfTopLevelItem(bottom) : list->topLevelItemCount() - 1;
    }
    for (int row = m_firstEditorRow; row >= 0 && row <= m_lastEditorRow; ++row) {
        if (row < first || row > last) {
            list->closePersistentEditor(list->topLevelItem(row), kPriorityColumn);
        }
    }
    for (int row = first; row >= 0 && row <= last; ++row) {
        QTreeWidgetItem* item = list->topLevelItem(row);
        if (list->isPersistentEditorOpen(item, kPriorityColumn)) {
            continue;
        }
        list->openPersistentEditor(item, kPriorityColumn);
        // A persistent editor writes back only when it loses focus; the choice counts at once.
        if (auto* combo = qobject_cast<QComboBox*>(list->itemWidget(item, kPriorityColumn))) {
            connect(combo, &QComboBox::currentTextChanged, this,
                    [item](const QString& text) { item->setText(kPriorityColumn, text); });
        }
    }
    m_firstEditorRow = first;
    m_lastEditorRow = last;
}

void AddLinks::updateSelectButtons()
{
    bool anyChecked = false;
    bool anyUnchecked = false;
    for (int row = 0; row < ui->listWidget->topLevelItemCount(); ++row) {
        if (ui->listWidget->topLevelItem(row)->checkState(kCheckColumn) == Qt::Checked) {
            anyChecked = true;
        } else {
            anyUnchecked = true;
        }
    }
    ui->selectAllButton->setEnabled(anyUnchecked);
    ui->selectNoneButton->setEnabled(anyChecked);
}
