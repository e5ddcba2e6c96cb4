/*
 * Lets tests run the program as a separate process in an isolated home. ProgramHome creates a
 * temporary home with XDG folders, builds an environment that points into it, and reads back the
 * saved settings and list. ProgramRun starts the process in its constructor and collects standard
 * error bit by bit. Its destructor kills the process if it is still running.
 */
#include "support/programrun.h"

#include "support/testenvironment.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QSettings>
#include <QSignalSpy>

#include <signal.h>

namespace dravik_test {

ProgramHome::ProgramHome()
{
    for (const char* folder : {"/.config", "/.local/share", "/.cache", "/run"}) {
        QDir().mkpath(m_dir.path() + QLatin1String(folder));
    }
    // The runtime folder is made owner-only (0700), as the XDG rules ask of a runtime directory.
    QFile::setPermissions(m_dir.path() + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

QProcessEnvironment ProgramHome::environment() const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), path());
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), path() + QStringLiteral("/.config"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), path() + QStringLiteral("/.local/share"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), path() + QStringLiteral("/.cache"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), path() + QStringLiteral("/run"));
    environment.insert(QStringLiteral("DRAVIK_LOOPBACK_SESSION"), QStringLiteral("1"));
    return environment;
}

QString ProgramHome::settingsFile() const
{
    return path() + QStringLiteral("/.config/Dravik/Dravik.conf");
}

QString ProgramHome::modelStateFile() const
{
    return path() + QStringLiteral("/.local/share/Dravik/Dravik/modelState.xml");
}

QString ProgramHome::storedList() const
{
    // A save renames the list to its backup, writes the new one and removes the backup; read in
    // that order, one of them is whole whatever the save does meanwhile.
    for (int attempt = 0; attempt < 100; ++attempt) {
        // The backup is the list's path with "-" appended. A file counts as whole when it ends
        // with the closing model tag. The check is tried up to 100 times without a pause, and the
        // result is empty if none is whole.
        for (const QString& path : {modelStateFile(), modelStateFile() + QLatin1Char('-')}) {
            QFile file(path);
            const QString state =
                file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
            if (state.trimmed().endsWith(QLatin1String("</model>"))) {
                return state;
            }
        }
    }
    return QString();
}

QString ProgramHome::storedAttribute(const QString& link, const QString& attribute) const
{
    const QString state = storedList();
    // Matches the first childItems element whose initialURL equals the link as it is written in
    // XML, so "a&b" is searched as "a&amp;b". The returned value is still escaped, or empty when
    // the element or the attribute is missing.
    const QRegularExpression item(QStringLiteral("<childItems [^>]*initialURL=\"") +
                                  QRegularExpression::escape(link.toHtmlEscaped()) +
                                  QStringLiteral("\"[^>]*>"));
    const QString element = item.match(state).captured(0);
    // The leading space keeps "size" from matching inside an attribute such as "fileSize".
    return QRegularExpression(QLatin1Char(' ') + attribute + QStringLiteral("=\"([^\"]*)\""))
        .match(element)
        .captured(1);
}

void withoutDefaultApplicationQuestions(const ProgramHome& home)
{
    // Writes in INI format to the home's settings file; QSettings saves when it is destroyed at
    // the end of this function.
    QSettings settings(home.settingsFile(), QSettings::IniFormat);
    settings.setValue(QStringLiteral("ShowAssociateTorrentDialog"), false);
    settings.setValue(QStringLiteral("ShowAssociateMagnetDialog"), false);
}

ProgramRun::ProgramRun(const QStringList& arguments, const QString& program,
                       const QProcessEnvironment& environment, const QString& workingFolder)
{
    // An empty program means the executable named by TestEnvironment, and an empty environment
    // means the inherited one.
    m_process.setProgram(program.isEmpty() ? TestEnvironment::executable() : program);
    m_process.setArguments(arguments);
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    if (!environment.isEmpty()) {
        m_process.setProcessEnvironment(environment);
    }
    if (!workingFolder.isEmpty()) {
        m_process.setWorkingDirectory(workingFolder);
    }
    m_process.start();
}

ProgramRun::~ProgramRun()
{
    if (m_process.state() != QProcess::NotRunning) {
        // Killed without asking first; waitForFinished uses its default limit of 30 s.
        m_process.kill();
        m_process.waitForFinished();
    }
}

bool ProgramRun::waitForExit(int timeoutMs)
{
    if (m_process.state() == QProcess::NotRunning) {
        return true;
    }
    // QSignalSpy::wait runs an event loop until finished arrives or the time runs out.
    QSignalSpy finished(&m_process, qOverload<int, QProcess::ExitStatus>(&QProcess::finished));
    return finished.wait(timeoutMs);
}

bool ProgramRun::waitForStandardError(const QString& text, int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (!standardError().contains(text)) {
        // On timeout or exit the output is checked once more, so text read after the last wait
        // still counts.
        if (timer.hasExpired(timeoutMs) || m_process.state() == QProcess::NotRunning) {
            return standardError().contains(text);
        }
        // With the event loop running: this process may own the clipboard the program reads.
        QSignalSpy ready(&m_process, &QProcess::readyReadStandardError);
        ready.wait(100);
    }
    return true;
}

QString ProgramRun::standardError()
{
    // Appended to m_stderr, because readAllStandardError hands out each byte only once.
    m_stderr += QString::fromLocal8Bit(m_process.readAllStandardError());
    return m_stderr;
}

void ProgramRun::signal(int number)
{
    ::kill(static_cast<pid_t>(m_process.processId()), number);
}

} // namespace dravik_test
