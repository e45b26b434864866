// Water sector records of level brushes and their animated texture sets.
#include "Landscape/LevelWater.h"

#include "Base/Log.h"
#include "Platform/Vfs/Vfs.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/Texture.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace Vask {

namespace {

// Every live set, oldest first.
WaterTextureSet* g_pFirstSet = nullptr;
// Changed only by the constructor and destructor, together with the list links, so it equals the
// length of the list.
int32_t g_iLiveSets = 0;

bool IsDigit(char c)
{
    return c >= '0' && c <= '9';
}

}  // namespace

bool FormatFrameName(const char* pattern, int32_t frame, char* out, size_t size)
{
    if (!pattern || !out || size == 0)
        return false;
    size_t n = 0;
    auto put = [&](char c) {
        // One byte stays free for the terminator: with a size of 4, three characters fit and the
        // fourth is refused.
        if (n + 1 >= size)
            return false;
        out[n++] = c;
        return true;
    };
    int32_t conversions = 0;
    for (const char* p = pattern; *p; ++p) {
        if (*p != '%') {
            if (!put(*p))
                return false;
            continue;
        }
        // A pattern ending in a lone '%' leaves p on the terminator, which falls through to the
        // default case below and is refused before the loop could step past the end.
        ++p;
        if (*p == '%') {
            if (!put('%'))
                return false;
            continue;
        }
        // Flags, width and precision, then the conversion.
        bool left = false, zero = false, plus = false, space = false, alternate = false;
        // Flags may come in any order and repeat. A leading 0 is taken here, so "%03d" gives the
        // zero flag and a width of 3.
        for (;; ++p) {
            if (*p == '-') left = true;
            else if (*p == '0') zero = true;
            else if (*p == '+') plus = true;
            else if (*p == ' ') space = true;
            else if (*p == '#') alternate = true;
            else break;
        }
        int32_t width = 0;
        // The cap at each digit keeps a long number from overflowing: "%100d" pads to 64.
        for (; IsDigit(*p); ++p)
            width = std::min(width * 10 + (*p - '0'), 64);
        // -1 means no precision was given, while "%.d" gives 0. The cap of 64 below also keeps the
        // digits inside their 72-character buffer, as a 32-bit value needs 11 at most, in octal.
        int32_t precision = -1;
        if (*p == '.') {
            precision = 0;
            for (++p; IsDigit(*p); ++p)
                precision = std::min(precision * 10 + (*p - '0'), 64);
        }
        const char conversion = *p;
        int32_t base = 10;
        bool upper = false, isSigned = false;
        switch (conversion) {
        case 'd':
        case 'i':
            isSigned = true;
            break;
        case 'u':
            break;
        case 'x':
            base = 16;
            break;
        case 'X':
            base = 16;
            upper = true;
            break;
        case 'o':
            base = 8;
            break;
        default:
            return false;  // no conversion of one integer
        }
        // There is only one frame number to print, so a second conversion has no value to take.
        if (++conversions > 1)
            return false;
        // The digits, least significant first.
        char digits[72];
        int32_t count = 0;
        const bool negative = isSigned && frame < 0;
        // Negating as unsigned gives the lowest int32_t its magnitude of 2147483648, where a
        // signed negation would overflow.
        uint32_t value = isSigned ? (negative ? 0u - static_cast<uint32_t>(frame) : static_cast<uint32_t>(frame))
                                  : static_cast<uint32_t>(frame);
        const char* table = upper ? "0123456789ABCDEF" : "0123456789abcdef";
        while (value != 0) {
            digits[count++] = table[value % static_cast<uint32_t>(base)];
            value /= static_cast<uint32_t>(base);
        }
        // The loop above yields no digit for 0, so without a precision one '0' is added here.
        const int32_t least = precision < 0 ? 1 : precision;
        while (count < least)
            digits[count++] = '0';
        // Zeroed, so the one or two characters set below are already terminated for strlen.
        char prefix[3] = {};
        if (negative) prefix[0] = '-';
        else if (isSigned && plus) prefix[0] = '+';
        else if (isSigned && space) prefix[0] = ' ';
        else if (alternate && base == 16 && frame != 0) { prefix[0] = '0'; prefix[1] = upper ? 'X' : 'x'; }
        else if (alternate && base == 8 && digits[count - 1] != '0') prefix[0] = '0';
        const int32_t prefixLength = static_cast<int32_t>(std::strlen(prefix));
        const int32_t pad = std::max(width - count - prefixLength, 0);
        // Zeros go between the prefix and the digits, spaces outside both. "%05d" with frame -7
        // has one digit and a prefix of one, so three zeros make "-0007". As in printf, '-' or a
        // precision turns zero padding off.
        const bool zeroPad = zero && !left && precision < 0;
        for (int32_t i = 0; !left && !zeroPad && i < pad; ++i)
            if (!put(' '))
                return false;
        for (int32_t i = 0; i < prefixLength; ++i)
            if (!put(prefix[i]))
                return false;
        for (int32_t i = 0; zeroPad && i < pad; ++i)
            if (!put('0'))
                return false;
        while (count > 0)
            if (!put(digits[--count]))
                return false;
        for (int32_t i = 0; left && i < pad; ++i)
            if (!put(' '))
                return false;
    }
    // A pattern without a conversion would name the same texture for every frame.
    if (conversions != 1)
        return false;
    out[n] = 0;
    return true;
}

