/*
 * Implements the settings dialog. The constructor routes each input's change signal into
 * anyDataChanged, which marks the dialog changed and enables Apply, and then fills the widgets
 * from the settings store. OK and Apply both run validate, which checks the download folder, the
 * proxy fields and a manual port, and reports the first problem on its own tab. writeAndApply then
 * writes the values and pushes the port, rate limits, file associations, language and autostart
 * into the running program. Afterwards it reloads the widgets from the store and emits the apply
 * signals. Port checks count the session's own listening port as usable and probe any other port.
 */
#include "dialogs/preferences.h"

#include "common/ui_utils/plaintextmessage.h"
#include "common/utilities/associate_app.h"
#include "common/utilities/autorun.h"
#include "common/utilities/filesystem_utils.h"
#include "common/utilities/settings.h"
#include "common/utilities/translatable.h"
#include "common/utilities/utils.h"
#include "torrent/torrentmanager.h"
#include "ui_preferences.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QIntValidator>
#include <QMessageBox>
#include <QRandomGenerator>
#include <QRegExpValidator>
#include <QSettings>
#include <QTemporaryFile>

namespace {

using utilities::Setting;
using utilities::Tr::TranslatableText;

// Kept as context plus source text, so each translate() call yields the language that is current
// at that moment.
const TranslatableText kProductTitle = {
    "AboutDialog", QT_TRANSLATE_NOOP("AboutDialog", "Dravik BitTorrent Client")};
const TranslatableText kFolderDialogTitle = {
    "Preferences", QT_TRANSLATE_NOOP("Preferences", "Download to:"), "Download to dialog header"};
const TranslatableText kResetWarningsQuestion = {
    "Preferences",
    QT_TRANSLATE_NOOP("Preferences",
                      "All warning dialogs you've once hidden will now appear again.\nAfter "
                      "returning them you will still be able to hide them back.\nAre you sure "
                      "you wish to continue?"),
    "Reset warnings dialog text"};
const TranslatableText kAutorunLabel = {
    "Preferences", QT_TRANSLATE_NOOP("Preferences", "Start %1 when you log in"),
    "start Dravik when the user logs in label"};

// Matches one part of a dotted IPv4 address from 0 to 255, with leading zeros allowed (for example
// "007"). Four copies joined by dots make up the proxy address validator.
const char kIpv4OctetPattern[] = "(?:[0-1]?[0-9]?[0-9]|2[0-4][0-9]|25[0-5])";
// Stored when the typed port is not a number in 1 to 65535; for example "0", "70000" and "abc" all
// become 6881.
const int kFallbackPort = 6881;
// The lower end of the random port range.
const int kFirstUnprivilegedPort = 1024;
// Enough tries to find a free port on any machine that has one.
const int kRandomPortAttempts = 1000;

int portFromText(const QString& text)
{
    // toInt returns 0 for text that is not a number, and 0 is outside the range, so such text also
    // ends at the fallback.
    const int port = text.toInt();
    return port >= 1 && port <= 65535 ? port : kFallbackPort;
}

// 0 when the text is not a number from 0 to 65535.
quint16 proxyPortFromText(const QString& text)
{
    bool ok = false;
    const ushort port = text.toUShort(&ok);
    return ok ? port : 0;
}

} // namespace

