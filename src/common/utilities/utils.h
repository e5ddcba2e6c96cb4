#pragma once

#include "common/utilities/filesystem_utils.h"

#include <QFont>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <cstdint>

class QMainWindow;
class QNetworkReply;

namespace utilities {

// 100 when "UnlimitedLabel" is set, else "MaximumNumberLoads".
int maxSimultaneousDownloads();

// The download limit in KiB/s, or 0 for no limit.
int trafficLimitKbs();

// The file name a reply's "Content-Disposition" header names, or an empty text.
QString fileNameFromContentDisposition(QNetworkReply* reply);

// The fully decoded host without a leading "www.".
QString hostWithoutWww(const QUrl& url);

// A link, or a text holding links, as it may appear in the log: the user name and password of
// every link in it removed.
QString loggableUrl(const QUrl& url);
QString loggableUrl(const QString& url);

// `text` without the user info ("user:password@") of the links in it, however they are spelt:
// without a scheme or slashes, percent-encoded, inside a magnet's tracker, with an '@', a blank
// or a slash in the password, or made into a path. `removed`, when given, receives the texts cut
// out (as written, without their '@'), in order.
QString withoutUserInfo(const QString& text, QStringList* removed = nullptr);

// The characters that reorder the text around them (embeddings, overrides, isolates and the
// direction marks): in a file name a U+202E makes "x<U+202E>gpj.exe" read as "xexe.jpg".
bool isBidiControl(QChar c);
QString withoutBidiControls(const QString& text);

// The program's name, version and organisation, as the settings store and the log need them.
void setupApplicationInfo();

// Links and local paths found in pasted or dropped text, in order, duplicates kept. Schemes that
// lost their first letters in copying ("ttp://", "://", "et:?") are restored.
QStringList parseLinks(const QString& text);

// "%1 B" below 1 KiB, else kB, MB or GB (binary steps) with two decimals.
QString formatSize(std::uint64_t bytes);

// One decimal; "0%" and "100%" at the ends, and never 100% before the value reaches 100.
QString formatPercent(double percent);

// QString::arg's multi-argument substitution over an array of arguments; a pattern without
// placeholders gets the arguments appended.
QString multiArg(const QString& pattern, int count, const QString* args);

enum class SocketType
{
    Stream,
    Datagram,
};

// Whether the port is usable for BitTorrent over TCP and UDP. On failure *message (when given)
// receives the reason, an untranslated source text of the context "PortCheck"; the caller
// translates it.
bool checkPort(unsigned int port, const char** message = nullptr);

// Whether a socket of the type can be bound to 127.0.0.1 and the port right now.
bool isPortFree(unsigned int port, SocketType type);
// Why not: the error number of that bind (EADDRINUSE, EACCES, ...), 0 when it succeeds.
int portBindError(unsigned int port, SocketType type);

QFont defaultFont();

// The first top-level QMainWindow, the parent of the program's dialogs and message boxes; null
// when there is none.
QMainWindow* findMainWindow();

// Whether the process has administrator rights (root here).
bool isUserAdmin();
// Starts the program again with rights and the switches in `parameters`, without waiting;
// `hwnd` is the native handle of the window that owns the prompt, 0 for none.
void runWithPrivileges(const QString& parameters, quint64 hwnd);

} // namespace utilities