// ---------------------------------------------------------------------------
// Texture sets

WaterTextureSet::WaterTextureSet()
{
    // The new set goes in at the head, so FindOrCreate meets the newest set first.
    m_pNext = g_pFirstSet;
    if (g_pFirstSet)
        g_pFirstSet->m_pPrevious = this;
    g_pFirstSet = this;
    ++g_iLiveSets;
}

// The set must leave the list before its memory goes, since FindOrCreate follows these plain
// pointers. A set with no previous one is the head, so the head moves on.
WaterTextureSet::~WaterTextureSet()
{
    ReleaseFrames();
    if (m_pPrevious)
        m_pPrevious->m_pNext = m_pNext;
    else
        g_pFirstSet = m_pNext;
    if (m_pNext)
        m_pNext->m_pPrevious = m_pPrevious;
    --g_iLiveSets;
}

int32_t WaterTextureSet::LiveCount()
{
    return g_iLiveSets;
}

WaterTextureSet* WaterTextureSet::FindOrCreate(const char* pattern, int32_t frameCount)
{
    char probe[WATER_PATTERN_SIZE];
    // Formatting frame 0 tests the pattern before any set is made, and also stops a null pattern
    // from reaching the name comparison.
    if (!FormatFrameName(pattern, 0, probe, sizeof(probe))) {
        LogMessage("WARNING: Water texture name <%s> must hold one integer conversion", pattern ? pattern : "");
        return nullptr;
    }
    for (WaterTextureSet* set = g_pFirstSet; set; set = set->m_pNext)
        if (set->m_sName.EqualsNoCase(pattern)) {
            ++set->m_iRefCount;
            return set;
        }
    auto* set = new WaterTextureSet();
    set->Load(pattern, frameCount);
    return set;
}

void WaterTextureSet::ReleaseFrames()
{
    // Slots whose texture failed to load are null and hold no reference to give back.
    for (int32_t i = 0; i < m_iFrameCount; ++i)
        if (m_aFrames[static_cast<size_t>(i)])
            m_aFrames[static_cast<size_t>(i)]->Release();
    m_aFrames.reset();
    m_iFrameCount = 0;
}

bool WaterTextureSet::Load(const char* pattern, int32_t frameCount)
{
    ReleaseFrames();
    if (frameCount <= 0)
        return true;
    frameCount = std::min(frameCount, WATER_MAX_FRAMES);
    m_aFrames = std::make_unique<Texture*[]>(static_cast<size_t>(frameCount));
    m_iFrameCount = frameCount;
    RenderServer* server = GetRenderServer();
    bool all = true;
    for (int32_t i = 0; i < frameCount; ++i) {
        char name[WATER_PATTERN_SIZE];
        Texture* frame = nullptr;
        if (server && FormatFrameName(pattern, i, name, sizeof(name)))
            frame = server->LoadTexture(name);
        // A failed frame keeps its slot, so the later frames stay at the index that matches their
        // number.
        m_aFrames[static_cast<size_t>(i)] = frame;
        all = all && frame;
    }
    m_sName = pattern;
    return all;
}

// ---------------------------------------------------------------------------
// Sectors

void LevelWaterSector::Init()
{
    // The set pointer is overwritten without being released, so a sector that holds a set needs
    // Release first.
    m_fHalfValue = 0.98f;
    m_aiBookkeeping[0] = m_aiBookkeeping[1] = 0;
    m_fSelection = 0.0f;
    m_uPriority = 0;
    m_pTextureSet = nullptr;
}

void LevelWaterSector::Release()
{
    // Clearing the pointer makes a second call harmless; both Read and the destructor call this.
    if (m_pTextureSet) {
        m_pTextureSet->Release();
        m_pTextureSet = nullptr;
    }
}

