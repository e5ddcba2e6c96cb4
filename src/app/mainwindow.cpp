#include "app/mainwindow.h"

#include "app/application.h"
#include "app/downloadcollectiondelegate.h"
#include "app/downloadcollectiontreeview.h"
#include "app/firewallcheck.h"
#include "common/platform/freespace.h"
#include "common/ui_utils/showinfolder.h"
#include "common/utilities/associate_app.h"
#include "common/utilities/settings.h"
#include "common/utilities/translatable.h"
#include "common/utilities/utils.h"
#include "dialogs/addlinks.h"
#include "dialogs/logindialogprompt.h"
#include "dialogs/preferences.h"
#include "downloads/downloadcollectionmodel.h"
#include "downloads/downloadmanager.h"
#include "torrent/addtorrentdialoginterface.h"
#include "torrent/classifylink.h"
#include "torrent/torrentmanager.h"
#include "torrent/torrentslistener.h"
#include "ui_mainwindow.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QDebug>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QMimeData>
#include <QPointer>
#include <QRegularExpression>
#include <QScrollBar>
#include <QSettings>
#include <QStatusBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTimer>
#include <QUrlQuery>

#include <utility>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

#include <libtorrent/session_stats.hpp>

namespace {

using utilities::Tr::TranslatableText;

const TranslatableText kProductTitle = {
    "AboutDialog", QT_TRANSLATE_NOOP("AboutDialog", "Dravik BitTorrent Client")};
const TranslatableText kAboutText = {"MainWindow", QT_TRANSLATE_NOOP("MainWindow", "About %1")};
const TranslatableText kNoLinksInClipboard = {
    "AddLinks",
    QT_TRANSLATE_NOOP("AddLinks", "No valid links were found in clipboard.<br/>Copy links and "
                                  "click 'Paste Link' again."),
    "No links in clipboard error message text"};
const TranslatableText kExitQuestion = {
    "MainWindow",
    QT_TRANSLATE_NOOP("MainWindow",
                      "<span style=\"margin-bottom:14px;\">Are you sure you wish to exit "
                      "%1?</span><br/>Download and seeding will be stopped when <br "
                      "style=\"font-size:20px\"/>closing this window.")};
const TranslatableText kDontShowAgain = {"MainWindow",
                                         QT_TRANSLATE_NOOP("MainWindow", "Don't show this again")};
const TranslatableText kHiddenToTray = {
    "MainWindow",
    QT_TRANSLATE_NOOP("MainWindow",
                      "Application %1 is still running!\nApplication %1 will continue to run so "
                      "that download and seeding won't be stopped.\nTo completely exit %1, "
                      "right-click the tray icon then click Exit.")};
const TranslatableText kTorrentQuestion = {
    "MainWindow",
    QT_TRANSLATE_NOOP("MainWindow", "Would you like to make %1 the default torrent application?")};
const TranslatableText kMagnetQuestion = {
    "MainWindow",
    QT_TRANSLATE_NOOP("MainWindow", "Would you like to make %1 the default magnet application?")};

const TranslatableText kRefusedTorrents = {
    "MainWindow", QT_TRANSLATE_NOOP("MainWindow", "These torrents could not be added:")};
const TranslatableText kRefusedLinks = {
    "MainWindow", QT_TRANSLATE_NOOP("MainWindow", "These links could not be added:")};
const TranslatableText kNotATorrentFile = {"MainWindow",
                                           QT_TRANSLATE_NOOP("MainWindow", "not a torrent file")};
const TranslatableText kNotALink = {
    "MainWindow", QT_TRANSLATE_NOOP("MainWindow", "not a link or a torrent file")};
const TranslatableText kNotAValidLink = {"MainWindow",
                                         QT_TRANSLATE_NOOP("MainWindow", "not a valid link")};
const TranslatableText kSchemeNotDownloaded = {
    "MainWindow",
    QT_TRANSLATE_NOOP("MainWindow",
                      "%1 links cannot be downloaded, only HTTP, HTTPS and magnet links")};
const TranslatableText kRefusedLine = {"MainWindow", QT_TRANSLATE_NOOP("MainWindow", "%1: %2")};
const TranslatableText kMoreRefused = {"MainWindow",
                                       QT_TRANSLATE_NOOP("MainWindow", "and %1 more")};

const QString kAppName = QStringLiteral("Dravik");
const int kLabelMinimumWidthWithoutDisk = 8;
// An Internet shortcut is a few lines of INI text; anything larger is some other file.
const qint64 kMaxShortcutBytes = 16 * 1024;

// The notice of refused torrents lists this many; a line is cut to this many characters.
const int kRefusedShown = 10;
const int kRefusedLineChars = 160;

// Whether an Exit is under way; a second one (a tray click during the question) does nothing.
bool g_closeAppRunning = false;

QString productTitle()
{
    return kProductTitle.translate();
}

// Registers a translation rule with "Dravik" for %1 and applies it.
template <typename T>
void bindTextWithAppName(T* object, void (T::*setter)(const QString&), const TranslatableText& text)
{
    utilities::Tr::setTranslatedText(object, setter,
                                     utilities::Tr::TranslationRule(text, {kAppName}));
}

QString readUrlShortcut(const QString& path)
{
    if (!QFileInfo::exists(path)) {
        return QString();
    }
    return QSettings(path, QSettings::IniFormat)
        .value(QStringLiteral("InternetShortcut/URL"))
        .toString();
}

bool isSmallUrlShortcut(const QFileInfo& file)
{
    return file.isFile() && file.suffix().compare(QLatin1String("url"), Qt::CaseInsensitive) == 0 &&
           file.size() <= kMaxShortcutBytes;
}

// A dropped local file: a torrent is taken by its path, an Internet shortcut by the link inside
// it; nothing else is read.
QString linkFromLocalFile(const QString& path)
{
    if (classifyLink(path) == DownloadType::TorrentFile) {
        return path;
    }
    const QFileInfo file(path);
    if (isSmallUrlShortcut(file)) {
        return readUrlShortcut(file.absoluteFilePath());
    }
    return QString();
}

// Markup from a drop is only read: the style sheets and pictures it names are never loaded (a
// local path there could be a FIFO, and reading it would block the window).
class DroppedMarkup : public QTextDocument
{
public:
    explicit DroppedMarkup(const QString& html) { setHtml(html); }

protected:
    QVariant loadResource(int, const QUrl&) override { return QVariant(); }
};

// The links a reader of the markup meets: where its anchors lead (pictures inside them too) and
// the links written out in its words, in order. Pictures, style sheets and scripts are not
// links; an anchor to a place relative to the page leads nowhere outside it.
QStringList linksInHtml(const QString& html)
{
    const DroppedMarkup markup(html);
    QStringList links;
    QString words;
    QString anchor; // the anchor the fragments before belonged to
    const auto takeWords = [&links, &words] {
        links << utilities::parseLinks(words);
        words.clear();
    };
    for (QTextBlock block = markup.begin(); block.isValid(); block = block.next()) {
        for (QTextBlock::iterator it = block.begin(); !it.atEnd(); ++it) {
            const QTextCharFormat format = it.fragment().charFormat();
            const QString href = format.isAnchor() ? format.anchorHref().trimmed() : QString();
            if (href.isEmpty()) {
                words += it.fragment().text();
            } else if (href != anchor) {
                takeWords();
                const QUrl url(href, QUrl::TolerantMode);
                if (url.isValid() && !url.isRelative()) {
                    links << url.toString();
                }
            }
            anchor = href;
        }
        words += QLatin1Char('\n');
        anchor.clear();
    }
    takeWords();
    return links;
}

// Why a link of this kind is not taken (see MainWindow::downloadableLinks).
QString whyNotDownloadable(const QString& link, DownloadType::Type type)
{
    if (type == DownloadType::LocalFile) {
        return kNotATorrentFile.translate();
    }
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]+):"));
    const QString name = scheme.match(link).captured(1).toLower();
    if (name.isEmpty()) {
        return kNotALink.translate();
    }
    static const QStringList taken = {QStringLiteral("http"), QStringLiteral("https"),
                                      QStringLiteral("magnet"), QStringLiteral("file")};
    if (taken.contains(name)) {
        return kNotAValidLink.translate(); // "http:host/x", "https:/x", "magnet:x"
    }
    return kSchemeNotDownloaded.translate().arg(name.toUpper());
}

