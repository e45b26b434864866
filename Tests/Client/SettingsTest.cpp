// The main settings file "korvex.vaskvs" as the game reads and writes it,
// and the player's options file "settings.scg".
#include "Client/App.h"
#include "Client/GameOptions.h"
#include "Core/ConVar.h"
#include "Core/SettingsFile.h"
#include "Core/VScriptBuilder.h"
#include "FakeLinks.h"
#include "ScratchHome.h"
#include "TestLogCapture.h"
#include "VaskvsText.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <sstream>

namespace {

// The variables the options set, as their subsystems register them.
Vask::ConVar r_shadows("r_shadows", 1);
Vask::ConVar r_shadowmapsize("r_shadowmapsize", 1024);
Vask::ConVar r_shadowvolumes("r_shadowvolumes", true);
Vask::ConVar r_detshadow("r_detshadow", true);
Vask::ConVar r_grass("r_grass", true);
Vask::ConVar r_grassdist("r_grassdist", 300.0f);
Vask::ConVar r_grassdetail("r_grassdetail", 1);
Vask::ConVar r_tex_filter("r_tex_filter", 1);
Vask::ConVar hud_pricel("hud_pricel", 0);

// Works on files in a scratch folder. WriteTree turns readable text into a stored settings tree
// and Flatten turns a stored tree back into comparable lines; WriteBytes and ReadBytes go round
// the tree to damage a file or look at its exact layout.
class SettingsTest : public ScratchHome {
protected:
    std::string File(const char* name) const { return (root / name).string(); }

    // Parses the text and saves the tree in the stored form, so the tests can give their input as
    // text while the game reads its usual file. A mistake in the text fails the test with the
    // parser's message.
    void WriteTree(const std::string& path, const char* text)
    {
        Vask::VScriptBuilderNode tree;
        std::string error;
        ASSERT_TRUE(Vask::Tools::ParseValueTreeText(text, std::strlen(text), tree, error)) << error;
        ASSERT_TRUE(tree.Save(path.c_str()));
    }

    static void WriteBytes(const std::string& path, const std::string& bytes)
    {
        std::ofstream(path, std::ios::binary) << bytes;
    }

    static std::string ReadBytes(const std::string& path)
    {
        std::ifstream file(path, std::ios::binary);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }

