// Idle CPU with N stored seeding torrents, all active and none transferring: a bare libtorrent
// session holding the same torrents, against the real program started with them in its list.
// Both are measured over the same idle window once start-up has settled, in the same run; other
// builds of the program (older ones, say) given as further arguments are measured too.
//   scripts/netns-run build/bin/bench_torrent_idle [counts] [window s] [settle s] [dravik...]
//   (default 1000,5000, 20 and 15)
#include "benchsupport.h"
#include "common/utilities/filesystem_utils.h"
#include "common/utilities/settings.h"
#include "common/utilities/utils.h"
#include "downloads/modelstatefile.h"
#include "downloads/storedmodelstate.h"
#include "downloads/treeitem.h"
#include "torrent/torrentfiles.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QThread>

#include <libtorrent/alert_types.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/torrent_status.hpp>
#include <libtorrent/write_resume_data.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

// N small torrents whose content lies complete in `content`, their files in the torrents folder,
// and the stored list that has them all seeding.
std::vector<StoredTorrent> makeStoredTorrents(int count, const QString& content)
{
    std::vector<StoredTorrent> made;
    auto* list = new TreeItem();
    for (int i = 0; i < count; ++i) {
        made.push_back(storeSmallTorrent(list, content, i));
        TreeItem* item = made.back().item;
        item->setSize(1000 + QByteArray::number(i).size());
        item->setSizeCurrDownl(item->size());
        item->setStoredStatus(ItemDC::eSEEDING);
        list->appendChild(item);
    }
    StoredModelState state;
    state.setRootItem(list);
    ModelStateFile::save(&state,
                         utilities::dataDirectory() + ModelStateFile::fileName() + ".bench");
    return made;
}

// CPU seconds used so far by the threads of the process `pid`, in nanoseconds per thread; a
// thread that ends keeps the time it was last seen with.
class ChildCpu
{
public:
    explicit ChildCpu(qint64 pid) : m_tasks(QStringLiteral("/proc/%1/task").arg(pid)) {}

