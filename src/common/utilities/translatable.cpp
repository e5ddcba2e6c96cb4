#include "common/utilities/translatable.h"

#include "common/utilities/assert.h"
#include "common/utilities/utils.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDir>
#include <QFileInfo>
#include <QLocale>
#include <QObject>
#include <QPointer>
#include <QRegularExpression>
#include <QTranslator>
#include <QVariant>

namespace utilities {
namespace {

const char kTranslationProperty[] = "TranslationProperty";

// Known by name from the start, not only once the first table is stored.
const int kTranslationRulesTypeRegistration =
    qRegisterMetaType<Tr::TranslationRules>("utilities::Tr::TranslationRules");

// Every translation file names its own language in this form.
const Tr::TranslatableText kLanguageName = {"Preferences",
                                            QT_TRANSLATE_NOOP("Preferences", "English (English)")};

Tr::TranslationRules rulesOf(const QObject* object)
{
    const QVariant value = object->property(kTranslationProperty);
    if (value.userType() != qMetaTypeId<Tr::TranslationRules>()) {
        return Tr::TranslationRules();
    }
    return value.value<Tr::TranslationRules>();
}

// Loads exactly this file: QTranslator would otherwise try the name with ".qm" appended and then
// ever shorter names ("translations.qm"), loading some other language for a code without a file.
bool loadTranslationFile(QTranslator& translator, const QString& path)
{
    return translator.load(path, QString(), QStringLiteral("") /* no shortened names */,
                           QStringLiteral("") /* no suffix */);
}

// The file for a language code. The code is stored in lower case, but the files may carry
// capitals ("translations_pt-BR.qm") and the file system may be case-sensitive.
QString translationFileForCode(const QString& code)
{
    if (code.isEmpty()) {
        return QString();
    }
    const QString wanted = translationFilePrefix() + code + QLatin1String(".qm");
    QString caseInsensitiveMatch;
    const QStringList files = translationFiles();
    for (const QString& path : files) {
        const QString name = QFileInfo(path).fileName();
        if (name == wanted) {
            return path;
        }
        if (caseInsensitiveMatch.isEmpty() && name.compare(wanted, Qt::CaseInsensitive) == 0) {
            caseInsensitiveMatch = path;
        }
    }
    return caseInsensitiveMatch;
}

} // namespace

namespace Tr {

QString TranslatableText::translate() const
{
    return QCoreApplication::translate(context, sourceText, disambiguation, n);
}

TranslationRule::TranslationRule(const TranslatableText& text, const QVector<QString>& args)
    : m_text(text), m_args(args)
{}

QString TranslationRule::translate() const
{
    const QString text = m_text.translate();
    if (m_args.isEmpty()) {
        return text;
    }
    return multiArg(text, m_args.size(), m_args.constData());
}

namespace detail {

void storeRule(QObject* object, const SetterDelegatePtr& delegate, const TranslationRulePtr& rule)
{
    TranslationRules rules = rulesOf(object);
    // An equal key (the same setter) keeps its place and takes the new rule.
    rules[delegate] = rule;
    object->setProperty(kTranslationProperty, QVariant::fromValue(rules));
}

} // namespace detail

void retranslateObject(QObject* object)
{
    if (!object) {
        return;
    }
    const TranslationRules rules = rulesOf(object);
    for (const auto& entry : rules) {
        entry.first->setText(entry.second->translate());
    }
}

void retranslateTree(QObject* object)
{
    if (!object) {
        return;
    }
    // A setter may delete objects of the tree; those are skipped.
    QList<QPointer<QObject>> objects{object};
    const QList<QObject*> descendants = object->findChildren<QObject*>();
    for (QObject* descendant : descendants) {
        objects << descendant;
    }
    for (const QPointer<QObject>& each : objects) {
        if (each) {
            retranslateObject(each);
        }
    }
}

} // namespace Tr

void Translatable::installTranslation(const QString& code)
{
    QCoreApplication* const app = QCoreApplication::instance();
    DRAVIK_ASSERT(app);
    if (m_translator) {
        QCoreApplication::removeTranslator(m_translator);
        m_translator->deleteLater();
    }
    m_translator = new QTranslator(app);
    const QString file = translationFileForCode(code);
    if (!file.isEmpty()) {
        if (loadTranslationFile(*m_translator, file)) {
            QCoreApplication::installTranslator(m_translator);
        } else {
            qWarning().noquote() << "installTranslation: cannot load translation file" << file;
        }
    }
    Tr::retranslateTree(app);
}

const QString& translationFilePrefix()
{
    static const QString prefix = QStringLiteral("translations_");
    return prefix;
}

QString translationsDirectory()
{
    return QDir(QCoreApplication::applicationDirPath())
        .absoluteFilePath(QStringLiteral("Translations"));
}

QStringList translationFiles()
{
    const QDir directory(translationsDirectory());
    const QStringList names =
        directory.entryList(QStringList{translationFilePrefix() + QLatin1String("*.qm")});
    QStringList paths;
    paths.reserve(names.size());
    for (const QString& name : names) {
        paths << directory.absoluteFilePath(name);
    }
    return paths;
}

QString localeFromQmFileName(const QString& fileName)
{
    static const QRegularExpression pattern(QStringLiteral("^.+_(\\S{2}(?:-\\S{2})?)\\.qm$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(fileName);
    return match.hasMatch() ? match.captured(1).toLower() : QString();
}

QString languageDisplayName(const Tr::TranslatableText& text, const QString& code,
                            const QTranslator& translator)
{
    QString name = translator.translate(text.context, text.sourceText, text.disambiguation, -1);
    if (name.isEmpty()) {
        const QLocale locale(code);
        name = QStringLiteral("%1 (%2)").arg(locale.nativeLanguageName(),
                                             QLocale::languageToString(locale.language()));
    }
    if (!name.isEmpty()) {
        name[0] = name.at(0).toUpper();
    }
    return name;
}

QMap<QString, QString> availableLanguages()
{
    QMap<QString, QString> languages;
    const QStringList files = translationFiles();
    for (const QString& path : files) {
        // A broken or oddly named file must not stop the program: it is left out of the list.
        QTranslator translator;
        if (!loadTranslationFile(translator, path)) {
            qWarning().noquote() << "availableLanguages: cannot load translation file" << path;
            continue;
        }
        const QString code = localeFromQmFileName(QFileInfo(path).fileName());
        if (code.isEmpty()) {
            qWarning().noquote() << "availableLanguages: no language code in the name of" << path;
            continue;
        }
        const QString name = languageDisplayName(kLanguageName, code, translator);
        if (name.isEmpty()) {
            qWarning().noquote() << "availableLanguages: no language name in" << path;
            continue;
        }
        if (!languages.contains(code)) {
            languages.insert(code, name);
        }
    }
    if (!languages.contains(QStringLiteral("en"))) {
        languages.insert(QStringLiteral("en"), QStringLiteral("English (English)"));
    }
    return languages;
}

} // namespace utilities
