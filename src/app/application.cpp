#include "app/application.h"

#include "app/mainwindow.h"
#include "common/platform/instancereply.h"
#include "common/utilities/associate_app.h"
#include "common/utilities/filesystem_utils.h"
#include "common/utilities/logger.h"
#include "common/utilities/settings.h"
#include "common/utilities/utils.h"
#include "common/utilities/windowsfirewall.h"
#include "downloads/downloadcollectionmodel.h"

#include <QDebug>
#include <QDir>
#include <QMessageBox>
#include <QPointer>
#include <QRegularExpression>
#include <QSettings>
#include <QTimer>

#include <utility>

namespace {

const QString kSetDefaultTorrentApp = QStringLiteral("--set_as_default_torrent_app");
const QString kUnsetDefaultTorrentApp = QStringLiteral("--unset_as_default_torrent_app");
const QString kSetDefaultMagnetApp = QStringLiteral("--set_as_default_magnet_app");
const QString kUnsetDefaultMagnetApp = QStringLiteral("--unset_as_default_magnet_app");
const QString kWindowsFirewallApply = QStringLiteral("--windows_firewall_apply");
const int kForwardTimeoutMs = 1000;
// Storing the links may wait for the window's event loop and a save of a long list.
const int kStoredTimeoutMs = platform::InstanceServer::kResultTimeoutMs;

// Runs inside the application object's construction, before anything reads a setting: portable
// mode moves the settings beside the executable, then the log file is switched on or not.
void startupPreRoutine()
{
    if (utilities::isPortableMode()) {
        QSettings::setDefaultFormat(QSettings::IniFormat);
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                           QCoreApplication::applicationDirPath());
    }
    // The log goes to the data folder: not into one another user could have prepared.
    utilities::setLoggingEnabled(
        QSettings()
            .value(utilities::settingKey(utilities::Setting::LoggingEnabled), false)
            .toBool() &&
        utilities::isDataDirectoryOwnedByUser());
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(startupPreRoutine)

Application::Application(const QString& id, int& argc, char** argv)
    : traffic_limitation::InterceptingApp(id, argc, argv)
{
    connect(this, &platform::SingleApplication::messageReceived, this, &onInstanceMessage,
            Qt::DirectConnection);
    connect(this, &platform::SingleApplication::oversizedMessageDropped, this,
            &onOversizedInstanceMessage);
    checkSpecialCmdLine();
}

Application::~Application() = default;

void Application::checkSpecialCmdLine()
{
    const QStringList args = arguments();
    QStringList loggable;
    for (const QString& arg : args) {
        loggable << utilities::loggableUrl(arg); // a link may carry a password
    }
    {
        // Scoped: the line is written when the stream ends, before the switches log anything.
        QDebug line = qDebug().nospace().noquote();
        line << Q_FUNC_INFO << " found args ";
        line.quote() << loggable;
    }

    if (args.size() > 1) {
        const QString& first = args.at(1);
        if (first == kSetDefaultTorrentApp) {
            utilities::setDefaultTorrentApp(0);
            m_specialCmdLineHandled = true;
        } else if (first == kUnsetDefaultTorrentApp) {
            utilities::unsetDefaultTorrentApp(0);
            m_specialCmdLineHandled = true;
        } else if (first == kSetDefaultMagnetApp) {
            utilities::setDefaultMagnetApp(0);
            m_specialCmdLineHandled = true;
        } else if (first == kUnsetDefaultMagnetApp) {
            utilities::unsetDefaultMagnetApp(0);
            m_specialCmdLineHandled = true;
        }
    }
    const bool firewallSwitch = (args.size() > 1 && args.at(1) == kWindowsFirewallApply) ||
                                (args.size() == 3 && args.at(2) == kWindowsFirewallApply);
    if (firewallSwitch) {
        utilities::WindowsFirewall().addApplicationPolicy(QCoreApplication::applicationFilePath(),
                                                          QStringLiteral("Dravik"));
        m_specialCmdLineHandled = true;
    }
}

platform::SingleInstancePeer::HandOverResult Application::forwardArgumentsToRunningInstance()
{
    using Outcome = platform::SingleInstancePeer::HandOverResult::Outcome;
    const QString message =
        absoluteLocalPaths(arguments().mid(1), QDir::currentPath()).join(QLatin1Char('\n'));
    const qint64 bytes = message.toUtf8().size();
    const platform::SingleInstancePeer::HandOverResult result =
        handOverMessage(message, kForwardTimeoutMs, kStoredTimeoutMs);
    // The user, or the program that started this one, must not believe the links were stored.
    const char* const where = "Application::forwardArgumentsToRunningInstance:";
    switch (result.outcome) {
    case Outcome::Stored:
        break;
    case Outcome::NotStored:
        qWarning().noquote() << where
                             << "the running instance did not store every link:\n" + result.why;
        break;
    case Outcome::AwaitingUser:
        qWarning().noquote() << where << "the links wait for an answer in the running instance's"
                             << "window; they are stored once it is given:" << result.why;
        break;
    case Outcome::Unconfirmed:
        qWarning().noquote() << where << "the running instance took the links but did not"
                             << "confirm within" << kStoredTimeoutMs / 1000
                             << "s that they were stored";
        break;
    case Outcome::Oversized:
        qWarning().noquote() << where << "the arguments take" << bytes << "bytes, more than the"
                             << platform::SingleInstancePeer::kMaxMessageBytes
                             << "that can be handed over; they were dropped";
        break;
    case Outcome::NotTaken:
        if (isPrimary()) {
            qDebug() << "Application::forwardArgumentsToRunningInstance: the running instance has "
                        "quit; this start takes its place";
        } else {
            qWarning() << "Application::forwardArgumentsToRunningInstance: the running instance "
                          "did not acknowledge the message; the arguments were not handed over";
        }
        break;
    }
    return result;
}

void Application::reportRefusedFolder()
{
    const platform::SingleInstancePeer* instance = peer();
    const bool foreign =
        instance->refusal() == platform::SingleInstancePeer::Refusal::ForeignFolder;
    const QString folder = QDir::toNativeSeparators(instance->refusedFolder());
    const QString title = QCoreApplication::translate("AboutDialog", "Dravik BitTorrent Client");
    const QString name = QCoreApplication::applicationName();
    if (foreign) {
        qCritical().noquote() << "Application: the folder" << folder
                              << "belongs to another user; not starting.";
        QMessageBox box(QMessageBox::Critical, title,
                        QCoreApplication::translate("Application",
                                                    "%1 cannot start: the folder %2 belongs to "
                                                    "another user, who could change your "
                                                    "downloads in it.")
                            .arg(name, folder.toHtmlEscaped()),
                        QMessageBox::Ok);
        box.setInformativeText(
            QCoreApplication::translate("Application",
                                        "Move the folder away, or have an administrator make it "
                                        "yours, then start %1 again.")
                .arg(name));
        box.exec();
        return;
    }
    qCritical().noquote() << "Application: no private folder for the instance lock; not starting."
                          << "The folder" << folder << "must belong to this user alone.";
    QMessageBox::critical(nullptr, title,
                          QCoreApplication::translate("Application",
                                                      "%1 cannot start: it has no folder of your "
                                                      "own for its instance lock.<br>The folder "
                                                      "%2 must belong to you alone.")
                              .arg(name, folder.toHtmlEscaped()));
}

bool hasAutorunArgument(const QStringList& arguments)
{
    return arguments.contains(QStringLiteral("-autorun"));
}

QStringList instanceMessageArguments(const QString& message)
{
    return message.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QStringList absoluteLocalPaths(const QStringList& arguments, const QString& folder)
{
    // A scheme of two letters or more makes a link, not a path (one letter would be a drive).
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]+:"));
    const QDir base(folder);
    QStringList result;
    for (const QString& argument : arguments) {
        // Blanks copied along with a link do not make it a path; a file name may begin with one.
        const QString trimmed = argument.trimmed();
        if (trimmed.contains(scheme)) {
            result << trimmed;
        } else if (argument.isEmpty() || argument.startsWith(QLatin1Char('-')) ||
                   argument.startsWith(QLatin1String("~/")) || QDir::isAbsolutePath(argument)) {
            result << argument;
        } else {
            result << QDir::cleanPath(base.absoluteFilePath(argument));
        }
    }
    return result;
}

namespace {

using Result = platform::InstanceReply::Result;

// A later start's arguments, and the reply it waits for.
struct HandedOver
{
    QStringList arguments;
    platform::InstanceReply reply;
};

// Later starts' arguments that were shown to the window and wait for its event loop to open them,
// oldest first. The exit adds those that it never reached, or whose questions it closed.
QList<HandedOver>& waitingHandOvers()
{
    static QList<HandedOver> waiting;
    return waiting;
}

platform::SingleApplication* singleApplication()
{
    return qobject_cast<platform::SingleApplication*>(QCoreApplication::instance());
}

// Answers the start once its links are on disk, with the list as it is now.
void replyOnceStored(const platform::InstanceReply& reply)
{
    DownloadCollectionModel* model = DownloadCollectionModel::instance();
    model->whenStored(model, [reply](bool stored) {
        if (stored) {
            reply.send(Result::Stored);
        } else {
            reply.send(Result::NotStored,
                       QStringLiteral("the download list could not be written to disk: %1")
                           .arg(QDir::toNativeSeparators(utilities::dataDirectory())));
        }
    });
}

// The start is told Stored once its links are on disk; the links that are none to download, or
// that were refused, are named with why.
void replyAfterAdding(const HandedOver& handedOver, const QList<RefusedLink>& refused)
{
    QStringList notStored;
    const QStringList downloadable = MainWindow::downloadableLinks(handedOver.arguments);
    for (const QString& argument : handedOver.arguments) {
        if (!downloadable.contains(argument, Qt::CaseInsensitive)) {
            notStored << utilities::loggableUrl(argument) +
                             QStringLiteral(": not a link that can be downloaded");
        }
    }
    for (const RefusedLink& link : refused) {
        notStored << utilities::loggableUrl(link.link) + QStringLiteral(": ") + link.reason;
    }
    if (notStored.isEmpty()) {
        replyOnceStored(handedOver.reply);
    } else {
        handedOver.reply.send(Result::NotStored, notStored.join(QLatin1Char('\n')));
    }
}

// Whether the message asks for no link at all, and the start may be answered as it is.
bool repliedWithoutLinks(const HandedOver& handedOver)
{
    const auto* app = qobject_cast<Application*>(QCoreApplication::instance());
    if (app && app->specialCmdLineHandled()) {
        handedOver.reply.send(Result::NotStored,
                              QStringLiteral("the running instance opens no links: it was started "
                                             "to carry out a switch"));
        return true;
    }
    if (hasAutorunArgument(handedOver.arguments)) {
        handedOver.reply.send(Result::Stored); // it asked to start hidden, nothing more
        return true;
    }
    return false;
}

void openHandedOver(const QPointer<MainWindow>& window, const HandedOver& handedOver)
{
    if (repliedWithoutLinks(handedOver)) {
        handleCommandLineLinks(window, handedOver.arguments);
        return;
    }
    // Control comes back to the event loop before the links are added only when a dialog or a
    // question waits for the user: the start is told at once, not after the answer.
    bool asked = false;
    QTimer asking;
    asking.setSingleShot(true);
    QObject::connect(&asking, &QTimer::timeout, [&asked, reply = handedOver.reply] {
        asked = true;
        reply.send(Result::AwaitingUser, QStringLiteral("a question waits for the user"));
    });
    asking.start(0);
    const QList<RefusedLink> refused = handleCommandLineLinks(window, handedOver.arguments);
    asking.stop();
    // A quit during its questions closed them unanswered: the exit adds what is left.
    if (window && window->isQuitting()) {
        waitingHandOvers().prepend(handedOver);
        return;
    }
    if (!asked) {
        replyAfterAdding(handedOver, refused);
    }
}

} // namespace

void onInstanceMessage(const QString& message)
{
    platform::SingleApplication* app = singleApplication();
    auto* window = qobject_cast<MainWindow*>(utilities::findMainWindow());
    if (!window) {
        if (app && !message.isEmpty()) {
            app->delayReply().send(Result::NotStored,
                                   QStringLiteral("the running instance has no window yet"));
        }
        return;
    }
    window->restore();
    if (message.isEmpty()) {
        return;
    }
    const QStringList arguments = instanceMessageArguments(message);
    qDebug() << "onInstanceMessage" << arguments.size() << "argument(s)";
    waitingHandOvers().append({arguments, app ? app->delayReply() : platform::InstanceReply()});
    // A dialog opened for the links runs its own event loop; inside the socket's read handler it
    // would hold the single-instance peer up.
    const QPointer<MainWindow> target(window);
    QTimer::singleShot(0, window, [target] {
        if (!target || waitingHandOvers().isEmpty()) {
            return;
        }
        openHandedOver(target, waitingHandOvers().takeFirst());
    });
}

void addLastHandedOverLinks(MainWindow* window)
{
    QList<HandedOver> left = std::exchange(waitingHandOvers(), QList<HandedOver>());
    if (platform::SingleApplication* app = singleApplication()) {
        for (const platform::SingleInstancePeer::TakenMessage& message :
             app->stopTakingMessages()) {
            if (message.text.isEmpty()) {
                message.reply.send(Result::Stored);
            } else {
                left.append({instanceMessageArguments(message.text), message.reply});
            }
        }
    }
    if (!left.isEmpty()) {
        qDebug() << "addLastHandedOverLinks:" << left.size() << "later start(s) not yet opened";
    }
    // Told by the last save, which comes next.
    for (const HandedOver& handedOver : qAsConst(left)) {
        if (!repliedWithoutLinks(handedOver)) {
            replyAfterAdding(handedOver, addCommandLineLinksAtExit(window, handedOver.arguments));
        }
    }
}

void onOversizedInstanceMessage(qint64 bytes)
{
    qWarning() << "onOversizedInstanceMessage: a later start's links of" << bytes
               << "bytes were dropped";
    auto* window = qobject_cast<MainWindow*>(utilities::findMainWindow());
    if (window) {
        window->restore();
    }
    showDroppedLinksNotice(window, bytes);
}

void showDroppedLinksNotice(QWidget* parent, qint64 bytes)
{
    // Later starts may come in a row: one notice is enough.
    static QPointer<QMessageBox> notice;
    if (notice) {
        notice->raise();
        notice->activateWindow();
        return;
    }
    const QString title = QCoreApplication::translate("AboutDialog", "Dravik BitTorrent Client");
    notice = new QMessageBox(
        QMessageBox::Warning, title,
        QCoreApplication::translate("Application",
                                    "Links passed to %1 were not added: together they take %2, "
                                    "more than the %3 one start can hand over.")
            .arg(QCoreApplication::applicationName(), utilities::formatSize(quint64(bytes)),
                 utilities::formatSize(platform::SingleInstancePeer::kMaxMessageBytes)),
        QMessageBox::Ok, parent);
    notice->setInformativeText(QCoreApplication::translate(
        "Application", "Pass them in smaller groups, or paste them into the window."));
    notice->setAttribute(Qt::WA_DeleteOnClose);
    // The program goes on meanwhile: a dialog or a message of its own may be open.
    notice->setWindowModality(Qt::NonModal);
    notice->show();
}