// The words of a typed or pasted text that are written as links but that parseLinks cannot read
// ("http:host/x" without its slashes, "sftp://host/x"), with why: the user meant them as links.
// Other words with a colon ("note:", "color:red") are the text around the links.
QList<RefusedLink> unreadableLinks(const QString& text)
{
    static const QRegularExpression separators(QStringLiteral("[\\s\"]+"));
    static const QRegularExpression linkLike(
        QStringLiteral("^([a-z][a-z0-9+.-]*://|(https?|ftps?|sftp|magnet|file):)"),
        QRegularExpression::CaseInsensitiveOption);
    QList<RefusedLink> refused;
    const QStringList words = text.split(separators, Qt::SkipEmptyParts);
    for (const QString& word : words) {
        if (word.contains(linkLike) && utilities::parseLinks(word).isEmpty()) {
            const QString reason = whyNotDownloadable(word, classifyLink(word));
            qDebug().noquote() << "MainWindow: not a link that can be read:"
                               << utilities::loggableUrl(word) << "-" << reason;
            refused.append({word, reason});
        }
    }
    return refused;
}

// How a refused link is named to the user: a file by its path, a magnet link by the name it
// carries, else by itself; never with a password, which may also stand in a path that a link
// written without its slashes became. Line breaks and controls in a name (a file's may have
// them, a magnet's from anyone) would make it read as other lines of the notice.
QString refusedLinkName(const QString& link)
{
    QString name;
    if (classifyLink(link) == DownloadType::MagnetLink) {
        name = QUrlQuery(QUrl(link, QUrl::TolerantMode))
                   .queryItemValue(QStringLiteral("dn"), QUrl::FullyDecoded);
    }
    if (name.isEmpty()) {
        const QUrl url(link);
        name = utilities::loggableUrl(
            QDir::toNativeSeparators(url.isLocalFile() ? url.toLocalFile() : link));
    }
    name = utilities::withoutBidiControls(name);
    for (QChar& c : name) {
        if (c.category() == QChar::Other_Control || c == QChar::LineSeparator ||
            c == QChar::ParagraphSeparator) {
            c = QLatin1Char(' ');
        }
    }
    return name;
}

