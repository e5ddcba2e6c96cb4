// Idle CPU with N stored seeding torrents, all active and none transferring: a bare libtorrent
// session holding the same torrents, against the real program started with them in its list.
// Each is a child process measured the same way (the CPU time of its threads, from /proc) over
// the same window once it is ready, in turn and as often; other builds of the program (older
// ones, say) given as further arguments are measured too. The window, by default 450 s from 15 s
// after start-up, is cut into parts at the given seconds (default 60 and 200: start-up settling,
// the stretch before the first resume-data pass, and what follows it); each part's median over
// the runs is set against the bare session's, the goal beside it.
//   scripts/netns-run build/bin/bench_torrent_idle [counts] [window s] [settle s] [dravik...]
//       [--runs=N] [--parts=S,S...] [--missing] [--program-only] [--bare-idle-after=S]
//       (default 1000,5000, 450, 15, 3 and 60,200)
// --missing: the torrents' folder is gone (a drive not mounted) when the bare session and the
// program start; the goal is then at most 2x the bare session over the whole window, and no
// resume file is asked for, nothing in them having changed.
// --bare-idle-after=S: the bare session stops ticking a torrent that has been idle for S seconds
// (libtorrent's auto_manage_startup, 60 s by default), as the program does after 5 s.
// --program-only: the programs alone, each run's figures and busiest threads, no comparison (to
// look into a build).
#include "benchsupport.h"
#include "common/utilities/filesystem_utils.h"
#include "common/utilities/settings.h"
#include "common/utilities/utils.h"
#include "downloads/modelstatefile.h"
#include "downloads/storedmodelstate.h"
#include "downloads/treeitem.h"
#include "goal.h"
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
#include <iostream>
#include <memory>
#include <string>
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

// The anonymous memory of the process in MiB (RssAnon), 0 when it cannot be read.
double anonymousMiB(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly)) {
        return 0;
    }
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("RssAnon:")) {
            return line.mid(8).trimmed().split(' ').value(0).toDouble() / 1024;
        }
    }
    return 0;
}

// CPU seconds of each thread of `pid` so far, by thread (its id and name).
QMap<QString, double> threadSeconds(qint64 pid)
{
    QMap<QString, double> seconds;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString& task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(task + "/comm"));
        QFile schedstat(tasks.filePath(task + "/schedstat"));
        if (comm.open(QIODevice::ReadOnly) && schedstat.open(QIODevice::ReadOnly)) {
            seconds[task + " " + QString::fromUtf8(comm.readAll().trimmed())] =
                schedstat.readAll().split(' ').value(0).toDouble() / 1e9;
        }
    }
    return seconds;
}

// The threads that used the most over the window, with their share of a core.
QString busiestThreads(const QMap<QString, double>& before, const QMap<QString, double>& after,
                       double window)
{
    QList<QPair<double, QString>> used;
    for (auto it = after.begin(); it != after.end(); ++it) {
        used.append({it.value() - before.value(it.key()), it.key()});
    }
    std::sort(used.begin(), used.end(), [](const auto& a, const auto& b) { return a > b; });
    QStringList texts;
    for (int i = 0; i < used.size() && i < 6; ++i) {
        texts << QStringLiteral("%1 %2")
                     .arg(used[i].second)
                     .arg(100 * used[i].first / window, 0, 'f', 3);
    }
    return texts.join(QStringLiteral(", "));
}

struct Measure
{
    double idle = 0;           // % of one core over the window
    double gui = 0;            // of that, the main thread's (the program's GUI thread)
    std::vector<double> parts; // the same for each part of it
    double memoryBefore = 0;   // anonymous MiB as the window starts and ends
    double memoryAfter = 0;
    int resumeSaves = 0; // resume files the program asked for over the window
    QString threads;     // the busiest threads
};

