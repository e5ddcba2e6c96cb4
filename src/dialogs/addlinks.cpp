#include "dialogs/addlinks.h"

#include "app/comboboxdelegate.h"
#include "ui_addlinks.h"

#include <QComboBox>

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
    for (const QString& link : links) {
        if (!list->findItems(link, Qt::MatchExactly | Qt::MatchCaseSensitive, kLinkColumn)
                 .isEmpty()) {
            continue;
        }
        auto* item = new QTreeWidgetItem(list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable | Qt::ItemIsEditable);
        item->setCheckState(kCheckColumn, Qt::Checked);
        item->setText(kLinkColumn, link);
        item->setText(kPriorityColumn, QStringLiteral("High"));
    }
    setBaseSize(minimumSizeHint());

    list->setItemDelegateForColumn(kPriorityColumn, new ComboboxDelegate(list));
    for (int row = 0; row < list->topLevelItemCount(); ++row) {
        QTreeWidgetItem* item = list->topLevelItem(row);
        list->openPersistentEditor(item, kPriorityColumn);
        // A persistent editor writes back only when it loses focus; the choice counts at once.
        if (auto* combo = qobject_cast<QComboBox*>(list->itemWidget(item, kPriorityColumn))) {
            connect(combo, &QComboBox::currentTextChanged, this,
                    [item](const QString& text) { item->setText(kPriorityColumn, text); });
        }
    }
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
