#pragma once

#include <QStyledItemDelegate>

// The download list's delegate: the "Progress" column shows a bar with its percentage, and a
// name cut by its column shows whole in a tool tip.
class DownloadCollectionDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit DownloadCollectionDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    bool helpEvent(QHelpEvent* event, QAbstractItemView* view, const QStyleOptionViewItem& option,
                   const QModelIndex& index) override;

private:
    // Whether the cell's text is wider than the room the style leaves it, so is drawn elided.
    static bool isTextCut(const QStyleOptionViewItem& cell);
};
