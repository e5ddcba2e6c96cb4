// Start-up with a stored list of many torrents: the real program, a child process started with
// the list and the torrents folder a seeder has (every torrent with its resume file, two in three
// seeding, the others complete and paused), against a bare libtorrent session, a child process
// too, that reads the same files and adds the same torrents with async_add_torrent. Both are
// timed from the moment they are started: the program to the first paint of its list and to the
// moment the session holds every stored torrent (its log says so; a build that adds them before
// its window is built has them all by "MainWindow::startUp"), the bare session to the last
// add_torrent_alert. CPU is the time of all their threads (from /proc), read as often.
// The program shows a real window on a desktop of the bench's own (VirtualDesktop); the window's
// figure is its longest answer to _NET_WM_PING (WindowPinger) from the first paint of its list
// until the session holds every torrent (none for a build that paints only once it has them all).
//   scripts/netns-run build/bin/bench_torrent_startup [counts] [rounds] [dravik...]
//       (default 1000,5000 and 5; other builds of the program, older ones say, measured beside it)
// DRAVIK_BENCH_KEEP_LOG=FILE keeps the last program start's log there (with
// QT_MESSAGE_PATTERN='%{time process} %{message}' its lines are timed).
#include "benchsupport.h"
#include "common/utilities/filesystem_utils.h"
#include "common/utilities/settings.h"
#include "common/utilities/utils.h"
#include "downloads/modelstatefile.h"
#include "downloads/storedmodelstate.h"
#include "downloads/treeitem.h"
#include "goal.h"
#include "stallrecord.h"
#include "torrent/torrentfiles.h"
#include "virtualdesktop.h"
#include "windowpinger.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QThread>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/alert_types.hpp>
#include <libtorrent/read_resume_data.hpp>
#include <libtorrent/session.hpp>
#include <libtorrent/session_params.hpp>
#include <libtorrent/torrent_info.hpp>
#include <libtorrent/write_resume_data.hpp>

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const char kPausedList[] = "paused.txt";
const char kKeptFolder[] = "kept";

// The stored state of a seeder with `count` torrents: the list, each torrent's metadata and
// resume file (every piece there), and the names of those stored paused, for the bare session.
void makeStoredState(int count, const QString& content)
{
    auto* list = new TreeItem();
    QFile paused(utilities::dataDirectory() + kPausedList);
    paused.open(QIODevice::WriteOnly);
    for (int i = 0; i < count; ++i) {
        const StoredTorrent stored = storeSmallTorrent(list, content, i);
        TreeItem* item = stored.item;
        item->setSize(1000 + QByteArray::number(i).size());
        item->setSizeCurrDownl(item->size());
        item->setStoredStatus(i % 3 == 0 ? ItemDC::eFINISHED : ItemDC::eSEEDING);
        if (i % 3 == 0) {
            paused.write(stored.hex.toLatin1() + '\n');
        }
        list->appendChild(item);
        lt::add_torrent_params resume;
        resume.ti = std::const_pointer_cast<lt::torrent_info>(stored.info);
        resume.info_hashes = stored.info->info_hashes();
        resume.save_path = content.toStdString();
        resume.have_pieces.resize(stored.info->num_pieces(), true);
        resume.flags = {};
        const std::vector<char> bytes = lt::write_resume_data_buf(resume);
        writeFileAtomically(torrentsFolder() + stored.hex + ".fastresume", bytes.data(),
                            qint64(bytes.size()));
    }
    StoredModelState state;
    state.setRootItem(list);
    ModelStateFile::save(&state, utilities::dataDirectory() + ModelStateFile::fileName());
}

// Each start may write the list and resume files again: every one starts from what was made,
// kept aside as hard links (the program replaces its files by renaming new ones over them, so
// what is kept stays as it was); a link costs the file system far less than a new file.
void linkFiles(const QString& from, const QString& to)
{
    QDir(to).removeRecursively();
    QDir().mkpath(to);
    for (const QString& name : QDir(from).entryList(QDir::Files)) {
        ::link(QFile::encodeName(from + "/" + name).constData(),
               QFile::encodeName(to + "/" + name).constData());
    }
}

