/*
 * Exercises TreeItem, the node type of the downloads tree, and the factory registry that builds
 * objects by class name, using Qt Test slots. Most tests build a fresh SmallTree fixture, act on
 * its root, and watch items through QPointer, so that deletion by the tree can be seen without
 * touching freed memory. Each data-driven slot pairs a _data method that fills table rows with a
 * body that fetches one row per run. Ids come from the static TreeItem::lastId() counter that
 * every construction advances, so tests read it first and compare against that value rather than
 * fixed numbers.
 */
#include "common/utilities/classfactory.h"
#include "common/utilities/factoryregistry.h"
#include "downloads/treeitem.h"
#include "support/testmain.h"

#include <QPointer>

#include <memory>

namespace {

// root
//   a            (downloading, 100 of 1000)
//     a1         (downloading, 5 of 50)
//     a2
//   b            (downloading, 7 of 70)
struct SmallTree
{
    // Members initialise in declaration order, so root must come before a through b, whose
    // initialisers call add on it. Destroying root through the unique_ptr is what frees the whole
    // fixture.
    std::unique_ptr<TreeItem> root = std::make_unique<TreeItem>();
    TreeItem* a = add(root.get(), "http://a/");
    TreeItem* a1 = add(a, "http://a/1");
    TreeItem* a2 = add(a, "http://a/2");
    TreeItem* b = add(root.get(), "http://b/");

    // a2 is left without a status, so the walks test can show that only downloading items are
    // counted and summed.
    SmallTree()
    {
        setDownloading(a, 1000, 100);
        setDownloading(a1, 50, 5);
        setDownloading(b, 70, 7);
    }

    // Constructing with a parent does not append by itself (see idsAndPriorityAtConstruction), so
    // both steps are needed to make the item a real child.
    static TreeItem* add(TreeItem* parent, const char* url)
    {
        auto* item = new TreeItem(QString::fromLatin1(url), parent);
        parent->appendChild(item);
        return item;
    }
    static void setDownloading(TreeItem* item, qint64 size, qint64 done)
    {
        item->setStatus(ItemDC::eDOWNLOADING);
        item->setSize(size);
        item->setSizeCurrDownl(done);
    }
};

// A QObject that qobject_cast<TreeItem*> rejects. It is the odd entry handed to setChildItems and
// the product of the extra factories in registryStaysSorted.
class NotATreeItem : public QObject
{
    Q_OBJECT
};

// Snapshots the current children as QPointers, which become null when their object is destroyed,
// so a later check can prove the old children were deleted.
QList<QPointer<TreeItem>> guarded(const TreeItem& item)
{
    QList<QPointer<TreeItem>> result;
    for (int i = 0; i < item.childCount(); ++i) {
        result << item.child(i);
    }
    return result;
}

} // namespace

class TestTreeItem : public QObject
{
    Q_OBJECT

private slots:
    void sourceIsHostWithoutWww_data();
    void sourceIsHostWithoutWww();
    void idsAndPriorityAtConstruction();
    void childRangeChecks();
    void insertAndRemoveChildren_data();
    void insertAndRemoveChildren();
    void rowAndIndexOfChild();
    void removeChildDeletesOnlyOwnChildren();
    void destructorDeletesDescendants();
    void setChildItemsReplacesAndAdopts();
    void setChildItemsKeepsCurrentChildrenItIsGiven();
    void findById();
    void findByUrlIsDepthFirstAndExact();
    void displayName_data();
    void displayName();
    void walks();
    void assignmentKeepsTreeLinks();
    void registryCreatesByExactName();
    void registryStaysSorted();
};

