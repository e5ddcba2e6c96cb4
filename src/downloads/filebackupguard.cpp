/*
 * Moves a file aside under a dash-suffixed name while it is rewritten; the destructor then either
 * drops that backup or restores it.
 */
#include "downloads/filebackupguard.h"

#include "common/utilities/filesystem_utils.h"

#include <QDebug>

namespace {

const int kRenameAttempts = 50;

} // namespace

FileBackupGuard::FileBackupGuard(const QString& path) : m_path(path)
{
    if (!QFile::exists(path)) {
        m_noFile = true;
        return;
    }
    m_backupFile.setFileName(path);
    QString candidate = path + QLatin1Char('-');
    // If all 50 renames fail, m_backupFile still names the original path, so hasBackup stays false
    // and the destructor does nothing.
    for (int attempt = 0; attempt < kRenameAttempts; ++attempt) {
        if (QFile::rename(path, candidate)) {
            m_backupFile.setFileName(candidate);
            return;
        }
        candidate += QLatin1Char('-');
    }
}

FileBackupGuard::~FileBackupGuard()
{
    if (!hasBackup()) {
        return;
    }
    if (m_committed) {
        QFile::remove(m_backupFile.fileName());
        return;
    }
    // The backup goes back only once the new file at m_path has been deleted.
    if (utilities::DeleteFileWithWaiting(m_path) && !m_backupFile.rename(m_path)) {
        qWarning() << "FileBackupGuard: could not restore" << m_path << "from"
                   << m_backupFile.fileName();
    }
}
