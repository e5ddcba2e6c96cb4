#pragma once

#include "common/utilities/filesystem_utils.h"

#include <QString>
#include <QUrl>

class QNetworkReply;

namespace utilities {

// 100 when "UnlimitedLabel" is set, else "MaximumNumberLoads".
int maxSimultaneousDownloads();

// The download limit in KiB/s, or 0 for no limit.
int trafficLimitKbs();

// The file name a reply's "Content-Disposition" header names, or an empty text.
QString fileNameFromContentDisposition(QNetworkReply* reply);

// The fully decoded host without a leading "www.".
QString hostWithoutWww(const QUrl& url);

// A link as it may appear in the log: user name and password removed.
QString loggableUrl(const QUrl& url);
QString loggableUrl(const QString& url);

// The program's name, version and organisation, as the settings store and the log need them.
void setupApplicationInfo();

} // namespace utilities
