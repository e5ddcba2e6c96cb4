#include "torrent/addtorrentdialoginterface.h"

namespace {

std::shared_ptr<AddTorrentDialogInterface>& dialogSlot()
{
    static std::shared_ptr<AddTorrentDialogInterface> dialog;
    return dialog;
}

} // namespace

void installAddTorrentDialog(std::shared_ptr<AddTorrentDialogInterface> dialog)
{
    dialogSlot() = std::move(dialog);
}

std::shared_ptr<AddTorrentDialogInterface> installedAddTorrentDialog()
{
    return dialogSlot();
}
