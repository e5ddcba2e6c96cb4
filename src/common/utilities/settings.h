#pragma once

#include <QString>
#include <QVariant>

// The flat keys of the settings store with their defaults. Every read and write goes through a
// fresh QSettings, so a value written anywhere is seen by the next read everywhere.
namespace utilities {

enum class Setting
{
    LoggingEnabled,
    Language,
    VideoFolder,
    UnlimitedLabel,
    MaximumNumberLoads,
    IsTrafficLimited,
    TrafficLimitKbs,
    IsTrafficUploadLimited,
    TrafficUploadLimitKbs,
    TorrentsPortIsAuto,
    TorrentsPort,
    TorrentsSequentialDownload,
    ShowAddTorrentDialog,
    ShowSysTrayNotifications,
    ShowSysTrayNotificationOnHide,
    ShowExitWarning,
    ShowCancelWarning,
    ShowAssociateTorrentDialog,
    ShowAssociateMagnetDialog,
    DeleteToRecycleBin,
    DownloadsHeaderSizes,
    TorrentDetailsAutoRefreshPeers,
    UseProxy,
    ProxyAddress,
    ProxyPort,
};

// The key as stored, such as "ln" for Setting::Language.
QString settingKey(Setting setting);

// The value a missing key reads as; an invalid QVariant where the key has no default.
QVariant settingDefault(Setting setting);

QVariant readSetting(Setting setting);

// An integer setting that the preferences offer within a range ("MaximumNumberLoads" 1 to 10,
// "TrafficLimitKbs" 20 to 100000, "TrafficUploadLimitKbs" 5 to 1000000): a stored value outside
// it reads as the nearest bound, one that is no number as the default, each with a warning.
// Any other setting reads as readSetting(setting).toInt().
int readBoundedSetting(Setting setting);
void writeSetting(Setting setting, const QVariant& value);

} // namespace utilities
