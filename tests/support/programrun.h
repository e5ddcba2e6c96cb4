#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace dravik_test {

// Private HOME and XDG folders for started copies of the program; starts that share one find
// each other as one user's instances.
class ProgramHome
{
public:
    ProgramHome();

    QString path() const { return m_dir.path(); }
    // The environment of this process with the folders put in, and the torrent session of the
    // program kept on loopback.
    QProcessEnvironment environment() const;
    QString settingsFile() const;
    QString modelStateFile() const;
    // The stored list as the next start would read it: the list, or while a save writes it, the
    // backup that save keeps (empty when neither reads whole).
    QString storedList() const;
    // An attribute of the item added from `link` in the stored list, or an empty text.
    QString storedAttribute(const QString& link, const QString& attribute) const;

private:
    QTemporaryDir m_dir;
};

// The settings of `home` without the two questions of a first start (the default torrent and
// magnet application).
void withoutDefaultApplicationQuestions(const ProgramHome& home);

// A real start of the program, with its standard error kept for inspection.
class ProgramRun
{
public:
    explicit ProgramRun(const QStringList& arguments, const QString& program = QString(),
                        const QProcessEnvironment& environment = QProcessEnvironment(),
                        const QString& workingFolder = QString());
    ~ProgramRun();

    // Waits with the event loop running, so a peer in this process can answer meanwhile.
    bool waitForExit(int timeoutMs = 20000);
    bool waitForStandardError(const QString& text, int timeoutMs = 20000);
    QString standardError();
    void signal(int number);
    QProcess& process() { return m_process; }

private:
    QProcess m_process;
    QString m_stderr;
};

} // namespace dravik_test