    // Every attribute of a stored tree as "Block/Key=<type letter><value>",
    // in file order.
    static std::vector<std::string> Flatten(const std::string& path)
    {
        Vask::VScript tree;
        std::vector<std::string> out;
        // A file that cannot be loaded gives an empty list, which then differs from the expected
        // lines.
        if (!Vask::LoadSettingsFile(path.c_str(), &tree))
            return out;
        // Goes through the root's children and their attributes; deeper blocks are not listed.
        for (int c = 0; c < tree.childCount; ++c) {
            const Vask::VScriptNode& block = tree.children[c];
            // A block without attributes still gets a line, "Engine/" for instance, so an empty
            // block is not mistaken for a missing one.
            if (block.attributeCount == 0)
                out.push_back(std::string(block.name.c_str()) + "/");
            for (int a = 0; a < block.attributeCount; ++a) {
                const Vask::VScriptAttribute& attribute = block.attributes[a];
                std::string entry = std::string(block.name.c_str()) + "/" + attribute.name.c_str() + "=";
                for (int v = 0; v < attribute.valueCount; ++v) {
                    const Vask::VScriptValue& value = attribute.values[v];
                    std::ostringstream text;
                    // The type letter tells apart values that print alike: the integer 1 becomes
                    // "i1" and the float 1 becomes "f1".
                    switch (value.type) {
                    case Vask::VSCRIPT_INT: text << "i" << value.GetInt(); break;
                    case Vask::VSCRIPT_BOOL: text << "b" << value.GetBool(); break;
                    case Vask::VSCRIPT_FLOAT: text << "f" << value.GetFloat(); break;
                    default: text << "s" << value.text.c_str(); break;
                    }
                    // Several values of one attribute are joined with commas, so Extra = 1, 2
                    // gives "Extra=i1,i2".
                    entry += (v ? "," : "") + text.str();
                }
                out.push_back(entry);
            }
        }
        return out;
    }
};

// What the application keeps after reading a settings file.
struct Read {
    // The initial values are what an App reports when there is no file. Each case below copies
    // them and changes only what its file should change.
    bool ok = true;
    int32_t width = 800;
    int32_t height = 600;
    uint32_t flags = 0x410;
    bool windowed = false;
    float gamma = 1.0f;
    int32_t soundQuality = 0;
    uint32_t soundType = 255;
    int32_t musicVolume = 70;
    int32_t soundVolume = 100;
    int32_t shadowQuality = 3;  // in the options
    int32_t textureQuality = 2;
};

TEST_F(SettingsTest, MainSettingsAreReadWithTheGamesRules)
{
    struct Case {
        const char* tree;  // null: no file
        Read expected;
    };
    Read noFile;
    noFile.ok = false;
    Read quality1;
    // The stored quality is not the one in use: 1 in the file becomes 2, while 0 and -1 stay as
    // they are.
    quality1.soundQuality = 2;
    Read qualityOff;
    qualityOff.soundQuality = -1;
    Read typeOff;
    // A sound type of 0 switches the sound off, so the quality becomes -1 although the file asks
    // for 1.
    typeOff.soundQuality = -1;
    typeOff.soundType = 0;
    Read musicOff;
    // The file holds a music volume of 100, but MusicEnabled = false brings it to 0. The sound
    // volume is not affected.
    musicOff.musicVolume = 0;
    musicOff.soundVolume = 55;
    Read shadows;
    // The options count shadow quality differently from the file: the stored 1 becomes 2. Texture
    // quality is taken as it is.
    shadows.shadowQuality = 2;
    shadows.textureQuality = 0;
    Read floatWidth;
    // The width is stored as a float and is not converted, so it stays at 800; the integer height
    // beside it is taken. The number of bits stays 32.
    floatWidth.height = 768;
    Read present;
    // Against the default 0x410, the bit 0x10 is gone and 0x100 is set, while 0x400 stays.
    present.flags = 0x500;
    present.windowed = true;
    present.gamma = 1.25f;
    // The block is written as "video" and "VIDEO" as well, since names match without regard to
    // case.
    const Case cases[] = {
        {nullptr, noFile},
        {"root { Sound { SndQuality = 1; } }", quality1},
        {"root { Sound { SndQuality = 0; } }", Read()},
        {"root { Sound { SndQuality = -1; } }", qualityOff},
        {"root { Sound { SndQuality = 1; SndType = 0; } }", typeOff},
        {"root { Sound { MusicVolume = 100; SndVolume = 55; MusicEnabled = false; } }", musicOff},
        {"root { Engine { ShadowQuality = 1; TextureQuality = 0; } }", shadows},
        {"root { video { ModeWidth = 1024.0; ModeHeight = 768; ModeBpp = 16, 32; } }", floatWidth},
        {"root { VIDEO { VSync = true; TrippleBuffering = true; ModeWindowed = true; Gamma = 1.25; } }", present},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tree ? c.tree : "no file");
        const std::string path = File("korvex.vaskvs");
        // Removes the previous case's file, so that the case without a tree really finds none.
        std::filesystem::remove(path);
        if (c.tree)
            WriteTree(path, c.tree);
        // A fresh App for each case, because values missing from a file keep what the object had
        // before.
        Vask::App app;
        EXPECT_EQ(app.ReadMainSettings(path.c_str()), c.expected.ok);
        EXPECT_EQ(app.GetDisplayWidth(), c.expected.width);
        EXPECT_EQ(app.GetDisplayHeight(), c.expected.height);
        EXPECT_EQ(app.GetBitsPerPixel(), 32);
        EXPECT_EQ(app.GetDisplayFlags(), c.expected.flags);
        EXPECT_EQ(app.IsWindowed(), c.expected.windowed);
        EXPECT_EQ(app.GetGamma(), c.expected.gamma);
        // The gamma is kept in the options too, and both places must agree after a file is read.
        EXPECT_EQ(app.GetOptions().gamma.gamma, c.expected.ok ? c.expected.gamma : 1.0f);
        EXPECT_EQ(app.GetSoundQuality(), c.expected.soundQuality);
        EXPECT_EQ(app.GetSoundType(), c.expected.soundType);
        EXPECT_EQ(app.GetMusicVolume(), c.expected.musicVolume);
        EXPECT_EQ(app.GetSoundVolume(), c.expected.soundVolume);
        EXPECT_EQ(app.GetOptions().video.shadowQuality, c.expected.shadowQuality);
        EXPECT_EQ(app.GetTextureQuality(), c.expected.textureQuality);
    }
}

