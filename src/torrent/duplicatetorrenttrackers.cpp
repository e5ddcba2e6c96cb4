/*
 * Asks in a modal message box whether a re-added torrent's trackers should be merged, and merges
 * those whose URL the existing torrent lacks. Both lists are sorted by URL only, so a binary
 * search decides membership. Each tracker it adds drops the torrent's resume state to unknown.
 */
#include "torrent/duplicatetorrenttrackers.h"

#include "common/utilities/translatable.h"
#include "common/utilities/utils.h"

#include <QMainWindow>
#include <QMessageBox>

#include <algorithm>

namespace {

const utilities::Tr::TranslatableText kProductTitle = {
    "AboutDialog", QT_TRANSLATE_NOOP("AboutDialog", "Dravik BitTorrent Client")};
const utilities::Tr::TranslatableText kLoadTrackersQuestion = {
    "MainWindow",
    QT_TRANSLATE_NOOP("MainWindow", "The Torrent you are trying to add is already in the list of "
                                    "Torrents.\nDo you want to load the trackers from it?")};

} // namespace

bool DuplicateTorrentTrackers::ask()
{
    QMessageBox box(QMessageBox::NoIcon, kProductTitle.translate(),
                    kLoadTrackersQuestion.translate(), QMessageBox::Yes | QMessageBox::No,
                    utilities::findMainWindow(), Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    // No is the default, so pressing Enter declines.
    box.setDefaultButton(QMessageBox::No);
    // exec runs a nested event loop until answered; anything but Yes counts as no.
    return box.exec() == QMessageBox::Yes;
}

void DuplicateTorrentTrackers::addMissing(lt::torrent_handle& existing,
                                          std::vector<lt::announce_entry> trackers,
                                          ResumeChanges& changes)
{
    std::vector<lt::announce_entry> current = existing.trackers();
    const auto byUrl = [](const lt::announce_entry& a, const lt::announce_entry& b) {
        return a.url < b.url;
    };
    // Both lists must be sorted with the same URL-only order for binary_search; tier and other
    // fields play no part in the test.
    std::sort(trackers.begin(), trackers.end(), byUrl);
    std::sort(current.begin(), current.end(), byUrl);
    for (const lt::announce_entry& tracker : trackers) {
        // Example: the torrent has {a, c} and the file lists {b, c}, so only b is added.
        if (!std::binary_search(current.begin(), current.end(), tracker, byUrl)) {
            existing.add_tracker(tracker);
            // The added tracker is in no saved resume file, so the next pass reads this torrent
            // again.
            changes.forget(existing);
        }
    }
}