void TestTreeItem::sourceIsHostWithoutWww_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("source");
    QTest::newRow("www removed") << "http://www.example.com/file.zip"
                                 << "example.com";
    QTest::newRow("no www") << "https://cdn.example.com/"
                            << "cdn.example.com";
    QTest::newRow("www inside") << "http://wwwx.example.com/"
                                << "wwwx.example.com";
    // The percent-encoded UTF-8 host is expected to come back decoded.
    QTest::newRow("decoded") << "http://www.h%C3%A9.com/" << QString::fromUtf8("hé.com");
    QTest::newRow("with password") << "ftp://u:p@www.files.org/x"
                                   << "files.org";
    QTest::newRow("empty") << ""
                           << "";
    // A URL without a host, such as the "test" placeholder or a magnet link, yields an empty
    // source.
    QTest::newRow("placeholder") << "test"
                                 << "";
    QTest::newRow("magnet") << "magnet:?xt=urn:btih:0123456789abcdef0123456789abcdef01234567"
                            << "";
}

void TestTreeItem::sourceIsHostWithoutWww()
{
    QFETCH(QString, url);
    QFETCH(QString, source);
    const TreeItem item(url);
    QCOMPARE(item.source(), source);
    QCOMPARE(item.initialURL(), url);
}

void TestTreeItem::idsAndPriorityAtConstruction()
{
    // Read before any construction here, so the root below takes exactly the next id.
    const int next = TreeItem::lastId() + 1;
    TreeItem root;
    QCOMPARE(root.id(), next);
    QCOMPARE(root.priority(), 0);
    QCOMPARE(root.parentItem(), nullptr);
    for (int i = 0; i < 3; ++i) {
        root.appendChild(new TreeItem(QString(), &root));
    }
    // The three children take ids next + 1 to next + 3, and each child's priority equals the
    // parent's child count when it was built: 0, 1, 2.
    QCOMPARE(root.child(2)->id(), next + 3);
    QCOMPARE(root.child(2)->priority(), 2);
    QCOMPARE(TreeItem::lastId(), next + 3);

    // Not yet appended: the number is the parent's child count at construction.
    TreeItem fourth(QString(), &root);
    QCOMPARE(fourth.priority(), 3);
    QCOMPARE(fourth.parentItem(), &root);
    QCOMPARE(root.childCount(), 3);
}

void TestTreeItem::childRangeChecks()
{
    SmallTree tree;
    QCOMPARE(tree.root->child(-1), nullptr);
    QCOMPARE(tree.root->child(2), nullptr);
    QCOMPARE(tree.root->child(1), tree.b);
    QCOMPARE(tree.root->childCount(), 2);
}

void TestTreeItem::insertAndRemoveChildren_data()
{
    QTest::addColumn<bool>("insert");
    QTest::addColumn<int>("position");
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QStringList>("urls");
    const QString a = QStringLiteral("http://a/");
    const QString b = QStringLiteral("http://b/");
    // Children created by insertChildren are expected to carry this placeholder URL.
    const QString t = QStringLiteral("test");
    QTest::newRow("insert at start") << true << 0 << 2 << true << QStringList{t, t, a, b};
    QTest::newRow("insert at end") << true << 2 << 1 << true << QStringList{a, b, t};
    // A position equal to childCount (2) appends; 3 is past the end and is rejected, leaving the
    // children unchanged.
    QTest::newRow("insert past end") << true << 3 << 1 << false << QStringList{a, b};
    QTest::newRow("insert before start") << true << -1 << 1 << false << QStringList{a, b};
    QTest::newRow("remove all") << false << 0 << 2 << true << QStringList{};
    QTest::newRow("remove last") << false << 1 << 1 << true << QStringList{a};
    // Asking to remove 3 of 2 children fails as a whole and removes none.
    QTest::newRow("remove one too many") << false << 0 << 3 << false << QStringList{a, b};
    QTest::newRow("remove before start") << false << -1 << 1 << false << QStringList{a, b};
    QTest::newRow("remove negative count") << false << 1 << -1 << false << QStringList{a, b};
}