QString elided(const QString& line)
{
    if (line.size() <= kRefusedLineChars) {
        return line;
    }
    // Both ends: a path's file name and a reason's end are at the right.
    const int head = kRefusedLineChars / 3;
    return line.left(head) + QChar(0x2026) + line.right(kRefusedLineChars - head - 1);
}

// One notice for all links and torrents refused while it is open, listing the first few: a box
// per file would bury the window when a hundred are passed at once. It blocks nothing.
// `torrents`: all of `refused` are torrent files and magnet links that could not be added.
void showRefusedLinks(QWidget* parent, const QList<RefusedLink>& refused, bool torrents)
{
    static QPointer<QMessageBox> notice;
    static QStringList lines;
    static bool onlyTorrents = true;
    if (!notice) {
        lines.clear();
        onlyTorrents = true;
        notice = new QMessageBox(QMessageBox::Warning, productTitle(), QString(), QMessageBox::Ok,
                                 parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
        notice->setTextFormat(Qt::PlainText);
        notice->setAttribute(Qt::WA_DeleteOnClose);
        notice->setWindowModality(Qt::NonModal);
        // Closed, it waits for its deletion: what is refused then starts a notice of its own.
        QObject::connect(notice, &QDialog::finished, [] { notice.clear(); });
    }
    for (const RefusedLink& link : refused) {
        lines << elided(kRefusedLine.translate().arg(refusedLinkName(link.link), link.reason));
    }
    onlyTorrents = onlyTorrents && torrents;
    QStringList shown = lines.mid(0, kRefusedShown);
    if (lines.size() > shown.size()) {
        shown << kMoreRefused.translate().arg(lines.size() - shown.size());
    }
    const TranslatableText& heading = onlyTorrents ? kRefusedTorrents : kRefusedLinks;
    notice->setText(heading.translate() + QStringLiteral("\n\n") + shown.join(QLatin1Char('\n')));
    notice->show();
    notice->raise();
}

QString formatSpeedKBs(double rate)
{
    return QStringLiteral("%1 KB/s").arg(rate, 0, 'f', 1);
}

void fitLabelMinimumWidth(QLabel* label)
{
    const int width = label->sizeHint().width();
    if (width > label->minimumWidth()) {
        label->setMinimumWidth(width);
    }
}

// The window's questions block the window, not the tray icon (a window of its own here), so
// the tray's Exit still works during them. A message box resets its flags with its modality.
void makeWindowModal(QMessageBox& box)
{
    box.setWindowModality(Qt::WindowModal);
    box.setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
}

QMessageBox::StandardButton askWithCheckBox(QWidget* parent, const QString& text,
                                            QMessageBox::StandardButton defaultButton,
                                            bool* checked)
{
    QMessageBox box(QMessageBox::NoIcon, productTitle(), text, QMessageBox::Yes | QMessageBox::No,
                    parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    makeWindowModal(box);
    box.setDefaultButton(defaultButton);
    auto* checkBox = new QCheckBox(kDontShowAgain.translate(), &box);
    box.setCheckBox(checkBox);
    const auto answer = static_cast<QMessageBox::StandardButton>(box.exec());
    *checked = checkBox->isChecked();
    return answer;
}

} // namespace

MainWindow::MainWindow()
    : MainWindowWithTray(QIcon(QStringLiteral(":/icon.ico"))), ui(new Ui::MainWindow)
{
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/icon.ico")));
    ui->setupUi(this);

    m_dhtLabel = new QLabel(this);
    m_speedLabel = new QLabel(this);
    m_diskLabel = new QLabel(this);
    for (QLabel* label : {m_dhtLabel, m_speedLabel, m_diskLabel}) {
        label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        statusBar()->addPermanentWidget(label, 0);
    }
    // Until the torrent session reports (it exists only once a torrent does), the bar would
    // show empty frames: the free space is known now, the others appear with their first text.
    m_dhtLabel->hide();
    m_speedLabel->hide();
    // Read once, and again after the preferences: the label is refreshed with the session's
    // figures.
    m_diskFolder = utilities::downloadFolder();
    updateDiskLabel();

    ui->stopButton->hide();
    setWindowIcon(QIcon(QStringLiteral(":/icon.ico")));
    setIconSize(QSize(48, 48));
    setWindowFlags(Qt::CustomizeWindowHint | Qt::WindowCloseButtonHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    setAcceptDrops(true);
    ui->buttonOptions->setText(QStringLiteral(" "));

    utilities::Tr::setTranslatedText(static_cast<QWidget*>(this), &QWidget::setWindowTitle,
                                     utilities::Tr::TranslationRule(kProductTitle));
    bindTextWithAppName(ui->actionAbout_Dravik, &QAction::setText, kAboutText);

    DownloadCollectionModel* model = DownloadCollectionModel::instance();
    connect(model, &DownloadCollectionModel::signalDeleteURLFromModel, this,
            &MainWindow::refreshButtons);
    connect(model, &DownloadCollectionModel::overallProgress, this, &MainWindow::onOverallProgress);

    // Plain downloads ask for logins through the login dialog.
    static LoginDialogPrompt loginPrompt;
    download::LoginPrompt::setInstance(&loginPrompt);
    m_downloadManager = new DownloadManager(this);
    connect(m_downloadManager, &DownloadManager::updateButtons, this, &MainWindow::refreshButtons);

    ui->listUrls->setItemDelegate(new DownloadCollectionDelegate(this));
    ui->listUrls->setDownloadModel(model);
    ui->listUrls->viewport()->installEventFilter(this);

    ui->actionPaste_Links->setShortcut(QKeySequence::Paste);

    DownloadCollectionTreeView* view = ui->listUrls;
    connect(view, &DownloadCollectionTreeView::signalOpenFolder, this,
            qOverload<QString>(&MainWindow::onButtonOpenFolderClicked));
    connect(view, &DownloadCollectionTreeView::signalOpenTorrentFolder, this,
            &MainWindow::openTorrentDownloadFolder);
    connect(view, &DownloadCollectionTreeView::signalButtonChangePauseImage, this,
            &MainWindow::onChangePauseCancelState);
    connect(view, &DownloadCollectionTreeView::signalDownloadFinished, this,
            &MainWindow::showTrayNotifDwnldFinish);

    connect(ui->actionOpen, &QAction::triggered, this, &MainWindow::on_openTorrent_clicked);
    connect(ui->actionClose_Link, &QAction::triggered, this, &MainWindow::onActionCloseLinkClicked);
    connect(ui->actionExit_Link, &QAction::triggered, this, &MainWindow::closeApp);
    connect(ui->actionPaste_Links, &QAction::triggered, this, &MainWindow::on_buttonPaste_clicked);
    connect(ui->actionStart, &QAction::triggered, this, &MainWindow::on_startButton_clicked);
    connect(ui->actionPause_selected, &QAction::triggered, this,
            &MainWindow::on_pauseButton_clicked);
    connect(ui->actionCancel_selected, &QAction::triggered, this,
            &MainWindow::on_cancelButton_clicked);
    connect(ui->actionFind, &QAction::triggered, this, &MainWindow::onFind);
    connect(ui->actionSelect_Completed, &QAction::triggered, this, &MainWindow::onSelectCompleted);
    connect(ui->actionInvert_Selection, &QAction::triggered, this, &MainWindow::onInvertSelection);
    connect(ui->actionPreferences, &QAction::triggered, this,
            &MainWindow::on_buttonOptions_clicked);
    connect(ui->actionAbout_Dravik, &QAction::triggered, this, &MainWindow::onAboutClicked);
    connect(ui->actionStartAllDownloads, &QAction::triggered, this,
            &MainWindow::resumeAllDownloads);
    connect(ui->actionPauseAllDownloads, &QAction::triggered, this, &MainWindow::pauseAllDownloads);
    connect(ui->buttonOpenFolder, &QToolButton::clicked, this,
            qOverload<>(&MainWindow::onButtonOpenFolderClicked));

    fillTrayMenu();

    connect(ui->linkEdit, &LineEditEx::linksAdd, ui->lblClearText, &QWidget::setVisible);
    connect(ui->linkEdit, &QLineEdit::returnPressed, this, &MainWindow::on_buttonStart_clicked);
    connect(ui->lblClearText, &ButtonLabel::clicked, this, &MainWindow::onlblClearTextClicked);

    refreshButtons();

    connect(TorrentsListener::instance(), &TorrentsListener::sessionStats, this,
            &MainWindow::onSessionStats);
}

MainWindow::~MainWindow()
{
    delete ui;
    m_taskbar.release();
}

void MainWindow::fillTrayMenu()
{
    QAction* show = addTrayMenuItem(Show);
    // The window comes back, and a question it is waiting for with it.
    connect(show, &QAction::triggered, this, [this] { raiseModalDialog(); });
    addTrayMenuAction(ui->actionPreferences);
    addTrayMenuItem(Separator);
    addTrayMenuAction(ui->actionStartAllDownloads);
    addTrayMenuAction(ui->actionPauseAllDownloads);
    addTrayMenuItem(Separator);
    addTrayMenuItem(Exit);
}

DownloadCollectionTreeView* MainWindow::listView() const
{
    return ui->listUrls;
}

bool MainWindow::raiseModalDialog()
{
    // The tray menu is not blocked by a modal dialog: an action run now would act behind the
    // question's back (a magnet waiting for its add-torrent answer must stay paused).
    QWidget* modal = QApplication::activeModalWidget();
    if (!modal) {
        return false;
    }
    modal->show();
    modal->raise();
    modal->activateWindow();
    return true;
}

void MainWindow::startUp()
{
    restoreWindowSettings();
    m_downloadManager->startLoad();
    connect(qApp, &QCoreApplication::aboutToQuit, this, &MainWindow::prepareToExit,
            Qt::UniqueConnection);
    refreshButtons();
    if (!m_autorun) {
        show();
    } else if (!isVisible()) {
        startHidden();
    }
    qDebug().noquote() << "MainWindow::startUp: window"
                       << (isMaximized()   ? "maximized"
                           : isMinimized() ? "minimized"
                           : isVisible()   ? "shown"
                                           : "hidden");
    // The command line's links and the questions come from the event loop, one after the other:
    // an Exit or a SIGTERM during any of their dialogs ends the program instead of only that
    // dialog's own loop, and what is left of the sequence is not asked any more.
    QTimer::singleShot(0, this, [this] {
        openTorrent(std::exchange(m_startUpLinks, QStringList()));
        if (!m_autorun && !m_closing) {
            askDefaultApplication();
        }
        if (!m_closing) {
            askFirewallPermission(this);
        }
    });
}

void MainWindow::onChangePauseCancelState(bool canPause, bool canResume, bool canCancel,
                                          bool canStop)
{
    ui->startButton->setEnabled(canResume);
    ui->actionStart->setEnabled(canResume);
    ui->pauseButton->setEnabled(canPause);
    ui->actionPause_selected->setEnabled(canPause);
    ui->cancelButton->setEnabled(canCancel);
    ui->actionCancel_selected->setEnabled(canCancel);
    ui->stopButton->setEnabled(canStop);
}

void MainWindow::refreshButtons()
{
    ui->lblClearText->setVisible(!ui->linkEdit->text().isEmpty());
    const DownloadCollectionTreeView::ButtonStates states = ui->listUrls->buttonStates();
    emit ui->listUrls->signalButtonChangePauseImage(states.canPause, states.canResume,
                                                    states.canCancel, states.canStop);
}

void MainWindow::on_buttonStart_clicked()
{
    const QString text = ui->linkEdit->text();
    if (text.isEmpty()) {
        ui->linkEdit->setErrorState();
    } else {
        const QList<RefusedLink> unreadable = unreadableLinks(text);
        if (!unreadable.isEmpty()) {
            showRefusedLinks(this, unreadable, false);
        }
        openTorrent(utilities::parseLinks(text));
    }
    ui->linkEdit->clear();
    if (DownloadCollectionModel::instance()->rowCount() > 0) {
        m_downloadManager->startLoad();
        refreshButtons();
    }
}

void MainWindow::onActionCloseLinkClicked()
{
    hide();
}

void MainWindow::closeApp()
{
    if (g_closeAppRunning) {
        return;
    }
    g_closeAppRunning = true;
    if (m_downloadManager->hasTasks() &&
        utilities::readSetting(utilities::Setting::ShowExitWarning).toBool()) {
        QString question = kExitQuestion.translate();
        question.replace(QLatin1String("%1"), kAppName);
        bool dontShowAgain = false;
        if (askWithCheckBox(this, question, QMessageBox::No, &dontShowAgain) != QMessageBox::Yes) {
            g_closeAppRunning = false;
            return;
        }
        utilities::writeSetting(utilities::Setting::ShowExitWarning, !dontShowAgain);
    }
    quitApplication();
    g_closeAppRunning = false;
}

void MainWindow::quitApplication()
{
    // Closing an add-torrent question is no Cancel: its torrent stays for the next start.
    endAddTorrentQuestions();
    m_closing = true;
    QApplication::closeAllWindows();
    QCoreApplication::exit(0);
}

void MainWindow::onAboutClicked()
{
    raise();
    activateWindow();
    QMessageBox::about(
        this, kAboutText.translate().arg(kAppName),
        QStringLiteral("\n%1 %2\n").arg(productTitle(), QLatin1String(DRAVIK_VERSION)));
}

void MainWindow::on_openTorrent_clicked()
{
    const QStringList files = QFileDialog::getOpenFileNames(this, tr("Select a Torrent to open"),
                                                            utilities::defaultDownloadsDirectory(),
                                                            tr("Torrent Files(*.torrent);;All(*)"));
    if (!files.isEmpty()) {
        openTorrent(files);
    }
}

void MainWindow::onlblClearTextClicked()
{
    ui->linkEdit->clear();
    refreshButtons();
}

QList<RefusedLink> MainWindow::openTorrent(QStringList magnetUrls)
{
    if (magnetUrls.isEmpty()) {
        return {};
    }
    const int given = magnetUrls.size();
    int refusedCount = 0;
    const auto logged = [given, &refusedCount](int added) {
        qDebug().noquote().nospace() << "MainWindow::openTorrent: " << given << " given, " << added
                                     << " added, " << refusedCount << " refused";
    };
    // Named at once, so that the add-links dialog does not leave the user wondering where the
    // links missing from it went.
    const auto takeDownloadable = [this, &refusedCount](const QStringList& links) {
        QList<RefusedLink> refused;
        const QStringList taken = downloadableLinks(links, &refused);
        if (!refused.isEmpty()) {
            refusedCount += refused.size();
            showRefusedLinks(this, refused, false);
        }
        return taken;
    };
    magnetUrls = takeDownloadable(magnetUrls);
    if (magnetUrls.isEmpty()) {
        logged(0);
        return {};
    }
    if (magnetUrls.size() > 1) {
        AddLinks dialog(magnetUrls, this);
        dialog.setWindowModality(Qt::WindowModal);
        if (dialog.exec() != QDialog::Accepted) {
            logged(0);
            return {};
        }
        magnetUrls = takeDownloadable(dialog.checkedLinks());
    }
    DownloadCollectionModel* model = DownloadCollectionModel::instance();
    const int rowsBefore = model->rowCount();
    const QList<RefusedLink> refused = model->addItemsToModel(magnetUrls, DownloadType::Unknown);
    refusedCount += refused.size();
    logged(model->rowCount() - rowsBefore);
    if (!refused.isEmpty()) {
        showRefusedLinks(this, refused, true);
    }
    m_downloadManager->startLoad();
    model->saveToFileQueued();
    refreshButtons();
    return refused;
}

QList<RefusedLink> MainWindow::addLinksWithoutQuestions(const QStringList& links)
{
    const QStringList accepted = downloadableLinks(links);
    if (accepted.isEmpty()) {
        return {};
    }
    DownloadCollectionModel* model = DownloadCollectionModel::instance();
    const int rowsBefore = model->rowCount();
    const QList<RefusedLink> refused =
        model->addItemsToModel(accepted, DownloadType::Unknown, false);
    qDebug().noquote().nospace() << "MainWindow::addLinksWithoutQuestions: " << links.size()
                                 << " given, " << model->rowCount() - rowsBefore << " added, "
                                 << refused.size() << " refused";
    return refused;
}

QStringList MainWindow::downloadableLinks(const QStringList& links, QList<RefusedLink>* refused)
{
    QStringList result;
    for (const QString& link : links) {
        const DownloadType::Type type = classifyLink(link);
        if (type == DownloadType::RemoteUrl || DownloadType::isTorrentDownload(type)) {
            result << withLowerCaseScheme(link);
            continue;
        }
        const QString reason = whyNotDownloadable(link, type);
        qDebug().noquote() << "MainWindow: not a link that can be downloaded:"
                           << utilities::loggableUrl(link) << "-" << reason;
        if (refused) {
            refused->append({link, reason});
        }
    }
    return result;
}

QStringList MainWindow::linksFromMimeData(const QMimeData* data)
{
    QStringList links;
    QStringList found;
    if (data->hasHtml()) {
        // A browser's selection: only its markup has the links behind the words and pictures.
        found = linksInHtml(data->html());
    } else if (data->hasUrls()) {
        // Before the text, which Qt makes of the URLs too, losing file names with spaces.
        const QList<QUrl> urls = data->urls();
        for (const QUrl& url : urls) {
            const QString link =
                url.isLocalFile() ? linkFromLocalFile(url.toLocalFile()) : url.toString();
            if (!link.isEmpty()) {
                links << link;
            }
        }
        return links;
    } else if (data->hasText()) {
        found = utilities::parseLinks(data->text());
    }
    for (const QString& link : found) {
        const DownloadType::Type type = classifyLink(link);
        QString taken = link;
        if (type == DownloadType::LocalFile || type == DownloadType::TorrentFile) {
            const QUrl url(link);
            taken = linkFromLocalFile(url.isLocalFile() ? url.toLocalFile() : link);
        }
        if (!taken.isEmpty()) {
            links << taken;
        }
    }
    return links;
}

void MainWindow::prepareToExit()
{
    qDebug() << "MainWindow::prepareToExit";
    addLastHandedOverLinks(this);
    saveWindowSettings();
    m_downloadManager->prepareToExit();
    m_taskbar.release();
}

void MainWindow::on_startButton_clicked()
{
    ui->listUrls->resumeSelected();
}

void MainWindow::on_pauseButton_clicked()
{
    ui->listUrls->pauseSelected();
}

void MainWindow::on_cancelButton_clicked()
{
    ui->listUrls->deleteSelected(false);
    refreshButtons();
}

void MainWindow::on_buttonPaste_clicked()
{
    const QString text = QApplication::clipboard()->text();
    const QStringList links = utilities::parseLinks(text);
    const QList<RefusedLink> unreadable = unreadableLinks(text);
    if (!unreadable.isEmpty()) {
        showRefusedLinks(this, unreadable, false);
    }
    if (links.isEmpty()) {
        // Words meant as links are named in the notice already.
        if (unreadable.isEmpty()) {
            QMessageBox box(QMessageBox::NoIcon, productTitle(), kNoLinksInClipboard.translate(),
                            QMessageBox::Ok, this, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
            makeWindowModal(box);
            box.exec();
        }
        return;
    }
    openTorrent(links);
}

void MainWindow::onButtonOpenFolderClicked(QString filename)
{
    ui_utils::showInFolder(this, filename, utilities::downloadFolder());
}

void MainWindow::onButtonOpenFolderClicked()
{
    onButtonOpenFolderClicked(QString());
}

void MainWindow::on_buttonOptions_clicked()
{
    if (raiseModalDialog()) {
        return;
    }
    raise();
    activateWindow();
    Preferences dialog(this);
    dialog.setWindowModality(Qt::WindowModal);
    connect(&dialog, &Preferences::newPreferencesApply, m_downloadManager,
            &DownloadManager::siftDownloads);
    connect(&dialog, &Preferences::onProxySettingsChanged, TorrentManager::instance(),
            &TorrentManager::onProxySettingsChanged);
    const int answer = dialog.exec();
    m_diskFolder = utilities::downloadFolder();
    updateDiskLabel();
    if (answer == QDialog::Accepted) {
        m_downloadManager->setSpeedLimit(utilities::trafficLimitKbs());
        m_downloadManager->startLoad();
        refreshButtons();
    }
}

void MainWindow::onFind()
{
    ui->listUrls->showFindDialog();
}

void MainWindow::onSelectCompleted()
{
    ui->listUrls->clearSelection();
    ui->listUrls->selectCompletedItems();
}

void MainWindow::onInvertSelection()
{
    ui->listUrls->invertSelection();
}

void MainWindow::openTorrentDownloadFolder(QString filename, QString downloadDirectory)
{
    ui_utils::showInFolder(this, filename, downloadDirectory);
}

void MainWindow::onOverallProgress(int progress)
{
    m_taskbar.setProgress(progress);
}

void MainWindow::showTrayNotifDwnldFinish(QString str)
{
    if (utilities::readSetting(utilities::Setting::ShowSysTrayNotifications).toBool()) {
        // showNotification shows the name as plain text: it comes from the network.
        showNotification(tr("File \"%1\" was downloaded").arg(str));
    }
}

void MainWindow::onSessionStats(qlonglong unixTime, std::vector<std::uint64_t> stats)
{
    static const int dhtNodes = lt::find_metric_idx("dht.dht_nodes");
    static const int sentBytes = lt::find_metric_idx("net.sent_payload_bytes");
    static const int recvBytes = lt::find_metric_idx("net.recv_payload_bytes");
    const auto counts = [&stats](int position) {
        return position >= 0 && size_t(position) < stats.size();
    };

    if (counts(dhtNodes)) {
        m_dhtLabel->setText(tr("DHT: %1 nodes").arg(stats[size_t(dhtNodes)]));
        m_dhtLabel->show();
        fitLabelMinimumWidth(m_dhtLabel);
    }
    if (counts(sentBytes) && counts(recvBytes) && unixTime != m_lastStatsTime) {
        const double factor = 976.5625 / double(unixTime - m_lastStatsTime);
        const double upload = double(stats[size_t(sentBytes)] - m_lastSentBytes) * factor;
        const double download = double(stats[size_t(recvBytes)] - m_lastRecvBytes) * factor;
        m_speedLabel->setText(
            tr("Total DL|UL: %1 | %2").arg(formatSpeedKBs(download), formatSpeedKBs(upload)));
        m_speedLabel->show();
        fitLabelMinimumWidth(m_speedLabel);
        m_lastSentBytes = stats[size_t(sentBytes)];
        m_lastRecvBytes = stats[size_t(recvBytes)];
    }
    updateDiskLabel();
    m_lastStatsTime = unixTime;
}

void MainWindow::updateDiskLabel()
{
    // A download folder not made yet lies on the volume of its nearest existing parent.
    QDir folder(m_diskFolder);
    while (!folder.exists() && folder.cdUp()) {
    }
    const qint64 available = platform::availableBytes(folder.absolutePath());
    if (available >= 0) {
        m_diskLabel->setText(
            tr("Disk free space: %1 GB").arg(double(available) / double(1 << 30), 0, 'f', 1));
        fitLabelMinimumWidth(m_diskLabel);
    } else {
        m_diskLabel->setMinimumWidth(kLabelMinimumWidthWithoutDisk);
        m_diskLabel->clear();
    }
}

void MainWindow::keyPressEvent(QKeyEvent* event)
{
    QWidget::keyPressEvent(event);
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event)
{
    const QMimeData* data = event->mimeData();
    if (data->hasFormat(QStringLiteral("text/plain")) ||
        data->hasFormat(QStringLiteral("text/uri-list"))) {
        event->acceptProposedAction();
    }
}

void MainWindow::dropEvent(QDropEvent* event)
{
    qDebug() << "Some data dropped to program. Trying to manage it.";
    const QStringList links = linksFromMimeData(event->mimeData());
    for (const QString& link : links) {
        qDebug().noquote() << kAppName << "takes" << utilities::loggableUrl(link);
    }
    openTorrent(links);
    event->acceptProposedAction();
}

#ifdef Q_OS_WIN
bool MainWindow::nativeEvent(const QByteArray& eventType, void* message, long* result)
{
    const auto* msg = static_cast<const MSG*>(message);
    if (msg->message == TaskbarProgress::taskbarButtonCreatedMessage()) {
        m_taskbar.attach(winId());
    }
    return MainWindowWithTray::nativeEvent(eventType, message, result);
}
#endif

void MainWindow::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::LanguageChange) {
        utilities::Tr::retranslateTree(this);
        ui->retranslateUi(this);
        ui->buttonOptions->setText(QString());
    }
    MainWindowWithTray::changeEvent(event);
}

bool MainWindow::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::Show && watched == ui->listUrls) {
        watched->removeEventFilter(this);
        applyStoredScroll();
    }
    if (event->type() == QEvent::Paint && watched == ui->listUrls->viewport()) {
        watched->removeEventFilter(this);
        qDebug() << "MainWindow: first paint of the download list";
    }
    return MainWindowWithTray::eventFilter(watched, event);
}

