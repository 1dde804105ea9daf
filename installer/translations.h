#pragma once

#include <QLibraryInfo>
#include <QLocale>
#include <QString>
#include <QTranslator>

// The window's texts and Qt's own in the user's language, installed for as long as this
// object lives. English needs nothing: the texts are written in it.
class Translations
{
public:
    explicit Translations(const QLocale &locale = QLocale(),
                          const QString &qtTranslations = QLibraryInfo::path(QLibraryInfo::TranslationsPath));
    ~Translations();

    Translations(const Translations &) = delete;
    Translations &operator=(const Translations &) = delete;

    // Whether the window's own texts were found for the locale.
    bool hasOwn() const { return m_ownLoaded; }

    // The languages the window speaks besides English, as locale names.
    static QStringList shipped();

private:
    QTranslator m_own;
    QTranslator m_qt;
    bool m_ownLoaded = false;
    bool m_qtLoaded = false;
};