// CPU time of the process over `window` seconds as a percentage of one core, with the share of
// each part of the window (cut at the seconds of `cuts`), so a start-up that has not settled, or
// a burst, shows. The clock is read every 50 ms.
Measure measureIdle(qint64 pid, int window, const std::vector<int>& cuts)
{
    ChildCpu cpu(pid);
    Measure measure;
    measure.memoryBefore = anonymousMiB(pid);
    const double begin = cpu.seconds();
    const double guiBegin = cpu.mainThreadSeconds();
    const QMap<QString, double> threadsBegin = threadSeconds(pid);
    QElapsedTimer timer;
    timer.start();
    double last = begin;
    int from = 0;
    std::vector<int> ends = cuts;
    ends.push_back(window);
    for (const int end : ends) {
        while (timer.elapsed() < qint64(end) * 1000) {
            QThread::msleep(50);
            cpu.seconds();
        }
        const double now = cpu.seconds();
        measure.parts.push_back(100.0 * (now - last) / double(end - from));
        last = now;
        from = end;
    }
    const double seconds = double(timer.nsecsElapsed()) / 1e9;
    measure.idle = 100.0 * (last - begin) / seconds;
    measure.gui = 100.0 * (cpu.mainThreadSeconds() - guiBegin) / seconds;
    measure.threads = busiestThreads(threadsBegin, threadSeconds(pid), seconds);
    measure.memoryAfter = anonymousMiB(pid);
    return measure;
}

// The torrents and their resume data in the torrents folder, as the program finds them there.
std::vector<lt::add_torrent_params> storedTorrents(const QString& content, const QString& torrents)
{
    std::vector<lt::add_torrent_params> stored;
    const QDir folder(torrents);
    for (const QString& name : folder.entryList({QStringLiteral("*.torrent")}, QDir::Files)) {
        lt::add_torrent_params params;
        QFile resume(folder.filePath(QFileInfo(name).completeBaseName() + ".fastresume"));
        if (resume.open(QIODevice::ReadOnly)) {
            const QByteArray bytes = resume.readAll();
            lt::error_code ec;
            params = lt::read_resume_data({bytes.constData(), bytes.size()}, ec);
        }
        params.ti = std::make_shared<lt::torrent_info>(folder.filePath(name).toStdString());
        params.save_path = content.toStdString();
        params.flags = {};
        params.storage_mode = lt::storage_mode_allocate;
        stored.push_back(std::move(params));
    }
    return stored;
}

// Blocks until every torrent of the session seeds (at most five minutes); how many do. With
// `orChecked`, a torrent that is checked and finds its files gone (it waits to fetch them again,
// or has stopped with an error) counts as well.
size_t waitUntilSeeding(lt::session& session, size_t count, bool orChecked = false)
{
    QElapsedTimer checking;
    checking.start();
    for (;;) {
        const size_t seeding =
            session
                .get_torrent_status([orChecked](const lt::torrent_status& status) {
                    return status.is_seeding ||
                           (orChecked && status.state != lt::torrent_status::checking_files &&
                            status.state != lt::torrent_status::checking_resume_data);
                })
                .size();
        if (seeding == count || checking.elapsed() > 300000) {
            return seeding;
        }
        QThread::msleep(200);
    }
}

// Once, before anything is measured: the stored torrents checked against their files, and
// their resume data written into the torrents folder, so that every later start (the bare
// session's and the program's) finds the files known.
void writeResumeData(const QString& content)
{
    std::vector<lt::add_torrent_params> torrents = storedTorrents(content, torrentsFolder());
    const size_t count = torrents.size();
    lt::settings_pack pack;
    benchLoopbackSettings(pack);
    pack.set_int(lt::settings_pack::alert_mask, int(lt::alert_category::storage));
    // Room for every torrent's alert at once: libtorrent drops those that find the queue full,
    // and a torrent left without its resume file is one the program saves at every start.
    pack.set_int(lt::settings_pack::alert_queue_size, int(count) * 2 + 1000);
    lt::session session{lt::session_params(std::move(pack))};
    for (lt::add_torrent_params& params : torrents) {
        session.add_torrent(std::move(params));
    }
    std::printf("  files checked: %zu of %zu seeding\n", waitUntilSeeding(session, count), count);
    for (const lt::torrent_handle& handle : session.get_torrents()) {
        handle.save_resume_data();
    }
    size_t written = 0;
    QElapsedTimer saving;
    saving.start();
    while (written < count && saving.elapsed() < 120000) {
        session.wait_for_alert(lt::seconds(1));
        std::vector<lt::alert*> alerts;
        session.pop_alerts(&alerts);
        for (const lt::alert* alert : alerts) {
            if (const auto* saved = lt::alert_cast<lt::save_resume_data_alert>(alert)) {
                const std::vector<char> bytes = lt::write_resume_data_buf(saved->params);
                writeFileAtomically(torrentsFolder() +
                                        infoHashToHex(torrentInfoHash(saved->params.info_hashes)) +
                                        ".fastresume",
                                    bytes.data(), qint64(bytes.size()));
                ++written;
            }
        }
    }
    std::printf("  resume files written: %zu of %zu\n", written, count);
}

