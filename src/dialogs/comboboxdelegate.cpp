/*
 * Draws a view cell with a combo box's drop-down arrow over the normal item and edits it with a
 * combo box of three fixed texts. The model and the editor exchange plain text: setEditorData
 * selects the entry whose text equals the cell's edit value, and setModelData writes the chosen
 * text back.
 */
#include "dialogs/comboboxdelegate.h"

#include <QApplication>
#include <QComboBox>
#include <QStyleOptionComboBox>

ComboboxDelegate::ComboboxDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

void ComboboxDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const
{
    QStyledItemDelegate::paint(painter, option, index);
    // Disabled cells get no arrow, so they read as plain text.
    if (!(option.state & QStyle::State_Enabled)) {
        return;
    }
    QStyleOptionViewItem itemOption = option;
    initStyleOption(&itemOption, index);

    QStyleOptionComboBox comboOption;
    comboOption.palette = option.palette;
    comboOption.rect = option.rect;
    comboOption.state = option.state;
    comboOption.currentText = index.data(Qt::DisplayRole).toString();
    comboOption.frame = false;

    // The arrow's rectangle comes from the style for a frameless combo box filling the cell, so it
    // lands where that style puts a combo box's arrow.
    QStyle* style = QApplication::style();
    itemOption.rect =
        style->subControlRect(QStyle::CC_ComboBox, &comboOption, QStyle::SC_ComboBoxArrow);
    style->drawPrimitive(QStyle::PE_IndicatorArrowDown, &itemOption, painter);
}

QWidget* ComboboxDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& /*option*/,
                                        const QModelIndex& /*index*/) const
{
    auto* editor = new QComboBox(parent);
    editor->addItems({QStringLiteral("High"), QStringLiteral("Medium"), QStringLiteral("Low")});
    return editor;
}

void ComboboxDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const
{
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        // A value matching no entry gives findData -1, which leaves the combo box with nothing
        // selected.
        combo->setCurrentIndex(combo->findData(index.data(Qt::EditRole), Qt::DisplayRole,
                                               Qt::MatchExactly | Qt::MatchCaseSensitive));
        return;
    }
    QStyledItemDelegate::setEditorData(editor, index);
}

void ComboboxDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                    const QModelIndex& index) const
{
    if (auto* combo = qobject_cast<QComboBox*>(editor)) {
        model->setData(index, combo->currentText(), Qt::EditRole);
        return;
    }
    QStyledItemDelegate::setModelData(editor, model, index);
}