TEST_F(SettingsTest, DamagedMainSettingsKeepTheDefaults)
{
    const std::string path = File("korvex.vaskvs");
    // The three values differ from the defaults, so any of them taken from a cut file would show.
    WriteTree(path, "root { Video { ModeWidth = 1280; ModeHeight = 1024; } Sound { SndVolume = 10; } }");
    const std::string whole = ReadBytes(path);
    // Every cut of the file is refused as a whole: nothing half read.
    for (size_t length : {size_t(0), size_t(3), size_t(8), whole.size() / 2, whole.size() - 1}) {
        // The cuts fall at nothing at all, inside the magic, right after the eight-byte header, in
        // the middle, and one byte before the end. The last one shows that even a nearly whole
        // file gives no values.
        SCOPED_TRACE(length);
        WriteBytes(path, whole.substr(0, length));
        VaskTest::LogCapture log;
        Vask::App app;
        EXPECT_FALSE(app.ReadMainSettings(path.c_str()));
        EXPECT_EQ(app.GetDisplayWidth(), 800);
        EXPECT_EQ(app.GetSoundVolume(), 100);
    }
}

// The other tests read files made by the program's own writer, so a change made to writer and
// reader alike would pass there. These fixed bytes hold the stored format itself: strings carry a
// length and no closing zero, and a node's child count comes before its attribute count.
TEST_F(SettingsTest, AHandMadeSettingsFileIsRead)
{
    // "VKVS", version 0x100; root "root" with one child "Video" holding
    // "ModeWidth" = int 1024.
    const unsigned char bytes[] = {
        'V', 'K', 'V', 'S', 0x00, 0x01, 0, 0,                            // magic, version
        4, 0, 0, 0, 'r', 'o', 'o', 't', 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0,  // root: name, value, 1 child, 0 attributes
        5, 0, 0, 0, 'V', 'i', 'd', 'e', 'o', 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0,
        9, 0, 0, 0, 'M', 'o', 'd', 'e', 'W', 'i', 'd', 't', 'h', 1, 0, 0, 0,  // attribute, one value
        3, 0, 0, 0, 0x00, 0x04, 0, 0,                                     // int 1024
    };
    const std::string path = File("korvex.vaskvs");
    // The length is passed because the bytes contain zeros, at which a plain C string would end.
    WriteBytes(path, std::string(reinterpret_cast<const char*>(bytes), sizeof bytes));
    Vask::App app;
    ASSERT_TRUE(app.ReadMainSettings(path.c_str()));
    EXPECT_EQ(app.GetDisplayWidth(), 1024);
}

