#include "support/testmain.h"

#include <QDirIterator>
#include <QImage>
#include <QImageReader>
#include <QRegularExpression>
#include <QResource>
#include <QSet>
#include <QTextCodec>

#include <algorithm>

namespace {

struct BundleImage
{
    const char* path;
    QSize size;
};

// Every image of the bundle with the size at which the window, the menus and the style sheet
// show it: tool buttons take 20 x 18 icons, the open-torrent button a 28 x 28 one, menus 16 x 16.
const BundleImage kImages[] = {
    {":/settings.png", {20, 18}},
    {":/settings_disabled.png", {20, 18}},
    {":/settings_press.png", {20, 18}},
    {":/settings_hover.png", {20, 18}},
    {":/start-normal.png", {20, 18}},
    {":/start-disabled.png", {20, 18}},
    {":/pause.png", {20, 18}},
    {":/pause_disabled.png", {20, 18}},
    {":/stop-normal.png", {20, 18}},
    {":/stop-disabled.png", {20, 18}},
    {":/stop.png", {20, 18}},
    {":/stop_disabled.png", {20, 18}},
    {":/add_torrent_normal.png", {28, 28}},
    {":/add_torrent_press.png", {28, 28}},
    {":/add_torrent_disabled.png", {28, 28}},
    {":/add_torrent_hover.png", {28, 28}},
    {":/folder.png", {20, 18}},
    {":/folder_disabled.png", {20, 18}},
    {":/icons/tray-start-icon.png", {16, 16}},
    {":/icons/tray-pause-icon.png", {16, 16}},
    {":/icons/Drop-down-start-icon-normal.png", {16, 16}},
    {":/icons/Drop-down-pause-icon-normal.png", {16, 16}},
    {":/icons/Drop-down-cancel-icon-normal.png", {16, 16}},
    {":/icons/Drop-down-folder-icon-normal.png", {16, 16}},
    {":/icons/Drop-down-torrent-icon-normal.png", {16, 16}},
    {":/icons/Drop-down-clean-icon-normal.png", {16, 16}},
    {":/icons/Drop-down-up-icon-normal.png", {16, 16}},
    {":/icons/Drop-down-down-icon-normal.png", {16, 16}},
    {":/combobox-down-arrow-normal.png", {9, 6}},
    {":/combobox-down-arrow-hover.png", {9, 6}},
    {":/combobox-down-arrow-press.png", {9, 6}},
    {":/icons/tray-stop-icon.png", {16, 16}},
    {":/icons/Drop-down-stop-icon-normal.png", {16, 16}},
    {":/stop-hover.png", {20, 18}},
    {":/stop-press.png", {20, 18}},
    {":/cleanup.png", {20, 18}},
    {":/cleanup_disabled.png", {20, 18}},
    {":/cleanup_hover.png", {20, 18}},
    {":/lineedit.png", {16, 27}},
    {":/white-bkg.png", {16, 16}},
};

const char* const kOtherFiles[] = {":/style.css", ":/icon.ico"};

QSet<QString> expectedPaths()
{
    QSet<QString> paths;
    for (const BundleImage& image : kImages) {
        paths.insert(QString::fromLatin1(image.path));
    }
    for (const char* path : kOtherFiles) {
        paths.insert(QString::fromLatin1(path));
    }
    return paths;
}

// The files of our bundle: those at the root and under ":/icons". Qt's own modules register
// theirs in folders of their own (":/qt-project.org", ":/qpdf", ...).
QSet<QString> bundlePaths()
{
    QSet<QString> paths;
    QDirIterator root(QStringLiteral(":/"), QDir::Files);
    while (root.hasNext()) {
        paths.insert(root.next());
    }
    QDirIterator icons(QStringLiteral(":/icons"), QDir::Files, QDirIterator::Subdirectories);
    while (icons.hasNext()) {
        paths.insert(icons.next());
    }
    return paths;
}

} // namespace

