#pragma once

#include "common/ui_utils/mainwindowwithtray.h"
#include "common/ui_utils/taskbarprogress.h"
#include "downloads/downloadcollectionmodel.h"

#include <QPoint>
#include <QStringList>

#include <cstdint>
#include <vector>

class DownloadManager;
class QLabel;
class QMimeData;
class DownloadCollectionTreeView;
struct RefusedLink;

namespace Ui {
class MainWindow;
}

// The program's one window: the tool buttons and the link box on the top bar, the download list,
// the menus, a status bar with the DHT nodes, the overall rates and the free space, and the tray
// icon. It owns the scheduler. Every way of adding links ends in openTorrent().
class MainWindow : public ui_utils::MainWindowWithTray
{
    Q_OBJECT

public:
    MainWindow();
    ~MainWindow() override;

    // The steps after construction: the stored window state, the first scheduling pass, the
    // exit hook, the window, and (from the event loop, so a tray Exit or a SIGTERM during them is
    // never lost) the command line's links, the default-application questions and the firewall
    // check.
    void startUp();

    // A start in the background ("-autorun"): the window is not shown.
    void setAutorun(bool autorun) { m_autorun = autorun; }
    bool autorun() const { return m_autorun; }
    // The links of the command line, opened by startUp.
    void setStartUpLinks(const QStringList& links) { m_startUpLinks = links; }

    DownloadManager* downloadManager() const { return m_downloadManager; }
    DownloadCollectionTreeView* listView() const;

    // The links found in dropped data: those a reader of its HTML meets (anchors and links in
    // the words), else its URLs, else the links in its text; a local file is taken when it is a
    // torrent, or read when it is a small ".url" shortcut.
    static QStringList linksFromMimeData(const QMimeData* data);
    // Only what the model can download (a link of no known kind would fail and retry for ever),
    // with the scheme in lower case. The others, with why, go to `refused`.
    static QStringList downloadableLinks(const QStringList& links,
                                         QList<RefusedLink>* refused = nullptr);

    // The window's stored geometry and state (group "mainwindow" of the settings).
    void saveWindowSettings();
    void restoreWindowSettings();

    // The exit without the question (a desktop session's SIGTERM): everything is saved as for
    // Exit. Open dialogs close; an add-torrent question closes unanswered.
    void quitApplication();
    // Whether the program has begun to quit (Exit, or a termination signal).
    bool isQuitting() const { return m_closing; }

public slots:
    void onChangePauseCancelState(bool canPause, bool canResume, bool canCancel, bool canStop);
    void refreshButtons();
    void on_buttonStart_clicked();
    void onActionCloseLinkClicked();
    void closeApp() override;
    void onAboutClicked();
    void on_openTorrent_clicked();
    void onlblClearTextClicked();
    // The torrents and magnet links that could not be added, with why (see addItemsToModel).
    QList<RefusedLink> openTorrent(QStringList magnetUrls);
    // What openTorrent does at the exit, when no question could be answered: all the links go
    // into the list (torrents as stored ones are added at a start), and nothing is started.
    QList<RefusedLink> addLinksWithoutQuestions(const QStringList& links);

private slots:
    void prepareToExit();
    void on_startButton_clicked();
    void on_pauseButton_clicked();
    void on_cancelButton_clicked();
    void on_buttonPaste_clicked();
    void onButtonOpenFolderClicked(QString filename);
    void onButtonOpenFolderClicked();
    void on_buttonOptions_clicked();
    void onFind();
    void onSelectCompleted();
    void onInvertSelection();
    void openTorrentDownloadFolder(QString filename, QString downloadDirectory);
    void onOverallProgress(int progress);
    void showTrayNotifDwnldFinish(QString str);
    void onSessionStats(qlonglong unixTime, std::vector<std::uint64_t> stats);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
#ifdef Q_OS_WIN
    bool nativeEvent(const QByteArray& eventType, void* message, long* result) override;
#endif
    void changeEvent(QEvent* event) override;
    // Logs the list's first paint once: the moment a user first sees the downloads; applies the
    // stored scroll position at the list's first show.
    bool eventFilter(QObject* watched, QEvent* event) override;
    void onHiddenToTray() override;

private:
    void askDefaultApplication();
    void fillTrayMenu();
    void updateDiskLabel();
    // A tray entry that must wait while a dialog asks something: that dialog comes to the front
    // instead, and false is returned.
    bool raiseModalDialog();
    void pauseAllDownloads();
    void resumeAllDownloads();
    void applyStoredScroll();

    Ui::MainWindow* ui;
    DownloadManager* m_downloadManager;
    bool m_autorun = false;
    QStringList m_startUpLinks;
    // The download folder whose free space the status bar shows.
    QString m_diskFolder;
    qint64 m_lastStatsTime = 0;
    std::uint64_t m_lastSentBytes = 0;
    std::uint64_t m_lastRecvBytes = 0;
    QLabel* m_dhtLabel;
    QLabel* m_speedLabel;
    QLabel* m_diskLabel;
    TaskbarProgress m_taskbar;
    // The list's scroll position read with the window state, applied once the list is laid out.
    QPoint m_storedScroll;
};

// The process arguments (without the program path) as the start-up links of the window; see
// handleCommandLineLinks.
void openLinksFromArguments(MainWindow* window);
// Unless the start carried out a special switch: "-autorun" among the arguments starts hidden and
// opens nothing; otherwise the arguments are opened as links.
// Returns what openTorrent could not add.
QList<RefusedLink> handleCommandLineLinks(MainWindow* window, const QStringList& arguments);
// The same at the exit, when nothing can be asked any more: the links go into the list with
// addLinksWithoutQuestions.
QList<RefusedLink> addCommandLineLinksAtExit(MainWindow* window, const QStringList& arguments);
