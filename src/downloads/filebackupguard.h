#pragma once

#include <QFile>
#include <QString>

// Keeps the previous version of a file while it is rewritten: construction renames the file to
// its name followed by "-" (or "--", ... when that name is taken, 50 tries in all). Committed,
// the destructor removes the backup; otherwise it deletes the new file and puts the backup back.
class FileBackupGuard
{
public:
    explicit FileBackupGuard(const QString& path);
    ~FileBackupGuard();
    FileBackupGuard(const FileBackupGuard&) = delete;
    FileBackupGuard& operator=(const FileBackupGuard&) = delete;

    void commit() { m_committed = true; }
    // There was no file to keep.
    bool noFile() const { return m_noFile; }
    // The file was renamed to the backup name.
    bool hasBackup() const { return !m_noFile && m_backupFile.fileName() != m_path; }
    QString backupPath() const { return hasBackup() ? m_backupFile.fileName() : QString(); }

private:
    QString m_path;
    QFile m_backupFile;
    bool m_committed = false;
    bool m_noFile = false;
};
