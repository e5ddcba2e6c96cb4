#pragma once

#include <QHash>
#include <QMap>
#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVector>

#include <memory>
#include <type_traits>
#include <unordered_map>

class QObject;
class QTranslator;

// Live translation. Every user text is kept as an untranslated record and translated when used.
// Where a text is set on an object (a title, an action, a tooltip), the object remembers which
// setter got which rule in its dynamic property "TranslationProperty", one rule per setter, so a
// language change can call every setter again with the new translation (retranslateTree).
namespace utilities {
namespace Tr {

struct TranslatableText
{
    const char* context;
    const char* sourceText;
    const char* disambiguation = nullptr;
    int n = -1;

    QString translate() const;
};

class ITranslationRule
{
public:
    virtual ~ITranslationRule() = default;
    virtual QString translate() const = 0;
};

// A record and the texts for its placeholders (%1 gets the first, and so on).
class TranslationRule : public ITranslationRule
{
public:
    explicit TranslationRule(const TranslatableText& text, const QVector<QString>& args = {});

    QString translate() const override;

private:
    TranslatableText m_text;
    QVector<QString> m_args;
};

// A fixed text, for setters that must run at every language change but translate nothing.
class TextTranslationRule : public ITranslationRule
{
public:
    explicit TextTranslationRule(const QString& text) : m_text(text) {}

    QString translate() const override { return m_text; }

private:
    QString m_text;
};

class IQStringSetterDelegate
{
public:
    virtual ~IQStringSetterDelegate() = default;
    virtual void setText(const QString& text) = 0;
    // Delegates are only compared with those stored on the same object.
    virtual bool isSame(const IQStringSetterDelegate& other) const = 0;
    virtual uint hash() const = 0;
};

template <typename T>
class QStringSetterDelegateImpl : public IQStringSetterDelegate
{
public:
    using Setter = void (T::*)(const QString&);

    QStringSetterDelegateImpl(T* object, Setter setter) : m_object(object), m_setter(setter) {}

    void setText(const QString& text) override { (m_object->*m_setter)(text); }

    bool isSame(const IQStringSetterDelegate& other) const override
    {
        const auto* same = dynamic_cast<const QStringSetterDelegateImpl*>(&other);
        return same && same->m_setter == m_setter;
    }

    uint hash() const override { return qHashBits(&m_setter, sizeof(m_setter)); }

private:
    T* m_object;
    Setter m_setter;
};

// Runs a designer form's retranslateUi on its object; the text is ignored.
template <typename Form, typename UiForm>
class RetranslateUICallerImpl : public IQStringSetterDelegate
{
public:
    RetranslateUICallerImpl(Form* form, UiForm* ui) : m_form(form), m_ui(ui) {}

    void setText(const QString&) override { m_ui->retranslateUi(m_form); }

    bool isSame(const IQStringSetterDelegate& other) const override
    {
        const auto* same = dynamic_cast<const RetranslateUICallerImpl*>(&other);
        return same && same->m_form == m_form;
    }

    uint hash() const override { return qHash(static_cast<const void*>(m_form)); }

private:
    Form* m_form;
    UiForm* m_ui;
};

using SetterDelegatePtr = std::shared_ptr<IQStringSetterDelegate>;
using TranslationRulePtr = std::shared_ptr<ITranslationRule>;

struct SetterDelegateHash
{
    size_t operator()(const SetterDelegatePtr& delegate) const
    {
        return delegate ? delegate->hash() : 0;
    }
};

struct SameSetterDelegate
{
    bool operator()(const SetterDelegatePtr& a, const SetterDelegatePtr& b) const
    {
        return a && b && a->isSame(*b);
    }
};

using TranslationRules = std::unordered_map<SetterDelegatePtr, TranslationRulePtr,
                                            SetterDelegateHash, SameSetterDelegate>;

namespace detail {
// Adds or replaces the object's rule for the delegate's setter in its "TranslationProperty".
void storeRule(QObject* object, const SetterDelegatePtr& delegate, const TranslationRulePtr& rule);
} // namespace detail

// Registers the rule for the setter on the object, sets the text at once and returns it.
template <typename T>
QString setTranslatedText(T* object, typename QStringSetterDelegateImpl<T>::Setter setter,
                          const TranslationRule& rule)
{
    static_assert(std::is_base_of<QObject, T>::value, "the rules live in a dynamic property");
    if (!object) {
        return QString();
    }
    const auto delegate = std::make_shared<QStringSetterDelegateImpl<T>>(object, setter);
    const auto ruleCopy = std::make_shared<TranslationRule>(rule);
    detail::storeRule(object, delegate, ruleCopy);
    const QString text = ruleCopy->translate();
    delegate->setText(text);
    return text;
}

// Has every language change run the form's retranslateUi; nothing is applied now.
template <typename Form, typename UiForm>
void registerRetranslateUi(Form* form, UiForm* ui)
{
    if (!form) {
        return;
    }
    detail::storeRule(form, std::make_shared<RetranslateUICallerImpl<Form, UiForm>>(form, ui),
                      std::make_shared<TextTranslationRule>(QString()));
}

void retranslateObject(QObject* object);
// The object and all its descendants, each once.
void retranslateTree(QObject* object);

} // namespace Tr

// Base of the application object: owns the interface translator.
class Translatable
{
public:
    // Replaces the application translator by the one for the language code (none for a code
    // without a translation file, such as "en") and re-applies the application's rules.
    void installTranslation(const QString& code);

private:
    QTranslator* m_translator = nullptr;
};

const QString& translationFilePrefix();
// The folder "Translations" beside the executable.
QString translationsDirectory();
// Absolute paths of the translation files in that folder.
QStringList translationFiles();
// "translations_pt-BR.qm" gives "pt-br"; a name without a language code gives an empty text.
QString localeFromQmFileName(const QString& fileName);
// The translator's own name for its language, else "Native (English)" from the code's locale.
QString languageDisplayName(const Tr::TranslatableText& text, const QString& code,
                            const QTranslator& translator);
// Language code to display name, with "en" always present.
QMap<QString, QString> availableLanguages();

} // namespace utilities

Q_DECLARE_METATYPE(utilities::Tr::TranslationRules)
