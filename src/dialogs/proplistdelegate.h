#pragma once

#include <QStyledItemDelegate>

// Paints the content tree's sizes, progress bars and priorities, and edits a priority with a
// combo box, for the edited row or, while the content view commits, for every selected row.
class PropListDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit PropListDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    // A size as it is shown ("401.00 MB"), not the number of bytes the model holds.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;

    // The text shown for a priority; empty for a value outside -1 to 7.
    static QString priorityText(int priority);

public slots:
    void setModelData(QWidget* editor, QAbstractItemModel* model,
                      const QModelIndex& index) const override;
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;

signals:
    void filteredFilesChanged() const;

protected:
    bool eventFilter(QObject* object, QEvent* event) override;
};
