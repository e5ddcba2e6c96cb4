#pragma once

#include <QComboBox>

namespace ui_utils {

// A combo box for dialogs with tab pages: Ctrl+Tab and Ctrl+Shift+Tab still switch the
// enclosing tab widget while it has the focus. Its popup is as wide as its longest entry needs,
// also where that is wider than the box.
class TabbedDialogCombo : public QComboBox
{
    Q_OBJECT

public:
    explicit TabbedDialogCombo(QWidget* parent = nullptr);

    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QTabWidget* enclosingTabWidget() const;
};

} // namespace ui_utils
