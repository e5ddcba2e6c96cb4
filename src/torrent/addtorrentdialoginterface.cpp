/*
 * Keeps the installed add-torrent dialog and runs its questions one at a time on the GUI thread.
 * OpenQuestion counts the questions open; when the last one closes, the queued waiters run from
 * the event loop. The quitting flag makes a magnet question answer Unanswered rather than Refused.
 * Only the magnet question checks that flag.
 */
#include "torrent/addtorrentdialoginterface.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#include <deque>
#include <utility>

namespace {

std::shared_ptr<AddTorrentDialogInterface>& dialogSlot()
{
    static std::shared_ptr<AddTorrentDialogInterface> dialog;
    return dialog;
}

int openQuestions = 0;
bool questionsEnded = false;
std::deque<std::pair<QPointer<QObject>, std::function<void()>>> waitingQuestions;

// Deferred through a zero timer so the waiter runs after the closing dialog has returned.
void askWaitingLater()
{
    // Once the closed question's own event loop has returned.
    QTimer::singleShot(0, QCoreApplication::instance(), [] {
        // Stops as soon as a waiter leaves a question open; its close schedules the rest.
        while (openQuestions == 0 && !waitingQuestions.empty()) {
            auto next = std::move(waitingQuestions.front());
            waitingQuestions.pop_front();
            // A waiter whose context was destroyed is dropped without being called.
            if (next.first) {
                next.second();
            }
        }
    });
}

class OpenQuestion
{
public:
    OpenQuestion() { ++openQuestions; }
    ~OpenQuestion()
    {
        // Only the close of the last open question resumes the queue.
        if (--openQuestions == 0 && !waitingQuestions.empty()) {
            askWaitingLater();
        }
    }
    OpenQuestion(const OpenQuestion&) = delete;
    OpenQuestion& operator=(const OpenQuestion&) = delete;
};

} // namespace

void installAddTorrentDialog(std::shared_ptr<AddTorrentDialogInterface> dialog)
{
    dialogSlot() = std::move(dialog);
}

std::shared_ptr<AddTorrentDialogInterface> installedAddTorrentDialog()
{
    return dialogSlot();
}

bool askAddTorrentFile(lt::add_torrent_params& params)
{
    const std::shared_ptr<AddTorrentDialogInterface> dialog = dialogSlot();
    if (!dialog) {
        return true;
    }
    OpenQuestion open;
    return dialog->confirmTorrentFile(params);
}

AddTorrentAnswer askMagnetMetadata(const lt::torrent_handle& handle, QStringList& priorities)
{
    const std::shared_ptr<AddTorrentDialogInterface> dialog = dialogSlot();
    if (!dialog) {
        return AddTorrentAnswer::Accepted;
    }
    if (questionsEnded) {
        return AddTorrentAnswer::Unanswered;
    }
    OpenQuestion open;
    if (dialog->confirmMagnetMetadata(handle, priorities)) {
        return AddTorrentAnswer::Accepted;
    }
    // Quitting closes the question as Cancel would.
    return questionsEnded ? AddTorrentAnswer::Unanswered : AddTorrentAnswer::Refused;
}

void endAddTorrentQuestions()
{
    questionsEnded = true;
}

bool addTorrentQuestionOpen()
{
    return openQuestions > 0;
}

void whenNoAddTorrentQuestion(QObject* context, std::function<void()> ask)
{
    waitingQuestions.emplace_back(context, std::move(ask));
    // With a question open, the queue runs when OpenQuestion's destructor sees the count reach
    // zero.
    if (openQuestions == 0) {
        askWaitingLater();
    }
}