void MainWindow::onHiddenToTray()
{
    if (utilities::readSetting(utilities::Setting::ShowSysTrayNotifications).toBool() &&
        utilities::readSetting(utilities::Setting::ShowSysTrayNotificationOnHide).toBool()) {
        utilities::writeSetting(utilities::Setting::ShowSysTrayNotificationOnHide, false);
        QString text = kHiddenToTray.translate();
        text.replace(QLatin1String("%1"), kAppName);
        showNotification(text);
    }
}

void MainWindow::askDefaultApplication()
{
    struct Question
    {
        utilities::Setting setting;
        bool (*isDefault)();
        void (*makeDefault)(quint64);
        const TranslatableText& text;
    };
    const Question questions[] = {
        {utilities::Setting::ShowAssociateTorrentDialog, &utilities::isDefaultTorrentApp,
         &utilities::setDefaultTorrentApp, kTorrentQuestion},
        {utilities::Setting::ShowAssociateMagnetDialog, &utilities::isDefaultMagnetApp,
         &utilities::setDefaultMagnetApp, kMagnetQuestion},
    };
    for (const Question& question : questions) {
        if (m_closing) {
            return;
        }
        if (!utilities::readSetting(question.setting).toBool() || question.isDefault()) {
            continue;
        }
        bool dontShowAgain = false;
        if (askWithCheckBox(this, question.text.translate().arg(kAppName), QMessageBox::Yes,
                            &dontShowAgain) == QMessageBox::Yes) {
            question.makeDefault(static_cast<quint64>(winId()));
        }
        utilities::writeSetting(question.setting, !dontShowAgain);
    }
}