bool LevelWaterSector::Read(IFileStream* stream)
{
    // Scrolling and animation restart even if the record is then refused; the other members change
    // only once the whole record has been read.
    m_fScrollU = m_fScrollV = 0.0f;
    m_fFrame = 0.0f;
    uint8_t version = 0;
    if (!stream->Read(&version, 1) || version != WATER_SECTOR_VERSION) {
        LogMessage("WARNING: Invalid store version for water sector: %d", version);
        return false;
    }
    uint8_t fixed[48];
    uint16_t length = 0;
    if (!stream->Read(fixed, sizeof(fixed)) || !stream->Read(&length, 2) || length > stream->Size() - stream->Tell()) {
        LogMessage("WARNING: Water sector record ends early");
        return false;
    }
    char pattern[WATER_PATTERN_SIZE] = {};
    // A name of 600 bytes keeps 511 and the seek skips the other 89, so the priority byte behind
    // it is still read from its place.
    const uint32_t kept = std::min<uint32_t>(length, WATER_PATTERN_SIZE - 1);
    uint8_t priority = 0;
    if (!stream->Read(pattern, kept) || !stream->Seek(length - kept, 1) || !stream->Read(&priority, 1)) {
        LogMessage("WARNING: Water sector record ends early");
        return false;
    }
    pattern[kept] = 0;
    int32_t frames;
    float speed[2], value;
    // The fields are copied from their byte offsets, as the buffer has no alignment to rely on.
    std::memcpy(&m_dwFlags, fixed, 4);
    std::memcpy(m_afFactors, fixed + 4, 16);
    std::memcpy(&m_fAnimationSpeed, fixed + 20, 4);
    std::memcpy(&frames, fixed + 24, 4);
    std::memcpy(speed, fixed + 28, 8);
    std::memcpy(&value, fixed + 36, 4);
    std::memcpy(&m_fSelection, fixed + 40, 4);
    std::memcpy(&m_fHeightMargin, fixed + 44, 4);
    m_fScrollSpeedU = speed[0];
    m_fScrollSpeedV = speed[1];
    m_uPriority = priority;
    // A third factor below 0.01 overrides the record's flags: no refraction, and no deformation
    // either.
    if (m_afFactors[2] < 0.01f) {
        m_dwFlags &= ~WATER_REFRACTS;
        m_dwFlags |= WATER_NO_DEFORM;
    }
    // A stored 1.96 gives 0.98, the value Init sets.
    m_fHalfValue = value * 0.5f;
    // The old set is let go before the pointer is replaced. An empty or refused pattern leaves the
    // sector without a set, and the record still counts as read.
    Release();
    if (pattern[0])
        m_pTextureSet = WaterTextureSet::FindOrCreate(pattern, frames);
    return true;
}

void LevelWaterSector::GetColour(float out[4]) const
{
    for (int32_t i = 0; i < 4; ++i)
        out[i] = m_afFactors[i];
}

void LevelWaterSector::Advance(float dt)
{
    const int32_t frames = m_pTextureSet ? m_pTextureSet->GetFrameCount() : 0;
    if (frames > 1) {
        // A negative speed runs the frames backwards: the position stays in
        // [0, frames) either way.
        float frame = std::fmod(m_fFrame + dt * m_fAnimationSpeed, static_cast<float>(frames));
        // fmod keeps the sign of its first argument: with 8 frames, a position of 0.5 moved by -1
        // gives -0.5, which becomes 7.5.
        if (frame < 0.0f)
            frame += static_cast<float>(frames);
        // A tiny negative position plus the count can round up to the count itself, and a bad
        // speed or step can give a value that is not finite; both restart at frame 0.
        m_fFrame = std::isfinite(frame) && frame < static_cast<float>(frames) ? frame : 0.0f;
    }
    if (m_fScrollSpeedU > 0.0f)
        m_fScrollU = std::fmod(m_fScrollU + dt * m_fScrollSpeedU, 10.0f);
    if (m_fScrollSpeedV > 0.0f)
        m_fScrollV = std::fmod(m_fScrollV + dt * m_fScrollSpeedV, 10.0f);
}

Texture* LevelWaterSector::GetFrameTexture() const
{
    if (!m_pTextureSet || m_pTextureSet->GetFrameCount() <= 0)
        return nullptr;
    const int32_t last = m_pTextureSet->GetFrameCount() - 1;
    // The position is cut to a whole frame, so 7.5 shows frame 7. The result is null when that
    // frame failed to load.
    return m_pTextureSet->GetFrame(std::clamp(static_cast<int32_t>(m_fFrame), 0, last));
}

void LevelWaterSector::GetScroll(float out[4]) const
{
    out[0] = m_fScrollU;
    out[1] = m_fScrollV;
    out[2] = m_fScrollSpeedU;
    out[3] = m_fScrollSpeedV;
}

}  // namespace Vask
