/*
 * Stores and restores the widths of the download list's seven visible columns and keeps the first
 * column hidden. restore reads the widths from the settings; when they do not read, it fits each
 * column instead and marks that listShown must repeat the fit once. A fit takes, for each column,
 * the largest of a fixed minimum, the header's size hint and the widest of some sample texts.
 * cellWidth measures those samples with the view's style and the options the callback supplies.
 * save writes the current widths back only once the header has all the stored sections.
 */
#include "app/downloadcolumnwidths.h"

#include "common/utilities/settings.h"
#include "common/utilities/utils.h"
#include "downloads/downloadcollectionmodel.h"
#include "downloads/itemdc.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QStringList>
#include <QStyle>
#include <QTreeView>

#include <algorithm>
#include <cstdint>
#include <utility>

namespace {

// The columns after the hidden first one whose widths are stored.
const int kSavedSections = 7;

} // namespace

DownloadColumnWidths::DownloadColumnWidths(QTreeView* view,
                                           std::function<QStyleOptionViewItem()> cellOptions)
    : m_view(view), m_cellOptions(std::move(cellOptions))
{}

void DownloadColumnWidths::restore()
{
    QHeaderView* header = m_view->header();
    header->hideSection(0);
    const QStringList sizes =
        utilities::readSetting(utilities::Setting::DownloadsHeaderSizes).toStringList();
    // Any count other than seven discards every stored width. A value that does not parse stops
    // the loop, so the columns before it keep their stored widths until the fit below replaces
    // them.
    bool restored = sizes.size() == kSavedSections;
    for (int i = 0; restored && i < kSavedSections; ++i) {
        bool ok = false;
        const int width = sizes.at(i).toInt(&ok, 10);
        if (!ok) {
            restored = false;
            break;
        }
        header->resizeSection(i + 1, width);
    }
    m_fitWhenShown = !restored;
    if (!restored) {
        fitToContents();
    }
}

void DownloadColumnWidths::listShown()
{
    // The flag is cleared before fitting, so later shows leave the user's widths alone.
    if (m_fitWhenShown) {
        m_fitWhenShown = false;
        fitToContents();
    }
}

void DownloadColumnWidths::save() const
{
    const QHeaderView* header = m_view->header();
    // Without a model the header has no sections: nothing worth keeping.
    if (header->count() > kSavedSections) {
        QStringList sizes;
        for (int section = 1; section <= kSavedSections; ++section) {
            sizes << QString::number(header->sectionSize(section));
        }
        utilities::writeSetting(utilities::Setting::DownloadsHeaderSizes, sizes);
    }
}

int DownloadColumnWidths::cellWidth(const QString& text) const
{
    QStyleOptionViewItem option = m_cellOptions();
    // HasDisplay makes the style count the text in the size it returns.
    option.features |= QStyleOptionViewItem::HasDisplay;
    option.text = text;
    return m_view->style()
        ->sizeFromContents(QStyle::CT_ItemViewItem, &option, QSize(), m_view)
        .width();
}

// Fixed widths made for one font cut headers and values in another.
void DownloadColumnWidths::fitToContents()
{
    QHeaderView* header = m_view->header();
    // Without a model, or with too few sections, no width changes, even when listShown calls this.
    if (!m_view->model() || header->count() <= kSavedSections) {
        return;
    }
    // Polishing first applies the style, so the measurements use the fonts the list is drawn with.
    m_view->ensurePolished();
    QStringList statuses;
    // Takes every status value from eQUEUED to eSTALLED as a sample.
    for (int status = ItemDC::eQUEUED; status <= ItemDC::eSTALLED; ++status) {
        statuses << DownloadCollectionModel::statusText(status);
    }
    statuses << QCoreApplication::translate("DownloadCollectionModel", "Error: ") +
                    QCoreApplication::translate("ErrorMsg", "HTTP status: %1").arg(404);
    const QString speed = QStringLiteral("%1 KB/s").arg(99999.9, 0, 'f', 1);
    // 999.99 × 1048576 is truncated to 1048565514 bytes, a size just under a thousand mebibytes.
    const QString mebibytes = utilities::formatSize(std::uint64_t(999.99 * 1048576));
    const QString size = QStringLiteral("%1 / %1").arg(mebibytes); // "MB" is wider than "GB"
    const struct
    {
        int section;
        int atLeast;
        QStringList samples;
    } columns[] = {
        {DownloadCollectionModel::NameColumn, 200, {}},
        {DownloadCollectionModel::StatusColumn, 0, statuses},
        {DownloadCollectionModel::SpeedDownColumn, 0, {speed}},
        {DownloadCollectionModel::SpeedUpColumn, 0, {speed}},
        {DownloadCollectionModel::ProgressColumn, 100, {}},
        {DownloadCollectionModel::SizeColumn,
         0,
         {size, QCoreApplication::translate("MainWindow", "Unknown")}},
        {DownloadCollectionModel::SourceColumn, 80, {}},
    };
    for (const auto& column : columns) {
        // For example, a Name header hint of 60 still gives 200, and a sample that measures 140 in
        // the Status column raises that column from its hint to 140.
        int width = std::max(column.atLeast, header->sectionSizeHint(column.section));
        for (const QString& sample : column.samples) {
            width = std::max(width, cellWidth(sample));
        }
        header->resizeSection(column.section, width);
    }
}