void keepStoredState()
{
    const QString kept = utilities::dataDirectory() + kKeptFolder;
    linkFiles(torrentsFolder(), kept + "/torrents");
    QFile::remove(kept + "/" + ModelStateFile::fileName());
    QFile::copy(utilities::dataDirectory() + ModelStateFile::fileName(),
                kept + "/" + ModelStateFile::fileName());
}

void restoreStoredState()
{
    const QString kept = utilities::dataDirectory() + kKeptFolder;
    QFile::remove(utilities::dataDirectory() + ModelStateFile::fileName());
    QFile::copy(kept + "/" + ModelStateFile::fileName(),
                utilities::dataDirectory() + ModelStateFile::fileName());
    linkFiles(kept + "/torrents", torrentsFolder());
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The bare session, a child process: every torrent of the torrents folder read with its resume
// file and added with async_add_torrent, running or paused as the program has it; says "added"
// at the last add_torrent_alert, then waits for its input to close.
int bareMain(const QString& data, const QString& content)
{
    const QString torrents = data + "torrents/";
    const QList<QByteArray> pausedNames = readAll(data + kPausedList).split('\n');
    const QStringList names = QDir(torrents).entryList({QStringLiteral("*.torrent")}, QDir::Files);
    lt::settings_pack pack;
    benchLoopbackSettings(pack);
    pack.set_int(lt::settings_pack::alert_mask,
                 int(lt::alert_category::status | lt::alert_category::error));
    // Room for every torrent's alerts: one dropped would never be counted.
    pack.set_int(lt::settings_pack::alert_queue_size, int(names.size()) * 4 + 1000);
    lt::session session{lt::session_params(std::move(pack))};
    for (const QString& name : names) {
        const QString hex = QFileInfo(name).completeBaseName();
        const QByteArray resume = readAll(torrents + hex + ".fastresume");
        lt::error_code ec;
        lt::add_torrent_params params =
            lt::read_resume_data({resume.constData(), resume.size()}, ec);
        const QByteArray metadata = readAll(torrents + name);
        params.ti = std::make_shared<lt::torrent_info>(
            lt::span<const char>(metadata.constData(), metadata.size()), lt::from_span);
        params.save_path = content.toStdString();
        params.storage_mode = lt::storage_mode_allocate;
        params.flags = lt::torrent_flags::update_subscribe;
        if (pausedNames.contains(hex.toLatin1())) {
            params.flags |= lt::torrent_flags::paused;
        }
        session.async_add_torrent(std::move(params));
    }
    int added = 0;
    int failed = 0;
    while (added + failed < names.size()) {
        session.wait_for_alert(lt::seconds(10));
        std::vector<lt::alert*> alerts;
        session.pop_alerts(&alerts);
        for (const lt::alert* alert : alerts) {
            if (const auto* add = lt::alert_cast<lt::add_torrent_alert>(alert)) {
                ++(add->error ? failed : added);
            }
        }
    }
    std::printf("added %d, failed %d\n", added, failed);
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    return 0;
}

// The lines a child appends to its log, read as they come, for the markers asked for.
class LogFollower
{
public:
    LogFollower(const QString& path, const QList<QByteArray>& markers)
        : m_file(path), m_markers(markers), m_seen(markers.size(), false)
    {}
    // Reads what was added since the last call.
    void read()
    {
        if (!m_file.isOpen() && !m_file.open(QIODevice::ReadOnly)) {
            return;
        }
        // The end of the last read kept: a marker may be split between two reads.
        m_tail += m_file.readAll();
        for (int i = 0; i < m_markers.size(); ++i) {
            m_seen[i] = m_seen[i] || m_tail.contains(m_markers[i]);
        }
        m_tail = m_tail.right(256);
    }
    bool seen(int marker) const { return m_seen[marker]; }

private:
    QFile m_file;
    QList<QByteArray> m_markers;
    std::vector<bool> m_seen;
    QByteArray m_tail;
};

struct Result
{
    double painted = -1; // ms to the first paint of the list (the program only)
    double added = 0;    // ms until the session holds every torrent
    double cpu = 0;      // CPU s of all its threads by then
    // The window's answers to _NET_WM_PING from the first paint of its list until then (the
    // program only; the answers before it measure the painting of a new window).
    StallRecord stalls;
};

// One start: the bare session (`binary` empty) or the program with the stored list.
bool measureStart(const QString& binary, const QString& content, Result* result)
{
    const bool bare = binary.isEmpty();
    QProcess child;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DRAVIK_LOOPBACK_SESSION"), QStringLiteral("1"));
    child.setProcessEnvironment(environment);
    const QString log =
        QDir::tempPath() +
        QStringLiteral("/dravik-bench-startup-%1.log").arg(QCoreApplication::applicationPid());
    QFile::remove(log);
    child.setStandardErrorFile(log);
    restoreStoredState();
    QElapsedTimer timer;
    timer.start();
    if (bare) {
        child.start(QCoreApplication::applicationFilePath(),
                    {"--bare", utilities::dataDirectory(), content});
    } else {
        child.setStandardOutputFile(QProcess::nullDevice());
        child.start(binary, QStringList());
    }
    if (!child.waitForStarted(30000)) {
        return false;
    }
    ChildCpu cpu(child.processId());
    enum Marker
    {
        FirstPaint,
        AddingStored,
        StoredAdded,
        StartUpDone
    };
    LogFollower output(log, {"MainWindow: first paint", "stored torrents to add",
                             "stored torrents are in the session", "MainWindow::startUp"});
    WindowPinger pinger;
    bool pinging = false;
    bool added = false;
    while (!added && timer.elapsed() < 300000 && child.state() == QProcess::Running) {
        cpu.seconds();
        if (bare) {
            child.waitForReadyRead(5);
            added = child.canReadLine() && child.readLine().startsWith("added");
        } else {
            QThread::msleep(5);
            output.read();
            if (result->painted < 0 && output.seen(FirstPaint)) {
                result->painted = double(timer.nsecsElapsed()) / 1e6;
                pinging = pinger.findWindow(child.processId(), 10000);
                if (pinging) {
                    pinger.start();
                }
            }
            // A build that adds every stored torrent before its window is built says nothing
            // of them.
            added = output.seen(StoredAdded) ||
                    (output.seen(StartUpDone) && !output.seen(AddingStored));
        }
        if (added) {
            result->added = double(timer.nsecsElapsed()) / 1e6;
            result->cpu = cpu.seconds();
        }
    }
    // The first paint may follow the last add.
    while (!bare && added && result->painted < 0 && timer.elapsed() < 300000) {
        QThread::msleep(5);
        output.read();
        if (output.seen(FirstPaint)) {
            result->painted = double(timer.nsecsElapsed()) / 1e6;
        }
    }
    if (pinging) {
        result->stalls = pinger.stop();
    }
    endChild(child, bare);
    if (!added) {
        std::fprintf(stderr, "%s did not add the torrents:\n%s\n",
                     bare ? "the bare session" : qPrintable(binary),
                     readAll(log).right(3000).constData());
    }
    if (!qEnvironmentVariableIsEmpty("DRAVIK_BENCH_KEEP_LOG")) {
        QFile::remove(qEnvironmentVariable("DRAVIK_BENCH_KEEP_LOG"));
        QFile::copy(log, qEnvironmentVariable("DRAVIK_BENCH_KEEP_LOG"));
    }
    QFile::remove(log);
    return added;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc == 4 && QByteArray(argv[1]) == "--bare") {
        return bareMain(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    const QString root = setUpPrivateFolders();
    utilities::setupApplicationInfo();
    QApplication app(argc, argv);
    showMessagesButDebug();
    VirtualDesktop desktop;
    if (!desktop.start()) {
        return 1;
    }
    const QStringList countTexts =
        QString::fromLocal8Bit(argc > 1 ? argv[1] : "1000,5000").split(QLatin1Char(','));
    const int rounds = argc > 2 ? std::max(1, QByteArray(argv[2]).toInt()) : 5;
    QStringList programs{QCoreApplication::applicationDirPath() + QStringLiteral("/dravik")};
    for (int i = 3; i < argc; ++i) {
        programs << QFileInfo(QString::fromLocal8Bit(argv[i])).absoluteFilePath();
    }
    utilities::writeSetting(utilities::Setting::ShowAssociateTorrentDialog, false);
    utilities::writeSetting(utilities::Setting::ShowAssociateMagnetDialog, false);

    for (const QString& countText : countTexts) {
        const int count = countText.toInt();
        const QString content = root + QStringLiteral("/content-%1").arg(count);
        QDir(torrentsFolder()).removeRecursively();
        QDir().mkpath(torrentsFolder());
        QDir().mkpath(content);
        utilities::writeSetting(utilities::Setting::VideoFolder, content);
        std::printf("%d stored torrents: making them...\n", count);
        std::fflush(stdout);
        makeStoredState(count, content);
        keepStoredState();

        // Per child (the bare session, then each program): the figures of each round.
        std::vector<std::vector<Result>> results(size_t(programs.size()) + 1);
        for (int round = 0; round < rounds; ++round) {
            for (int turn = 0; turn <= programs.size(); ++turn) {
                const int which = (turn + round) % (programs.size() + 1);
                Result result;
                if (!measureStart(which == 0 ? QString() : programs[which - 1], content, &result)) {
                    return 1;
                }
                const QString stalls = which == 0 || result.stalls.samples() == 0
                                           ? QString()
                                           : QStringLiteral(", longest stall %1 ms")
                                                 .arg(result.stalls.longestMs(), 0, 'f', 1);
                std::printf("  round %d: %-8s painted %7.1f ms, all added %7.1f ms, cpu %.2f s%s\n",
                            round + 1,
                            which == 0 ? "bare"
                                       : qPrintable(QStringLiteral("program%1").arg(which)),
                            result.painted, result.added, result.cpu, qPrintable(stalls));
                std::fflush(stdout);
                results[size_t(which)].push_back(result);
            }
        }
        const auto medianOf = [&results](size_t which, double Result::*field) {
            std::vector<double> values;
            for (const Result& result : results[which]) {
                values.push_back(result.*field);
            }
            return median(values);
        };
        const double bareAdded = medianOf(0, &Result::added);
        const double bareCpu = medianOf(0, &Result::cpu);
        std::printf("%d torrents, medians of %d interleaved rounds:\n", count, rounds);
        std::printf("  bare session    all added %7.1f ms, cpu %.2f s\n", bareAdded, bareCpu);
        for (int i = 0; i < programs.size(); ++i) {
            const std::vector<Result>& own = results[size_t(i) + 1];
            const double added = medianOf(size_t(i) + 1, &Result::added);
            const double cpu = medianOf(size_t(i) + 1, &Result::cpu);
            const double painted = medianOf(size_t(i) + 1, &Result::painted);
            std::printf("  program%d %s\n", i + 1, qPrintable(programs[i]));
            printWithGoal(QString::asprintf("    all added %7.1f ms, %.2fx the bare session's",
                                            added, added / bareAdded),
                          added / bareAdded, Goal::atMost(2, QStringLiteral("x")));
            std::printf("    cpu %.2f s (%.2fx), first paint of the list %7.1f ms (%.2fx the bare "
                        "session's all added)\n",
                        cpu, cpu / bareCpu, painted, painted / bareAdded);
            // A build that paints only once the session has them all has nothing to show here:
            // its window waited the whole start.
            std::vector<double> longest;
            const Result* worst = nullptr;
            for (const Result& result : own) {
                if (result.stalls.samples() == 0) {
                    continue;
                }
                longest.push_back(result.stalls.longestMs());
                if (!worst || result.stalls.longestMs() >= worst->stalls.longestMs()) {
                    worst = &result;
                }
            }
            if (!worst || painted >= added) {
                std::printf("    the window painted its list only once the session had them "
                            "all\n");
                continue;
            }
            printWithGoal(QString::asprintf("    window's longest stall from the first paint to "
                                            "all added: %.1f ms",
                                            median(longest)),
                          median(longest), Goal::below(200, QStringLiteral(" ms")),
                          QStringLiteral("median of the starts; %1").arg(worst->stalls.meter()));
            worst->stalls.print(QStringLiteral("      the start with the longest: "),
                                Goal::below(200, QStringLiteral(" ms")));
        }
        std::fflush(stdout);
    }
    QDir(root).removeRecursively();
    return 0;
}
