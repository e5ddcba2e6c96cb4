#pragma once

#include <QString>
#include <QStyleOptionViewItem>

#include <functional>

class QTreeView;

// The widths of the download list's columns. The user's own are kept in the settings between
// runs; without them (a first start) each column is fitted to its header and to a wide typical
// value in the font at hand, and fitted again once the list is shown, when the main window's
// style sheet has given the list its fonts.
class DownloadColumnWidths
{
public:
    // `cellOptions` gives the options the view draws its cells with at the time of the call.
    DownloadColumnWidths(QTreeView* view, std::function<QStyleOptionViewItem()> cellOptions);

    // The stored widths, or fitted ones where none are stored or they do not read.
    void restore();
    void listShown();
    void save() const;

private:
    void fitToContents();
    // The width a cell needs to show `text` whole.
    int cellWidth(const QString& text) const;

    QTreeView* m_view;
    std::function<QStyleOptionViewItem()> m_cellOptions;
    // The widths are the fitted first-start ones, not yet measured in the shown list.
    bool m_fitWhenShown = false;
};
