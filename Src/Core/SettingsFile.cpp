/*
 * Reads a settings file into a tree, changes single values in it and writes the whole tree back.
 * An update loads the old file first and copies its tree into a builder tree, or builds a new one
 * from defaults when loading fails; the caller's values are then written over it and the result
 * goes to disk through ReplaceFile. Values travel as a type and a 32-bit word, which is turned
 * back into a typed value only when it enters the tree.
 */
#include "Core/SettingsFile.h"

#include "Core/FileReplace.h"
#include "Base/Log.h"
#include "Core/VScriptBuilder.h"
#include "Core/VScriptMemoryStream.h"

#include <cstdio>
#include <cstring>
#include <vector>

namespace Vask {

namespace {

// The largest settings file read; the real one is a few hundred bytes.
constexpr long SETTINGS_FILE_MAX_SIZE = 1 << 20;

// An empty file succeeds with an empty vector. One above the limit of 1048576 bytes, a failed seek
// or a short read gives false, and out may then already be resized, so its content counts only on
// true.
bool ReadWholeFile(const char* path, std::vector<uint8_t>* out)
{
    std::FILE* file = std::fopen(path, "rb");
    if (!file)
        return false;
    bool ok = std::fseek(file, 0, SEEK_END) == 0;
    const long size = ok ? std::ftell(file) : -1;
    ok = ok && size >= 0 && size <= SETTINGS_FILE_MAX_SIZE && std::fseek(file, 0, SEEK_SET) == 0;
    if (ok) {
        out->resize(static_cast<size_t>(size));
        ok = size == 0 || std::fread(out->data(), 1, out->size(), file) == out->size();
    }
    std::fclose(file);
    return ok;
}

void PutValue(VScriptBuilderAttribute* attribute, const SettingsValue& value)
{
    switch (value.type) {
    case VSCRIPT_BOOL:
        attribute->AddBool(value.word != 0);
        break;
    case VSCRIPT_FLOAT: {
        float x;
        // Copies the bits and does not convert the number: 1.0 is held as 0x3F800000, which a cast
        // would turn into 1065353216.0.
        std::memcpy(&x, &value.word, sizeof x);
        attribute->AddFloat(x);
        break;
    }
    default:
        attribute->AddInt(static_cast<int32_t>(value.word));
        break;
    }
}

// The first value of the attribute becomes value. A first value of the same
// type keeps its place; one of another type (which its readers would not
// take) is replaced by the new value with its own type.
void ReplaceFirstValue(VScriptBuilderAttribute* attribute, const SettingsValue& value)
{
    // Setting in place leaves the attribute's further values as they are. Type and word must
    // agree, since the type alone decides how the word is read.
    if (attribute->GetValueCount() > 0 && attribute->GetValue(0).type == value.type) {
        switch (value.type) {
        case VSCRIPT_BOOL:
            attribute->SetBool(0, value.word != 0);
            break;
        case VSCRIPT_FLOAT: {
            float x;
            std::memcpy(&x, &value.word, sizeof x);
            attribute->SetFloat(0, x);
            break;
        }
        default:
            attribute->SetInt(0, static_cast<int32_t>(value.word));
            break;
        }
        return;
    }
    // Rebuild the list with the new value first and the others after it.
    std::vector<VScriptValue> rest;
    // Starts at 1 to leave out the old first value, and copies before ClearValues discards the
    // list. Integers 5 and 6 with a new float 0.5 become 0.5 and 6.
    for (int i = 1; i < attribute->GetValueCount(); ++i)
        rest.push_back(attribute->GetValue(i));
    attribute->ClearValues();
    PutValue(attribute, value);
    for (const VScriptValue& other : rest)
        attribute->AddValue(other);
}

void WriteValue(VScriptBuilderNode* root, const SettingsValue& value, bool addMissingBlock)
{
    VScriptBuilderNode* block = root->FindChild(value.block);
    if (!block) {
        // The value is dropped without a message, and the caller gets no sign of it.
        if (!addMissingBlock)
            return;
        block = root->AddChild(value.block);
    }
    if (VScriptBuilderAttribute* attribute = block->FindAttribute(value.key))
        ReplaceFirstValue(attribute, value);
    else
        PutValue(block->AddAttribute(value.key), value);
}

}  // namespace

SettingsValue SettingsValue::Int(const char* block, const char* key, int32_t value)
{
    // The cast keeps the bits, so -1 is held as 0xFFFFFFFF and comes back as -1. Block and key are
    // kept as pointers; their text must outlive the SettingsValue.
    return {block, key, VSCRIPT_INT, static_cast<uint32_t>(value)};
}

SettingsValue SettingsValue::Bool(const char* block, const char* key, bool value)
{
    return {block, key, VSCRIPT_BOOL, value ? 1u : 0u};
}

SettingsValue SettingsValue::Float(const char* block, const char* key, float value)
{
    uint32_t word;
    std::memcpy(&word, &value, sizeof word);
    return {block, key, VSCRIPT_FLOAT, word};
}

// 130 gives 100 and -5 gives 0, each with a warning; a volume within the range passes silently.
int32_t ClampSettingsVolume(const char* key, int32_t volume)
{
    const int32_t clamped = volume < 0 ? 0 : volume > SETTINGS_VOLUME_MAX ? SETTINGS_VOLUME_MAX : volume;
    if (clamped != volume)
        LogMessage("WARNING: Settings value %s = %d is out of range 0..%d, %d used", key, volume, SETTINGS_VOLUME_MAX,
                   clamped);
    return clamped;
}

bool LoadSettingsFile(const char* path, VScript* tree)
{
    // Emptied before anything can fail, so each early return leaves no earlier content behind.
    tree->Free();
    std::vector<uint8_t> content;
    if (!path || !ReadWholeFile(path, &content))
        return false;
    // The size is tested first, because the comparison reads four bytes that a shorter file does
    // not have.
    if (content.size() < 4 || std::memcmp(content.data(), "VKVS", 4) != 0) {
        LogMessage("WARNING: Not a vscript file <%s>", path);
        return false;
    }
    VScriptMemoryStream stream(content.data(), static_cast<uint32_t>(content.size()));
    stream.Seek(4, 0);
    if (!tree->Read(&stream, path)) {
        // A failed read may leave part of a tree, which is discarded to keep the promise of an
        // empty one.
        tree->Free();
        return false;
    }
    return true;
}

bool UpdateSettingsFile(const char* path, const SettingsValue* values, int count,
                        const SettingsValue* newFileValues, int newFileCount, bool addMissingBlocks)
{
    VScriptBuilderNode root;
    VScript loaded;
    if (LoadSettingsFile(path, &loaded)) {
        root.CopyFrom(loaded);
    } else {
        root.Reset();
        // Blocks of a new file are made whatever addMissingBlocks says.
        for (int i = 0; i < newFileCount; ++i)
            WriteValue(&root, newFileValues[i], true);
    }
    loaded.Free();
    // Written after the defaults, so a value wins over a default of the same block and key. When
    // addMissingBlocks is false, a value whose block is neither in the loaded file nor among the
    // defaults is left out.
    for (int i = 0; i < count; ++i)
        WriteValue(&root, values[i], addMissingBlocks);
    return ReplaceFile(path, [&](const char* temporary) { return root.Save(temporary); });
}

}  // namespace Vask