void TestTreeItem::insertAndRemoveChildren()
{
    QFETCH(bool, insert);
    QFETCH(int, position);
    QFETCH(int, count);
    QFETCH(bool, result);
    QFETCH(QStringList, urls);

    SmallTree tree;
    // Guards a grandchild so the last check can show that removing a also deletes a's own subtree.
    QPointer<TreeItem> a1 = tree.a1;
    QCOMPARE(insert ? tree.root->insertChildren(position, count)
                    : tree.root->removeChildren(position, count),
             result);
    QStringList actual;
    for (int i = 0; i < tree.root->childCount(); ++i) {
        TreeItem* child = tree.root->child(i);
        actual << child->initialURL();
        QCOMPARE(child->parentItem(), tree.root.get());
    }
    // Besides the boolean result, each row fixes the exact order of the remaining children, and
    // every child must still point back to root.
    QCOMPARE(actual, urls);
    QCOMPARE(a1.isNull(), !urls.contains(QStringLiteral("http://a/"))); // removed depth first
}

void TestTreeItem::rowAndIndexOfChild()
{
    SmallTree tree;
    // An item without a parent reports row 0. stray names root as parent but is not in its list,
    // so it reports -1.
    QCOMPARE(tree.root->row(), 0);
    QCOMPARE(tree.a2->row(), 1);
    QCOMPARE(tree.b->row(), 1);
    TreeItem stray(QString(), tree.root.get());
    QCOMPARE(stray.row(), -1);

    QCOMPARE(tree.root->indexOfChild(tree.a), 0);
    // indexOfChild looks only at direct children, so the grandchild a1 and nullptr both give -1.
    QCOMPARE(tree.root->indexOfChild(tree.a1), -1);
    QCOMPARE(tree.root->indexOfChild(nullptr), -1);
}

void TestTreeItem::removeChildDeletesOnlyOwnChildren()
{
    SmallTree tree;
    QPointer<TreeItem> a1 = tree.a1;
    QVERIFY(!tree.root->removeChild(tree.a1)); // a grandchild is not a child
    QVERIFY(a1);
    QPointer<TreeItem> a = tree.a;
    // Removing a direct child deletes it together with its descendants, so both a and a1 are
    // expected to be gone.
    QVERIFY(tree.root->removeChild(tree.a));
    QVERIFY(a.isNull());
    QVERIFY(a1.isNull());
    QCOMPARE(tree.root->childCount(), 1);
    QCOMPARE(tree.root->child(0), tree.b);
}

void TestTreeItem::destructorDeletesDescendants()
{
    // Held on the heap so reset() destroys root mid-test; every descendant must be deleted with
    // it.
    auto tree = std::make_unique<SmallTree>();
    const QList<QPointer<TreeItem>> items{tree->a, tree->a1, tree->a2, tree->b};
    tree.reset();
    for (const auto& item : items) {
        QVERIFY(item.isNull());
    }
}

void TestTreeItem::setChildItemsReplacesAndAdopts()
{
    SmallTree tree;
    const auto previous = guarded(*tree.root);
    QPointer<TreeItem> grandchild = tree.a1;

    // The list holds three TreeItems, a NotATreeItem at index 1 and a trailing null. Only the
    // three TreeItems should be adopted, in order, while the old children and grandchild are
    // deleted.
    QObjectList fresh;
    for (int i = 0; i < 3; ++i) {
        fresh << new TreeItem(QStringLiteral("http://new/%1").arg(i));
    }
    QPointer<QObject> intruder = new NotATreeItem;
    fresh.insert(1, intruder.data());
    fresh.append(nullptr);
    tree.root->setChildItems(fresh);

    for (const auto& item : previous) {
        QVERIFY(item.isNull());
    }
    QVERIFY(grandchild.isNull());
    QVERIFY2(intruder.isNull(), "an object it cannot hold is deleted, not leaked");
    QCOMPARE(tree.root->childCount(), 3);
    for (int i = 0; i < 3; ++i) {
        QCOMPARE(tree.root->child(i)->initialURL(), QStringLiteral("http://new/%1").arg(i));
        QCOMPARE(tree.root->child(i)->parentItem(), tree.root.get());
    }
    QCOMPARE(tree.root->childItems().size(), 3);
    QCOMPARE(tree.root->childItems().at(2), tree.root->child(2));
}

