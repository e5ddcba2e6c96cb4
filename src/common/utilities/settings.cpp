/*
 * Maps each Setting to its stored key through a table indexed by the enum's numeric value and
 * supplies a default for each setting. Every read and write opens a fresh QSettings. Bounded reads
 * look the setting up in a small table of ranges, clamp a numeric value into it, use the default
 * for a non-number and log a warning whenever the value read differs from the one stored. Writes
 * restrict the settings file to the user before storing.
 */
#include "common/utilities/settings.h"

#include "common/utilities/assert.h"
#include "common/utilities/filesystem_utils.h"
#include "common/utilities/utils.h"

#include <QDebug>
#include <QSettings>

#include <algorithm>
#include <iterator>

namespace utilities {
namespace {

// One row of the key table; the row's position must equal its setting's numeric value.
struct SettingEntry
{
    Setting setting;
    const char* key;
};

// Listed in the enum's order, one row per enumerator, because settingKey reads the row at the
// setting's numeric value; a new enumerator needs a row at the matching place.
const SettingEntry kEntries[] = {
    {Setting::LoggingEnabled, "LoggingEnabled"},
    {Setting::Language, "ln"},
    {Setting::VideoFolder, "VideoFolder"},
    {Setting::UnlimitedLabel, "UnlimitedLabel"},
    {Setting::MaximumNumberLoads, "MaximumNumberLoads"},
    {Setting::IsTrafficLimited, "IsTrafficLimited"},
    {Setting::TrafficLimitKbs, "TrafficLimitKbs"},
    {Setting::IsTrafficUploadLimited, "IsTrafficUploadLimited"},
    {Setting::TrafficUploadLimitKbs, "TrafficUploadLimitKbs"},
    {Setting::TorrentsPortIsAuto, "TorrentsPortIsAuto"},
    {Setting::TorrentsPort, "TorrentsPort"},
    {Setting::TorrentsSequentialDownload, "TorrentsSequentialDownload"},
    {Setting::ShowAddTorrentDialog, "ShowAddTorrentDialog"},
    {Setting::ShowSysTrayNotifications, "ShowSysTrayNotifications"},
    {Setting::ShowSysTrayNotificationOnHide, "ShowSysTrayNotificationOnHide"},
    {Setting::ShowExitWarning, "ShowExitWarning"},
    {Setting::ShowCancelWarning, "ShowCancelWarning"},
    {Setting::ShowAssociateTorrentDialog, "ShowAssociateTorrentDialog"},
    {Setting::ShowAssociateMagnetDialog, "ShowAssociateMagnetDialog"},
    {Setting::DeleteToRecycleBin, "DeleteToRecycleBin"},
    {Setting::DownloadsHeaderSizes, "DownloadsHeaderSizes"},
    {Setting::TorrentDetailsAutoRefreshPeers, "TorrentDetailsAutoRefreshPeers"},
    {Setting::UseProxy, "UseProxy"},
    {Setting::ProxyAddress, "ProxyAddress"},
    {Setting::ProxyPort, "ProxyPort"},
};

// Inclusive bounds for one integer setting.
struct SettingRange
{
    Setting setting;
    int minimum;
    int maximum;
};

// The ranges of the preferences' spin boxes.
const SettingRange kRanges[] = {
    {Setting::MaximumNumberLoads, 1, 10},
    {Setting::TrafficLimitKbs, 20, 100000},
    {Setting::TrafficUploadLimitKbs, 5, 1000000},
};

} // namespace

QString settingKey(Setting setting)
{
    const auto index = static_cast<size_t>(setting);
    // Fails when a row is missing or out of place, since the row found would then belong to
    // another setting.
    DRAVIK_ASSERT(index < std::size(kEntries) && kEntries[index].setting == setting);
    return QLatin1String(kEntries[index].key);
}

QVariant settingDefault(Setting setting)
{
    switch (setting) {
    case Setting::LoggingEnabled:
    case Setting::UnlimitedLabel:
    case Setting::IsTrafficLimited:
    case Setting::IsTrafficUploadLimited:
    case Setting::UseProxy:
        return false;
    case Setting::TorrentsPortIsAuto:
    case Setting::TorrentsSequentialDownload:
    case Setting::ShowAddTorrentDialog:
    case Setting::ShowSysTrayNotifications:
    case Setting::ShowSysTrayNotificationOnHide:
    case Setting::ShowExitWarning:
    case Setting::ShowCancelWarning:
    case Setting::DeleteToRecycleBin:
    case Setting::TorrentDetailsAutoRefreshPeers:
        return true;
    case Setting::ShowAssociateTorrentDialog:
    case Setting::ShowAssociateMagnetDialog:
        // The association dialogs default to shown, except in portable mode.
        return !isPortableMode();
    case Setting::Language:
        return QStringLiteral("en");
    case Setting::MaximumNumberLoads:
        return 5;
    case Setting::TrafficLimitKbs:
        return 1000;
    case Setting::TrafficUploadLimitKbs:
        return 10;
    case Setting::TorrentsPort:
        return 6881;
    case Setting::ProxyPort:
        return 0u;
    case Setting::VideoFolder:
    case Setting::ProxyAddress:
        return QString();
    case Setting::DownloadsHeaderSizes:
        // No default, so readSetting gives an invalid QVariant for a missing key.
        return QVariant();
    }
    // Reached only for a value outside the enumerators, such as an integer cast to Setting.
    return QVariant();
}

QVariant readSetting(Setting setting)
{
    // A default-constructed QSettings uses the organisation and application names set on
    // QCoreApplication; a missing key yields the setting's default.
    return QSettings().value(settingKey(setting), settingDefault(setting));
}

int readBoundedSetting(Setting setting)
{
    const QVariant stored = readSetting(setting);
    const auto range =
        std::find_if(std::begin(kRanges), std::end(kRanges),
                     [setting](const SettingRange& r) { return r.setting == setting; });
    // A setting without a range is returned unchecked; a non-number reads as 0 through toInt.
    if (range == std::end(kRanges)) {
        return stored.toInt();
    }
    bool isNumber = false;
    const qlonglong value = stored.toLongLong(&isNumber);
    // For MaximumNumberLoads, a stored "25" clamps to 10, which differs from 25, so 10 is returned
    // with a warning. A stored "abc" does not parse, so it is replaced by the default 5, also with
    // a warning.
    int result = int(qBound<qlonglong>(range->minimum, value, range->maximum));
    if (!isNumber) {
        result = settingDefault(setting).toInt();
    }
    if (!isNumber || result != value) {
        qWarning().noquote() << QStringLiteral(
                                    "Setting \"%1\": the value \"%2\" is outside %3 to %4; "
                                    "using %5")
                                    .arg(settingKey(setting), stored.toString())
                                    .arg(range->minimum)
                                    .arg(range->maximum)
                                    .arg(result);
    }
    return result;
}

void writeSetting(Setting setting, const QVariant& value)
{
    QSettings settings;
    // The store holds the proxy password: the user's alone. Qt keeps an existing file's mode
    // when it rewrites it, so the file is made private before the first value is written.
    restrictFileToUser(settings.fileName());
    settings.setValue(settingKey(setting), value);
}

} // namespace utilities