TEST_F(SettingsTest, MainSettingsAreWrittenKeepingWhatOthersStored)
{
    const std::string path = File("korvex.vaskvs");
    Vask::App app;

    // A new file: the game's defaults, then the values.
    ASSERT_TRUE(app.WriteMainSettings(path.c_str(), 1024, 768, 2, true, false, 1));
    // The arguments of the call give ModeWidth, ModeHeight, Antialiasing, VSync, TrippleBuffering
    // and TextureQuality, in that order. The other lines are the defaults that only a new file
    // receives.
    const std::vector<std::string> created = {
        "Video/Adapter=i0",          "Video/ModeWidth=i1024",    "Video/ModeHeight=i768",
        "Video/ModeBpp=i32",         "Video/ModeRefreshRate=i0", "Video/Antialiasing=i2",
        "Video/VSync=b1",            "Video/TrippleBuffering=b0", "Video/ModeWindowed=b0",
        "Video/Gamma=f1",            "Sound/SndQuality=i0",      "Sound/SndVolume=i100",
        "Sound/MusicVolume=i100",    "Sound/MusicEnabled=b1",    "Engine/TextureQuality=i1",
        "Engine/TextureFilter=i1",   "Engine/ShadowQuality=i2",  "Engine/GrassDensity=i2",
        "Engine/GrassViewDist=i4",   "Engine/RecieveShadows=b1", "Engine/SoftShadows=b1",
    };
    EXPECT_EQ(Flatten(path), created);
    // A new file holds "MusicVolume" 100; a file without it gives 70.
    Vask::App reader;
    ASSERT_TRUE(reader.ReadMainSettings(path.c_str()));
    EXPECT_EQ(reader.GetMusicVolume(), 100);

    // An existing file keeps the other program's keys and blocks; a value
    // stored with another type gets the game's.
    WriteTree(path, "root { video { ModeWidth = 640.0; Brightness = 0.25; SndType = 4; } "
                    "Setup { Language = \"pl\"; } Engine { Extra = 1, 2; TextureQuality = 2; } }");
    // Passes values that differ from the stored ones, so each written key can be told from a kept
    // one.
    ASSERT_TRUE(app.WriteMainSettings(path.c_str(), 1280, 720, 4, false, true, 0));
    // Keys already there are changed in place, so ModeWidth stays first and turns from the float
    // 640 into the integer 1280. Missing ones are added at the end of their block. Only the six
    // passed values are written: Gamma and ModeBpp are not added to an existing file, and the
    // block keeps its spelling "video".
    const std::vector<std::string> kept = {
        "video/ModeWidth=i1280",       "video/Brightness=f0.25",     "video/SndType=i4",
        "video/ModeHeight=i720",       "video/Antialiasing=i4",      "video/VSync=b0",
        "video/TrippleBuffering=b1",   "Setup/Language=spl",         "Engine/Extra=i1,i2",
        "Engine/TextureQuality=i0",
    };
    EXPECT_EQ(Flatten(path), kept);

    // Without a "Video" block no display value is written.
    WriteTree(path, "root { Sound { SndVolume = 50; } Engine { } }");
    ASSERT_TRUE(app.WriteMainSettings(path.c_str(), 1280, 720, 4, false, true, 1));
    // The empty Engine block is enough for the texture quality to be stored, whereas a missing
    // Video block is not created.
    EXPECT_EQ(Flatten(path), (std::vector<std::string>{"Sound/SndVolume=i50", "Engine/TextureQuality=i1"}));
}

// ---- settings.scg --------------------------------------------------------

