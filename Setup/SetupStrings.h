#pragma once
// The configurator's string table in its three languages, and the error box.
#include <QString>

namespace Vask::Setup {

enum SetupStringId : int {
    IDS_VIDEO = 146,
    IDS_RENDER = 147,
    IDS_SOUND = 148,
    IDS_OFF = 149,
    IDS_DEFAULT = 150,
    IDS_NONE = 151,
    IDS_SMALL = 152,
    IDS_MEDIUM = 153,
    IDS_HIGH = 154,
    IDS_VERY_HIGH = 155,
    IDS_BILINEAR = 156,
    IDS_TRILINEAR = 157,
    IDS_ANISOTROPIC = 158,
    IDS_HEADPHONES = 159,
    IDS_QUADRO = 160,
    IDS_MONO = 161,
    IDS_STEREO = 162,
    IDS_DOLBY = 163,
    IDS_DOLBY_51 = 164,
    IDS_DOLBY_71 = 165,
    IDS_AUTO = 166,
};

// The tables, by the language identifiers they carry.
enum class StringTable {
    Neutral,   // 1024: English
    Polish,    // 1045
    Cyrillic,  // 1088: the Russian texts
};

// The table of the user's language: the first interface language of the
// default locale (the system's unless the program set another) picks Polish
// or the Cyrillic table, every other language gets the neutral one.
StringTable GetStringTable();

// The text of a string in one table (UTF-8); null for an unknown identifier.
const char* GetSetupString(int id, StringTable table);
// The text in the user's table; empty for an unknown identifier.
QString LoadSetupString(int id);

// The caption of every error box.
constexpr const char* ERROR_CAPTION = "KorvexError:";

// Shows an error box (no owner, stop icon, caption "KorvexError:") and waits
// for the user; without a screen to show it on (the offscreen platform) the
// text goes to standard error instead, so that a headless run never waits.
void ShowErrorBox(const char* text);

}  // namespace Vask::Setup
