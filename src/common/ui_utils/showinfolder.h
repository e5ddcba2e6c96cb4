#pragma once

#include <QString>

class QWidget;

namespace ui_utils {

// Shows the file selected in the file manager, or the folder, or `fallbackFolder` when nothing
// is at `path` (utilities::showInExplorer). When no program could show the folder, a message
// over `parent` names it, so that the user can open it some other way.
void showInFolder(QWidget* parent, const QString& path, const QString& fallbackFolder);

} // namespace ui_utils