Preferences::Preferences(QWidget* parent) : QDialog(parent), ui(new Ui::Preferences)
{
    // Read before the form exists; writeAndApply compares the checkbox against it, so autostart is
    // only rewritten when the user's choice differs from the system's state.
    m_autorunEnabled = utilities::isAutorunEnabled();
    ui->setupUi(this);
    installRetranslateRule();
    // Keeps only a title bar and a close button on the window.
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    connect(ui->buttonOK, &QPushButton::clicked, this, &Preferences::accept);
    connect(ui->buttonApply, &QPushButton::clicked, this, &Preferences::apply);
    connect(ui->buttonCancel, &QPushButton::clicked, this, &Preferences::reject);

    // Every edit funnels into anyDataChanged, which the connection below turns into
    // dataChanged(true), enabling Apply.
    connect(ui->comboBoxLanguage, qOverload<int>(&QComboBox::currentIndexChanged), this,
            &Preferences::anyDataChanged);
    connect(ui->sbMaxNum, qOverload<int>(&QSpinBox::valueChanged), this,
            &Preferences::anyDataChanged);
    connect(ui->sbTrafficLimit, qOverload<int>(&QSpinBox::valueChanged), this,
            &Preferences::anyDataChanged);
    connect(ui->cbTrafficLimit, &QCheckBox::stateChanged, this, &Preferences::anyDataChanged);
    // Typing only: the folder chooser marks the change itself.
    connect(ui->leFolder, &QLineEdit::textEdited, this, &Preferences::anyDataChanged);
    connect(ui->maximumNumberLoads, &QCheckBox::stateChanged, this, &Preferences::anyDataChanged);
    connect(ui->cbHideAllTrayNotification, &QCheckBox::stateChanged, this,
            &Preferences::anyDataChanged);
    // This connection is made before loadSettings, so filling the widgets also marks the dialog as
    // changed; the dataChanged(false) call at the end of the constructor clears that mark.
    connect(this, &Preferences::anyDataChanged, this, qOverload<>(&Preferences::dataChanged));
    connect(ui->torrentAssociateCheckbox, &QCheckBox::stateChanged, this,
            &Preferences::anyDataChanged);
    connect(ui->magnetAssociateCheckbox, &QCheckBox::stateChanged, this,
            &Preferences::anyDataChanged);
    // Besides this connection, the form's auto-connected on_torrentPortSettingEdit_textChanged
    // also runs on every change of the text.
    connect(ui->torrentPortSettingEdit, &QLineEdit::textChanged, this,
            &Preferences::anyDataChanged);
    connect(ui->torrentSpeedUploadLimitSpin, &QSpinBox::textChanged, this,
            &Preferences::anyDataChanged);
    connect(ui->torrentStartAsSequel, &QCheckBox::stateChanged, this, &Preferences::anyDataChanged);
    connect(ui->torrentSpeedLimitedCheckbox, &QCheckBox::stateChanged, this,
            &Preferences::anyDataChanged);
    // The proxy checkbox goes through onProxyStateChanged, which enables the proxy fields and then
    // marks the change itself.
    connect(ui->chbUseProxy, &QCheckBox::stateChanged, this, &Preferences::onProxyStateChanged);
    connect(ui->leProxyAddress, &QLineEdit::textChanged, this, &Preferences::anyDataChanged);
    connect(ui->leProxyPort, &QLineEdit::textChanged, this, &Preferences::anyDataChanged);

    const QString octet = QLatin1String(kIpv4OctetPattern);
    const QString address = QStringLiteral("^%1\\.%1\\.%1\\.%1$").arg(octet);
    // The validators only limit typing. validate() runs them again, because text placed with
    // setText is not checked by them.
    ui->leProxyAddress->setValidator(
        new QRegExpValidator(QRegExp(address, Qt::CaseSensitive, QRegExp::RegExp), this));
    ui->leProxyPort->setValidator(new QIntValidator(1, 65535, this));

    ui->tabWidget->setCurrentWidget(ui->general);
    // Must come after the signal connections and the validators, because setting values emits the
    // change signals and the port handlers above.
    loadSettings();
    // Adding the first item changes the combo's current index and marks a change; the final
    // dataChanged(false) clears it.
    fillLanguages();
    // The label is bound to a translation rule that fills in the program's name, so a later
    // retranslateTree can fill the label in again.
    utilities::Tr::setTranslatedText<QCheckBox>(
        ui->startDravikOnStartingWindows, &QCheckBox::setText,
        utilities::Tr::TranslationRule(kAutorunLabel, {QStringLiteral("Dravik")}));
    ui->startDravikOnStartingWindows->setChecked(m_autorunEnabled);
    // Connected after setChecked, so the initial check state emits nothing into anyDataChanged.
    connect(ui->startDravikOnStartingWindows, &QCheckBox::stateChanged, this,
            &Preferences::anyDataChanged);
    // Clears the changed mark left by the setup above, so the dialog opens with Apply disabled.
    dataChanged(false);
}

Preferences::~Preferences()
{
    delete ui;
}

void Preferences::installRetranslateRule()
{
    utilities::Tr::registerRetranslateUi(this, ui);
}

void Preferences::dataChanged()
{
    dataChanged(true);
}

void Preferences::dataChanged(bool b)
{
    // m_changed decides whether OK writes anything; the enabled state of Apply mirrors it.
    m_changed = b;
    ui->buttonApply->setEnabled(b);
}

