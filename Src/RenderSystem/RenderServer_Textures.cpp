// Textures shared by name: the render server's table, the loading options
// and the options a name may carry after a '<'.
#include "Core/FourCC.h"
#include "Base/Log.h"
#include "Core/RootServer.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/Texture.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <strings.h>

namespace Vask {

namespace {

// The value of an option: the text after the first '=' from the option's
// name on, blanks skipped, up to ',', ' ', '>' or the end (at most 63
// characters). False when there is no value.
bool OptionValue(const char* text, char value[64])
{
    // The search starts at the option's own name, so the rest of the options text follows it: for
    // "mips=3,bit32=0>" the copy stops at the comma and gives "3".
    const char* p = std::strchr(text, '=');
    if (!p)
        return false;
    ++p;
    while (*p == ' ' || *p == '\t')
        ++p;
    if (!*p)
        return false;
    int n = 0;
    // The limit of 63 leaves room for the closing zero in the 64-byte buffer.
    while (p[n] && p[n] != ',' && p[n] != ' ' && p[n] != '>' && n < 63) {
        value[n] = p[n];
        ++n;
    }
    value[n] = 0;
    return true;
}

}  // namespace

// Turns the option into the level count handed to LoadFromFile. On failure it logs, returns false
// and leaves *out alone, so the caller's default stands.
bool GetMipsParameter(const char* text, int32_t* out)
{
    char value[64];
    if (!text || !OptionValue(text, value)) {
        LogMessage("WARNING: GetMipsParameter: Invalid parameter <%s>", text ? text : "");
        return false;
    }
    // The number counts levels beyond the first: "mips=3" gives 4, and "mips=0" gives 1, the same
    // as "none". Text that is no number reads as 0 in atoi and so also gives 1.
    if (strcasecmp(value, "full") == 0)
        *out = 0;
    else if (strcasecmp(value, "none") == 0)
        *out = 1;
    else
        *out = std::atoi(value) + 1;
    return true;
}

// Only "false" in any case and exactly "0" mean false; other text, even "no", counts as true. *out
// is written only on success.
bool GetBoolParameter(const char* text, bool* out)
{
    char value[64];
    if (!text || !OptionValue(text, value)) {
        LogMessage("WARNING: GetBoolParameter: Invalid parameter <%s>", text ? text : "");
        return false;
    }
    *out = !(strcasecmp(value, "false") == 0 || std::strcmp(value, "0") == 0);
    return true;
}

// Upper-cases the letters because the table compares names without case, so spellings that match
// must share a bucket. Weighting by position separates reordered names: "ab" gives 65*1 + 66*2 =
// 197, bucket 5, while "ba" gives 196, bucket 4.
int32_t RenderServer::TextureBucketOf(const char* name)
{
    uint32_t h = 0;
    for (uint32_t position = 1; *name; ++name, ++position)
        h += static_cast<uint32_t>(std::toupper(static_cast<unsigned char>(*name))) * position;
    return static_cast<int32_t>(h % 16u);
}

// Looks the resolved path up first and loads only on a miss. The options are not part of the key,
// so they matter only to the call that really loads. Each successful call gives the caller one
// reference to release; null means no name, a name too long or a failed load.
Texture* RenderServer::LoadTexture(const char* name)
{
    if (!name)
        return nullptr;
    char copy[256];
    const char* file = name;
    const char* options = nullptr;
    // The name is split in a local copy: "a.dds<mips=2>" has '<' at 5, leaving file "a.dds" and
    // options "mips=2>". A name without '<' is used in place and needs no copy.
    if (const char* open = std::strchr(name, '<')) {
        const size_t at = static_cast<size_t>(open - name);
        if (at >= 255) {
            LogMessage("WARNING: Texture name too long <%s>", name);
            return nullptr;
        }
        StrCopy(copy, name, sizeof(copy));
        copy[at] = 0;
        file = copy;
        options = copy + at + 1;
    }
    String resolved;
    ResolvePathString(file, &resolved);

    const int32_t bucket = TextureBucketOf(resolved.c_str());
    for (const TextureEntry& entry : m_textureTable[bucket]) {
        if (!entry.name.IsEmpty() && strcasecmp(entry.name.c_str(), resolved.c_str()) == 0) {
            ++entry.texture->m_iRefCount;
            return entry.texture;
        }
    }

    // Server-wide settings are the defaults; the options change these locals only, so the next
    // load starts from the settings again.
    bool reduce16 = m_bReduce16;
    int32_t mipLevels = m_wMipLevels;
    int32_t kind = TEXTURE_KIND_2D;
    if (options) {
        // Each option is searched anywhere in the text; one without a value
        // keeps its default.
        if (const char* p = std::strstr(options, "mips")) {
            int32_t mips = 0;
            if (GetMipsParameter(p, &mips))
                mipLevels = mips;
        }
        // The option asks for 32 bits while the loader takes the opposite, hence the negation.
        if (const char* p = std::strstr(options, "bit32")) {
            bool on = true;
            if (GetBoolParameter(p, &on))
                reduce16 = !on;
        }
        // Volume is looked for only when the text has no "cube" in it, so with both present the
        // cube option decides.
        if (const char* p = std::strstr(options, "cube")) {
            bool on = false;
            if (GetBoolParameter(p, &on) && on)
                kind = TEXTURE_KIND_CUBE;
        } else if (const char* p = std::strstr(options, "volume")) {
            bool on = false;
            if (GetBoolParameter(p, &on) && on)
                kind = TEXTURE_KIND_VOLUME;
        }
    }

    // The unique_ptr destroys the object if loading fails; ownership passes to the reference
    // holders only at release() below.
    std::unique_ptr<Texture> texture;
    bool loaded = false;
    if (kind == TEXTURE_KIND_CUBE) {
        auto cube = std::make_unique<CubeTexture>();
        loaded = cube->LoadFromFile(resolved.c_str(), m_bDecompress, reduce16, m_iSizeLimit, mipLevels);
        texture = std::move(cube);
    } else if (kind == TEXTURE_KIND_VOLUME) {
        auto volume = std::make_unique<VolumeTexture>();
        loaded = volume->LoadFromFile(resolved.c_str(), m_bDecompress, reduce16, m_iSizeLimit, mipLevels);
        texture = std::move(volume);
    } else {
        auto flat = std::make_unique<Texture2D>();
        loaded = flat->LoadFromFile(resolved.c_str(), m_bDecompress, reduce16, m_iSizeLimit, mipLevels);
        texture = std::move(flat);
    }
    if (!loaded)
        return nullptr;
    // RemoveTexture finds the bucket from the texture's own name, so this must be the same
    // resolved string that chose the bucket here.
    texture->SetName(resolved.c_str());
    texture->SetFlags(texture->GetFlags() | TEXTURE_LISTED);
    // From here the table lists it; its last Release takes it out again.
    m_textureTable[bucket].push_back({texture.get(), resolved});
    return texture.release();
}

// Finds the entry by name, which is enough because LoadTexture never lists two names that differ
// only in case.
void RenderServer::RemoveTexture(Texture* texture)
{
    // While ReleaseTextures walks the buckets, an erase here would invalidate its iterators, so
    // the flag turns this call into a no-op.
    if ((m_dwFlags & RENDER_SERVER_DESTROYING) || !texture)
        return;
    const char* name = texture->GetName().c_str();
    TextureBucket& bucket = m_textureTable[TextureBucketOf(name)];
    for (auto entry = bucket.begin(); entry != bucket.end(); ++entry) {
        if (!entry->name.IsEmpty() && strcasecmp(entry->name.c_str(), name) == 0) {
            bucket.erase(entry);
            return;
        }
    }
}

void RenderServer::ReleaseTextures()
{
    m_dwFlags |= RENDER_SERVER_DESTROYING;
    for (TextureBucket& bucket : m_textureTable) {
        // A texture still listed is leaked by a holder: it goes whatever
        // its count, with the server that made it.
        for (TextureEntry& entry : bucket) {
            LogMessage("WARNING: Texture leak found '%s'", entry.texture->GetName().c_str());
            delete entry.texture;
        }
        bucket.clear();
    }
    // Entries can be removed one by one again from here on.
    m_dwFlags &= ~RENDER_SERVER_DESTROYING;
}

// The stored count leaves out the first holder, so one is added for display: a texture loaded once
// and found once more has one more than after its load.
void RenderServer::PrintTextures(LogSink* sink) const
{
    LogSink::Print(sink, "Textures list:");
    LogSink::Print(sink, "---------------------------------");
    int number = 0;
    for (const TextureBucket& bucket : m_textureTable)
        for (const TextureEntry& entry : bucket)
            LogSink::Printf(sink, "%d. %s : ref(%d)", ++number, entry.texture->GetName().c_str(),
                            entry.texture->m_iRefCount + 1);
    LogSink::Print(sink, "---------------------------------");
}

// Changes what later LoadTexture calls use; textures already listed stay as they are. Options 0
// and 1 are stored inverted, so value 0 switches the reduction or decompression on. Unknown
// indices are ignored.
void RenderServer::SetTextureOption(uint32_t index, uint32_t value)
{
    switch (index) {
    case 0:
        m_bReduce16 = value == 0;
        break;
    case 1:
        m_bDecompress = value == 0;
        break;
    // An on/off view of the field that option 3 sets directly: 0 stores 1 level, anything else
    // stores 0, the value "mips=full" gives.
    case 2:
        m_wMipLevels = value == 0 ? 1 : 0;
        break;
    case 3:
        m_wMipLevels = static_cast<uint16_t>(value);
        break;
    case 4:
        m_iSizeLimit = static_cast<int32_t>(value);
        break;
    case 5:
        m_iReducedSize = static_cast<int32_t>(value);
        break;
    default:
        break;
    }
}

void RenderServer::GetTextureOption(uint32_t index, uint32_t* out) const
{
    if (!out)
        return;
    switch (index) {
    case 0:
        *out = m_bReduce16 ? 0 : 1;
        break;
    case 1:
        *out = m_bDecompress ? 0 : 1;
        break;
    // Any count but 1 reads as on, so after option 3 sets 4 this gives 1.
    case 2:
        *out = m_wMipLevels != 1 ? 1 : 0;
        break;
    case 3:
        *out = m_wMipLevels;
        break;
    case 4:
        *out = static_cast<uint32_t>(m_iSizeLimit);
        break;
    case 5:
        *out = static_cast<uint32_t>(m_iReducedSize);
        break;
    // An unknown index leaves *out untouched.
    default:
        break;
    }
}

// A copy of the four settings that LoadTexture hands to the loaders; the reduced size is not among
// them.
TextureOptionState RenderServer::GetTextureOptionState() const
{
    return TextureOptionState{m_bReduce16, m_bDecompress, m_wMipLevels, m_iSizeLimit};
}

}  // namespace Vask