    double seconds()
    {
        for (const QString& task : QDir(m_tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            QFile schedstat(m_tasks + "/" + task + "/schedstat");
            if (schedstat.open(QIODevice::ReadOnly)) {
                m_threads[task] = schedstat.readAll().split(' ').value(0).toDouble() / 1e9;
            }
        }
        double total = 0;
        for (const double thread : qAsConst(m_threads)) {
            total += thread;
        }
        return total;
    }

private:
    QString m_tasks;
    QMap<QString, double> m_threads;
};

// CPU time over `window` seconds as a percentage of one core, with the share of each fifth of
// the window, so a start-up that has not settled shows. The clock is read every 50 ms.
double measureIdle(const std::function<double()>& cpuSeconds, int window,
                   std::vector<double>* parts)
{
    const double begin = cpuSeconds();
    QElapsedTimer timer;
    timer.start();
    double last = begin;
    for (int part = 1; part <= 5; ++part) {
        while (timer.elapsed() < qint64(window) * 1000 * part / 5) {
            QThread::msleep(50);
            cpuSeconds();
        }
        const double now = cpuSeconds();
        parts->push_back(100.0 * (now - last) / (double(window) / 5));
        last = now;
    }
    return 100.0 * (last - begin) / (double(timer.nsecsElapsed()) / 1e9);
}

// The bare session: every torrent added running (not auto-managed, like the program's), all
// seeding before the window. Without resume data it checks the files first, and afterwards
// writes the resume data into the torrents folder, so that later starts (the program's too)
// do not hash the files again.
double bareSession(const std::vector<StoredTorrent>& torrents, const QString& content,
                   bool fromResumeData, int settle, int window, std::vector<double>* parts)
{
    lt::settings_pack pack;
    benchLoopbackSettings(pack);
    lt::session session{lt::session_params(std::move(pack))};
    for (const StoredTorrent& torrent : torrents) {
        lt::add_torrent_params params;
        if (fromResumeData) {
            QFile file(torrentsFolder() + torrent.hex + ".fastresume");
            file.open(QIODevice::ReadOnly);
            const QByteArray bytes = file.readAll();
            lt::error_code ec;
            params = lt::read_resume_data({bytes.constData(), bytes.size()}, ec);
        }
        params.ti = std::make_shared<lt::torrent_info>(*torrent.info);
        params.save_path = content.toStdString();
        params.flags = {};
        params.storage_mode = lt::storage_mode_allocate;
        session.add_torrent(std::move(params));
    }
    QElapsedTimer checking;
    checking.start();
    for (;;) {
        const auto seeding = session.get_torrent_status(
            [](const lt::torrent_status& status) { return status.is_seeding; });
        if (seeding.size() == torrents.size() || checking.elapsed() > 300000) {
            std::printf("  bare session, %s: %zu of %zu seeding after %.1f s\n",
                        fromResumeData ? "resume data" : "files checked", seeding.size(),
                        torrents.size(), double(checking.elapsed()) / 1000);
            break;
        }
        QThread::msleep(200);
    }
    QThread::sleep(unsigned(settle));
    const double idle = measureIdle(&processCpuSeconds, window, parts);
    if (fromResumeData) {
        return idle;
    }

    lt::settings_pack storage;
    storage.set_int(lt::settings_pack::alert_mask, int(lt::alert_category::storage));
    session.apply_settings(std::move(storage));
    for (const lt::torrent_handle& handle : session.get_torrents()) {
        handle.save_resume_data();
    }
    size_t written = 0;
    QElapsedTimer saving;
    saving.start();
    while (written < torrents.size() && saving.elapsed() < 120000) {
        session.wait_for_alert(lt::seconds(1));
        std::vector<lt::alert*> alerts;
        session.pop_alerts(&alerts);
        for (const lt::alert* alert : alerts) {
            if (const auto* saved = lt::alert_cast<lt::save_resume_data_alert>(alert)) {
                const std::vector<char> bytes = lt::write_resume_data_buf(saved->params);
                QFile file(torrentsFolder() +
                           infoHashToHex(torrentInfoHash(saved->params.info_hashes)) +
                           ".fastresume");
                file.open(QIODevice::WriteOnly);
                file.write(bytes.data(), qint64(bytes.size()));
                ++written;
            }
        }
    }
    return idle;
}

// The real program, offscreen, with the stored list; measured after the first paint of its list
// and `settle` seconds more.
bool program(const QString& binary, int settle, int window, double* idle,
             std::vector<double>* parts)
{
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    environment.insert(QStringLiteral("DRAVIK_LOOPBACK_SESSION"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    // Into a file: a pipe nobody reads during the window would stop the program.
    const QString log =
        QDir::tempPath() +
        QStringLiteral("/dravik-bench-idle-%1.log").arg(QCoreApplication::applicationPid());
    QFile::remove(log);
    child.setStandardOutputFile(QProcess::nullDevice());
    child.setStandardErrorFile(log);
    // Each start ends with a save: every one starts from the same list.
    const QString list = utilities::dataDirectory() + ModelStateFile::fileName();
    QFile::remove(list);
    QFile::copy(list + QStringLiteral(".bench"), list);
    child.start(binary, QStringList());
    if (!child.waitForStarted(30000)) {
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    QFile output(log);
    bool painted = false;
    while (!painted && timer.elapsed() < 300000 && child.state() == QProcess::Running) {
        QThread::msleep(100);
        if (output.isOpen() || output.open(QIODevice::ReadOnly)) {
            output.seek(0);
            painted = output.readAll().contains("MainWindow: first paint");
        }
    }
    if (painted) {
        std::printf("  %s: first paint after %.1f s\n", qPrintable(binary),
                    double(timer.elapsed()) / 1000);
        QThread::sleep(unsigned(settle));
        ChildCpu cpu(child.processId());
        *idle = measureIdle([&cpu] { return cpu.seconds(); }, window, parts);
    }
    child.terminate();
    if (!child.waitForFinished(120000)) {
        child.kill();
        child.waitForFinished();
    }
    QFile::remove(log);
    return painted;
}

QString partsText(const std::vector<double>& parts)
{
    QStringList texts;
    for (const double part : parts) {
        texts << QString::number(part, 'f', 2);
    }
    return texts.join(QStringLiteral(", "));
}

} // namespace

int main(int argc, char** argv)
{
    const QString root = setUpPrivateFolders();
    utilities::setupApplicationInfo();
    QApplication app(argc, argv);
    showMessagesButDebug();
    const QList<QByteArray> countTexts = (argc > 1 ? QByteArray(argv[1]) : "1000,5000").split(',');
    const int window = argc > 2 ? QByteArray(argv[2]).toInt() : 20;
    const int settle = argc > 3 ? QByteArray(argv[3]).toInt() : 15;
    QStringList programs{QCoreApplication::applicationDirPath() + QStringLiteral("/dravik")};
    for (int i = 4; i < argc; ++i) {
        programs << QFileInfo(QString::fromLocal8Bit(argv[i])).absoluteFilePath();
    }
    utilities::writeSetting(utilities::Setting::ShowAssociateTorrentDialog, false);
    utilities::writeSetting(utilities::Setting::ShowAssociateMagnetDialog, false);

    struct Row
    {
        int count;
        double bare;
        std::vector<double> programs;
    };
    std::vector<Row> rows;
    for (const QByteArray& text : countTexts) {
        const int count = text.toInt();
        const QString content = root + QStringLiteral("/content-%1").arg(count);
        QDir(torrentsFolder()).removeRecursively();
        QDir().mkpath(torrentsFolder());
        QDir().mkpath(content);
        utilities::writeSetting(utilities::Setting::VideoFolder, content);
        std::printf("%d seeding torrents: making them...\n", count);
        std::fflush(stdout);
        const std::vector<StoredTorrent> torrents = makeStoredTorrents(count, content);

        Row row{count, 0, {}};
        std::vector<double> parts;
        // The lower of the two starts is the yardstick.
        row.bare = -1;
        for (const bool fromResumeData : {false, true}) {
            parts.clear();
            const double bare =
                bareSession(torrents, content, fromResumeData, settle, window, &parts);
            std::printf("  bare session idle: %6.2f %% of a core (fifths: %s)\n", bare,
                        qPrintable(partsText(parts)));
            std::fflush(stdout);
            row.bare = row.bare < 0 ? bare : std::min(row.bare, bare);
        }
        for (const QString& binary : qAsConst(programs)) {
            parts.clear();
            double idle = 0;
            if (!program(binary, settle, window, &idle, &parts)) {
                std::fprintf(stderr, "%s did not paint its window\n", qPrintable(binary));
                return 1;
            }
            std::printf("  program idle:      %6.2f %% of a core (fifths: %s)\n", idle,
                        qPrintable(partsText(parts)));
            std::fflush(stdout);
            row.programs.push_back(idle);
        }
        rows.push_back(row);
    }
    std::printf("\nidle CPU over %d s, %d s after start-up, %% of one core\n", window, settle);
    std::printf("bare: the lower of a session that checked the files and one started from their "
                "resume data\n");
    for (int i = 0; i < programs.size(); ++i) {
        std::printf("program %d: %s\n", i + 1, qPrintable(programs[i]));
    }
    std::printf("%10s %8s", "torrents", "bare");
    for (int i = 0; i < programs.size(); ++i) {
        std::printf(" %9s%d %7s%d", "program", i + 1, "ratio", i + 1);
    }
    std::printf("\n");
    for (const Row& row : rows) {
        std::printf("%10d %8.2f", row.count, row.bare);
        for (const double idle : row.programs) {
            std::printf(" %10.2f %8.2f", idle, idle / row.bare);
        }
        std::printf("\n");
    }
    QDir(root).removeRecursively();
    return 0;
}
