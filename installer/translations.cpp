#include "installer/translations.h"

#include <QCoreApplication>
#include <QDir>

namespace {

const QString ownName = QStringLiteral("install-corvane");
const QString ownFolder = QStringLiteral(":/i18n");

// English is the source language: no translation may stand between it and the user, even
// where a list of preferred languages (LANGUAGE) names others after it.
bool speaksEnglishFirst(const QLocale &locale)
{
    const QStringList languages = locale.uiLanguages();
    if (languages.isEmpty())
        return true;
    const QString first = languages.first();
    return first == QLatin1String("C") || first.startsWith(QLatin1String("en"))
        || locale.language() == QLocale::C || locale.language() == QLocale::English;
}

} // namespace

Translations::Translations(const QLocale &locale, const QString &qtTranslations)
{
    if (speaksEnglishFirst(locale))
        return;
    m_ownLoaded = m_own.load(locale, ownName, QStringLiteral("_"), ownFolder);
    // Qt's own texts (the context menu of the report, the layout direction) only with ours,
    // so the window never mixes two languages.
    if (m_ownLoaded)
        m_qtLoaded = m_qt.load(locale, QStringLiteral("qtbase"), QStringLiteral("_"), qtTranslations);
    if (m_qtLoaded)
        QCoreApplication::installTranslator(&m_qt);
    if (m_ownLoaded)
        QCoreApplication::installTranslator(&m_own);
}

Translations::~Translations()
{
    if (m_ownLoaded)
        QCoreApplication::removeTranslator(&m_own);
    if (m_qtLoaded)
        QCoreApplication::removeTranslator(&m_qt);
}

QStringList Translations::shipped()
{
    QStringList names;
    const QString prefix = ownName + QLatin1Char('_');
    for (const QString &file : QDir(ownFolder).entryList({prefix + QStringLiteral("*.qm")}, QDir::Files, QDir::Name))
        names << file.mid(prefix.size()).chopped(3);
    return names;
}
