#include "dialogs/addlinkswidget.h"

#include <QHeaderView>

AddLinksWidget::AddLinksWidget(QWidget* parent) : QTreeWidget(parent)
{
    setColumnCount(3);
    setHeaderLabels({tr("Link"), QString(), tr("Priority")});
    setIndentation(0);
    QHeaderView* head = header();
    head->setSectionsMovable(false);
    head->setStretchLastSection(false);
    head->setSectionResizeMode(0, QHeaderView::ResizeToContents);
    head->setSectionResizeMode(1, QHeaderView::Stretch);
    head->setSectionResizeMode(2, QHeaderView::Fixed);
    setColumnWidth(0, 30);
    setColumnWidth(1, 380);
    // The first heading's border takes the background, so "Link" reads as the heading of the
    // check boxes and the links together.
    head->setStyleSheet(
        QStringLiteral("QHeaderView::section:horizontal{background-color: #f4f4f4;} "
                       "QHeaderView::section:horizontal:first{border-right-color: #f4f4f4;}"));
}

AddLinksWidget::~AddLinksWidget() = default;
