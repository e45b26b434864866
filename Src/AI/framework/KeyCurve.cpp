/*
 * Loads a curve of time and value keys from a file and evaluates it at a given position. Load
 * fetches the bytes, Read checks and copies them, and Sort puts the keys in order and finds their
 * smallest gap. Evaluate relies on both that order and that gap, and remembers the last key it
 * used, so nearby calls in a row are cheap.
 */
#include "AI/framework/KeyCurve.h"

#include "Base/Log.h"
#include "Core/RootServer.h"
#include "Core/String.h"
#include "Platform/Vfs/Vfs.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace Vask {

namespace {

constexpr int32_t NEAR_SEARCH_KEYS = 20;
constexpr float NEAR_SEARCH_SPACINGS = 1.05f;
constexpr uint32_t HEADER_SIZE = 8;
constexpr uint32_t KEY_SIZE = 8;

}  // namespace

KeyCurve KeyCurve::Load(const char* path)
{
    KeyCurve curve;
    // A name under an alias ("scripts:HeadAnim\guardlook.head") is opened
    // in the alias's folder; either slash parts the folders.
    String resolved;
    ResolvePathString(path ? path : "", &resolved);
    IFileStream* file = VFS_OpenFile(resolved.c_str(), VFS_MODE_READ);
    if (!file) {
        LogMessage("Warning. Can't load file %s", path ? path : "");
        return curve;
    }
    const uint8_t* content = file->GetContent();
    // Read copies the keys out, so the file can be closed right after. A missing or rejected file
    // gives an empty curve, which evaluates to 0.
    if (content)
        curve.Read(content, file->Size());
    VFS_CloseFile(file);
    return curve;
}

bool KeyCurve::Read(const uint8_t* data, uint32_t size)
{
    // Clearing first means that a rejected file leaves an empty curve, not the former keys.
    Clear();
    m_iCachedIndex = 0;
    uint32_t magic = 0;
    int32_t count = 0;
    if (!data || size < HEADER_SIZE)
        return false;
    std::memcpy(&magic, data, 4);
    std::memcpy(&count, data + 4, 4);
    if (magic != HEAD_CURVE_MAGIC)
        return false;
    // A count the file cannot hold is damage: nothing is reserved for it.
    if (count < 0 || static_cast<uint32_t>(count) > (size - HEADER_SIZE) / KEY_SIZE)
        return false;
    // The count now fits the data: 24 bytes leave room for (24 - 8) / 8 = 2 keys.
    Reserve(count);
    for (int32_t i = 0; i < count; ++i) {
        CurveKey key;
        std::memcpy(&key.time, data + HEADER_SIZE + KEY_SIZE * i, 4);
        std::memcpy(&key.value, data + HEADER_SIZE + KEY_SIZE * i + 4, 4);
        m_aKeys.Add(key);
    }
    Sort();
    return true;
}

void KeyCurve::Sort()
{
    // Stable, so keys of equal time keep their file order.
    std::stable_sort(m_aKeys.begin(), m_aKeys.end(),
                     [](const CurveKey& a, const CurveKey& b) { return a.time < b.time; });
    // Stays infinite with fewer than two keys, and becomes 0 when two keys share a time.
    m_fKeySpacing = std::numeric_limits<float>::infinity();
    for (int32_t i = 0; i + 1 < m_aKeys.Count(); ++i)
        m_fKeySpacing = std::min(m_fKeySpacing, std::fabs(m_aKeys[i].time - m_aKeys[i + 1].time));
    m_iCachedIndex = 0;
}

void KeyCurve::Clear()
{
    m_aKeys.Clear();
    m_fKeySpacing = std::numeric_limits<float>::infinity();
}

float KeyCurve::Evaluate(float x)
{
    const int32_t n = m_aKeys.Count();
    if (n == 0)
        return 0.0f;
    // Also brings the index back in range after the keys were replaced by fewer.
    if (m_iCachedIndex >= n - 1)
        m_iCachedIndex = 0;

    int32_t found = -1;
    const int32_t last = std::min(m_iCachedIndex + NEAR_SEARCH_KEYS - 1, n - 1);
    for (int32_t i = m_iCachedIndex; i <= last; ++i) {
        // Takes the first key close enough, not the nearest. With a spacing of 0 nothing passes,
        // and the full scan below decides.
        if (std::fabs(m_aKeys[i].time - x) < NEAR_SEARCH_SPACINGS * m_fKeySpacing) {
            found = i;
            break;
        }
    }
    if (found < 0) {
        found = m_iCachedIndex;
        float best = std::fabs(m_aKeys[found].time - x);
        for (int32_t i = 0; i < n; ++i) {
            float distance = std::fabs(m_aKeys[i].time - x);
            if (distance < best) {
                best = distance;
                found = i;
            }
        }
    }
    m_iCachedIndex = found;
    const CurveKey& key = m_aKeys[found];
    // An end key has a neighbour on one side only, so its value is held flat.
    if (found == 0 || found == n - 1)
        return key.value;

    const CurveKey& a = m_aKeys[found - 1];
    const CurveKey& c = m_aKeys[found + 1];
    // Keys of equal time have no parabola through them: the key's own value.
    if (a.time == key.time || key.time == c.time)
        return key.value;
    // Lagrange form of the parabola through the three keys.
    float la = (x - key.time) * (x - c.time) / ((a.time - key.time) * (a.time - c.time));
    float lb = (x - a.time) * (x - c.time) / ((key.time - a.time) * (key.time - c.time));
    float lc = (x - a.time) * (x - key.time) / ((c.time - a.time) * (c.time - key.time));
    float parabola = a.value * la + key.value * lb + c.value * lc;
    // Halfway between key and parabola: keys (0,0), (1,1), (2,4) at x = 1.5 with the middle key
    // found give (1 + 2.25) / 2 = 1.625.
    return (key.value + parabola) * 0.5f;
}

}  // namespace Vask
