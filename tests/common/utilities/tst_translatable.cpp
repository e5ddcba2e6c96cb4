/*
 * Tests that translated texts are kept as rules on each object, applied at once, and applied again
 * after a translation is installed, and also the helpers that map .qm file names to language codes
 * and list the available languages. TestWindow builds a small tree of widgets with rules on
 * itself, on a grandchild check box and on an action, and applies the whole tree again when it
 * gets a LanguageChange event. An action parented to the application checks that
 * installTranslation applies such objects itself. The slots run in declaration order and share the
 * window, that action and the Translatable, so every later slot relies on initTestCase having
 * built them.
 */
#include "common/utilities/translatable.h"
#include "support/testmain.h"

#include <QAction>
#include <QCheckBox>
#include <QTranslator>

#include <memory>

using namespace utilities;

namespace {

const Tr::TranslatableText kTitle = {"TestWindow", "Window title"};
const Tr::TranslatableText kTooltip = {"TestWindow", "Tooltip"};
const Tr::TranslatableText kOpen = {"TestWindow", "Open"};
// Shares its source text with kOpen but adds the disambiguation "file", so a translation file can
// give it its own entry, as the de row shows with "Datei öffnen" beside "Öffnen".
const Tr::TranslatableText kOpenFile = {"TestWindow", "Open", "file"};
const Tr::TranslatableText kFirst = {"TestWindow", "First"};
const Tr::TranslatableText kSecond = {"TestWindow", "Second"};
const Tr::TranslatableText kAutorun = {"TestWindow", "Start %1 when Windows starts up"};

// QVariant::value gives an empty table when the property is absent or holds another type, so the
// count is 0 for objects without rules.
size_t ruleCount(const QObject* object)
{
    return object->property("TranslationProperty").value<Tr::TranslationRules>().size();
}

// Stands in for a designer-generated form.
struct FakeUi
{
    // Counts retranslateUi calls, so the tests can tell whether the form's rule ran and whether it
    // ran again after a switch.
    int calls = 0;
    void retranslateUi(QWidget*) { ++calls; }
};

// Re-applies its tree on a language change, as the program's windows do.
class TestWindow : public QWidget
{
public:
    TestWindow()
    {
        auto* panel = new QWidget(this);
        checkBox = new QCheckBox(panel);
        action = new QAction(this);
        Tr::setTranslatedText(this, &QWidget::setWindowTitle, Tr::TranslationRule(kTitle));
        Tr::setTranslatedText(this, &QWidget::setToolTip, Tr::TranslationRule(kTooltip));
        // The argument fills %1 each time the rule is applied, so a translated pattern keeps the
        // same inserted name.
        Tr::setTranslatedText(checkBox, &QCheckBox::setText,
                              Tr::TranslationRule(kAutorun, {QStringLiteral("Dravik")}));
        Tr::setTranslatedText(action, &QAction::setText, Tr::TranslationRule(kFirst));
        // Same object and same setter as the line above, so rulesAreKeptPerSetter expects this
        // rule to replace the first one and the action to end with two rules.
        Tr::setTranslatedText(action, &QAction::setText, Tr::TranslationRule(kSecond));
        Tr::setTranslatedText(action, &QAction::setToolTip, Tr::TranslationRule(kOpenFile));
        // The same form is registered twice, yet the window is expected to hold three rules, so a
        // repeated registration is kept only once.
        Tr::registerRetranslateUi(this, &ui);
        Tr::registerRetranslateUi(this, &ui);
    }

    QCheckBox* checkBox;
    QAction* action;
    FakeUi ui;

protected:
    void changeEvent(QEvent* event) override
    {
        if (event->type() == QEvent::LanguageChange) {
            // Walks this widget and its descendants, which reaches the check box inside the panel
            // and the action parented here.
            Tr::retranslateTree(this);
        }
        // The base handler still runs after the rules are applied, so the default handling of
        // every event is kept.
        QWidget::changeEvent(event);
    }
};

} // namespace

class TestTranslatable : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void rulesAreKeptPerSetter();
    void objectsWithoutRules();
    void liveLanguageSwitch_data();
    void liveLanguageSwitch();
    void localeFromQmFileName_data();
    void localeFromQmFileName();
    void availableLanguages();

private:
    // Its installTranslation calls swap the application's translator, and the state carries from
    // one data row to the next.
    Translatable m_translatable;
    std::unique_ptr<TestWindow> m_window;
    // Owned by qApp, so no member deletes it.
    QAction* m_appAction = nullptr;
};

