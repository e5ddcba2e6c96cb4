#pragma once

#include <QList>
#include <QPointer>

class QNetworkReply;

// Lets go of a downloader's replies. While a login prompt runs, Qt's reply is on the stack below
// it: replies let go of meanwhile are only kept, and aborted and deleted once the prompt has
// returned.
namespace download {
namespace detail {

class ReplyDisposal
{
public:
    // Aborts a running reply and deletes it later, or keeps it while a prompt is open.
    void drop(QNetworkReply* reply);

    void enterPrompt() { ++promptDepth_; }
    void leavePrompt() { --promptDepth_; }
    bool promptOpen() const { return promptDepth_ > 0; }
    // Once no prompt is open, lets go of the replies kept meanwhile.
    void dropKept();

private:
    int promptDepth_ = 0;
    QList<QPointer<QNetworkReply>> kept_;
};

} // namespace detail
} // namespace download