void MainWindow::saveWindowSettings()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("mainwindow"));
    settings.setValue(QStringLiteral("geometry"), saveGeometry());
    settings.setValue(QStringLiteral("savestate"), saveState());
    settings.setValue(QStringLiteral("maximized"), isMaximized());
    if (!isMaximized()) {
        settings.setValue(QStringLiteral("pos"), pos());
        settings.setValue(QStringLiteral("size"), size());
    }
    settings.setValue(QStringLiteral("scrollX"), ui->listUrls->horizontalScrollBar()->value());
    settings.setValue(QStringLiteral("scrollY"), ui->listUrls->verticalScrollBar()->value());
}

void MainWindow::restoreWindowSettings()
{
    QSettings settings;
    settings.beginGroup(QStringLiteral("mainwindow"));
    // The stored geometry knows the screens it was made on; position and size alone could
    // bring the window back off-screen after a monitor change.
    if (!restoreGeometry(settings.value(QStringLiteral("geometry")).toByteArray())) {
        move(settings.value(QStringLiteral("pos"), pos()).toPoint());
        resize(settings.value(QStringLiteral("size"), size()).toSize());
    }
    restoreState(settings.value(QStringLiteral("savestate")).toByteArray());
    if (settings.value(QStringLiteral("maximized"), false).toBool()) {
        showMaximized();
    }
    m_storedScroll = QPoint(settings.value(QStringLiteral("scrollX"), 0).toInt(),
                            settings.value(QStringLiteral("scrollY"), 0).toInt());
    // The scroll bars have no range before the list is laid out, which comes with its first show.
    if (ui->listUrls->isVisible()) {
        applyStoredScroll();
    } else {
        ui->listUrls->installEventFilter(this);
    }
}

