#pragma once

#include <QByteArray>
#include <QString>

namespace utilities {
class ICredentialsRetriever;
} // namespace utilities

namespace download {

// What a downloader reports to its owner. Every call comes on the thread of the network access
// manager the downloader was given.
class DownloaderObserverInterface
{
public:
    virtual ~DownloaderObserverInterface() = default;

    // The download completed (also when a resumed file was found complete).
    virtual void onFinished() = 0;
    // The download failed; `code` is a download::ErrorCode.
    virtual void onError(int code, const QString& description) = 0;
    // Bytes in the file so far.
    virtual void onProgress(qint64 bytes) = 0;
    virtual void onSpeed(qint64 bytesPerSecond) = 0;
    // The target file was opened; its full path.
    virtual void onFileName(const QString& path) = 0;
    // The server or the proxy asks for credentials; fill `retriever` before returning.
    virtual void onAuthenticationRequired(utilities::ICredentialsRetriever* retriever) = 0;
    // Reserved; no downloader calls it.
    virtual void onReserved() = 0;
    // The partial file is about to be deleted.
    virtual void onFileToBeReleased(const QString& path) = 0;
    // The first chunk about to be written at position 0 of the file. The result is not used.
    virtual bool onFirstBytes(const QByteArray& data) = 0;
};

} // namespace download

#include <QObject>

Q_DECLARE_INTERFACE(download::DownloaderObserverInterface, "download::DownloaderObserverInterface")