void Preferences::on_pbBrowse_clicked()
{
    // The chooser starts at the current text. A cancelled chooser returns an empty string and
    // changes nothing.
    const QString folder = QFileDialog::getExistingDirectory(
        this, kFolderDialogTitle.translate(), ui->leFolder->text(), QFileDialog::ShowDirsOnly);
    if (!folder.isEmpty()) {
        ui->leFolder->setText(folder);
        // setText does not emit textEdited, so the change is marked here explicitly.
        dataChanged();
    }
}

void Preferences::on_radioTorrentPortAuto_toggled(bool checked)
{
    ui->torrentPortSettingEdit->setEnabled(!checked);
    ui->torrentRandomPortButton->setEnabled(!checked);
    // Queued, so the check runs after the current signal handling has finished and reads the
    // settled radio buttons. In automatic mode it hides the invalid-port label.
    QMetaObject::invokeMethod(this, "checkPortAvalible", Qt::QueuedConnection,
                              Q_ARG(QString, ui->torrentPortSettingEdit->text()));
    dataChanged();
}

void Preferences::on_torrentPortSettingEdit_textChanged(QString text)
{
    // Typing a port while automatic mode is selected switches to manual mode. That switch toggles
    // the automatic radio off, and its handler queues the check and marks the change, which is why
    // this returns early.
    if (!ui->radioTorrentPortManual->isChecked()) {
        ui->radioTorrentPortManual->setChecked(true);
        return;
    }
    QMetaObject::invokeMethod(this, "checkPortAvalible", Qt::QueuedConnection,
                              Q_ARG(QString, text));
    dataChanged();
}

void Preferences::on_torrentRandomPortButton_clicked()
{
    // Seeded by the system, so every run has its own sequence; privileged ports are left out.
    int port = 0;
    // Draws up to kRandomPortAttempts ports from 1024 to 65535, because bounded excludes its upper
    // end; the first port that passes checkPortOk is kept.
    for (int attempt = 0; attempt < kRandomPortAttempts; ++attempt) {
        port = int(QRandomGenerator::global()->bounded(kFirstUnprivilegedPort, 65536));
        if (checkPortOk(port)) {
            break;
        }
    }
    // setText emits textChanged, which selects manual mode if needed and queues the check that
    // shows or hides the warning. If no draw passed the check, the last draw is shown and gets
    // flagged by that check.
    ui->torrentPortSettingEdit->setText(QString::number(port));
}

void Preferences::checkPortAvalible(QString textPort)
{
    // Automatic mode never shows the warning. In manual mode, text that is not a number becomes 0
    // before the check.
    const bool acceptable =
        ui->radioTorrentPortAuto->isChecked() || checkPortOk(textPort.toInt(), nullptr);
    ui->label_portNumberInvalid->setVisible(!acceptable);
}

bool Preferences::checkPortOk(int targetPort, const char** reason)
{
    // The session's own port would fail the probes below; it is only that while it listens.
    const TorrentManager* torrents = TorrentManager::instance();
    // The range test comes first, so a value such as 0 or 70000 is never taken for the session's
    // port.
    if (targetPort >= 1 && targetPort <= 65535 && torrents->isListening() &&
        targetPort == torrents->localListenPort()) {
        return true;
    }
    // Negative numbers are passed on as 0 instead of wrapping around to a large unsigned value.
    return utilities::checkPort(targetPort < 0 ? 0u : unsigned(targetPort), reason);
}

bool Preferences::checkPortOk(int targetPort)
{
    return checkPortOk(targetPort, nullptr);
}

void Preferences::onProxyStateChanged(int state)
{
    // Any state other than Unchecked enables the proxy fields.
    ui->leProxyAddress->setEnabled(state != Qt::Unchecked);
    ui->leProxyPort->setEnabled(state != Qt::Unchecked);
    dataChanged();
}

void Preferences::on_btnResetWarnings_clicked()
{
    QMessageBox box(QMessageBox::NoIcon, kProductTitle.translate(),
                    kResetWarningsQuestion.translate(), QMessageBox::Yes | QMessageBox::No, this);
    // Any answer other than Yes, including closing the box, leaves the flags untouched.
    if (box.exec() != QMessageBox::Yes) {
        return;
    }
    // Turns each listed warning or prompt flag back on.
    for (const Setting key :
         {Setting::ShowCancelWarning, Setting::ShowExitWarning, Setting::ShowSysTrayNotifications,
          Setting::ShowSysTrayNotificationOnHide, Setting::ShowAddTorrentDialog}) {
        utilities::writeSetting(key, true);
    }
    // The two association prompts are only turned back on outside portable mode.
    if (!utilities::isPortableMode()) {
        utilities::writeSetting(Setting::ShowAssociateTorrentDialog, true);
        utilities::writeSetting(Setting::ShowAssociateMagnetDialog, true);
    }
}

