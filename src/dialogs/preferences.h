#pragma once

#include <QDialog>
#include <QString>

namespace Ui {
class Preferences;
} // namespace Ui

// The settings dialog. It reads the settings store when it is built, checks what OK and Apply
// would write, writes it and pushes it into the running program: the torrent session's port,
// rate limits and proxy, the desktop's handlers and autostart entry, and the interface language.
// The caller connects newPreferencesApply (the scheduler re-reads its limits) and
// onProxySettingsChanged (the torrent session takes the new proxy), then runs exec(); plain
// downloads take the proxy from the settings at their next connection.
class Preferences : public QDialog
{
    Q_OBJECT

public:
    explicit Preferences(QWidget* parent);
    ~Preferences() override;

signals:
    void anyDataChanged();
    // After every apply.
    void newPreferencesApply();
    // After newPreferencesApply, when the apply changed the proxy.
    void onProxySettingsChanged();

private slots:
    // Validates; on success applies unapplied edits and closes with Accepted.
    void accept() override;
    // Validates, then writes and applies everything; the dialog stays open.
    void apply();
    void on_btnResetWarnings_clicked();
    void on_pbBrowse_clicked();
    void on_radioTorrentPortAuto_toggled(bool checked);
    void on_torrentRandomPortButton_clicked();
    void on_torrentPortSettingEdit_textChanged(QString text);
    void dataChanged(bool b);
    void dataChanged();
    void checkPortAvalible(QString textPort);
    // The port the session listens on counts as usable; any other must be free for TCP and UDP.
    // `reason` receives an untranslated text on failure.
    bool checkPortOk(int targetPort, const char** reason);
    bool checkPortOk(int targetPort);
    void onProxyStateChanged(int state);

private:
    void installRetranslateRule();
    void loadSettings();
    void fillLanguages();
    // Tells the user about the first problem; writes nothing.
    bool validate();
    void writeAndApply();
    // The folder of "leFolder" cleaned, or an empty text when it is relative.
    QString folderFromEdit() const;
    void refuse(QWidget* page, QWidget* focus, const QString& message);

    bool m_changed = false;
    Ui::Preferences* ui;
    bool m_autorunEnabled = false;
};
