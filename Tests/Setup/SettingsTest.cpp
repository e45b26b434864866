// The settings file as the configurator reads and writes it, and as the game
// reads what it wrote (and the reverse).
#include "ByteFixture.h"
#include "Client/App.h"
#include "Client/GameOptions.h"
#include "Core/ConVar.h"
#include "SetupTestSupport.h"
#include "Setup/SetupSettings.h"
#include "TestLogCapture.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using SetupTest::SetupFixture;
using Vask::Setup::SetupSettings;
using VaskTest::Bytes;

// The texture filter reaches the game through this variable, which the
// render server registers there.
Vask::ConVar r_tex_filter("r_tex_filter", 1);

// Value-tree records laid down by hand.
Bytes& Name(Bytes& bytes, const char* text)
{
    bytes.U32(static_cast<uint32_t>(std::strlen(text)));
    for (const char* c = text; *c; ++c)
        bytes.U8(static_cast<uint8_t>(*c));
    return bytes;
}

Bytes& Node(Bytes& bytes, const char* name, uint32_t children, uint32_t attributes)
{
    Name(bytes, name);
    return Name(bytes, "").U32(children).U32(attributes);
}

Bytes& IntKey(Bytes& bytes, const char* name, int32_t value)
{
    return Name(bytes, name).U32(1).U32(3).I32(value);
}

Bytes& BoolKey(Bytes& bytes, const char* name, bool value)
{
    return Name(bytes, name).U32(1).U32(4).U32(value ? 1 : 0);
}

Bytes& FloatKey(Bytes& bytes, const char* name, float value)
{
    return Name(bytes, name).U32(1).U32(1).F32(value);
}

// The configurator's keys with their defaults, in the file's order.
struct DefaultKey {
    const char* block;
    const char* name;
    char type;  // 'i', 'b' or 'f'
    float value;
};

const DefaultKey DEFAULT_KEYS[] = {
    {"Video", "Adapter", 'i', 0},          {"Video", "ModeWidth", 'i', 1024},
    {"Video", "ModeHeight", 'i', 768},     {"Video", "ModeBpp", 'i', 32},
    {"Video", "ModeRefreshRate", 'i', 0},  {"Video", "Antialiasing", 'i', 4},
    {"Video", "VSync", 'b', 0},            {"Video", "TrippleBuffering", 'b', 0},
    {"Video", "ModeWindowed", 'b', 0},     {"Video", "Gamma", 'f', 1.0f},
    {"Sound", "SndQuality", 'i', 2},       {"Sound", "SndVolume", 'i', 100},
    {"Sound", "MusicVolume", 'i', 70},     {"Sound", "MusicEnabled", 'b', 1},
    {"Sound", "SndType", 'i', 255},        {"Engine", "TextureQuality", 'i', 2},
    {"Engine", "TextureFilter", 'i', 1},   {"Engine", "ShadowQuality", 'i', 2},
    {"Engine", "GrassDensity", 'i', 2},    {"Engine", "GrassViewDist", 'i', 4},
    {"Engine", "RecieveShadows", 'b', 1},  {"Engine", "SoftShadows", 'b', 1},
};

// The default keys of a block, from the key named `from` on (all: null).
Bytes& DefaultKeys(Bytes& bytes, const char* block, const char* from = nullptr)
{
    bool on = from == nullptr;
    for (const DefaultKey& key : DEFAULT_KEYS) {
        on = on || std::strcmp(key.name, from) == 0;
        if (!on || std::strcmp(key.block, block) != 0)
            continue;
        if (key.type == 'i')
            IntKey(bytes, key.name, static_cast<int32_t>(key.value));
        else if (key.type == 'b')
            BoolKey(bytes, key.name, key.value != 0);
        else
            FloatKey(bytes, key.name, key.value);
    }
    return bytes;
}

Bytes& Header(Bytes& bytes)
{
    return bytes.U8('V').U8('K').U8('V').U8('S').U32(0x100);
}

// The file of a configurator that saves its defaults where there was none.
Bytes DefaultFile()
{
    Bytes b;
    Node(Header(b), "root", 3, 0);
    DefaultKeys(Node(b, "Video", 0, 10), "Video");
    DefaultKeys(Node(b, "Sound", 0, 5), "Sound");
    DefaultKeys(Node(b, "Engine", 0, 7), "Engine");
    return b;
}