// The resume files as writeResumeData() left them, kept aside, and put back before each start.
const char kKeptResumeFiles[] = "torrents.bench";

void keepResumeFiles()
{
    const QString kept = utilities::dataDirectory() + kKeptResumeFiles;
    QDir(kept).removeRecursively();
    QDir().mkpath(kept);
    const QDir torrents(torrentsFolder());
    for (const QString& name : torrents.entryList({QStringLiteral("*.fastresume")}, QDir::Files)) {
        QFile::copy(torrents.filePath(name), kept + "/" + name);
    }
}

void restoreResumeFiles()
{
    const QDir kept(utilities::dataDirectory() + kKeptResumeFiles);
    for (const QString& name : kept.entryList(QDir::Files)) {
        QFile::remove(torrentsFolder() + name);
        QFile::copy(kept.filePath(name), torrentsFolder() + name);
    }
}

// How many resume files the program's log says it asked for so far.
int resumeSaves(const QString& log)
{
    QFile file(log);
    return file.open(QIODevice::ReadOnly) ? file.readAll().count("Saving fastresume data for") : 0;
}

// The bare session, as a child process: every stored torrent added running from its resume
// data (not auto-managed, like the program's); says "seeding" once all seed (or, their files
// missing, have failed), then idles until its input closes.
int bareSessionMain(const QString& content, const QString& torrentsFolder, bool missing,
                    int idleAfter)
{
    lt::settings_pack pack;
    benchLoopbackSettings(pack);
    if (idleAfter > 0) {
        pack.set_int(lt::settings_pack::auto_manage_startup, idleAfter);
    }
    lt::session session{lt::session_params(std::move(pack))};
    std::vector<lt::add_torrent_params> torrents = storedTorrents(content, torrentsFolder);
    const size_t count = torrents.size();
    for (lt::add_torrent_params& params : torrents) {
        session.add_torrent(std::move(params));
    }
    std::printf("seeding %zu of %zu\n", waitUntilSeeding(session, count, missing), count);
    std::fflush(stdout);
    std::string line;
    std::getline(std::cin, line);
    return 0;
}

// One measured start: the bare session (`binary` empty) or the real program, offscreen, with the
// stored list. The window starts `settle` seconds after the bare session seeds, or after the
// program's session has taken every stored torrent (its window shows well before that, so the
// first paint would start the program's window while its session still takes them).
bool measureChild(const QString& binary, const QString& content, bool missing, int bareIdleAfter,
                  int settle, int window, const std::vector<int>& cuts, Measure* measure)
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
    child.setStandardErrorFile(log);
    const bool bare = binary.isEmpty();
    if (bare) {
        QStringList arguments{"--bare-session", content, torrentsFolder()};
        if (missing) {
            arguments << QStringLiteral("--missing");
        }
        if (bareIdleAfter > 0) {
            arguments << QStringLiteral("--idle-after=%1").arg(bareIdleAfter);
        }
        child.start(QCoreApplication::applicationFilePath(), arguments);
    } else {
        child.setStandardOutputFile(QProcess::nullDevice());
        // Each start ends with a save: every one starts from the same list and resume files.
        const QString list = utilities::dataDirectory() + ModelStateFile::fileName();
        QFile::remove(list);
        QFile::copy(list + QStringLiteral(".bench"), list);
        restoreResumeFiles();
        child.start(binary, QStringList());
    }
    if (!child.waitForStarted(30000)) {
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    const bool ready =
        waitUntilReady(child, bare, log, "seeding",
                       "TorrentManager: the stored torrents are in the session", 300000);
    if (ready) {
        std::printf("  %s: ready after %.1f s\n", bare ? "bare session" : qPrintable(binary),
                    double(timer.elapsed()) / 1000);
        std::fflush(stdout);
        QThread::sleep(unsigned(settle));
        const int savesBefore = resumeSaves(log);
        *measure = measureIdle(child.processId(), window, cuts);
        measure->resumeSaves = resumeSaves(log) - savesBefore;
    }
    endChild(child, bare);
    QFile::remove(log);
    return ready;
}

