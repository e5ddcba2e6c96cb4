#pragma once

#include <QStyledItemDelegate>

// The priority column of the add-links dialog: a cell drawn like a closed combo box, edited
// with a High/Medium/Low combo box.
class ComboboxDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit ComboboxDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;
};
