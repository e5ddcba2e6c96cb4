#include "common/ui_utils/columnfit.h"

#include <QHeaderView>
#include <QTreeView>

namespace ui_utils {
namespace {

void widenToContents(QTreeView* view, int column)
{
    // The view measures its laid-out rows (up to the header's resize precision), through the
    // delegate, so with the texts as they are painted. (QTreeView hides it; the base shows it.)
    const int needed = static_cast<const QAbstractItemView*>(view)->sizeHintForColumn(column);
    QHeaderView* header = view->header();
    if (needed > header->sectionSize(column)) {
        header->resizeSection(column, needed);
    }
}

} // namespace

void keepColumnFitted(QTreeView* view, int column)
{
    widenToContents(view, column);
    QObject::connect(view, &QTreeView::expanded, view,
                     [view, column] { widenToContents(view, column); });
}

} // namespace ui_utils
