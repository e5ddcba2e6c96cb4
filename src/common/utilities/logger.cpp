/*
 * Routes every Qt message through one handler, which appends timestamped lines to a log file in
 * the data folder and echoes the bare text to standard error. The single Logger instance holds the
 * file, its stream and a recursive mutex. The file is opened on the first write or when logging is
 * switched on, and the same call installs the handler. Qt's default handler is not chained, but
 * any other earlier handler is.
 */
#include "common/utilities/logger.h"

#include "common/utilities/utils.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRecursiveMutex>
#include <QTextStream>
#include <QThread>

#include <cstdio>
#include <fcntl.h>
#include <memory>

namespace {

const char kNumberedFileName[] = "Dravik%1.txt";
const char kFirstFileName[] = "Dravik.txt";
const char kListWildcard[] = "*";
const qint64 kSizeLimit = 5242880; // 5 MiB; only checked when the file is chosen
const char kTimeFormat[] = "dd.MM.yy hh:mm:ss:zzz";

struct Logger
{
    std::unique_ptr<QFile> file;
    std::unique_ptr<QTextStream> stream;
    QString path;
    QRecursiveMutex mutex;
    // Set while an entry is written, so a message raised during the write is dropped instead of
    // recursing into the file.
    bool busy = false;
    bool handlerInstalled = false;

    void InitializeLogFile();

    // The handler is removed before the stream and file are destroyed, so messages after this
    // point no longer reach them.
    ~Logger()
    {
        if (handlerInstalled) {
            qInstallMessageHandler(nullptr);
        }
        stream.reset();
        file.reset();
    }
};

Logger logger;
bool enabledFlag = false;
QtMessageHandler previousHandler = nullptr;

const char* levelPrefix(QtMsgType type)
{
    switch (type) {
    case QtDebugMsg:
        return "[Debug] ";
    case QtWarningMsg:
        return "[Warning] ";
    case QtCriticalMsg:
        return "[Critical] ";
    case QtFatalMsg:
        return "[Fatal] ";
    case QtInfoMsg:
        return "[Info] ";
    }
    return "";
}

void writeLogLine(const QString& text)
{
    // Each entry begins with its newline rather than ending with one, and carries the UTC time and
    // the numeric id of the writing thread.
    const QString entry = QLatin1Char('\n') +
                          QDateTime::currentDateTimeUtc().toString(QLatin1String(kTimeFormat)) +
                          QLatin1String(": ") +
                          QString::number(reinterpret_cast<quintptr>(QThread::currentThreadId())) +
                          QLatin1Char(' ') + text;

    // The mutex is recursive because InitializeLogFile, called below with it held, locks it again.
    QMutexLocker lock(&logger.mutex);
    if (logger.busy) {
        return; // a message raised while this thread writes an entry
    }
    logger.busy = true;
    if (!logger.file) {
        logger.InitializeLogFile();
    }
    if (logger.stream) {
        *logger.stream << entry;
        logger.stream->flush();
    }
    logger.busy = false;
}

void logMessageHandler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    const QString text = QLatin1String(levelPrefix(type)) + message;
    if (enabledFlag) {
        writeLogLine(text);
    }
    // A fatal message goes to Qt's default output, which ends the process; the handler is removed
    // first so that the call does not come back here.
    if (type == QtFatalMsg) {
        qInstallMessageHandler(nullptr);
        qt_message_output(type, context, message);
        return;
    }
    const QByteArray bare = message.toLocal8Bit();
    std::fwrite(bare.constData(), 1, static_cast<size_t>(bare.size()), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    if (previousHandler) {
        previousHandler(type, context, message);
    }
}

// Opens the log for appending without following a planted link, readable by the user only.
std::unique_ptr<QFile> openLogFile(const QString& path)
{
    auto file = std::make_unique<QFile>(path);
    const int fd = ::open(QFile::encodeName(path).constData(),
                          O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        // When the descriptor could not be opened, the QFile stays closed and writes through the
        // stream go nowhere; the chosen path is still recorded.
        file->open(fd, QIODevice::WriteOnly | QIODevice::Append | QIODevice::Text,
                   QFileDevice::AutoCloseHandle);
    }
    return file;
}

void Logger::InitializeLogFile()
{
    QMutexLocker lock(&mutex);
    if (!file) {
        path = utilities::chooseLogFile(utilities::dataDirectory());
        file = openLogFile(path);
        stream = std::make_unique<QTextStream>(file.get());
    }
    if (!handlerInstalled) {
        handlerInstalled = true;
        // Qt hands out its default handler whenever none is installed, so the second call names
        // it. That handler prints to standard error, which this handler already does with the
        // bare text: passing messages on to it would print every line twice.
        const QtMessageHandler previous = qInstallMessageHandler(nullptr);
        const QtMessageHandler qtDefault = qInstallMessageHandler(nullptr);
        qInstallMessageHandler(logMessageHandler);
        previousHandler = previous == qtDefault ? nullptr : previous;
    }
    lock.unlock();
    // When this runs from writeLogLine, busy is still set and this line is dropped; when it runs
    // from setLoggingEnabled, the line is written.
    qDebug("--- Logging Started ---");
}

} // namespace

namespace utilities {

QString chooseLogFile(const QString& folder)
{
    const QString filter = QString::fromLatin1(kNumberedFileName).arg(QLatin1String(kListWildcard));
    const QDir dir(folder);
    const QFileInfoList entries =
        dir.entryInfoList({filter}, QDir::AllEntries | QDir::Hidden | QDir::System, QDir::Size);
    for (const QFileInfo& entry : entries) {
        // A folder or a link that only looks like a log file never becomes one.
        if (entry.isFile() && !entry.isSymLink() && entry.size() < kSizeLimit) {
            return entry.absoluteFilePath();
        }
    }
    if (entries.isEmpty()) {
        return dir.absoluteFilePath(QLatin1String(kFirstFileName));
    }
    // Numbering starts at the count of matching entries and climbs to the first free name: with
    // two full matches it tries 2, then 3.
    for (int number = entries.size();; ++number) {
        const QString candidate =
            dir.absoluteFilePath(QString::fromLatin1(kNumberedFileName).arg(number));
        if (!QFileInfo(candidate).exists() && !QFileInfo(candidate).isSymLink()) {
            return candidate;
        }
    }
}

void setLoggingEnabled(bool enabled)
{
    // Once logging is on, later calls return at once.
    if (enabledFlag) {
        return;
    }
    enabledFlag = enabled;
    if (enabled) {
        logger.InitializeLogFile();
    }
}

QString logFilePath()
{
    QMutexLocker lock(&logger.mutex);
    return logger.path;
}

} // namespace utilities
