/*
 * Finds the configurator's texts in the user's language and reports errors. LoadSetupString asks
 * GetStringTable which column suits the user, has GetSetupString search the table for the
 * identifier, and converts the UTF-8 result to a QString. Nothing is remembered between calls, so
 * the language is worked out again for each text.
 */
#include "Setup/SetupStrings.h"

#include <QGuiApplication>
#include <QLocale>
#include <QMessageBox>
#include <QStringList>

#include <cstdio>

namespace Vask::Setup {

namespace {

struct StringEntry {
    int id;
    // The enumerators of StringTable serve as indexes here, so their order and this one must
    // change together: Polish is 1 and reads texts[1].
    const char* texts[3];  // neutral, Polish, Cyrillic
};

const StringEntry STRING_TABLE[] = {
    {IDS_VIDEO, {"Video", "Wideo", "Видео"}},
    {IDS_RENDER, {"Render", "Renderowanie", "Рендер"}},
    {IDS_SOUND, {"Sound", "Dźwięk", "Звук"}},
    {IDS_OFF, {"Off", "Wył", "Выключен"}},
    {IDS_DEFAULT, {"Default", "Domyślna", "По умолчанию"}},
    {IDS_NONE, {"None", "Bez", "Нет"}},
    {IDS_SMALL, {"Small", "Mała", "Мало"}},
    {IDS_MEDIUM, {"Medium", "Średnia", "Средне"}},
    {IDS_HIGH, {"High", "Duża", "Высоко"}},
    {IDS_VERY_HIGH, {"Very High", "Bardzo duża", "Очень Высоко"}},
    {IDS_BILINEAR, {"Bilinear", "Bilinearne", "Билинейная"}},
    {IDS_TRILINEAR, {"Trilinear", "Trilinearne", "Трилинейная"}},
    {IDS_ANISOTROPIC, {"Anisotropic", "Anizotropowe", "Анизотропная"}},
    {IDS_HEADPHONES, {"Headphones", "Słuchawki", "Наушники"}},
    {IDS_QUADRO, {"Quadro", "Kwadrofonia", "Квадро"}},
    {IDS_MONO, {"Mono", "Mono", "Моно"}},
    {IDS_STEREO, {"Stereo", "Stereo", "Стерео"}},
    {IDS_DOLBY, {"Dolby", "Surround", "Объемный"}},
    {IDS_DOLBY_51, {"Dolby 5.1", "Surround 5.1", "Объемный 5.1"}},
    {IDS_DOLBY_71, {"Dolby 7.1", "Surround 7.1", "Объемный 7.1"}},
    {IDS_AUTO, {"Auto", "Auto", "Автоматически"}},
};

}  // namespace

StringTable GetStringTable()
{
    // The language the user reads the interface in (LANGUAGE, LC_MESSAGES),
    // which may differ from the one numbers and dates follow.
    const QStringList languages = QLocale().uiLanguages();
    // Only the first language counts: German followed by Polish gives the neutral table. An empty
    // list falls back to the locale's own language.
    const QLocale::Language language = languages.isEmpty() ? QLocale().language() : QLocale(languages.first()).language();
    switch (language) {
    case QLocale::Polish:
        return StringTable::Polish;
    case QLocale::Russian:
    case QLocale::Kyrgyz:  // the table's own language
        return StringTable::Cyrillic;
    default:
        return StringTable::Neutral;
    }
}

const char* GetSetupString(int id, StringTable table)
{
    // The search compares identifiers, so the rows may stand in any order; with a duplicate
    // identifier the first row would win.
    for (const StringEntry& entry : STRING_TABLE)
        if (entry.id == id)
            return entry.texts[static_cast<int>(table)];
    return nullptr;
}

QString LoadSetupString(int id)
{
    const char* text = GetSetupString(id, GetStringTable());
    return text ? QString::fromUtf8(text) : QString();
}

void ShowErrorBox(const char* text)
{
    if (QGuiApplication::platformName() == QLatin1String("offscreen")) {
        std::fprintf(stderr, "%s %s\n", ERROR_CAPTION, text);
        return;
    }
    // A message box is a widget, so a QApplication must exist by the time this is reached.
    QMessageBox::critical(nullptr, QString::fromUtf8(ERROR_CAPTION), QString::fromUtf8(text));
}

}  // namespace Vask::Setup