void TestTranslatable::initTestCase()
{
    // Known by its name before any table exists, so it can be kept in a QVariant anywhere.
    const int byName = QMetaType::type("utilities::Tr::TranslationRules");
    // The type id looked up by its string name must equal the one from the template, which lets a
    // QVariant carrying the rules be read back by name.
    QCOMPARE(byName, qMetaTypeId<Tr::TranslationRules>());
    m_window = std::make_unique<TestWindow>();
    m_window->show();
    // Parented to the application: re-applied by installTranslation itself.
    m_appAction = new QAction(qApp);
    Tr::setTranslatedText(m_appAction, &QAction::setText, Tr::TranslationRule(kOpen));
}

void TestTranslatable::rulesAreKeptPerSetter()
{
    // Set at once, untranslated while no translator is installed.
    QCOMPARE(m_window->windowTitle(), QString("Window title"));
    QCOMPARE(m_window->checkBox->text(), QString("Start Dravik when Windows starts up"));
    QCOMPARE(m_window->action->text(), QString("Second"));
    // Title, tooltip and the form; the action's second text replaced its first.
    QCOMPARE(ruleCount(m_window.get()), size_t(3));
    QCOMPARE(ruleCount(m_window->action), size_t(2));
    QCOMPARE(m_window->ui.calls, 0); // a form rule is not applied when registered

    QAction action;
    // setTranslatedText returns the text it applied; with a null object it is expected to return
    // an empty string instead of failing.
    QCOMPARE(Tr::setTranslatedText(&action, &QAction::setText, Tr::TranslationRule(kOpen)),
             QString("Open"));
    QCOMPARE(Tr::setTranslatedText<QAction>(nullptr, &QAction::setText, Tr::TranslationRule(kOpen)),
             QString());
}

void TestTranslatable::objectsWithoutRules()
{
    // Both calls take null and are expected to do nothing.
    Tr::retranslateObject(nullptr);
    Tr::retranslateTree(nullptr);

    QObject foreign;
    foreign.setProperty("TranslationProperty", QStringLiteral("not a table"));
    // A property of another type is neither read as rules nor overwritten when retranslating.
    Tr::retranslateObject(&foreign);
    QCOMPARE(foreign.property("TranslationProperty").toString(), QString("not a table"));

    QAction action;
    action.setProperty("TranslationProperty", 42);
    // Setting a rule replaces a property of the wrong type with a new table that holds this single
    // rule.
    Tr::setTranslatedText(&action, &QAction::setText, Tr::TranslationRule(kOpen));
    QCOMPARE(ruleCount(&action), size_t(1));
}

void TestTranslatable::liveLanguageSwitch_data()
{
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("tooltip");
    QTest::addColumn<QString>("actionText");
    QTest::addColumn<QString>("actionTooltip");
    QTest::addColumn<QString>("checkBox");
    QTest::addColumn<QString>("appAction");
    QTest::addColumn<bool>("warns");

    // Order follows the columns: title, tooltip, action text, action tooltip, check box,
    // application action.
    const QStringList source = {
        "Window title", "Tooltip", "Second", "Open", "Start Dravik when Windows starts up", "Open"};
    const auto row = [](const char* name, const QString& code, const QStringList& texts,
                        bool warns) {
        QTest::newRow(name) << code << texts[0] << texts[1] << texts[2] << texts[3] << texts[4]
                            << texts[5] << warns;
    };
    row("de", "de",
        {"Fenstertitel", "Kurzinfo", "Zweite", "Datei öffnen",
         "Dravik beim Start von Windows starten", "Öffnen"},
        false);
    // The code is lower case while the file is named translations_pt-BR.qm, so the lookup must
    // ignore case; entries absent from that file keep their source text.
    row("file name with capitals", "pt-br",
        // Without a disambiguated entry QTranslator takes the plain one.
        {"Título da janela", "Tooltip", "Second", "Abrir", "Start Dravik when Windows starts up",
         "Abrir"},
        false);
    // English has no file and shows the source texts.
    row("en: no file, source texts", "en", source, false);
    // A language without a file falls back to the source texts, not to some other file that
    // exists.
    row("no file, no other file instead", "fr", source, false);
    // translations_zz.qm exists but fails to load: a warning is expected and the source texts are
    // shown.
    row("file that does not load", "zz", source, true);
}