void TestTreeItem::setChildItemsKeepsCurrentChildrenItIsGiven()
{
    SmallTree tree;
    QPointer<TreeItem> a = tree.a;
    QPointer<TreeItem> b = tree.b;
    // b is already a child and is passed back in, so it must survive, while a, which is left out,
    // is deleted.
    tree.root->setChildItems({tree.b});
    QVERIFY(a.isNull());
    QVERIFY(b);
    QCOMPARE(tree.root->childCount(), 1);
    QCOMPARE(tree.root->child(0), tree.b);
}

void TestTreeItem::findById()
{
    SmallTree tree;
    // The search includes the item itself and covers only its own subtree, so a cannot reach its
    // sibling b.
    QCOMPARE(tree.root->findChildById(tree.root->id()), tree.root.get());
    QCOMPARE(tree.root->findChildById(tree.a2->id()), tree.a2);
    QCOMPARE(tree.a->findChildById(tree.b->id()), nullptr);
    QCOMPARE(tree.root->findChildById(-1), nullptr);
}

void TestTreeItem::findByUrlIsDepthFirstAndExact()
{
    SmallTree tree;
    tree.b->setInitialURL(QStringLiteral("http://a/2"));
    QCOMPARE(tree.root->findChildByUrl(QStringLiteral("http://a/2")), tree.a2);
    QCOMPARE(tree.root->findChildByUrl(QStringLiteral("HTTP://A/2")), nullptr);
    QCOMPARE(tree.root->findChildByUrl(QStringLiteral("http://a/")), tree.a);
}

void TestTreeItem::displayName_data()
{
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<QString>("name");
    // A downloaded file name wins and is shown without its directory; with none, the last segment
    // of the URL path is used.
    QTest::newRow("full path") << "http://h/x.zip"
                               << "/home/u/Downloads/movie.mkv"
                               << "movie.mkv";
    QTest::newRow("link only") << "http://h/dir/archive.tar.gz"
                               << ""
                               << "archive.tar.gz";
    const QString magnet = QStringLiteral("magnet:?xt=urn:btih:0123456789abcdef0123");
    // A magnet link with no file name is shown as the whole URL, while a set name replaces it.
    QTest::newRow("magnet") << magnet << "" << magnet;
    QTest::newRow("torrent name") << magnet << "Some Torrent"
                                  << "Some Torrent";
}

void TestTreeItem::displayName()
{
    QFETCH(QString, url);
    QFETCH(QString, fileName);
    QFETCH(QString, name);
    TreeItem item(url);
    item.setDownloadedFileName(fileName);
    QCOMPARE(item.displayName(), name);
}

void TestTreeItem::walks()
{
    SmallTree tree;
    // The walk adds to the values passed in rather than resetting them: 1 + 1000 + 50 + 70 = 1121
    // and 2 + 100 + 5 + 7 = 114. Root and a2 are not downloading, so they add nothing.
    qint64 total = 1;
    qint64 done = 2;
    tree.root->sumDownloadingSizes(total, done);
    QCOMPARE(total, 1 + 1000 + 50 + 70);
    QCOMPARE(done, 2 + 100 + 5 + 7);

    // Three downloading items (a, a1, b) raise the start value 10 to 13.
    int count = 10;
    tree.root->countDownloading(count);
    QCOMPARE(count, 13);

    // Numbering runs depth first: root takes -1, then a 0, a1 1, a2 2, b 3, and the counter ends
    // one past the last value given, at 4.
    int next = -1;
    tree.root->renumberPriorities(next);
    QCOMPARE(tree.root->priority(), -1);
    QCOMPARE(tree.a->priority(), 0);
    QCOMPARE(tree.a1->priority(), 1);
    QCOMPARE(tree.a2->priority(), 2);
    QCOMPARE(tree.b->priority(), 3);
    QCOMPARE(next, 4);

    QList<TreeItem*> visited;
    // The callback should see every item in preorder, root first.
    tree.root->initTorrentsRecursive([&visited](TreeItem* item) { visited << item; });
    QCOMPARE(visited, (QList<TreeItem*>{tree.root.get(), tree.a, tree.a1, tree.a2, tree.b}));
}