void MainWindow::applyStoredScroll()
{
    ui->listUrls->horizontalScrollBar()->setValue(m_storedScroll.x());
    ui->listUrls->verticalScrollBar()->setValue(m_storedScroll.y());
}

void MainWindow::pauseAllDownloads()
{
    if (!raiseModalDialog()) {
        ui->listUrls->pauseAllItems();
    }
}

void MainWindow::resumeAllDownloads()
{
    if (!raiseModalDialog()) {
        ui->listUrls->resumeAllItems();
    }
}

namespace {

// Unless the start carried out a special switch: "-autorun" marks the window to start hidden and
// opens nothing, other arguments are the links to open.
QStringList applyAutorunOrGetLinks(MainWindow* window, const QStringList& arguments)
{
    const auto* app = qobject_cast<Application*>(QCoreApplication::instance());
    if (app && app->specialCmdLineHandled()) {
        return QStringList();
    }
    if (hasAutorunArgument(arguments)) {
        window->setAutorun(true);
        return QStringList();
    }
    return arguments;
}

} // namespace

void openLinksFromArguments(MainWindow* window)
{
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() > 1) {
        window->setStartUpLinks(applyAutorunOrGetLinks(
            window, absoluteLocalPaths(arguments.mid(1), QDir::currentPath())));
    }
}

QList<RefusedLink> handleCommandLineLinks(MainWindow* window, const QStringList& arguments)
{
    return window ? window->openTorrent(applyAutorunOrGetLinks(window, arguments))
                  : QList<RefusedLink>();
}

QList<RefusedLink> addCommandLineLinksAtExit(MainWindow* window, const QStringList& arguments)
{
    return window ? window->addLinksWithoutQuestions(applyAutorunOrGetLinks(window, arguments))
                  : QList<RefusedLink>();
}
