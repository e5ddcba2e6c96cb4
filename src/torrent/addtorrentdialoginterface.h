#pragma once

#include <QStringList>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/torrent_handle.hpp>

#include <functional>
#include <memory>

class QObject;

// What the torrent engine needs of the add-torrent dialog, which the application installs. Both
// questions run modally on the GUI thread. Without an installed dialog every torrent is taken
// with the default save folder and file priorities, as if the user had accepted them.
class AddTorrentDialogInterface
{
public:
    virtual ~AddTorrentDialogInterface() = default;

    // Before a torrent file is added: may change params.save_path and params.file_priorities.
    // False when the user refuses the torrent.
    virtual bool confirmTorrentFile(lt::add_torrent_params& params) = 0;

    // When a magnet link's metadata has arrived: on acceptance the dialog has applied the chosen
    // save path and file priorities to the torrent and returns the priorities in `priorities`
    // (decimal texts, one per file). False when the user refuses the torrent.
    virtual bool confirmMagnetMetadata(const lt::torrent_handle& handle,
                                       QStringList& priorities) = 0;
};

void installAddTorrentDialog(std::shared_ptr<AddTorrentDialogInterface> dialog);
std::shared_ptr<AddTorrentDialogInterface> installedAddTorrentDialog();

// What became of a magnet's question. Quitting is no answer: a logout or shutdown closes the
// question, and the torrent stays as it was until it is asked again.
enum class AddTorrentAnswer
{
    Accepted,
    Refused,
    Unanswered,
};

// The engine asks through these, one question at a time (GUI thread only). Without an installed
// dialog the answer is yes.
bool askAddTorrentFile(lt::add_torrent_params& params);
AddTorrentAnswer askMagnetMetadata(const lt::torrent_handle& handle, QStringList& priorities);
// The program is quitting: a magnet's question open now closes unanswered, and no other magnet
// is asked about.
void endAddTorrentQuestions();
// Whether a question is open now: a magnet's question that comes meanwhile waits for it
// (its torrent stays paused) with whenNoAddTorrentQuestion, which runs `ask` later, in order,
// once no question is open, unless `context` is gone by then.
bool addTorrentQuestionOpen();
void whenNoAddTorrentQuestion(QObject* context, std::function<void()> ask);