// Q_INIT_RESOURCE declares the bundle's registration function, which lives in the global namespace.
void initDravikResources()
{
    Q_INIT_RESOURCE(dravik);
}

class TestResources : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase() { initDravikResources(); }

    void bundleHoldsExactlyTheListedFiles()
    {
        const QSet<QString> actual = bundlePaths();
        const QSet<QString> expected = expectedPaths();
        QStringList missing = (expected - actual).values();
        QStringList extra = (actual - expected).values();
        missing.sort();
        extra.sort();
        QVERIFY2(missing.isEmpty(), qPrintable("missing: " + missing.join(", ")));
        QVERIFY2(extra.isEmpty(), qPrintable("unexpected: " + extra.join(", ")));
        // On Linux a bundled qt.conf would point Qt's plug-in folder away from its platform
        // plug-in.
        QVERIFY(!QFile::exists(QStringLiteral(":/qt/etc/qt.conf")));
    }

    void filesAreStoredUncompressed()
    {
        for (const QString& path : expectedPaths()) {
            const QResource resource(path);
            QVERIFY2(resource.isValid(), qPrintable(path));
            QCOMPARE(resource.compressionAlgorithm(), QResource::NoCompression);
        }
    }

    void imageDecodesAtItsShownSize_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QSize>("size");
        for (const BundleImage& image : kImages) {
            QTest::newRow(image.path) << QString::fromLatin1(image.path) << image.size;
        }
    }

    void imageDecodesAtItsShownSize()
    {
        QFETCH(QString, path);
        QFETCH(QSize, size);
        QImageReader reader(path);
        QCOMPARE(reader.format(), QByteArray("png"));
        const QImage image = reader.read();
        QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
        QCOMPARE(image.size(), size);
        if (path != QLatin1String(":/lineedit.png") && path != QLatin1String(":/white-bkg.png")) {
            QVERIFY2(image.hasAlphaChannel(), "icons are drawn on a transparent ground");
        }
    }

    void applicationIconHoldsEverySize()
    {
        QImageReader reader(QStringLiteral(":/icon.ico"));
        QCOMPARE(reader.format(), QByteArray("ico"));
        QList<int> sizes;
        const int count = reader.imageCount();
        for (int i = 0; i < count; ++i) {
            QVERIFY(reader.jumpToImage(i));
            const QImage image = reader.read();
            QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
            QCOMPARE(image.width(), image.height());
            QVERIFY2(image.pixelColor(image.width() / 2, image.height() / 2).alpha() == 255,
                     "the icon is opaque in its middle");
            QVERIFY2(image.pixelColor(0, 0).alpha() < 255, "the icon has rounded corners");
            sizes << image.width();
        }
        std::sort(sizes.begin(), sizes.end());
        QCOMPARE(sizes, (QList<int>{16, 24, 32, 48, 256}));
    }

    void styleSheetIsUtf8AndNamesOnlyBundledImages()
    {
        QFile file(QStringLiteral(":/style.css"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(!bytes.trimmed().isEmpty());
        QTextCodec::ConverterState state;
        const QString text =
            QTextCodec::codecForName("UTF-8")->toUnicode(bytes.constData(), bytes.size(), &state);
        QCOMPARE(state.invalidChars, 0);
        QCOMPARE(text.count(QLatin1Char('{')), text.count(QLatin1Char('}')));

        const QRegularExpression url(QStringLiteral(R"(url\(\s*([^)\s]+)\s*\))"));
        int urls = 0;
        for (auto it = url.globalMatch(text); it.hasNext(); ++urls) {
            const QString path = it.next().captured(1);
            QVERIFY2(path.startsWith(QLatin1String(":/")), qPrintable(path));
            QVERIFY2(!QImage(path).isNull(), qPrintable(path + " is not a bundled image"));
        }
        QVERIFY(urls > 0);
    }
};

DRAVIK_TEST_MAIN(TestResources)

#include "tst_resources.moc"
