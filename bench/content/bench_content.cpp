// Figures for the content tree of a 100,000-file hybrid torrent. Each is the median of several
// runs, taken in turns, in CPU time of the main thread that runs them. The per-item debug log of
// priority changes goes to a handler that drops it, so the figures are the tree's, not the log
// destination's; DRAVIK_BENCH_KEEP_LOG=1 keeps Qt's own handler (standard error) to show what the
// log costs.
#include "benchsupport.h"
#include "dialogs/torrentcontentfiltermodel.h"
#include "dialogs/torrentcontentmodel.h"
#include "goal.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHash>
#include <QStringList>
#include <QTemporaryDir>

#include <libtorrent/bencode.hpp>
#include <libtorrent/create_torrent.hpp>
#include <libtorrent/torrent_info.hpp>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

namespace {

constexpr int kTopFolders = 100;
constexpr int kSubFolders = 40; // per top folder: 4,100 folders in all
constexpr int kFiles = 100000;
constexpr int kRuns = 7;

std::shared_ptr<const lt::torrent_info> makeTorrent()
{
    lt::file_storage files;
    const int perFolder = kFiles / (kTopFolders * kSubFolders);
    int n = 0;
    for (int top = 0; top < kTopFolders; ++top) {
        for (int sub = 0; sub < kSubFolders; ++sub) {
            for (int f = 0; f < perFolder; ++f, ++n) {
                const std::string path = "big/season-" + std::to_string(top) + "/disc-" +
                                         std::to_string(sub) + "/file-" + std::to_string(n) +
                                         ".bin";
                files.add_file(path, 1000 + std::int64_t(n % 97) * 4099);
            }
        }
    }
    // Hybrid, as libtorrent 2.0 makes them by default: pad files between the payload files.
    lt::create_torrent creator(files, 64 * 1024);
    // Placeholder hashes: the benchmark reads the file list only. Zero would mean "not set".
    lt::sha1_hash v1Hash;
    v1Hash[0] = 1;
    lt::sha256_hash v2Hash;
    v2Hash[0] = 1;
    const lt::file_storage& laidOut = creator.files();
    for (const lt::piece_index_t piece : laidOut.piece_range()) {
        creator.set_hash(piece, v1Hash);
    }
    for (const lt::file_index_t file : laidOut.file_range()) {
        if (laidOut.pad_file_at(file) || laidOut.file_size(file) == 0) {
            continue;
        }
        for (int piece = 0; piece < laidOut.file_num_pieces(file); ++piece) {
            creator.set_hash2(file, lt::piece_index_t::diff_type(piece), v2Hash);
        }
    }
    std::vector<char> bytes;
    lt::bencode(std::back_inserter(bytes), creator.generate());
    // A torrent this large has more bencoded items than libtorrent's default limit allows.
    lt::load_torrent_limits limits;
    limits.max_decode_tokens = 20000000;
    limits.max_pieces = 0x800000;
    return std::make_shared<lt::torrent_info>(
        lt::span<const char>(bytes.data(), long(bytes.size())), limits, lt::from_span);
}

// The bare pass: the same folders by name, file names and sizes, folder sizes summed; no model.
struct Node
{
    QString name;
    quint64 size = 0;
    QHash<QString, Node*> folders;
    std::vector<std::unique_ptr<Node>> children;
};

quint64 sumSizes(Node& node)
{
    for (auto& child : node.children) {
        if (!child->folders.isEmpty() || child->size == 0) {
            child->size = sumSizes(*child);
        }
        node.size += child->size;
    }
    return node.size;
}

void bareTree(const lt::file_storage& files)
{
    Node root;
    for (const lt::file_index_t index : files.file_range()) {
        if (files.pad_file_at(index)) {
            continue;
        }
        const QString path = QString::fromStdString(files.file_path(index));
        QStringList parts = path.split('/', Qt::SkipEmptyParts);
        const QString name = parts.takeLast();
        Node* current = &root;
        for (const QString& part : qAsConst(parts)) {
            Node*& folder = current->folders[part];
            if (!folder) {
                current->children.push_back(std::make_unique<Node>());
                folder = current->children.back().get();
                folder->name = part;
            }
            current = folder;
        }
        current->children.push_back(std::make_unique<Node>());
        current->children.back()->name = name;
        current->children.back()->size = quint64(files.file_size(index));
    }
    root.size = 0;
    sumSizes(root);
}

void dropDebug(QtMsgType type, const QMessageLogContext&, const QString& text)
{
    if (type != QtDebugMsg) {
        std::fprintf(stderr, "%s\n", qUtf8Printable(text));
    }
}

} // namespace

