#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

#include <libtorrent/add_torrent_params.hpp>
#include <libtorrent/torrent_handle.hpp>
#include <libtorrent/torrent_info.hpp>

#include <memory>

namespace Ui {
class AddTorrentForm;
} // namespace Ui

class TorrentContentFilterModel;

// Asks where a torrent goes and which of its files are wanted: before a torrent file is added
// (on the add parameters, which accept() fills) or when a magnet link's metadata has arrived (on
// its handle, to which accept() applies the choice).
class AddTorrentForm : public QDialog
{
    Q_OBJECT
    Q_PROPERTY(QString m_savePath READ savePath WRITE setSavePath)

public:
    AddTorrentForm(const lt::torrent_handle& handle, QWidget* parent = nullptr);
    AddTorrentForm(lt::add_torrent_params* params, QWidget* parent = nullptr);
    ~AddTorrentForm() override;

    // Makes this form the question the torrent engine asks before every torrent the user adds.
    static void installAsAddTorrentDialog();

    // The priority of every file index as decimal texts, pads included (as 0).
    QStringList filesPriorities() const;

    QString savePath() const { return m_savePath; }
    void setSavePath(const QString& savePath);

public slots:
    int exec() override;
    void accept() override;

private slots:
    void updateDiskSpaceLabel();
    void checkAcceptAvailable();
    void browseSavePath();
    void savePathEdited(QString sPath);
    void selectAll();
    void selectNone();

private:
    void init();
    // The file list's minimum height: the header and `rows` rows.
    void showRowsWithoutScrolling(int rows);
    // Centred over the main window, or on the screen while that window is not shown.
    void placeOverMainWindow();
    bool makeSaveFolder();
    // False, after telling the user, when a magnet link's data cannot move into the chosen
    // folder because files there are in the way.
    bool saveFolderIsFree();
    void showProblem(const QString& problem);

    Ui::AddTorrentForm* ui;
    TorrentContentFilterModel* m_contentFilterModel = nullptr;
    // Held, not borrowed: the handle or the parameters may let go of it while the form runs.
    std::shared_ptr<const lt::torrent_info> m_torrentInfo;
    lt::add_torrent_params* m_addParams = nullptr;
    lt::torrent_handle m_handle;
    QString m_savePath;
};
