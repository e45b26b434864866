// Sound banks: loading, finding and unloading the effect descriptions.
#include "Base/Log.h"
#include "Core/VScript.h"
#include "Sound/SoundManager.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <strings.h>

namespace Vask {

namespace {

// The position in this table is the channel code used in bank channel lists and sound ids. Slot 0
// belongs to names that match no entry, so SoundChannelCode starts its search at 1.
const char* const CHANNEL_NAMES[SOUND_CHANNEL_COUNT] = {"", "menu", "weapon", "voice", "item", "body", "vehicle"};

// A bank's "volume" in percent as loudness 0..1: 0.5 * log10(v), clamped.
float BankVolume(float v)
{
    // 100 gives 0.5 * 2 = 1.0, 10 gives 0.5, and 1 gives 0.
    const float x = 0.5f * std::log10(v);
    // Zero makes the logarithm minus infinity and a negative input makes it NaN. Both fail the ">
    // 0" test and end as silence, so keep the comparison in this form.
    return x > 0.0f ? std::min(x, 1.0f) : 0.0f;
}

// A missing attribute and an attribute without a first value both come back as null, so the
// readers below need a single test.
const VScriptValue* FirstValue(const VScriptNode& node, const char* name)
{
    const VScriptAttribute* attribute = node.GetAttribute(name);
    return attribute ? attribute->GetValue(0) : nullptr;
}

// The first value's 32-bit word, whatever its type.
bool ReadWord(const VScriptNode& node, const char* name, uint32_t& word)
{
    const VScriptValue* value = FirstValue(node, name);
    if (!value)
        return false;
    word = value->word;
    return true;
}

// Copies the bits without converting them, so the script must hold a real float here. On failure
// "out" is untouched and the caller's default survives.
bool ReadWordFloat(const VScriptNode& node, const char* name, float& out)
{
    uint32_t word;
    if (!ReadWord(node, name, word))
        return false;
    std::memcpy(&out, &word, sizeof(out));
    return true;
}

// Stricter than ReadWord: a value of another type counts as absent and leaves "word" alone.
bool ReadTyped(const VScriptNode& node, const char* name, int32_t type, uint32_t& word)
{
    const VScriptValue* value = FirstValue(node, name);
    if (!value || value->type != type)
        return false;
    word = value->word;
    return true;
}

void SetFlag(uint32_t& flags, uint32_t flag, bool on)
{
    if (on)
        flags |= flag;
    else
        flags &= ~flag;
}

// Overwrites just what the effect node supplies; everything else keeps the value the description
// was constructed with.
void ReadDescription(const VScriptNode& effect, SoundEffectDesc& d)
{
    uint32_t word = 0;
    ReadWordFloat(effect, "minDistance", d.minDistance);
    ReadWordFloat(effect, "maxDistance", d.maxDistance);
    // Unlike the distances, this word is taken as a signed integer and converted: a stored 30
    // becomes 30.0f.
    if (ReadWord(effect, "cacheLifetime", word))
        d.cacheLifetime = static_cast<float>(static_cast<int32_t>(word));
    ReadWordFloat(effect, "mixDuration", d.mixDuration);
    if (ReadTyped(effect, "VirtMaxRadius", VSCRIPT_FLOAT, word))
        std::memcpy(&d.virtMaxRadius, &word, sizeof(float));
    if (ReadWord(effect, "Ambient", word))
        SetFlag(d.flags, SOUND_DESC_AMBIENT, word != 0);
    if (ReadTyped(effect, "CtrlFreq", VSCRIPT_BOOL, word))
        SetFlag(d.flags, SOUND_DESC_CTRL_FREQ, word != 0);
    if (ReadTyped(effect, "AmbienceCtrl", VSCRIPT_BOOL, word))
        SetFlag(d.flags, SOUND_DESC_AMBIENCE_CTRL, word != 0);
    if (ReadWord(effect, "Looped", word))
        SetFlag(d.flags, SOUND_DESC_LOOPED, word != 0);
    if (ReadWord(effect, "mixSounds", word))
        SetFlag(d.flags, SOUND_DESC_MIX_SOUNDS, word != 0);
    // Mixing wins over looping. This has to follow both reads, since an effect with Looped and
    // mixSounds both set must end up with the mix flag alone.
    if (d.flags & SOUND_DESC_MIX_SOUNDS)
        d.flags &= ~SOUND_DESC_LOOPED;
    if (ReadWord(effect, "UseRoom", word))
        SetFlag(d.flags, SOUND_DESC_USE_ROOM, word != 0);
    if (ReadTyped(effect, "DistanceFade", VSCRIPT_FLOAT, word))
        std::memcpy(&d.distanceFade, &word, sizeof(float));
    float percent;
    if (ReadTyped(effect, "volume", VSCRIPT_FLOAT, word)) {
        std::memcpy(&percent, &word, sizeof(float));
        d.volume = BankVolume(percent);
    }
    float extents[3];
    // The region flag is raised only when the extents were read, so the flag implies that
    // regionExtents came from the script.
    if (effect.GetFloatArray("useRegion", extents, 3)) {
        d.regionExtents = Vec3{extents[0], extents[1], extents[2]};
        d.flags |= SOUND_DESC_USE_REGION;
    }
    // The "audio" attribute may repeat, and each occurrence is one variant. One without a value
    // still adds an empty string, which keeps the later variants at their positions.
    VScriptIterator it;
    for (const VScriptAttribute* audio = effect.FindFirstAttribute("audio", it); audio;
         audio = effect.FindNextAttribute(it)) {
        const VScriptValue* value = audio->GetValue(0);
        d.audioList.Add(value ? String(value->text) : String());
    }
    d.audioCount = d.audioList.Count();
    // A single file moves to "audio" and the list is emptied; two or more stay in the list.
    // GetAudio relies on this split. UseId is read only when there are several variants to choose
    // from.
    if (d.audioCount < 2) {
        if (d.audioCount == 1)
            d.audio = d.audioList[0];
        d.audioList.Clear();
    } else if (ReadWord(effect, "UseId", word)) {
        SetFlag(d.flags, SOUND_DESC_USE_ID, word != 0);
    }
    d.UpdateRange();
}

}  // namespace

// Packs bank into bits 24-31, channel into 16-23 and index into 0-15: (1, 2, 5) becomes
// 0x01020005. Higher bits are cut off, so bank and channel must fit 0..255 and index 0..65535.
// Banks from 128 up give negative ids.
int32_t MakeSoundId(int32_t bank, int32_t channel, int32_t index)
{
    return static_cast<int32_t>((static_cast<uint32_t>(bank) & 0xFF) << 24 |
                                (static_cast<uint32_t>(channel) & 0xFF) << 16 |
                                (static_cast<uint32_t>(index) & 0xFFFF));
}

// The unsigned cast makes the shift bring in zeros, so negative ids decode to banks 128..255.
int32_t SoundIdBank(int32_t id) { return static_cast<int32_t>((static_cast<uint32_t>(id) >> 24) & 0xFF); }
int32_t SoundIdChannel(int32_t id) { return static_cast<int32_t>((static_cast<uint32_t>(id) >> 16) & 0xFF); }
int32_t SoundIdIndex(int32_t id) { return static_cast<int32_t>(static_cast<uint32_t>(id) & 0xFFFF); }

// Ignores case, so "Weapon" gives 2. Null and unknown names give 0, which is still a usable
// channel index.
int32_t SoundChannelCode(const char* name)
{
    for (int32_t code = 1; code < SOUND_CHANNEL_COUNT; ++code)
        if (name && strcasecmp(name, CHANNEL_NAMES[code]) == 0)
            return code;
    return 0;
}

// Must run after every change to either distance. Distances 2 and 50 give 2500 and 48; equal or
// swapped distances give a range of 0.01, so it stays positive.
void SoundEffectDesc::UpdateRange()
{
    maxDistanceSq = maxDistance * maxDistance;
    range = std::max(maxDistance - minDistance, 0.01f);
}

// With one file the variant number is ignored. With none the list is empty, so the result is null.
// The pointer refers to the description's own string and must not outlive it.
const char* SoundEffectDesc::GetAudio(int32_t variant) const
{
    if (audioCount == 1)
        return audio.c_str();
    if (variant >= 0 && variant < audioList.Count())
        return audioList[variant].c_str();
    return nullptr;
}

SoundBank::SoundBank()
{
    for (auto& channel : channels)
        channel = GrowArray<std::unique_ptr<SoundEffectDesc>>(24);
}

SoundBank::~SoundBank() = default;

// Null covers both an index out of range and a slot emptied by UnloadBank. The manager keeps
// ownership.
const SoundBank* SoundManager::GetBank(int32_t index) const
{
    return (index >= 0 && index < m_Banks.Count()) ? m_Banks[index].get() : nullptr;
}

int32_t SoundManager::LoadBank(const char* path)
{
    if (!m_pServer || !path)
        return -1;
    // A bank already loaded under this path, ignoring case, is shared. The added reference is
    // taken back by one UnloadBank call before the bank can be destroyed.
    const int32_t existing = FindBank(path);
    if (existing >= 0) {
        ++m_Banks[existing]->refCount;
        return existing;
    }
    // The bank joins m_Banks only after parsing succeeds, so a failed load leaves the manager
    // unchanged.
    VScript tree;
    if (!tree.Load(path))
        return -1;
    auto bank = std::make_unique<SoundBank>();
    bank->name = path;
    VScriptIterator channelIt;
    for (const VScriptNode* channel = tree.FindFirstChild("channel", channelIt); channel;
         channel = tree.FindNextChild(channelIt)) {
        // Effects under an unknown channel name are kept in channel 0. Repeated nodes for one
        // channel append to the same list.
        const int32_t code = SoundChannelCode(channel->value.c_str());
        VScriptIterator effectIt;
        for (const VScriptNode* effect = channel->FindFirstChild("effect", effectIt); effect;
             effect = channel->FindNextChild(effectIt)) {
            auto desc = std::make_unique<SoundEffectDesc>();
            desc->name = effect->value;
            ReadDescription(*effect, *desc);
            // The position in this list becomes the index part of the sound id, so file order
            // matters.
            bank->channels[code].Add(std::move(desc));
        }
    }
    m_Banks.Add(std::move(bank));
    return m_Banks.Count() - 1;
}

// Creates an empty bank for AddEffectDesc to fill. Unlike LoadBank, it does not look for an
// existing bank of the same name.
int32_t SoundManager::AddBank(const char* name)
{
    if (!m_pServer)
        return -1;
    auto bank = std::make_unique<SoundBank>();
    bank->name = name ? name : "";
    m_Banks.Add(std::move(bank));
    return m_Banks.Count() - 1;
}

void SoundManager::UnloadBank(int32_t index)
{
    if (index < 0 || index >= m_Banks.Count() || !m_Banks[index])
        return;
    SoundBank* bank = m_Banks[index].get();
    if (bank->refCount > 0) {
        --bank->refCount;
        return;
    }
    // Effects of the bank stop before their descriptions go.
    for (IntrusiveList<SoundEffect>* list : {&m_PositionalList, &m_AmbientList}) {
        SoundEffect* effect = list->Head();
        while (effect) {
            // The successor is fetched before Stop, so the walk does not depend on the stopped
            // effect's link.
            SoundEffect* next = effect->m_pNext;
            // SOUND_NO_ID is ruled out first because SoundIdBank would decode a bank number from
            // it too.
            if (effect->identifier != SOUND_NO_ID && SoundIdBank(effect->identifier) == index)
                Stop(effect);
            effect = next;
        }
    }
    // A slot in the middle stays empty so later banks keep their indices.
    m_Banks[index].reset();
    // Empty slots at the end are dropped: with slots A, empty, C, unloading C leaves just A. The
    // next bank added takes the freed index.
    while (m_Banks.Count() > 0 && !m_Banks[m_Banks.Count() - 1])
        m_Banks.RemoveAt(m_Banks.Count() - 1);
}

// Disregards reference counts. Effects stop first because their descriptions go with the banks.
void SoundManager::UnloadAllBanks()
{
    StopAllEffects();
    m_Banks.Clear();
}

int32_t SoundManager::FindBank(const char* name) const
{
    for (int32_t i = 0; i < m_Banks.Count(); ++i)
        if (m_Banks[i] && m_Banks[i]->name.EqualsNoCase(name))
            return i;
    return -1;
}

// A channel of SOUND_CHANNEL_COUNT or more means all channels, while a negative one finds nothing.
// A bank index out of range, such as -1, means all banks, and the lowest bank with a match wins.
int32_t SoundManager::FindSound(const char* name, int32_t channel, int32_t bank) const
{
    auto searchBank = [&](int32_t b) -> int32_t {
        const SoundBank* sb = m_Banks[b].get();
        if (!sb || channel < 0)
            return SOUND_NO_ID;
        const int32_t first = channel < SOUND_CHANNEL_COUNT ? channel : 0;
        const int32_t last = channel < SOUND_CHANNEL_COUNT ? channel : SOUND_CHANNEL_COUNT - 1;
        for (int32_t c = first; c <= last; ++c)
            for (int32_t i = 0; i < sb->channels[c].Count(); ++i)
                if (sb->channels[c][i]->name.EqualsNoCase(name))
                    return MakeSoundId(b, c, i);
        return SOUND_NO_ID;
    };
    // A valid bank index limits the search to that bank, with no fallback to the others.
    if (bank >= 0 && bank < m_Banks.Count())
        return searchBank(bank);
    for (int32_t b = 0; b < m_Banks.Count(); ++b) {
        const int32_t id = searchBank(b);
        if (id != SOUND_NO_ID)
            return id;
    }
    return SOUND_NO_ID;
}

SoundEffectDesc* SoundManager::GetEffectDesc(int32_t id) const
{
    if (id == SOUND_NO_ID)
        return nullptr;
    const int32_t bank = SoundIdBank(id);
    const int32_t channel = SoundIdChannel(id);
    const int32_t index = SoundIdIndex(id);
    // No tests for negative values are needed, because the decoded parts are masked and cannot be
    // below zero.
    if (bank >= m_Banks.Count() || !m_Banks[bank] || channel >= SOUND_CHANNEL_COUNT)
        return nullptr;
    const GrowArray<std::unique_ptr<SoundEffectDesc>>& list = m_Banks[bank]->channels[channel];
    return index < list.Count() ? list[index].get() : nullptr;
}

void SoundManager::SetEffectDescParam(int32_t id, int32_t parameter, float value)
{
    SoundEffectDesc* d = GetEffectDesc(id);
    if (!d)
        return;
    switch (parameter) {
    case 0: d->minDistance = value; break;
    case 1: d->maxDistance = value; break;
    case 2: d->virtMaxRadius = value; break;
    case 3: d->distanceFade = value; break;
    // Takes percent, as bank scripts do, whereas AddEffectDesc stores its volume unconverted.
    case 4: d->volume = BankVolume(value); break;
    default: return;
    }
    // Only parameters 0 and 1 change the distances behind the derived values; unknown numbers have
    // already returned.
    if (parameter <= 1)
        d->UpdateRange();
}

int32_t SoundManager::AddEffectDesc(const char* name, const SoundEffectSettings& settings, int32_t channel,
                                    int32_t bank)
{
    if (bank < 0 || bank >= m_Banks.Count() || !m_Banks[bank] || channel < 0 || channel >= SOUND_CHANNEL_COUNT)
        return SOUND_NO_ID;
    auto d = std::make_unique<SoundEffectDesc>();
    d->name = name ? name : "";
    d->flags = settings.flags;
    d->regionExtents = settings.regionExtents;
    d->minDistance = settings.minDistance;
    d->maxDistance = settings.maxDistance;
    d->mixDuration = settings.mixDuration;
    d->cacheLifetime = settings.cacheLifetime;
    // A null audio array counts as no files, which keeps the reads below from touching it.
    d->audioCount = settings.audio ? settings.audioCount : 0;
    if (d->audioCount == 1)
        d->audio = settings.audio[0];
    // Follows the same split as ReadDescription: the list is filled only for two or more files.
    for (int32_t i = 0; d->audioCount > 1 && i < d->audioCount; ++i)
        d->audioList.Add(settings.audio[i]);
    d->distanceFade = settings.distanceFade;
    d->volume = settings.volume;
    d->virtMaxRadius = 0.0f;
    d->UpdateRange();
    GrowArray<std::unique_ptr<SoundEffectDesc>>& list = m_Banks[bank]->channels[channel];
    list.Add(std::move(d));
    // The new entry is the last in its list, so its index is the count minus one. Appending leaves
    // earlier ids valid.
    return MakeSoundId(bank, channel, list.Count() - 1);
}

}  // namespace Vask
