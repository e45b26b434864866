// The effect writer: what it refuses, keys sorted by time and exact chunk
// sizes, checked by reading its files back.
#include "EffectTestSupport.h"

#include "EffectSystem/EffectStd.h"
#include "EffectSystem/KeyTrack.h"
#include "EffectSystem/ParticleSystem.h"

#include <string>

namespace {

using namespace EffectTest;

// Each text breaks one rule; the compiler must return false and its message must contain the
// fragment given with the case, so the wording around the fragment is free to change.
TEST(EffectWriterTest, RefusesWhatTheEngineCannotPlay)
{
    const std::string system = "system s\ncapacity 4\nlifetime 10\n";
    std::string keys = "track size\n";
    // 257 keys with rising times, one more than a track may have.
    for (int i = 0; i < 257; ++i)
        keys += std::to_string(i) + " 1\n";
    keys += "end\n";
    std::string nine;
    // Nine complete systems, one above the limit of eight.
    for (int i = 0; i < 9; ++i)
        nine += system + "end\n";
    struct Case {
        std::string text;
        const char* error;
    };
    const Case cases[] = {
        {"effect LOOP\nlooping\n", "a looping effect needs a duration"},
        {"effect CAP\n" + std::string("system s\ncapacity 0\nlifetime 10\nend\n"), "capacity must be 2 to 65536"},
        {"effect CAP\n" + std::string("system s\ncapacity 1\nlifetime 10\nend\n"), "capacity must be 2 to 65536"},
        {"effect LIFE\nsystem s\ncapacity 4\nend\n", "a lifetime above 0 is needed"},
        {"effect PTS\n" + system + "shape points\nend\n", "the points shape needs points"},
        {"effect KEYS\n" + system + keys + "end\n", "needs 1 to 256 keys"},
        {"effect NINE\n" + nine, "at most 8 systems"},
        {"effect TOOLONG\n", "1 to 4 letters or digits"},
        {"effect SH\n" + system + "shape cube\nend\n", "line 5: unknown shape \"cube\""},
        {"effect TR\n" + system + "track size\n0 1 2\nend\nend\n", "line 6: unexpected \"2\" in a key"},
        {"effect OPEN\n" + system, "\"end\" missing"},
    };
    for (const Case& c : cases) {
        Bytes bytes;
        std::string error;
        EXPECT_FALSE(Vask::Tools::CompileEffectText(c.text, bytes, error)) << c.error;
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
    }
}

class EffectWriterFileTest : public EffectFilesTest {};

TEST_F(EffectWriterFileTest, KeysAreWrittenInTimeOrderAndChunksHoldExactlyTheirPayload)
{
    const Bytes bytes = Compile(R"(effect ORDR
duration 1
system a
    capacity 4
    lifetime 10
    texture x.dds
    track size
        1 30
        0 10
        0.5 20 spread 2
    end
end
system b
    capacity 6
    lifetime 5
end
)");
    // The first chunk's size leads exactly to the second chunk's header.
    uint32_t size = 0, nextTag = 0;
    // A chunk header takes 12 bytes, with the tag at offset 4 and the payload size at offset 8.
    // The first one's size is at 84, so its payload starts at 88 and the next header at 88 + size.
    std::memcpy(&size, &bytes[84], 4);
    std::memcpy(&nextTag, &bytes[88 + size + 4], 4);
    EXPECT_EQ(nextTag, Vask::EFFECT_SYSTEM_TAG);
    uint32_t lastSize = 0;
    std::memcpy(&lastSize, &bytes[88 + size + 8], 4);
    // The last payload must end with the file: no padding and no bytes left over.
    EXPECT_EQ(88 + size + 12 + lastSize, bytes.size());

    auto* effect = static_cast<Vask::EffectStd*>(effects->LoadEffect(Write("order.sef", bytes).c_str()));
    ASSERT_NE(effect, nullptr);
    ASSERT_EQ(effect->m_nSystems, 2);
    auto* a = static_cast<Vask::ParticleSystemStd*>(effect->m_apSystems[0].get());
    ASSERT_NE(a->m_pSizeTrack, nullptr);
    Vask::EffectTrackKey key;
    std::vector<float> times;
    for (uint32_t i = 0; i < a->m_pSizeTrack->GetKeyCount(); ++i) {
        a->m_pSizeTrack->GetKey(i, &key);
        times.push_back(key.time);
    }
    // The text gives the keys at 1, 0 and 0.5; they come back sorted.
    EXPECT_EQ(times, (std::vector<float>{0.0f, 0.5f, 1.0f}));
    a->m_pSizeTrack->GetKey(1, &key);
    // Key 1 is now the one at 0.5, third in the text: its flag and spread must have moved along
    // with its time.
    EXPECT_EQ(key.flags, Vask::KEY_SPREAD);
    EXPECT_EQ(key.spread[0], 2.0f);
    EXPECT_EQ(a->m_Material.GetTextureName(), "x.dds");
    // The second system reads correctly only if the first chunk was stepped over by its exact
    // size.
    EXPECT_EQ(effect->m_apSystems[1]->m_iDefaultCapacity, 6);
}

}  // namespace
