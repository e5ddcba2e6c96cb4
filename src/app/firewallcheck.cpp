/*
 * Makes sure the firewall lets this executable through. Nothing happens when the firewall is off,
 * or when the program's status is neither Disabled nor NotFound. With administrator rights, the
 * rule is added directly, and a message appears only if adding it fails. Without them, the user is
 * told to accept the elevation prompt. The program is then re-run with privileges and a switch
 * that applies the rule, together with the parent window's handle, or 0 when there is no parent.
 */
#include "app/firewallcheck.h"

#include "common/utilities/utils.h"
#include "common/utilities/windowsfirewall.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QWidget>

void askFirewallPermission(QWidget* parent)
{
    using Status = utilities::WindowsFirewall::FirewallStatus;

    utilities::WindowsFirewall firewall;
    if (!firewall.isEnabled()) {
        return;
    }
    const QString executable = QCoreApplication::applicationFilePath();
    const Status status = firewall.getFirewallStatus(executable);
    // Only a missing entry or a disabled entry leads on; every other status counts as already
    // allowed.
    if (status != Status::Disabled && status != Status::NotFound) {
        return;
    }

    // The product title is taken from the "AboutDialog" context, so it reads the same as the title
    // shown elsewhere.
    const QString title = QCoreApplication::translate("AboutDialog", "Dravik BitTorrent Client");
    QMessageBox box(QMessageBox::NoIcon, title,
                    QCoreApplication::translate("Application", "Allow %1 on Firewall").arg(title),
                    QMessageBox::Ok, parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    // Modal to its window only: the tray icon (a window of its own here) stays usable. The
    // message box resets its flags when its modality changes.
    box.setWindowModality(parent ? Qt::WindowModal : Qt::ApplicationModal);
    box.setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint);
    if (utilities::isUserAdmin()) {
        if (firewall.addApplicationPolicy(executable, QStringLiteral("Dravik"))) {
            return;
        }
        box.setInformativeText(
            QCoreApplication::translate("Application",
                                        "%1 failed to apply firewall rules. Please<br>setup your "
                                        "firewall manually.")
                .arg(title));
        // exec blocks until the user closes the box with Ok.
        box.exec();
        return;
    }
    box.setInformativeText(QCoreApplication::translate("Application",
                                                       "Click \"Yes\" on the User Account Control "
                                                       "notification in your taskbar to continue "
                                                       "using %1.")
                               .arg(title));
    // The message comes first and blocks, so the user has read it before the elevation prompt
    // appears.
    box.exec();
    utilities::runWithPrivileges(QStringLiteral("--windows_firewall_apply"),
                                 parent ? static_cast<quint64>(parent->winId()) : 0);
}
