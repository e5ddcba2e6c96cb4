/*
 * Shows the two message boxes around removing downloads: confirm asks Yes or No before a removal
 * and may record that the cancel warning is no longer wanted, and showKeptFiles lists the files
 * left on the disk afterwards. Both boxes carry the product title and a fixed-size dialog hint,
 * and their texts are translated each time a box is built.
 */
#include "app/removalmessages.h"

#include "common/utilities/settings.h"
#include "common/utilities/translatable.h"

#include <QCheckBox>
#include <QMessageBox>

namespace {

using utilities::Tr::TranslatableText;

const TranslatableText kProductTitle = {
    "AboutDialog", QT_TRANSLATE_NOOP("AboutDialog", "Dravik BitTorrent Client")};
const TranslatableText kDeleteQuestion = {
    "MainWindow",
    QT_TRANSLATE_NOOP("MainWindow",
                      "Are you sure you wish to delete this download?<br/>Deleting will stop the "
                      "download and remove the<br style=\"font-size:20px\"/>item from the disk.")};
const TranslatableText kCancelQuestion = {
    "MainWindow",
    QT_TRANSLATE_NOOP("MainWindow",
                      "Are you sure you wish to cancel this download?<br/>Canceling will stop the "
                      "download and remove the<br style=\"font-size:20px\"/>item from the list.")};
const TranslatableText kDontShowAgain = {"MainWindow",
                                         QT_TRANSLATE_NOOP("MainWindow", "Don't show this again")};
const TranslatableText kFilesKept = {
    "MainWindow", QT_TRANSLATE_NOOP("MainWindow", "These files were kept on the disk:")};
// The %1 takes the number of lines left out of the shown list.
const TranslatableText kMoreFilesKept = {"MainWindow",
                                         QT_TRANSLATE_NOOP("MainWindow", "and %1 more files")};

// A box that still fits on the screen when a thousand downloads went at once.
const int kKeptFilesShown = 10;

} // namespace

bool RemovalMessages::confirm(QWidget* parent, bool withFiles, bool anyRunning)
{
    QMessageBox box(QMessageBox::NoIcon, kProductTitle.translate(), QString(),
                    QMessageBox::Yes | QMessageBox::No, parent,
                    Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    // Deleting with the files asks every time; neither the cancel setting nor anyRunning plays a
    // part here.
    if (withFiles) {
        box.setText(kDeleteQuestion.translate());
        return box.exec() == QMessageBox::Yes;
    }
    // No question when the user turned the cancel warning off or no removed download still runs:
    // the removal goes ahead as if Yes was chosen.
    if (!utilities::readSetting(utilities::Setting::ShowCancelWarning).toBool() || !anyRunning) {
        return true;
    }
    box.setText(kCancelQuestion.translate());
    // Parented to the box, which lives on the stack and takes the check box with it when confirm
    // returns.
    auto* dontShow = new QCheckBox(kDontShowAgain.translate(), &box);
    box.setCheckBox(dontShow);
    if (box.exec() != QMessageBox::Yes) {
        return false;
    }
    // Written only after Yes, so ticking the box and then choosing No leaves the warning on; the
    // stored value is the opposite of the tick.
    utilities::writeSetting(utilities::Setting::ShowCancelWarning, !dontShow->isChecked());
    return true;
}

void RemovalMessages::showKeptFiles(QWidget* parent, const QStringList& lines)
{
    // Example: 25 lines show the first 10 and then "and 15 more files"; 10 or fewer lines show all
    // of them with no extra line.
    QStringList shown = lines.mid(0, kKeptFilesShown);
    if (lines.size() > shown.size()) {
        shown << kMoreFilesKept.translate().arg(lines.size() - shown.size());
    }
    QMessageBox box(QMessageBox::Information, kProductTitle.translate(),
                    kFilesKept.translate() + QStringLiteral("\n\n") + shown.join(QLatin1Char('\n')),
                    QMessageBox::Ok, parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    // Plain text, so file names that look like markup are shown as they are.
    box.setTextFormat(Qt::PlainText);
    box.exec();
}
