#pragma once

#include "common/platform/taskbarbutton.h"

#include <QString>
#include <QVariantMap>

namespace platform {

// Publishes the progress as the "com.canonical.Unity.LauncherEntry" signal "Update" on the
// session bus, which docks (Dash to Dock, Plank, KDE's task manager) show on the launcher of
// "dravik.desktop". Without a session bus nothing happens. Only changes go out: the progress is
// set on every change of any download, mostly to the value it already has.
class LauncherEntry : public TaskbarButton
{
public:
    explicit LauncherEntry(const QString& applicationId = QStringLiteral("dravik.desktop"));
    // Takes a bar it showed off the launcher again.
    ~LauncherEntry() override;

    void setProgressState(State state) override;
    void setProgressValue(quint64 completed, quint64 total) override;

private:
    void publish(const QVariantMap& properties);

    QString m_applicationUri;
    bool m_visible = false;
    // What the dock was last told; -1 before the first of each.
    int m_sentVisible = -1;
    double m_sentProgress = -1;
};

} // namespace platform