void TestTranslatable::liveLanguageSwitch()
{
    QFETCH(QString, code);
    QFETCH(QString, title);
    QFETCH(QString, tooltip);
    QFETCH(QString, actionText);
    QFETCH(QString, actionTooltip);
    QFETCH(QString, checkBox);
    QFETCH(QString, appAction);
    QFETCH(bool, warns);

    // Start from German, then overwrite every text so that only a re-application restores it.
    m_translatable.installTranslation(QStringLiteral("de"));
    QCOMPARE(m_appAction->text(), QString("Öffnen"));
    const QString stale = QStringLiteral("stale");
    for (QWidget* widget :
         {static_cast<QWidget*>(m_window.get()), static_cast<QWidget*>(m_window->checkBox)}) {
        widget->setWindowTitle(stale);
        widget->setToolTip(stale);
    }
    m_window->checkBox->setText(stale);
    m_window->action->setText(stale);
    m_window->action->setToolTip(stale);
    m_appAction->setText(stale);
    // The count before the switch, so the check below needs a new retranslateUi call.
    const int formCalls = m_window->ui.calls;

    if (warns) {
        // ignoreMessage also makes the test fail when this warning is not emitted.
        QTest::ignoreMessage(
            QtWarningMsg,
            QRegularExpression("cannot load translation file .*translations_" + code + "\\.qm$"));
    }
    m_translatable.installTranslation(code);

    // The application's own objects at once, the window's on its language-change event.
    QCOMPARE(m_appAction->text(), appAction);
    // Asks the installed translator directly, apart from any rule.
    QCOMPARE(QCoreApplication::translate("TestWindow", "Open"), appAction);
    // The window is updated only when its posted LanguageChange event is delivered, so
    // QTRY_COMPARE runs the event loop until the title matches or it times out.
    QTRY_COMPARE(m_window->windowTitle(), title);
    QCOMPARE(m_window->toolTip(), tooltip);
    QCOMPARE(m_window->checkBox->text(), checkBox);
    QCOMPARE(m_window->action->text(), actionText);
    QCOMPARE(m_window->action->toolTip(), actionTooltip);
    QVERIFY(m_window->ui.calls > formCalls);
    // The replaced translators are deleted.
    QTRY_COMPARE(qApp->findChildren<QTranslator*>().size(), 1);
}

// Valid names are a prefix, an underscore, a two-letter code with an optional two-letter region,
// and .qm, in any case and after any directory; the code is returned in lower case, and an empty
// string means rejected.
void TestTranslatable::localeFromQmFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("code");

    QTest::newRow("two letters") << "translations_de.qm"
                                 << "de";
    QTest::newRow("with region") << "translations_pt-BR.qm"
                                 << "pt-br";
    QTest::newRow("upper case") << "TRANSLATIONS_DE.QM"
                                << "de";
    QTest::newRow("path") << "/opt/dravik_app/Translations/translations_ru.qm"
                          << "ru";
    QTest::newRow("three letters") << "translations_deu.qm"
                                   << "";
    QTest::newRow("region too long") << "translations_pt-BRA.qm"
                                     << "";
    QTest::newRow("no code") << "translations_.qm"
                             << "";
    QTest::newRow("nothing before the underscore") << "_de.qm"
                                                   << "";
    QTest::newRow("other suffix") << "translations_de.ts"
                                  << "";
}

void TestTranslatable::localeFromQmFileName()
{
    QFETCH(QString, name);
    QFETCH(QString, code);
    QCOMPARE(utilities::localeFromQmFileName(name), code);
}

void TestTranslatable::availableLanguages()
{
    QStringList names;
    // Expected to be absolute paths in the Translations folder beside the executable, sorted by
    // name, including files that are rejected later.
    const QStringList files = translationFiles();
    for (const QString& file : files) {
        const QFileInfo info(file);
        QVERIFY(info.isAbsolute());
        QCOMPARE(info.absolutePath(), QCoreApplication::applicationDirPath() + "/Translations");
        names << info.fileName();
    }
    QCOMPARE(names, QStringList({"translations_de.qm", "translations_deu.qm",
                                 "translations_pt-BR.qm", "translations_zz.qm"}));

    // Broken and oddly named files are left out, never fatal.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("no language code .*translations_deu"));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression("cannot load .*translations_zz"));
    // English is always listed, with no file. translations_deu.qm is dropped for its three-letter
    // code and translations_zz.qm because it fails to load, each with a warning. Each value is the
    // native name followed by the English name in brackets.
    const QMap<QString, QString> expected = {
        {"de", "Deutsch (German)"},
        {"en", "English (English)"},
        // No name of its own: the locale's native name, capitalised, and the English one.
        {"pt-br", "Português (Portuguese)"},
    };
    QCOMPARE(utilities::availableLanguages(), expected);
}

DRAVIK_TEST_MAIN(TestTranslatable)
#include "tst_translatable.moc"
