#pragma once

class QTreeView;

namespace ui_utils {

// Widens the column whenever the rows shown need more room than it has: now, and after every
// expanded folder, which may bring wider values. It never narrows the column, so a width the
// user chose stays while it fits.
void keepColumnFitted(QTreeView* view, int column);

} // namespace ui_utils
