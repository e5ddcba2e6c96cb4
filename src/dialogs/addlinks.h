#pragma once

#include <QDialog>
#include <QStringList>

class QTreeWidgetItem;

namespace Ui {
class AddLinks;
}

// Asks which of several links to add: one checked row per distinct link, in the given order.
// Built on the caller's stack and run modally; after Accepted the caller takes checkedLinks().
class AddLinks : public QDialog
{
    Q_OBJECT

public:
    AddLinks(const QStringList& links, QWidget* parent);
    ~AddLinks() override;

    // The links of the checked rows (as edited), in row order.
    QStringList checkedLinks() const;
    void setAllChecked(bool checked);

private slots:
    void on_selectAllButton_clicked();
    void on_selectNoneButton_clicked();
    void on_listWidget_itemClicked(QTreeWidgetItem* item);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void updateSelectButtons();
    // Opens the priority choosers of the rows in sight and closes those scrolled away.
    void showPriorityEditors();

    Ui::AddLinks* ui;
    // The rows whose chooser is open; -1 when none.
    int m_firstEditorRow = -1;
    int m_lastEditorRow = -1;
};
