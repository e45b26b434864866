// Sound files and sound banks, on a sound manager of an OpenAL loopback
// device. A sound that loads is decoded whole, from a time and again from
// the start, and loaded as a static buffer and as a stream, as the game
// does. Ogg pages carry a checksum that libogg checks: mutants get theirs
// set again, so that their damage reaches the Vorbis decoder. A bank that
// loads plays each of its effects for a few frames.
#include "MutationRun.h"

#include "Sound/HandMadeVorbis.h"
#include "SoundWriter.h"

#include "Platform/Audio/DirectSound.h"
#include "Sound/SoundDecoder.h"
#include "Sound/SoundManager.h"
#include "Sound/SoundServer.h"

#include <ogg/ogg.h>

#include <cstring>
#include <memory>
#include <gtest/gtest.h>

#include <string>

namespace MutationRun {

namespace {

using namespace Vask;

// The demo's sounds, written where the banks name them.
Bytes DemoSound(const char* name)
{
    const Bytes text = SourceFile(std::string("Data/Sounds/") + name + ".txt");
    Tools::SoundDescription description;
    std::string error;
    std::string bytes;
    const std::string file = name;
    const bool parsed = Tools::ParseSoundDescription(std::string(text.begin(), text.end()), description, error);
    description.format = file.substr(file.rfind('.') + 1);  // what the output's extension asks for
    if (!parsed || !Tools::RenderSoundFile(description, bytes, error)) {
        ADD_FAILURE() << name << ": " << error;
        return {};
    }
    return Bytes(bytes.begin(), bytes.end());
}

SoundManager* Manager()
{
    static SoundManager* manager = [] {
        UseLoopbackAudio(44100);
        for (const char* name : {"click.wav", "shot.wav", "step.wav", "door.wav", "hum.ogg", "wind.ogg"})
            WriteFile(std::string("Sounds/") + name, DemoSound(name));
        auto* made = new SoundManager();
        if (!made->Initialize(nullptr, 0, 255))
            ADD_FAILURE() << "no sound device";
        AtClose([] {
            delete Manager();
            UseLoopbackAudio(0);
        });
        return made;
    }();
    return manager;
}

// Sets the checksum of every whole page the bytes hold.
Bytes Checksummed(const Bytes& file)
{
    Bytes out = file;
    size_t at = 0;
    while (at + 27 <= out.size()) {
        if (std::memcmp(&out[at], "OggS", 4) != 0) {
            ++at;
            continue;
        }
        const size_t header = 27 + out[at + 26];
        size_t body = 0;
        for (size_t i = 27; i < header && at + i < out.size(); ++i)
            body += out[at + i];
        if (at + header + body > out.size())
            break;
        ogg_page page;
        page.header = &out[at];
        page.header_len = static_cast<long>(header);
        page.body = out.data() + at + header;
        page.body_len = static_cast<long>(body);
        ogg_page_checksum_set(&page);
        at += header + body;
    }
    return out;
}

// Everything a decoder gives, from where it stands; bounded by the pieces.
void Drain(SoundDecoder& decoder)
{
    uint8_t piece[4096];
    uint32_t count = 0;
    for (int i = 0; i < 4096 && decoder.Read(piece, sizeof(piece), count) && count > 0; ++i) {
    }
}

bool LoadSound(const char* name, const Bytes& file)
{
    SoundServer* server = Manager()->GetServer();
    WriteFile(name, file);
    const std::string path = FilePath(name);
    std::unique_ptr<SoundDecoder> decoder(CreateSoundDecoder(path.c_str()));
    if (!decoder->Open(path.c_str()))
        return false;
    Drain(*decoder);
    decoder->SeekTime(0.1f);
    Drain(*decoder);
    decoder->Rewind();
    Drain(*decoder);
    if (SoundBuffer* sound = server->CreateSound(path.c_str(), SOUND_BUFFER_3D))
        server->ReleaseSound(sound);
    if (SoundStream* stream = server->CreateStream(path.c_str(), 0)) {
        stream->SeekTime(0.05f);
        server->ReleaseStream(stream);
    }
    return true;
}

std::vector<Bytes> OggSeeds()
{
    std::vector<Bytes> seeds = {DemoSound("hum.ogg"), DemoSound("wind.ogg"), VaskTest::MakeHandMadeVorbis()};
    std::string stereo;
    std::vector<float> samples(2 * 4000);
    for (size_t i = 0; i < samples.size(); ++i)
        samples[i] = static_cast<float>((i * 37) % 200) / 200.0f - 0.5f;
    if (Tools::EncodeOggVorbis(samples, 2, 16000, 0.1f, stereo))
        seeds.push_back(Bytes(stereo.begin(), stereo.end()));
    return seeds;
}

// A stage book of dimension 0 (libvorbis divided by it), a book whose
// codeword lengths fill no tree (libvorbis decoded with zeroed books after
// it failed to build it), and a length that the file's bytes cannot hold
// (2^63 - 256 samples: their bytes overflowed).
std::vector<Bytes> OggFixtures()
{
    VaskTest::HandMadeVorbis zero;
    zero.stageBookDimensions = 0;
    VaskTest::HandMadeVorbis halfTree;
    halfTree.unusedBookSecondLength = 2;
    VaskTest::HandMadeVorbis tooLong;
    tooLong.lastGranule = INT64_MAX - 255;
    return {VaskTest::MakeHandMadeVorbis(zero), VaskTest::MakeHandMadeVorbis(halfTree),
            VaskTest::MakeHandMadeVorbis(tooLong)};
}

bool LoadOgg(const Bytes& file)
{
    return LoadSound("mutant.ogg", Checksummed(file));
}

std::vector<Bytes> WaveSeeds()
{
    std::vector<uint8_t> pcm(1200);
    for (size_t i = 0; i < pcm.size(); ++i)
        pcm[i] = static_cast<uint8_t>(i * 7);
    const std::string odd = Tools::MakeWaveFile(pcm, 11025, 1, 8, {{"LIST", "abc"}, {"cue ", "12345678"}});
    const std::string stereo = Tools::MakeWaveFile(pcm, 22050, 2, 16);
    return {DemoSound("click.wav"), Bytes(odd.begin(), odd.end()), Bytes(stereo.begin(), stereo.end())};
}

bool LoadWave(const Bytes& file)
{
    return LoadSound("mutant.wav", file);
}

std::vector<Bytes> BankSeeds()
{
    return {ValueTreeFile("Data/Sounds/basesoundsfx.vaskvs.txt"), ValueTreeFile("Data/Sounds/levelsfx.vaskvs.txt")};
}

bool LoadBank(const Bytes& file)
{
    SoundManager* manager = Manager();
    WriteFile("mutant-bank.vaskvs", file);
    const int32_t bank = manager->LoadBank(FilePath("mutant-bank.vaskvs").c_str());
    if (bank < 0)
        return false;
    const Vec3 at{3.0f, 0.0f, 4.0f};
    for (int32_t channel = 0; channel < SOUND_CHANNEL_COUNT; ++channel)
        for (int32_t i = 0; i < manager->GetBank(bank)->channels[channel].Count(); ++i)
            manager->PlaySound(MakeSoundId(bank, channel, i), &at);
    float mix[2 * 256];
    for (int frame = 0; frame < 3; ++frame) {
        manager->GetServer()->GetDevice()->RenderLoopback(mix, 256);
        manager->Update(0.05f);
    }
    manager->UnloadBank(bank);
    return true;
}

const Registration ogg{{"OggSound", OggSeeds, LoadOgg, 300, nullptr, OggFixtures}};
const Registration wave{{"WaveSound", WaveSeeds, LoadWave, 300}};
const Registration bank{{"SoundBank", BankSeeds, LoadBank, 500}};

}  // namespace

}  // namespace MutationRun
