#pragma once

#include <QStyledItemDelegate>

// The download list's delegate: the "Progress" column shows a bar with its percentage.
class DownloadCollectionDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    explicit DownloadCollectionDelegate(QObject* parent = nullptr);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
};
