// A partial file's record replaces the one before it whole, is the user's alone, and is written
// without waiting for the disk: it is written on the GUI thread whenever a download opens its
// file, and a sync there waits for everything else the disk has to write.
#include "common/download/detail/partialfilerecord.h"
#include "support/testmain.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <atomic>
#include <dlfcn.h>
#include <unistd.h>

namespace {

std::atomic<int> syncs{0};

template <typename Call>
int forward(const char* name, int fd)
{
    static Call real = reinterpret_cast<Call>(dlsym(RTLD_NEXT, name));
    return real ? real(fd) : 0;
}

} // namespace

// Every sync of the process passes here first (Qt calls them through the dynamic linker).
extern "C" int fsync(int fd)
{
    ++syncs;
    return forward<int (*)(int)>("fsync", fd);
}

extern "C" int fdatasync(int fd)
{
    ++syncs;
    return forward<int (*)(int)>("fdatasync", fd);
}

using download::detail::PartialFileRecord;

class TestPartialFileRecord : public QObject
{
    Q_OBJECT

private slots:
    void replacesTheRecordBeforeWithoutASync()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString file = dir.filePath(QStringLiteral("movie.mkv"));
        const PartialFileRecord first{QStringLiteral("http://127.0.0.1:9/movie.mkv"), 1000,
                                      "\"a\""};
        QVERIFY(first.write(file));
        // The seam sees a sync where one happens.
        const int before = syncs.load();
        {
            QFile synced(dir.filePath(QStringLiteral("synced")));
            QVERIFY(synced.open(QIODevice::WriteOnly));
            QVERIFY(synced.flush());
            QVERIFY(::fdatasync(synced.handle()) == 0);
        }
        QCOMPARE(syncs.load(), before + 1);
        QFile::remove(dir.filePath(QStringLiteral("synced")));

        const PartialFileRecord second{QStringLiteral("http://127.0.0.1:9/movie.mkv"), 2000,
                                       "\"b\""};
        const int beforeWrite = syncs.load();
        QVERIFY(second.write(file));
        QCOMPARE(syncs.load(), beforeWrite);

        PartialFileRecord read;
        QVERIFY(read.read(file));
        QCOMPARE(read.origin, second.origin);
        QCOMPARE(read.size, second.size);
        QCOMPARE(read.validator, second.validator);
        const QFileInfo record(PartialFileRecord::pathFor(file));
        QCOMPARE(record.permissions() &
                     (QFile::ReadGroup | QFile::WriteGroup | QFile::ReadOther | QFile::WriteOther),
                 QFile::Permissions());
        // Nothing of the writing is left beside it.
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden),
                 QStringList{record.fileName()});
    }

    void failsWhereNoFileCanBe()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString regular = dir.filePath(QStringLiteral("plain"));
        QFile plain(regular);
        QVERIFY(plain.open(QIODevice::WriteOnly));
        plain.close();
        const PartialFileRecord record{QStringLiteral("http://127.0.0.1:9/f.bin"), 0, {}};
        QVERIFY(!record.write(regular + QStringLiteral("/f.bin")));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"plain"});
    }
};

DRAVIK_TEST_MAIN(TestPartialFileRecord)

#include "tst_partialfilerecord.moc"
