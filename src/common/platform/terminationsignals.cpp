/*
 * Turns SIGTERM and SIGINT into the Qt signal terminationRequested: the handler writes the signal
 * number as one byte into one end of a socket pair, and a QSocketNotifier on the other end reads
 * it in the event loop. The destructor restores default handling, then closes both ends.
 */
#include "common/platform/terminationsignals.h"

#include <QDebug>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace platform {
namespace {

// The handler may only write to a descriptor; the event loop reads the other end.
int signalPipe[2] = {-1, -1};

void onSignal(int signalNumber)
{
    const unsigned char number = static_cast<unsigned char>(signalNumber);
    // The nonblocking end makes a full pair drop the byte rather than block inside the handler.
    [[maybe_unused]] const ssize_t written = ::write(signalPipe[0], &number, 1);
}

} // namespace

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent)
{
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0) {
        qWarning() << "TerminationSignals: no signal pipe; SIGTERM ends the program unsaved";
        return;
    }
    ::fcntl(signalPipe[0], F_SETFL, O_NONBLOCK);
    m_notifier = new QSocketNotifier(signalPipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this,
            &TerminationSignals::onSignalPipeReadable);

    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Calls interrupted by the signal elsewhere resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGTERM, &action, nullptr);
    ::sigaction(SIGINT, &action, nullptr);
}

TerminationSignals::~TerminationSignals()
{
    // No notifier means the pair failed before any handler was installed, so nothing needs
    // undoing.
    if (!m_notifier) {
        return;
    }
    ::signal(SIGTERM, SIG_DFL);
    ::signal(SIGINT, SIG_DFL);
    delete m_notifier;
    ::close(signalPipe[0]);
    ::close(signalPipe[1]);
    signalPipe[0] = signalPipe[1] = -1;
}

void TerminationSignals::onSignalPipeReadable()
{
    unsigned char number = 0;
    if (::read(signalPipe[1], &number, 1) == 1) {
        qDebug() << "TerminationSignals: received signal" << number << ", quitting";
        emit terminationRequested(number);
    }
}

} // namespace platform