void TestTreeItem::assignmentKeepsTreeLinks()
{
    SmallTree tree;
    tree.a->setTorrentFilesPriorities({"0", "7"});
    tree.a->setHash(QStringLiteral("q83vEjRWeJq83vEjRWeJq83vEjQ="));
    tree.a->setPriority(5);
    tree.a->setDownloadedFileName(QStringLiteral("file"));

    // Copying a onto b should take a's id and data but keep b's own parent and leave b with no
    // children, while a keeps its two.
    TreeItem* placeholder = tree.b;
    *placeholder = *tree.a;
    QCOMPARE(placeholder->id(), tree.a->id());
    QCOMPARE(placeholder->initialURL(), QStringLiteral("http://a/"));
    QCOMPARE(placeholder->downloadedFileName(), QStringLiteral("file"));
    QCOMPARE(placeholder->status(), ItemDC::eDOWNLOADING);
    QCOMPARE(placeholder->torrentFilesPriorities(), QStringList({"0", "7"}));
    QCOMPARE(placeholder->hash(), tree.a->hash());
    QCOMPARE(placeholder->priority(), 5);
    QCOMPARE(placeholder->childCount(), 0);
    QCOMPARE(placeholder->parentItem(), tree.root.get());
    QCOMPARE(tree.a->childCount(), 2);
}

void TestTreeItem::registryCreatesByExactName()
{
    const int next = TreeItem::lastId() + 1;
    // The registry looks up the exact class name. The created item has no QObject parent, no
    // parent item and an empty URL, and uses the next id.
    std::unique_ptr<QObject> object(createObjectByClassName(QStringLiteral("TreeItem")));
    auto* item = qobject_cast<TreeItem*>(object.get());
    QVERIFY(item);
    QCOMPARE(item->id(), next);
    QCOMPARE(item->parent(), nullptr);
    QCOMPARE(item->parentItem(), nullptr);
    QVERIFY(item->initialURL().isEmpty());

    // Wrong case, another class's name, the empty string, a longer name and a prefix must all
    // return null.
    for (const char* name : {"treeitem", "ItemDC", "", "TreeItemX", "TreeIte"}) {
        std::unique_ptr<QObject> none(createObjectByClassName(QString::fromLatin1(name)));
        QVERIFY2(!none, name);
    }
}

void TestTreeItem::registryStaysSorted()
{
    // Registered out of order around "TreeItem": every one must still be found by the binary
    // search, and the registry must read in ascending order.
    for (const char* name : {"Zulu", "Alpha", "Tango", "Mike", "TreeItemZ", "Bravo"}) {
        // The registry is shared by the whole process, so these factories are added next to the
        // one already registered for TreeItem.
        registerFactory(std::make_unique<ClassFactory<NotATreeItem>>(QString::fromLatin1(name)));
    }
    for (const char* name : {"Alpha", "Bravo", "Mike", "Tango", "TreeItemZ", "Zulu"}) {
        std::unique_ptr<QObject> object(createObjectByClassName(QString::fromLatin1(name)));
        QVERIFY2(qobject_cast<NotATreeItem*>(object.get()), name);
    }
    std::unique_ptr<QObject> item(createObjectByClassName(QStringLiteral("TreeItem")));
    QVERIFY(qobject_cast<TreeItem*>(item.get()));

    // Every adjacent pair of names must be in non-decreasing order.
    const auto& registry = factoryRegistry();
    for (size_t i = 1; i < registry.size(); ++i) {
        QVERIFY(registry[i - 1]->className() <= registry[i]->className());
    }
}

DRAVIK_TEST_MAIN(TestTreeItem)

#include "tst_treeitem.moc"