int main(int argc, char** argv)
{
    // The model needs a GUI application (icons), not a screen.
    QTemporaryDir home;
    usePrivateFolders(home.path());
    QApplication app(argc, argv);
    if (qEnvironmentVariableIsEmpty("DRAVIK_BENCH_KEEP_LOG")) {
        qInstallMessageHandler(dropDebug);
    }

    QElapsedTimer making;
    making.start();
    const auto torrent = makeTorrent();
    const lt::file_storage& files = torrent->files();
    int pads = 0;
    for (const lt::file_index_t index : files.file_range()) {
        pads += files.pad_file_at(index) ? 1 : 0;
    }
    std::printf("torrent: %d files (%d of them pads), made in %.0f ms\n", files.num_files(), pads,
                double(making.elapsed()));

    std::unique_ptr<TorrentContentFilterModel> filter;
    const auto build = [&] {
        filter = std::make_unique<TorrentContentFilterModel>();
        filter->model()->setupModelData(files);
    };
    const auto top = [&] { return filter->model()->index(0, 0); };
    std::vector<std::int64_t> done(size_t(files.num_files()));
    int round = 0;
    const auto nextProgress = [&] {
        ++round;
        for (size_t i = 0; i < done.size(); ++i) {
            done[i] = files.pad_file_at(lt::file_index_t(int(i)))
                          ? 0
                          : std::int64_t((i * 31 + size_t(round) * 977) % 1000);
        }
    };
    nextProgress();
    // Each round builds a model of its own, unchecks every file through the top folder and
    // refreshes every file's progress; freeing it is not part of any pass.
    const std::vector<double> ms = interleavedCpuMedians(
        {{[&] { bareTree(files); }},
         {[&] { build(); }},
         {[&] { filter->model()->setData(top(), Qt::Unchecked, Qt::CheckStateRole); }},
         {[&] { filter->model()->updateFilesProgress(done); },
          [&] {
              nextProgress();
              filter.reset();
          }}},
        kRuns);
    const double bare = ms[0];
    const double buildMs = ms[1];
    const double priority = ms[2];
    const double progress = ms[3];

    build();
    TorrentContentModel* model = filter->model();
    model->setData(top(), Qt::Unchecked, Qt::CheckStateRole);
    model->setData(top(), Qt::Checked, Qt::CheckStateRole);
    std::vector<int> check;
    model->getFilesPriorities(check);
    const bool allWanted = std::count(check.begin(), check.end(), 2) == files.num_files() - pads;

    std::printf("bare tree of the same paths:            %8.1f ms\n", bare);
    printWithGoal(QString::asprintf("content model build (filter + model):   %8.1f ms", buildMs),
                  buildMs / bare, Goal::atMost(3, "x"),
                  QString::asprintf("%.2fx the bare pass", buildMs / bare));
    printWithGoal(QString::asprintf("priority of all files through the top:  %8.1f ms", priority),
                  priority / buildMs, Goal::below(1, "x a build"),
                  QString::asprintf("%.2fx a build", priority / buildMs));
    printWithGoal(QString::asprintf("full progress refresh:                  %8.1f ms", progress),
                  progress / buildMs, Goal::below(1, "x a build"),
                  QString::asprintf("%.2fx a build", progress / buildMs));
    std::printf("priorities consistent after the runs:   %s\n", allWanted ? "yes" : "NO: MISS");
    return 0;
}