void Preferences::fillLanguages()
{
    const QMap<QString, QString> languages = utilities::availableLanguages();
    // QMap iterates in key order, so the entries are sorted by their key. Each entry shows the
    // map's value and carries the key as its item data, which is the form stored in the Language
    // setting.
    for (auto it = languages.cbegin(); it != languages.cend(); ++it) {
        ui->comboBoxLanguage->addItem(it.value(), it.key());
    }
    const int current =
        ui->comboBoxLanguage->findData(utilities::readSetting(Setting::Language).toString(),
                                       Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // When the stored value matches no entry, the combo keeps whatever entry it already shows.
    if (current >= 0) {
        ui->comboBoxLanguage->setCurrentIndex(current);
    }
}

void Preferences::loadSettings()
{
    using utilities::readSetting;
    ui->leFolder->setText(utilities::downloadFolder());
    // Any change of the port text selects the manual mode; the stored mode is set right after.
    ui->torrentPortSettingEdit->setText(
        QString::number(readSetting(Setting::TorrentsPort).toInt()));
    // Set after the port text, which may just have selected manual mode (see
    // on_torrentPortSettingEdit_textChanged).
    if (readSetting(Setting::TorrentsPortIsAuto).toBool()) {
        ui->radioTorrentPortAuto->setChecked(true);
    } else {
        ui->radioTorrentPortManual->setChecked(true);
    }
    ui->torrentStartAsSequel->setChecked(readSetting(Setting::TorrentsSequentialDownload).toBool());
    ui->torrentAssociateCheckbox->setChecked(utilities::isDefaultTorrentApp());
    ui->magnetAssociateCheckbox->setChecked(utilities::isDefaultMagnetApp());
    ui->torrentSpeedLimitedCheckbox->setChecked(
        readSetting(Setting::IsTrafficUploadLimited).toBool());
    ui->torrentSpeedUploadLimitSpin->setValue(
        utilities::readBoundedSetting(Setting::TrafficUploadLimitKbs));
    // The checkbox means "limited", so it shows the inverse of UnlimitedLabel.
    ui->maximumNumberLoads->setChecked(!readSetting(Setting::UnlimitedLabel).toBool());
    ui->sbMaxNum->setEnabled(ui->maximumNumberLoads->isChecked());
    ui->sbMaxNum->setValue(utilities::readBoundedSetting(Setting::MaximumNumberLoads));
    ui->cbTrafficLimit->setChecked(readSetting(Setting::IsTrafficLimited).toBool());
    ui->sbTrafficLimit->setValue(utilities::readBoundedSetting(Setting::TrafficLimitKbs));
    ui->cbHideAllTrayNotification->setChecked(
        !readSetting(Setting::ShowSysTrayNotifications).toBool());
    ui->chbUseProxy->setChecked(readSetting(Setting::UseProxy).toBool());
    ui->leProxyAddress->setText(readSetting(Setting::ProxyAddress).toString());
    ui->leProxyPort->setText(QString::number(readSetting(Setting::ProxyPort).toUInt()));
    // Disabled explicitly because setChecked(false) on a box that is already unchecked emits no
    // stateChanged, so onProxyStateChanged would not run.
    if (!ui->chbUseProxy->isChecked()) {
        ui->leProxyAddress->setEnabled(false);
        ui->leProxyPort->setEnabled(false);
    }
}

QString Preferences::folderFromEdit() const
{
    // For example "  /data/../tmp/dl/ " becomes "/tmp/dl" (with native separators), while a
    // relative path such as "dl" gives an empty text.
    const QString path = QDir::cleanPath(ui->leFolder->text().trimmed());
    return QDir::isAbsolutePath(path) ? QDir::toNativeSeparators(path) : QString();
}

void Preferences::refuse(QWidget* page, QWidget* focus, const QString& message)
{
    // Switches to the page first, so the widget that receives the focus after the modal message is
    // visible.
    ui->tabWidget->setCurrentWidget(page);
    ui_utils::execPlainTextMessage(this, QMessageBox::Critical, kProductTitle.translate(), message);
    focus->setFocus();
}

bool Preferences::validate()
{
    // A relative folder would depend on where the program happens to be started.
    const QString path = folderFromEdit();
    if (path.isEmpty()) {
        const QString typed = ui->leFolder->text().trimmed();
        refuse(ui->general, ui->leFolder,
               typed.isEmpty() ? tr("Please enter the download folder or choose it with Change.")
                               : tr("The folder \"%1\" is not a full path. Please enter the whole "
                                    "path of the folder or choose it with Change.")
                                     .arg(typed));
        return false;
    }
    // mkpath also succeeds when the folder already exists, so only a folder that cannot be created
    // stops here.
    if (!QDir().mkpath(path)) {
        refuse(ui->general, ui->leFolder,
               tr("The folder \"%1\" cannot be created. Please change.").arg(path));
        return false;
    }
    if (ui->chbUseProxy->isChecked()) {
        QString address = ui->leProxyAddress->text();
        // The validator API needs a cursor position by reference; its value is not used.
        int position = 0;
        if (ui->leProxyAddress->validator()->validate(address, position) !=
            QValidator::Acceptable) {
            refuse(ui->proxy, ui->leProxyAddress, tr("Enter a valid proxy address."));
            return false;
        }
        QString port = ui->leProxyPort->text();
        // The port must be Acceptable for the 1 to 65535 validator, so an empty field or "0" is
        // refused.
        if (ui->leProxyPort->validator()->validate(port, position) != QValidator::Acceptable) {
            refuse(ui->proxy, ui->leProxyPort, tr("Enter a valid proxy port."));
            return false;
        }
    }
    // A file of our own making: a name chosen here could be a planted link whose target the
    // test would create or truncate.
    QTemporaryFile probe(path + QStringLiteral("/.dravik-write-test-XXXXXX"));
    // isDir rules out a path that exists as something other than a folder. The probe file is
    // removed again when probe goes out of scope.
    if (!QFileInfo(path).isDir() || !probe.open()) {
        refuse(ui->general, ui->leFolder,
               tr("The folder \"%1\" cannot be used, as there is no write access for %2. Please "
                  "choose another one.")
                   .arg(path, kProductTitle.translate()));
        return false;
    }
    // Automatic mode skips every port check; the folder and proxy checks above still apply.
    if (ui->radioTorrentPortAuto->isChecked()) {
        return true;
    }
    const int port = ui->torrentPortSettingEdit->text().toInt();
    if (port < 1 || port > 65535) {
        // The invalid-port label's own text serves as the message.
        refuse(ui->torrents, ui->torrentPortSettingEdit, ui->label_portNumberInvalid->text());
        return false;
    }
    const char* reason = nullptr;
    // The untranslated reason is translated in the "PortCheck" context and placed in the message.
    if (!checkPortOk(port, &reason)) {
        refuse(ui->torrents, ui->torrentPortSettingEdit,
               tr("The port %1 cannot be used. %2 Please enter another port or choose \"Set port "
                  "automatically\".")
                   .arg(port)
                   .arg(QCoreApplication::translate("PortCheck", reason)));
        return false;
    }
    return true;
}

void Preferences::accept()
{
    if (!validate()) {
        return;
    }
    // OK writes only when there are unapplied edits; Apply always writes.
    if (m_changed) {
        writeAndApply();
    }
    QDialog::accept();
}

void Preferences::apply()
{
    if (validate()) {
        writeAndApply();
    }
}

void Preferences::writeAndApply()
{
    QSettings settings;
    // The store holds the proxy settings; it is made the user's alone before it is written.
    utilities::restrictFileToUser(settings.fileName());
    // These helpers read and write this QSettings object directly; reads fall back to each
    // setting's default.
    const auto write = [&settings](Setting key, const QVariant& value) {
        settings.setValue(utilities::settingKey(key), value);
    };
    const auto read = [&settings](Setting key) {
        return settings.value(utilities::settingKey(key), utilities::settingDefault(key));
    };
    // These values are only stored here; newPreferencesApply lets listeners pick them up.
    write(Setting::IsTrafficLimited, ui->cbTrafficLimit->isChecked());
    write(Setting::TrafficLimitKbs, ui->sbTrafficLimit->value());
    write(Setting::VideoFolder, folderFromEdit());
    write(Setting::UnlimitedLabel, !ui->maximumNumberLoads->isChecked());
    write(Setting::MaximumNumberLoads, ui->sbMaxNum->value());
    write(Setting::ShowSysTrayNotifications, !ui->cbHideAllTrayNotification->isChecked());

    // Stored in both modes, so the store always holds a usable number; for example, an empty port
    // text is saved as 6881.
    const int port = portFromText(ui->torrentPortSettingEdit->text());
    const bool autoPort = ui->radioTorrentPortAuto->isChecked();
    write(Setting::TorrentsPort, port);
    write(Setting::TorrentsPortIsAuto, autoPort);
    // The fallback to automatic ports on failure reads the mode from the store.
    settings.sync();
    TorrentManager* torrents = TorrentManager::instance();
    // Only a manual port restarts listening, and only when the session is not already listening on
    // it. Automatic mode changes nothing about listening here.
    if (!autoPort && (!torrents->isListening() || port != torrents->localListenPort())) {
        torrents->listenOnPorts(port, port);
    }

    write(Setting::TorrentsSequentialDownload, ui->torrentStartAsSequel->isChecked());
    write(Setting::IsTrafficUploadLimited, ui->torrentSpeedLimitedCheckbox->isChecked());
    write(Setting::TrafficUploadLimitKbs, ui->torrentSpeedUploadLimitSpin->value());
    // The KB/s values become bytes per second, for example 500 becomes 512000. When a limit is
    // switched off, 0 is passed.
    torrents->setDownloadRateLimit(
        ui->cbTrafficLimit->isChecked() ? ui->sbTrafficLimit->value() * 1024 : 0);
    torrents->setUploadRateLimit(ui->torrentSpeedLimitedCheckbox->isChecked()
                                     ? ui->torrentSpeedUploadLimitSpin->value() * 1024
                                     : 0);

    // The native window handle, passed as a number to the association calls.
    const quint64 window = quint64(winId());
    // Only a mismatch with the system's current state triggers a call, so an untouched box never
    // registers or unregisters anything.
    if (ui->torrentAssociateCheckbox->isChecked() != utilities::isDefaultTorrentApp()) {
        ui->torrentAssociateCheckbox->isChecked() ? utilities::setDefaultTorrentApp(window)
                                                  : utilities::unsetDefaultTorrentApp(window);
    }
    if (ui->magnetAssociateCheckbox->isChecked() != utilities::isDefaultMagnetApp()) {
        ui->magnetAssociateCheckbox->isChecked() ? utilities::setDefaultMagnetApp(window)
                                                 : utilities::unsetDefaultMagnetApp(window);
    }

    const QString code = ui->comboBoxLanguage->currentData().toString();
    // The language is only written and installed when the chosen value differs from the stored
    // one; the store is synced before the translation is installed.
    if (code != read(Setting::Language).toString()) {
        write(Setting::Language, code);
        settings.sync();
        if (auto* translatable =
                dynamic_cast<utilities::Translatable*>(QCoreApplication::instance())) {
            translatable->installTranslation(code);
        } else {
            qDebug() << "Translation error: Application is not Translatable";
        }
        // The form's texts, then the texts bound to rules of their own (the autorun label),
        // which the form would otherwise leave in its untranslated source form.
        utilities::Tr::retranslateTree(this);
    }

    const bool autorun = ui->startDravikOnStartingWindows->isChecked();
    // m_autorunEnabled only changes after setAutorun succeeds. After a failure it keeps the old
    // state, so the next apply tries again.
    if (autorun != m_autorunEnabled && utilities::setAutorun(autorun)) {
        m_autorunEnabled = autorun;
    }

    const bool useProxy = ui->chbUseProxy->isChecked();
    const QString proxyAddress = ui->leProxyAddress->text();
    const quint16 proxyPort = proxyPortFromText(ui->leProxyPort->text());
    // Compared with the stored values before they are overwritten below. While the proxy is off,
    // edits to the address and port do not count as a change.
    const bool proxyChanged =
        useProxy != read(Setting::UseProxy).toBool() ||
        (useProxy && (proxyAddress != read(Setting::ProxyAddress).toString() ||
                      proxyPort != read(Setting::ProxyPort).toUInt()));
    write(Setting::UseProxy, useProxy);
    write(Setting::ProxyAddress, proxyAddress);
    write(Setting::ProxyPort, uint(proxyPort));
    settings.sync();

    // Shows what was stored; for example, in automatic mode an unusable port text comes back as
    // 6881. The change signals this emits are cleared by dataChanged(false).
    loadSettings();
    dataChanged(false);
    emit newPreferencesApply();
    if (proxyChanged) {
        emit onProxySettingsChanged();
    }
}
