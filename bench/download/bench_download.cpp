// Downloads one link with the program's downloader and reports how fast the file was written.
//   bench_download URL FOLDER [LIMIT_KIB [SECONDS]]
// Without a limit the whole file is fetched; with one, the download runs for SECONDS and the
// rate is taken from the file's growth after the first second.
#include "benchsupport.h"
#include "common/download/downloader.h"
#include "common/download/downloaderobserverinterface.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QTimer>

#include <cstdio>

namespace {

// Receives the downloader's callbacks: a finish ends the event loop with 0 and an error with 1,
// and the reported file name is kept so its size can be read from disk.
class Observer : public download::DownloaderObserverInterface
{
public:
    void onFinished() override { QCoreApplication::exit(0); }
    void onError(int code, const QString& description) override
    {
        std::fprintf(stderr, "error %d %s\n", code, qPrintable(description));
        QCoreApplication::exit(1);
    }
    void onProgress(qint64) override {}
    void onSpeed(qint64) override {}
    // Until the downloader names the file this stays empty, and the size read from it is 0.
    void onFileName(const QString& path) override { file = path; }
    void onAuthenticationRequired(utilities::ICredentialsRetriever*) override {}
    void onReserved() override {}
    void onFileToBeReleased(const QString&) override {}
    bool onFirstBytes(const QByteArray&) override { return false; }

    QString file;
};

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3) {
        std::fprintf(stderr, "usage: bench_download URL FOLDER [LIMIT_KIB [SECONDS]]\n");
        return 2;
    }
    // A missing fourth argument reads as 0, which means no limit and a full download.
    const int limit = args.value(3).toInt();
    const int seconds = args.size() > 4 ? args.value(4).toInt() : 6;
    QNetworkAccessManager manager;
    QObject owner;
    Observer observer;
    download::Downloader<download::speed_limitable_tag, 1> downloader(&owner);
    downloader.setObserver(&observer);
    downloader.setSaveFolder(args[2]);
    downloader.setSpeedLimit(limit);
    QElapsedTimer clock;
    clock.start();
    showMessagesButDebug();
    downloader.Start(QUrl(args[1]), &manager, QString());
    qint64 sizeAtOneSecond = 0;
    // With a limit the run is time-boxed: the size at one second is the baseline, and the loop is
    // ended after SECONDS even though the download is still going, unless it finishes or fails
    // first.
    if (limit > 0) {
        QTimer::singleShot(1000, [&] { sizeAtOneSecond = QFileInfo(observer.file).size(); });
        QTimer::singleShot(seconds * 1000, [] { QCoreApplication::exit(0); });
    }
    const int result = app.exec();
    const double elapsed = clock.elapsed() / 1000.0;
    const qint64 size = QFileInfo(observer.file).size();
    if (limit > 0) {
        // The growth since the first second over the time left: 3000 KiB more after 6 s gives 3000
        // / 5 = 600 KiB/s.
        std::printf("limit %d KiB/s: %.1f KiB/s after the first second\n", limit,
                    (size - sizeAtOneSecond) / 1024.0 / (elapsed - 1.0));
        // The timer stopped only the event loop, so the download still running is cancelled here.
        downloader.Cancel();
    } else {
        std::printf("%lld bytes in %.2f s: %.1f MiB/s\n", static_cast<long long>(size), elapsed,
                    size / 1048576.0 / elapsed);
    }
    // Exit code 1 means the observer saw an error.
    return result;
}