class SetupSettingsTest : public SetupFixture {
protected:
    std::string Path() const { return SettingsPath().string(); }
};

TEST_F(SetupSettingsTest, ANewFileHoldsExactlyTheTwentyTwoKeysByteForByte)
{
    SetupSettings settings;
    ASSERT_TRUE(settings.Save(Path().c_str()));
    EXPECT_EQ(ReadBytes(SettingsPath()), DefaultFile().Str());
    // And the configurator reads it back unchanged.
    SetupSettings read;
    read.modeWidth = 1;
    ASSERT_TRUE(read.Load(Path().c_str()));
    EXPECT_EQ(read, SetupSettings());
}

TEST_F(SetupSettingsTest, LoadsFollowTheGamesRules)
{
    struct Case {
        const char* name;
        const char* tree;  // null: no file
        bool loads;
        void (*expect)(SetupSettings&);  // the defaults changed as expected
    };
    const Case cases[] = {
        {"no file", nullptr, false, [](SetupSettings&) {}},
        {"only the effects volume", "root { Sound { SndVolume = 40; } }", true,
         [](SetupSettings& s) { s.sndVolume = 40; }},
        {"names in small letters", "root { video { modewidth = 1280; modeheight = 1024; } ENGINE { grassviewdist = 1; } }",
         true,
         [](SetupSettings& s) {
             s.modeWidth = 1280;
             s.modeHeight = 1024;
             s.grassViewDist = 1;
         }},
        {"every key", "root { Video { Adapter = 1; ModeWidth = 800; ModeHeight = 600; ModeBpp = 24; ModeRefreshRate = 75; "
                      "Antialiasing = 6; VSync = true; TrippleBuffering = true; ModeWindowed = true; Gamma = 1.5; } "
                      "Sound { SndQuality = 0; SndVolume = 10; MusicVolume = 20; MusicEnabled = false; SndType = 4; } "
                      "Engine { TextureQuality = 0; TextureFilter = 2; ShadowQuality = 1; GrassDensity = 0; "
                      "GrassViewDist = 3; RecieveShadows = false; SoftShadows = false; } }",
         true,
         [](SetupSettings& s) {
             s = SetupSettings{};
             s.adapter = 1, s.modeWidth = 800, s.modeHeight = 600, s.modeBpp = 24, s.modeRefreshRate = 75;
             s.antialiasing = 6, s.vsync = true, s.trippleBuffering = true, s.modeWindowed = true, s.gamma = 1.5f;
             s.sndQuality = 0, s.sndVolume = 10, s.musicVolume = 20, s.musicEnabled = false, s.sndType = 4;
             s.textureQuality = 0, s.textureFilter = 2, s.shadowQuality = 1, s.grassDensity = 0;
             s.grassViewDist = 3, s.recieveShadows = false, s.softShadows = false;
         }},
        // A key of another type, with another number of values, or without
        // a value is passed over as the game passes it over: its bits are
        // never taken for a value of the expected type.
        {"wrong types", "root { Video { ModeWidth = 1280.0; Gamma = 2; VSync = 1; ModeBpp = 16, 32; Antialiasing = ; "
                        "ModeHeight = \"600\"; } Sound { MusicEnabled = 0.0; SndVolume = true; } }",
         true, [](SetupSettings&) {}},
        {"keys outside their blocks", "root { ModeWidth = 640; Engine { Video { ModeWidth = 640; } } }", true,
         [](SetupSettings&) {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove(SettingsPath());
        if (c.tree)
            WriteTree(SettingsPath(), c.tree);
        SetupSettings settings;
        EXPECT_EQ(settings.Load(Path().c_str()), c.loads);
        SetupSettings expected;
        c.expect(expected);
        EXPECT_EQ(settings, expected);
    }
}

TEST_F(SetupSettingsTest, AForeignOrDamagedFileKeepsTheDefaults)
{
    const Bytes whole = DefaultFile();
    std::vector<std::pair<std::string, Bytes>> files;
    auto patched = [&](const char* name, size_t offset, uint32_t word) {
        Bytes bytes = whole;
        std::memcpy(bytes.data.data() + offset, &word, 4);
        files.emplace_back(name, bytes);
    };
    // Offsets in the file: 0 magic, 4 version, 8 root name length, 16 root
    // value length, 20 child count, 24 attribute count, 28 "Video"'s name
    // length, 37 its value length, 41 its child count, 45 its attribute
    // count, 49 the first key's name length, 60 its value count, 64 its
    // value type.
    patched("wrong magic", 0, 0x58564B56u);
    patched("version 255", 4, 0xFF);
    patched("version 258", 4, 0x102);
    patched("oversized name", 8, 0xFFFFFFFFu);
    patched("oversized value", 16, 0x7FFFFFF0u);
    patched("oversized child count", 20, 0x7FFFFFFFu);
    patched("oversized attribute count", 24, 0xFFFFFFFFu);
    patched("oversized block attribute count", 45, 0x10000000u);
    patched("oversized value count", 60, 0xFFFFFFFFu);
    Bytes text = whole.Cut(64);
    text.U32(0).U32(0xFFFFFF00u);  // a string value longer than the file
    files.emplace_back("oversized string value", text);
    for (size_t length = 0; length < whole.data.size(); ++length)
        files.emplace_back("cut at " + std::to_string(length), whole.Cut(length));

    VaskTest::LogCapture log;
    for (const auto& [name, bytes] : files) {
        SCOPED_TRACE(name);
        WriteBytes(SettingsPath(), bytes.Str());
        SetupSettings settings;
        settings.sndVolume = 33;  // whatever the record held before stays
        EXPECT_FALSE(settings.Load(Path().c_str()));
        SetupSettings expected;
        expected.sndVolume = 33;
        EXPECT_EQ(settings, expected);
    }
}

TEST_F(SetupSettingsTest, ASaveKeepsTheGamesKeysAndOtherBlocks)
{
    WriteTree(SettingsPath(), "root { video { Brightness = 0.5; modewidth = 640.0; Adapter = 1; } "
                              "Mods { Enabled = \"yes\"; } Engine { Extra = 1, 2; } }");
    SetupSettings settings;
    ASSERT_TRUE(settings.Load(Path().c_str()));
    EXPECT_EQ(settings.adapter, 1);
    EXPECT_EQ(settings.modeWidth, 1024);  // a float width is not a width
    settings.modeWidth = 1280;
    settings.textureQuality = 1;
    ASSERT_TRUE(settings.Save(Path().c_str()));

    // Keys in place (a value of another type takes the written type), the
    // missing ones after them, a missing block at the end.
    Bytes b;
    Node(Header(b), "root", 4, 0);
    Node(b, "video", 0, 11);
    FloatKey(b, "Brightness", 0.5f);
    IntKey(b, "modewidth", 1280);
    IntKey(b, "Adapter", 1);
    DefaultKeys(b, "Video", "ModeHeight");
    Node(b, "Mods", 0, 1);
    Name(b, "Enabled").U32(1).U32(0);
    Name(b, "yes");
    Node(b, "Engine", 0, 8);
    Name(b, "Extra").U32(2).U32(3).I32(1).U32(3).I32(2);
    IntKey(b, "TextureQuality", 1);
    DefaultKeys(b, "Engine", "TextureFilter");
    DefaultKeys(Node(b, "Sound", 0, 5), "Sound");
    EXPECT_EQ(ReadBytes(SettingsPath()), b.Str());

    // The game still reads its brightness, and the configurator's values.
    Vask::App game;
    ASSERT_TRUE(game.ReadMainSettings(Path().c_str()));
    EXPECT_EQ(game.GetBrightness(), 0.5f);
    EXPECT_EQ(game.GetDisplayWidth(), 1280);
    EXPECT_EQ(game.GetTextureQuality(), 1);
}

TEST_F(SetupSettingsTest, TheGameReadsWhatTheConfiguratorWrote)
{
    SetupSettings settings;
    settings.modeWidth = 1600;
    settings.modeHeight = 900;
    settings.modeBpp = 24;
    settings.adapter = 1;
    settings.modeRefreshRate = 75;
    settings.vsync = true;
    settings.trippleBuffering = true;
    settings.antialiasing = 2;
    settings.gamma = 1.25f;
    settings.modeWindowed = true;
    settings.sndVolume = 40;
    settings.musicVolume = 30;
    settings.sndQuality = 1;
    settings.sndType = 4;
    settings.textureQuality = 0;
    settings.textureFilter = 2;
    settings.shadowQuality = 1;
    settings.recieveShadows = false;
    settings.softShadows = false;
    settings.grassDensity = 1;
    settings.grassViewDist = 3;
    ASSERT_TRUE(settings.Save(Path().c_str()));

    Vask::App game;
    ASSERT_TRUE(game.ReadMainSettings(Path().c_str()));
    EXPECT_EQ(game.GetDisplayWidth(), 1600);
    EXPECT_EQ(game.GetDisplayHeight(), 900);
    EXPECT_EQ(game.GetBitsPerPixel(), 24);
    EXPECT_EQ(game.GetAdapter(), 1);
    EXPECT_EQ(game.GetRefreshRate(), 75);
    EXPECT_EQ(game.GetAntialiasing(), 2);
    bool vsync = false, triple = false;
    game.GetPresentOptions(vsync, triple);
    EXPECT_TRUE(vsync);
    EXPECT_TRUE(triple);
    EXPECT_TRUE(game.IsWindowed());
    EXPECT_EQ(game.GetGamma(), 1.25f);
    EXPECT_EQ(game.GetSoundVolume(), 40);
    EXPECT_EQ(game.GetMusicVolume(), 30);
    EXPECT_EQ(game.GetSoundQuality(), 2);  // the game counts from one above "Default"
    EXPECT_EQ(game.GetSoundType(), 4u);
    EXPECT_EQ(game.GetTextureQuality(), 0);
    EXPECT_EQ(r_tex_filter.GetInt(), 2);
    EXPECT_EQ(game.GetOptions().video.shadowQuality, 2);
    EXPECT_FALSE(game.GetReceiveShadows());
    EXPECT_FALSE(game.GetSoftShadows());
    EXPECT_EQ(game.GetOptions().video.grassDensity, 1);
    EXPECT_EQ(game.GetOptions().video.grassViewDistance, 3);

    // Music switched off and sound "Off" reach the game as such.
    settings.musicEnabled = false;
    settings.sndType = 0;
    ASSERT_TRUE(settings.Save(Path().c_str()));
    Vask::App quiet;
    ASSERT_TRUE(quiet.ReadMainSettings(Path().c_str()));
    EXPECT_EQ(quiet.GetMusicVolume(), 0);
    EXPECT_EQ(quiet.GetSoundQuality(), -1);
}

TEST_F(SetupSettingsTest, VolumesOutsideTheirRangeTakeTheNearestEndInBothPrograms)
{
    struct Case {
        int32_t written;
        int32_t read;
    };
    const Case cases[] = {{256, 100}, {300, 100}, {-1, 0}, {-100000, 0}, {100, 100}, {0, 0}, {55, 55}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        const std::string tree = "root { Sound { SndVolume = " + std::to_string(c.written) +
                                 "; MusicVolume = " + std::to_string(c.written) + "; } }";
        WriteTree(SettingsPath(), tree.c_str());
        VaskTest::LogCapture log;
        Vask::App game;
        ASSERT_TRUE(game.ReadMainSettings(Path().c_str()));
        EXPECT_EQ(game.GetSoundVolume(), c.read);
        EXPECT_EQ(game.GetMusicVolume(), c.read);
        SetupSettings settings;
        ASSERT_TRUE(settings.Load(Path().c_str()));
        EXPECT_EQ(settings.sndVolume, c.read);
        EXPECT_EQ(settings.musicVolume, c.read);
        // Each program says once per key what it did.
        const size_t warnings = c.read == c.written ? 0u : 4u;
        EXPECT_EQ(log.lines.size(), warnings);
        if (warnings) {
            EXPECT_EQ(log.lines[0], "WARNING: Settings value MusicVolume = " + std::to_string(c.written) +
                                        " is out of range 0..100, " + std::to_string(c.read) + " used");
        }
    }
}

TEST_F(SetupSettingsTest, TheConfiguratorReadsWhatTheGameWrote)
{
    Vask::App game;
    std::filesystem::create_directories(GameFolder());
    ASSERT_TRUE(game.WriteMainSettings(Path().c_str(), 1280, 720, 6, true, false, 1));
    SetupSettings settings;
    ASSERT_TRUE(settings.Load(Path().c_str()));
    SetupSettings expected;
    expected.modeWidth = 1280;
    expected.modeHeight = 720;
    expected.antialiasing = 6;
    expected.vsync = true;
    expected.textureQuality = 1;
    // The game's new file has its own defaults and no "SndType".
    expected.sndQuality = 0;
    expected.musicVolume = 100;
    EXPECT_EQ(settings, expected);
}

}  // namespace
