// The settings file as the settings program writes it: its own keys in
// place, missing blocks made, a new file with exactly its keys.
#include "Core/SettingsFile.h"
#include "Core/VScriptBuilder.h"

#include "ScratchHome.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace {

class SettingsFileTest : public ScratchHome {
protected:
    std::string Path() const { return (root / "korvex.vaskvs").string(); }

    // "Block/Key=value" for every attribute, values as text.
    std::vector<std::string> Entries() const
    {
        Vask::VScript tree;
        std::vector<std::string> out;
        if (!Vask::LoadSettingsFile(Path().c_str(), &tree))
            return out;
        for (int c = 0; c < tree.childCount; ++c) {
            const Vask::VScriptNode& block = tree.children[c];
            for (int a = 0; a < block.attributeCount; ++a) {
                const Vask::VScriptValue& value = block.attributes[a].values[0];
                std::ostringstream text;
                text << block.name.c_str() << "/" << block.attributes[a].name.c_str() << "=";
                if (value.type == Vask::VSCRIPT_FLOAT)
                    text << value.GetFloat();
                else if (value.IsText())
                    text << value.text.c_str();
                else
                    text << value.GetInt();
                out.push_back(text.str());
            }
        }
        return out;
    }
};

TEST_F(SettingsFileTest, OwnKeysReplacedInPlaceOthersKeptMissingBlocksMade)
{
    const Vask::SettingsValue keys[] = {
        Vask::SettingsValue::Int("Video", "ModeWidth", 1024),
        Vask::SettingsValue::Float("Video", "Gamma", 1.5f),
        Vask::SettingsValue::Int("Sound", "SndType", 255),
        Vask::SettingsValue::Bool("Engine", "SoftShadows", false),
    };
    // A new file holds exactly the keys.
    ASSERT_TRUE(Vask::UpdateSettingsFile(Path().c_str(), keys, 4, keys, 4, true));
    EXPECT_EQ(Entries(), (std::vector<std::string>{"Video/ModeWidth=1024", "Video/Gamma=1.5", "Sound/SndType=255",
                                                   "Engine/SoftShadows=0"}));

    // The game's keys and a block of another program survive; a missing
    // block comes at the end.
    Vask::VScriptBuilderNode tree;
    Vask::VScriptBuilderNode* video = tree.AddChild("video");
    video->AddAttribute("Brightness")->AddFloat(0.25f);
    video->AddAttribute("modewidth")->AddInt(640);
    tree.AddChild("Mods")->AddAttribute("Enabled")->AddString("yes");
    ASSERT_TRUE(tree.Save(Path().c_str()));
    ASSERT_TRUE(Vask::UpdateSettingsFile(Path().c_str(), keys, 4, keys, 4, true));
    EXPECT_EQ(Entries(), (std::vector<std::string>{"video/Brightness=0.25", "video/modewidth=1024", "video/Gamma=1.5",
                                                   "Mods/Enabled=yes", "Sound/SndType=255", "Engine/SoftShadows=0"}));
}

TEST_F(SettingsFileTest, AFileThatCannotBeWrittenStaysAsItWas)
{
    const Vask::SettingsValue width = Vask::SettingsValue::Int("Video", "ModeWidth", 800);
    ASSERT_TRUE(Vask::UpdateSettingsFile(Path().c_str(), &width, 1, &width, 1, true));
    std::filesystem::create_directory(Path() + ".new");  // the new content has nowhere to go
    const Vask::SettingsValue wider = Vask::SettingsValue::Int("Video", "ModeWidth", 1920);
    EXPECT_FALSE(Vask::UpdateSettingsFile(Path().c_str(), &wider, 1, &wider, 1, true));
    EXPECT_EQ(Entries(), (std::vector<std::string>{"Video/ModeWidth=800"}));
}

}  // namespace