QString partsText(const std::vector<double>& parts)
{
    QStringList texts;
    for (const double part : parts) {
        texts << QString::number(part, 'f', 2);
    }
    return texts.join(QStringLiteral(", "));
}

// "a-b s" for each part of the window.
QStringList partNames(const std::vector<int>& cuts, int window)
{
    QStringList names;
    int from = 0;
    std::vector<int> ends = cuts;
    ends.push_back(window);
    for (const int end : ends) {
        names << QStringLiteral("%1-%2 s").arg(from).arg(end);
        from = end;
    }
    return names;
}

// The ratio to the bare session against its goal.
void printAgainstGoal(const QString& what, double ratio, double goal)
{
    printWithGoal(QStringLiteral("    %1 %2x bare").arg(what, -28).arg(ratio, 6, 'f', 2), ratio,
                  Goal::atMost(goal, QStringLiteral("x")));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc >= 4 && QByteArray(argv[1]) == "--bare-session") {
        bool missing = false;
        int idleAfter = 0;
        for (int i = 4; i < argc; ++i) {
            const QByteArray argument(argv[i]);
            missing = missing || argument == "--missing";
            if (argument.startsWith("--idle-after=")) {
                idleAfter = argument.mid(13).toInt();
            }
        }
        return bareSessionMain(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                               missing, idleAfter);
    }
    QStringList arguments;
    int runs = 3;
    bool missing = false;
    bool programOnly = false;
    int bareIdleAfter = 0;
    std::vector<int> cuts{60, 200};
    for (int i = 1; i < argc; ++i) {
        const QByteArray argument(argv[i]);
        if (argument.startsWith("--runs=")) {
            runs = std::max(1, argument.mid(7).toInt());
        } else if (argument.startsWith("--parts=")) {
            cuts.clear();
            for (const QByteArray& cut : argument.mid(8).split(',')) {
                if (cut.toInt() > 0) {
                    cuts.push_back(cut.toInt());
                }
            }
        } else if (argument == "--missing") {
            missing = true;
        } else if (argument == "--program-only") {
            programOnly = true;
        } else if (argument.startsWith("--bare-idle-after=")) {
            bareIdleAfter = std::max(0, argument.mid(18).toInt());
        } else {
            arguments << QString::fromLocal8Bit(argument);
        }
    }
    const QString root = setUpPrivateFolders();
    utilities::setupApplicationInfo();
    QApplication app(argc, argv);
    showMessagesButDebug();
    const QStringList countTexts =
        arguments.value(0, QStringLiteral("1000,5000")).split(QLatin1Char(','));
    const int window = arguments.value(1, QStringLiteral("450")).toInt();
    const int settle = arguments.value(2, QStringLiteral("15")).toInt();
    QStringList programs{QCoreApplication::applicationDirPath() + QStringLiteral("/dravik")};
    for (int i = 3; i < arguments.size(); ++i) {
        programs << QFileInfo(arguments[i]).absoluteFilePath();
    }
    utilities::writeSetting(utilities::Setting::ShowAssociateTorrentDialog, false);
    utilities::writeSetting(utilities::Setting::ShowAssociateMagnetDialog, false);
    cuts.erase(
        std::remove_if(cuts.begin(), cuts.end(), [window](int cut) { return cut >= window; }),
        cuts.end());

    struct Row
    {
        int count;
        std::vector<std::vector<Measure>> runs; // per run: the bare session, then each program
    };
    std::vector<Row> rows;
    for (const QString& text : countTexts) {
        const int count = text.toInt();
        const QString content = root + QStringLiteral("/content-%1").arg(count);
        QDir(torrentsFolder()).removeRecursively();
        QDir().mkpath(torrentsFolder());
        QDir().mkpath(content);
        utilities::writeSetting(utilities::Setting::VideoFolder, content);
        std::printf("%d seeding torrents: making them...\n", count);
        std::fflush(stdout);
        makeStoredTorrents(count, content);
        writeResumeData(content);
        keepResumeFiles();
        if (missing) {
            // As a drive that is not mounted: the resume files say complete, the files are gone.
            QDir(content).removeRecursively();
        }

        Row row{count, {}};
        for (int run = 0; run < runs; ++run) {
            std::vector<Measure> measures;
            for (int i = programOnly ? 0 : -1; i < programs.size(); ++i) {
                Measure measure;
                const QString binary = i < 0 ? QString() : programs[i];
                if (!measureChild(binary, content, missing, bareIdleAfter, settle, window, cuts,
                                  &measure)) {
                    std::fprintf(stderr, "%s did not get ready\n",
                                 i < 0 ? "the bare session" : qPrintable(binary));
                    return 1;
                }
                std::printf("  %-8s idle: %6.3f %% of a core (main thread %.3f; parts: %s), "
                            "anonymous memory %.0f -> %.0f MiB%s\n    threads: %s\n",
                            i < 0 ? "bare" : qPrintable(QStringLiteral("program%1").arg(i + 1)),
                            measure.idle, measure.gui, qPrintable(partsText(measure.parts)),
                            measure.memoryBefore, measure.memoryAfter,
                            i < 0 ? ""
                                  : qPrintable(QStringLiteral(", resume files asked for: %1")
                                                   .arg(measure.resumeSaves)),
                            qPrintable(measure.threads));
                std::fflush(stdout);
                measures.push_back(measure);
            }
            row.runs.push_back(measures);
        }
        rows.push_back(row);
    }
    if (programOnly) {
        QDir(root).removeRecursively();
        return 0;
    }
    const QStringList names = partNames(cuts, window);
    std::printf("\nCPU over %d s from %d s after start-up%s, %% of one core; medians of %d "
                "interleaved runs of each\n",
                window, settle, missing ? ", the torrents' folder missing" : "", runs);
    if (bareIdleAfter > 0) {
        std::printf("the bare session stops ticking a torrent idle for %d s\n", bareIdleAfter);
    }
    for (int i = 0; i < programs.size(); ++i) {
        std::printf("program %d: %s\n", i + 1, qPrintable(programs[i]));
    }
    for (const Row& row : rows) {
        const auto medianOf = [&row](int column, const std::function<double(const Measure&)>& of) {
            std::vector<double> values;
            for (const std::vector<Measure>& run : row.runs) {
                values.push_back(of(run[size_t(column)]));
            }
            return median(values);
        };
        const auto whole = [](const Measure& m) { return m.idle; };
        const auto part = [](size_t index) {
            return [index](const Measure& m) { return m.parts[index]; };
        };
        std::printf("%d torrents: bare %.3f %% (%s)\n", row.count, medianOf(0, whole),
                    qPrintable(names.join(QStringLiteral(", ")) + ": " + partsText([&] {
                                   std::vector<double> parts;
                                   for (size_t p = 0; p < size_t(names.size()); ++p) {
                                       parts.push_back(medianOf(0, part(p)));
                                   }
                                   return parts;
                               }())));
        for (int i = 0; i < programs.size(); ++i) {
            const int column = i + 1;
            std::vector<double> parts;
            for (size_t p = 0; p < size_t(names.size()); ++p) {
                parts.push_back(medianOf(column, part(p)));
            }
            std::printf("  program %d: %.3f %% (main thread %.3f %%; %s: %s), resume files "
                        "asked for %.0f\n",
                        column, medianOf(column, whole),
                        medianOf(column, [](const Measure& m) { return m.gui; }),
                        qPrintable(names.join(QStringLiteral(", "))), qPrintable(partsText(parts)),
                        medianOf(column, [](const Measure& m) { return double(m.resumeSaves); }));
            if (missing) {
                printAgainstGoal(QStringLiteral("whole window"),
                                 medianOf(column, whole) / medianOf(0, whole), 2.0);
                const double saves =
                    medianOf(column, [](const Measure& m) { return double(m.resumeSaves); });
                printWithGoal(QStringLiteral("    %1 %2")
                                  .arg("resume files asked for", -28)
                                  .arg(saves, 6, 'f', 0),
                              saves, Goal::atMost(0));
            } else {
                for (size_t p = 0; p < size_t(names.size()); ++p) {
                    printAgainstGoal(names[int(p)], parts[p] / medianOf(0, part(p)), 1.5);
                }
            }
        }
    }
    QDir(root).removeRecursively();
    return 0;
}