uint32_t U32At(const std::string& bytes, size_t offset)
{
    uint32_t value;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

float F32At(const std::string& bytes, size_t offset)
{
    float value;
    std::memcpy(&value, bytes.data() + offset, 4);
    return value;
}

// Overwrites four bytes in place and does not lengthen the string, so offset + 4 must not pass its
// end.
void PutU32(std::string& bytes, size_t offset, uint32_t value)
{
    std::memcpy(bytes.data() + offset, &value, 4);
}

// Checks the file by fixed offsets first and by reading it back second. Reading back alone would
// not notice a field that moved in both Save and Load.
TEST_F(SettingsTest, OptionsFileHasItsLayoutAndReadsBack)
{
    const std::string path = File("settings.scg");
    Vask::GameOptions options;
    options.SetDefaultKeys();
    options.mouseSensitivity = 3.5f;
    options.invertMouse = true;
    options.sound.musicVolume = 0.25f;
    options.video.viewDistance = 1;
    options.video.motionBlur = false;
    options.gamma.brightness = 0.5f;
    options.gameplay.cameraDistance = 33.0f;
    options.gameplay.crosshairScale = 1.25f;
    options.sound.soundLocalisation = 0;
    ASSERT_TRUE(options.Save(path.c_str()));

    const std::string bytes = ReadBytes(path);
    // The fields are packed without padding: 17 bytes up to the keys, 76 bytes of keys, and 67
    // bytes of sound, video, gamma and gameplay values after them.
    ASSERT_EQ(bytes.size(), 160u);
    EXPECT_EQ(bytes.substr(0, 4), "GFCS");
    EXPECT_EQ(U32At(bytes, 4), 273u);
    EXPECT_EQ(F32At(bytes, 8), 3.5f);
    EXPECT_EQ(bytes[12], 1);
    // The size of the key block in bytes: 38 keys of two bytes. It stands at offset 13 because the
    // mouse inversion before it takes a single byte. The keys run from 17 to 92.
    EXPECT_EQ(U32At(bytes, 13), 76u);
    EXPECT_EQ(static_cast<uint8_t>(bytes[17]), 17);  // W moves forward
    EXPECT_EQ(F32At(bytes, 97), 0.25f);              // music volume
    EXPECT_EQ(U32At(bytes, 113), 1u);                // view distance
    EXPECT_EQ(bytes[127], 0);                        // motion blur
    EXPECT_EQ(F32At(bytes, 134), 0.5f);              // brightness
    EXPECT_EQ(F32At(bytes, 142), 33.0f);             // camera distance
    EXPECT_EQ(F32At(bytes, 152), 1.25f);             // crosshair scale
    EXPECT_EQ(U32At(bytes, 156), 0u);                // sound localisation

    Vask::GameOptions read;
    read.SetDefaultKeys();
    // Cleared so that the 17 checked below must come from the file and not from the defaults.
    read.keys[0] = 0;
    ASSERT_TRUE(read.Load(path.c_str()));
    EXPECT_EQ(read.keys[0], 17);
    EXPECT_EQ(read.keys[30], 257);  // the first mouse button fires
    EXPECT_EQ(read.mouseSensitivity, 3.5f);
    EXPECT_TRUE(read.invertMouse);
    EXPECT_EQ(read.video.viewDistance, 1);
    EXPECT_FALSE(read.video.motionBlur);
    EXPECT_EQ(read.gameplay.cameraDistance, 33.0f);
    EXPECT_EQ(read.sound.soundLocalisation, 0);
}

TEST_F(SettingsTest, OptionsFilesThatAreNotWholeAreRefused)
{
    const std::string path = File("settings.scg");
    Vask::GameOptions written;
    written.SetDefaultKeys();
    written.mouseSensitivity = 4.0f;
    written.sound.soundLocalisation = 0;
    ASSERT_TRUE(written.Save(path.c_str()));
    const std::string good = ReadBytes(path);

    // Version 272 ends before the sound localisation, the last four bytes, so the file is 156
    // bytes long. It still loads, and the localisation keeps the value it had.
    std::string v272 = good.substr(0, 156);
    PutU32(v272, 4, 272);
    // Only the version number differs from the good file; a version above 273 is refused whatever
    // its contents.
    std::string v274 = good;
    PutU32(v274, 4, 274);
    std::string wrongMagic = good;
    wrongMagic[0] = 'X';
    // A longer key block is taken as far as there are keys; the fields
    // after it are where its size says.
    std::string longBlock = good.substr(0, 17 + 76) + std::string(4, '\x7F') + good.substr(17 + 76);
    // Four bytes more than the 38 keys need. The next field then begins at 17 + 80 = 97 instead of
    // 93.
    PutU32(longBlock, 13, 80);
    // Ten bytes hold five keys, so keys 0 to 4 are read and the rest keep their values.
    std::string shortBlock = good.substr(0, 17 + 10) + good.substr(17 + 76);
    PutU32(shortBlock, 13, 10);
    std::string hugeBlock = good;
    // Added to the 17 bytes before the keys, this size wraps to 1 in 32 bits and would seem to lie
    // inside the file.
    PutU32(hugeBlock, 13, 0xFFFFFFF0u);

    struct Case {
        const char* name;
        std::string bytes;
        bool loads;
        int32_t localisation;  // 1 = kept from before
        uint16_t key0;
    };
    // A refused file changes nothing: the key stays 99 and the localisation 1, even where the
    // damage lies after fields that could be read. Of the 159 bytes in "cut before the last
    // field", three belong to that field, and it is refused for the one that is missing.
    const Case cases[] = {
        {"whole", good, true, 0, 17},
        {"version 272", v272, true, 1, 17},
        {"version 274", v274, false, 1, 99},
        {"wrong magic", wrongMagic, false, 1, 99},
        {"empty", "", false, 1, 99},
        {"header only", good.substr(0, 16), false, 1, 99},
        {"cut in the keys", good.substr(0, 60), false, 1, 99},
        {"cut before the last field", good.substr(0, 159), false, 1, 99},
        {"longer key block", longBlock, true, 0, 17},
        {"shorter key block", shortBlock, true, 0, 17},
        {"key block past the end", hugeBlock, false, 1, 99},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteBytes(path, c.bytes);
        VaskTest::LogCapture log;
        Vask::GameOptions options;
        options.SetDefaultKeys();
        // 99 is neither the stored nor the default key, so it shows whether Load touched the first
        // and the last key.
        options.keys[0] = 99;
        options.keys[37] = 99;
        EXPECT_EQ(options.Load(path.c_str()), c.loads);
        // The warning appears exactly when the file is refused, so an accepted older version or
        // odd key block stays quiet.
        EXPECT_EQ(log.Contains("WARNING: Invalid configuration file"), !c.loads);
        EXPECT_EQ(options.sound.soundLocalisation, c.localisation);
        EXPECT_EQ(options.keys[0], c.key0);
        // 4.0 was stored and 2.5 is the default that a refused file leaves.
        EXPECT_EQ(options.mouseSensitivity, c.loads ? 4.0f : 2.5f);
        // Keys beyond a shorter block stay as they were.
        EXPECT_EQ(options.keys[37], std::string(c.name) == "shorter key block" || !c.loads ? 99 : 66);
    }
}

TEST_F(SettingsTest, OptionsApplyTheirRulesToTheVariables)
{
    Vask::GameOptions options;
    options.SetDefaultKeys();
    struct Case {
        int32_t shadowQuality;
        int32_t grassViewDistance;
        int32_t grassDensity;
        int32_t shadows, mapSize;
        bool volumes;
        bool grass;
        float grassDistance;
        int32_t grassDetail;
    };
    // Shadow quality 0 turns shadows off, 1 has them without volumes, 2 adds volumes with a map of
    // 512, and 3 uses 1024; -1 is treated like 3. Grass distance 1, 2 and 3 give 300, 600 and 800,
    // and 7 gives 800 as well, while 0 turns the grass off. Density runs the other way from the
    // detail: 0 gives 3, 1 gives 2, and 2 or more gives 1. The last case relies on the 800 left by
    // the one before it, so the order must be kept.
    const Case cases[] = {
        {0, 1, 0, 0, 1, false, true, 300.0f, 3},
        {1, 2, 1, 1, 1, false, true, 600.0f, 2},
        {2, 3, 2, 1, 512, true, true, 800.0f, 1},
        {3, 7, 5, 1, 1024, true, true, 800.0f, 1},
        {-1, 0, 2, 1, 1024, true, false, 800.0f, 1},  // no grass leaves its distance
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.shadowQuality);
        Vask::VideoOptions video;
        video.shadowQuality = c.shadowQuality;
        video.grassViewDistance = c.grassViewDistance;
        video.grassDensity = c.grassDensity;
        options.ApplyVideoOptions(video);
        EXPECT_EQ(r_shadows.GetInt(), c.shadows);
        EXPECT_EQ(r_shadowmapsize.GetInt(), c.mapSize);
        EXPECT_EQ(r_shadowvolumes.GetBool(), c.volumes);
        // The variable r_detshadow has no quality of its own and follows the shadow volumes.
        EXPECT_EQ(r_detshadow.GetBool(), c.volumes);
        EXPECT_EQ(r_grass.GetBool(), c.grass);
        EXPECT_EQ(r_grassdist.GetFloat(), c.grassDistance);
        EXPECT_EQ(r_grassdetail.GetInt(), c.grassDetail);
    }

    // Gameplay values are kept within their ranges.
    FakeLinks::Installed links;
    // The first set tests the upper end for the scale and the lower end for the type: 2.0 becomes
    // 1.5 and -1 becomes 0. The camera distance of 38 lies within its range and passes unchanged.
    Vask::GameplayOptions gameplay;
    gameplay.crosshairScale = 2.0f;
    gameplay.crosshairType = -1;
    gameplay.cameraDistance = 38.0f;
    options.SetGameplayOptions(gameplay);
    EXPECT_EQ(options.gameplay.crosshairScale, 1.5f);
    // The interface gets the limited value, the same one the options keep, and not the 2.0 that
    // was passed.
    EXPECT_EQ(links.ui.crosshairScale, 1.5f);
    EXPECT_EQ(hud_pricel.GetInt(), 0);
    EXPECT_EQ(links.player.cameraDistance, 38.0f);
    // The opposite ends: a scale of 0.5 is raised to 1.0 and a type of 7 is lowered to 3.
    gameplay.crosshairScale = 0.5f;
    gameplay.crosshairType = 7;
    options.SetGameplayOptions(gameplay);
    EXPECT_EQ(options.gameplay.crosshairScale, 1.0f);
    EXPECT_EQ(hud_pricel.GetInt(), 3);

    // Names of keys: none for the two empty entries, past the table or for
    // an unbound action.
    for (uint32_t index : {38u, 39u, 40u, 1000u})
        EXPECT_STREQ(options.GetActionKeyName(index), "?");
    // Index 0 is a real action, with key 17 by default; it loses its name only because its key is
    // now 0.
    options.keys[0] = 0;
    EXPECT_STREQ(options.GetActionKeyName(0), "?");
}

}  // namespace
