// Name and path lookups, iterators and typed getters of loaded value trees.
// Paths are walked in place, part by part, so no length limit applies.
#include "Core/VScript.h"

#include <cstring>
#include <strings.h>

namespace Vask {

namespace {

// The length is compared first because part points into a longer path and has no terminator of its
// own. For "a/b" the part is "a" with length 1, so a node named "ab" is refused before any letter
// is looked at.
bool NameIs(const String& name, const char* part, size_t length)
{
    return size_t(name.Length()) == length && strncasecmp(name.c_str(), part, length) == 0;
}

// The node reached by following every part of path[0, length) from node.
const VScriptNode* FollowPath(const VScriptNode* node, const char* path, size_t length)
{
    // An empty part is searched for like any other name. An empty path, a leading "/" or the
    // middle of "a//b" therefore needs a child with an empty name and never stands for the node
    // itself.
    const char* end = path + length;
    const char* part = path;
    for (;;) {
        const char* slash = static_cast<const char*>(std::memchr(part, '/', size_t(end - part)));
        const char* partEnd = slash ? slash : end;
        const VScriptNode* found = nullptr;
        // The first child of that name is taken and the walk never goes back. With two children
        // "a" of which just the second holds "b", the path "a/b" gives null.
        for (int i = 0; i < node->childCount; ++i) {
            if (NameIs(node->children[i].name, part, size_t(partEnd - part))) {
                found = &node->children[i];
                break;
            }
        }
        if (!found)
            return nullptr;
        node = found;
        if (!slash)
            return node;
        part = slash + 1;
    }
}

// Splits path at its last "/": the node named by the parts before it (node
// itself without a "/"), and the last part.
const VScriptNode* SplitPath(const VScriptNode* node, const char* path, const char*& last)
{
    // For "a/b/c" the slash before "c" is found, so FollowPath gets the first 3 characters, "a/b",
    // and last points at "c". last points into the caller's path and is set even when the node is
    // missing, so callers test the returned node.
    const char* slash = std::strrchr(path, '/');
    if (!slash) {
        last = path;
        return node;
    }
    last = slash + 1;
    return FollowPath(node, path, size_t(slash - path));
}

// Zero marks a type without a letter, which MatchesSignature skips.
char SignatureLetter(int32_t type)
{
    switch (type) {
    case VSCRIPT_STRING: return 's';
    case VSCRIPT_FLOAT: return 'f';
    case VSCRIPT_TEXT: return 't';
    case VSCRIPT_INT: return 'i';
    case VSCRIPT_BOOL: return 'b';
    default: return 0;
    }
}

}  // namespace

bool VScriptAttribute::MatchesSignature(const char* signature) const
{
    if (!signature)
        return false;
    int k = 0;
    for (int i = 0; i < valueCount; ++i) {
        char letter = SignatureLetter(values[i].type);
        if (!letter)
            continue;
        // A signature with too few letters meets its terminator here, which differs from every
        // letter, so k cannot run past the end of the string.
        if (signature[k] != letter)
            return false;
        ++k;
    }
    // Letters left over mean too few values: "ff" against one float stops with k at 1 on the
    // second "f" and gives false. An attribute without values matches the empty signature.
    return signature[k] == 0;
}

const VScriptNode* VScriptNode::FindChild(const char* childName) const
{
    if (!childName)
        return nullptr;
    // The name is compared whole, so a "/" in it is not treated as a separator. Among equal names
    // the lowest index wins.
    for (int i = 0; i < childCount; ++i)
        if (children[i].name.EqualsNoCase(childName))
            return &children[i];
    return nullptr;
}

const VScriptAttribute* VScriptNode::GetAttribute(const char* attributeName) const
{
    if (!attributeName)
        return nullptr;
    for (int i = 0; i < attributeCount; ++i)
        if (attributes[i].name.EqualsNoCase(attributeName))
            return &attributes[i];
    return nullptr;
}

const VScriptAttribute* VScriptNode::FindTypedAttribute(const char* attributeName, int32_t type) const
{
    if (!attributeName)
        return nullptr;
    for (int i = 0; i < attributeCount; ++i) {
        const VScriptAttribute& a = attributes[i];
        // Count and type belong to the match, so an equally named attribute of another type or
        // with several values is passed over and the search goes on. The count must be tested
        // first, since values is null for an attribute without values.
        if (a.valueCount == 1 && a.values[0].type == type && a.name.EqualsNoCase(attributeName))
            return &a;
    }
    return nullptr;
}

const VScriptNode* VScriptNode::FindNodeByPath(const char* path) const
{
    // Here the last part names a node too, so the whole path is followed instead of being split.
    return path ? FollowPath(this, path, std::strlen(path)) : nullptr;
}

const VScriptAttribute* VScriptNode::FindAttribute(const char* path) const
{
    if (!path)
        return nullptr;
    const char* last;
    const VScriptNode* node = SplitPath(this, path, last);
    // Of several attributes with that name the first is given; the iterator functions reach the
    // others.
    return node ? node->GetAttribute(last) : nullptr;
}

const VScriptAttribute* VScriptNode::GetAttributeByPath(const char* path) const
{
    return FindAttribute(path);
}

int VScriptNode::CountChildren(const char* path) const
{
    if (!path)
        return 0;
    const char* last;
    const VScriptNode* node = SplitPath(this, path, last);
    if (!node)
        return 0;
    // Only the last name is counted in full. For "a/b" these are the children "b" of the first
    // "a", not those of further nodes named "a".
    int count = 0;
    for (int i = 0; i < node->childCount; ++i)
        if (node->children[i].name.EqualsNoCase(last))
            ++count;
    return count;
}

int VScriptNode::CountAttributes(const char* path) const
{
    if (!path)
        return 0;
    const char* last;
    const VScriptNode* node = SplitPath(this, path, last);
    if (!node)
        return 0;
    int count = 0;
    for (int i = 0; i < node->attributeCount; ++i)
        if (node->attributes[i].name.EqualsNoCase(last))
            ++count;
    return count;
}

namespace {

// Finds the first item from index start on whose name matches, and leaves
// the iterator on it.
template <typename T>
const T* FindNamedFrom(const T* items, int count, int start, const char* name, VScriptIterator& it)
{
    for (int i = start; i < count; ++i) {
        if (items[i].name.EqualsNoCase(name)) {
            it.current = &items[i];
            it.index = i;
            return &items[i];
        }
    }
    // The iterator is left as it was when nothing more is found, so asking for the next item again
    // after the end gives null again.
    return nullptr;
}

// Starts an iteration at the node that path leads to; returns the last name
// of the path, or null when there is no such node.
const char* BeginSearch(const VScriptNode* self, const char* path, VScriptIterator& it)
{
    // Clearing the iterator first drops the state of an earlier walk. If the start then fails,
    // current stays null and the next-functions return null.
    it = VScriptIterator{};
    if (!path)
        return nullptr;
    const char* last;
    it.node = SplitPath(self, path, last);
    return it.node ? last : nullptr;
}

}  // namespace

const VScriptNode* VScriptNode::FindFirstChild(const char* path, VScriptIterator& it) const
{
    const char* last = BeginSearch(this, path, it);
    if (!last)
        return nullptr;
    return FindNamedFrom(it.node->children, it.node->childCount, 0, last, it);
}

const VScriptNode* VScriptNode::FindNextChild(VScriptIterator& it) const
{
    if (!it.node || !it.current)
        return nullptr;
    // The name to look for is taken from the current child, so the path given to FindFirstChild
    // need not outlive that call. The iterator points into the document's pools and is usable only
    // while the tree stays loaded.
    const auto* current = static_cast<const VScriptNode*>(it.current);
    return FindNamedFrom(it.node->children, it.node->childCount, it.index + 1, current->name.c_str(), it);
}

const VScriptAttribute* VScriptNode::FindFirstAttribute(const char* path, VScriptIterator& it) const
{
    const char* last = BeginSearch(this, path, it);
    if (!last)
        return nullptr;
    return FindNamedFrom(it.node->attributes, it.node->attributeCount, 0, last, it);
}

const VScriptAttribute* VScriptNode::FindNextAttribute(VScriptIterator& it) const
{
    if (!it.node || !it.current)
        return nullptr;
    // current has no type of its own, so the iterator must come from FindFirstAttribute; one
    // started by FindFirstChild would be read here as the wrong type.
    const auto* current = static_cast<const VScriptAttribute*>(it.current);
    return FindNamedFrom(it.node->attributes, it.node->attributeCount, it.index + 1, current->name.c_str(), it);
}

bool VScriptNode::GetString(const char* attributeName, String& out) const
{
    // Only type 0 is accepted; a single value of type VSCRIPT_TEXT gives false.
    const VScriptAttribute* a = FindTypedAttribute(attributeName, VSCRIPT_STRING);
    if (!a)
        return false;
    out = a->values[0].text;
    return true;
}

const char* VScriptNode::GetText(const char* attributeName) const
{
    const VScriptAttribute* a = FindTypedAttribute(attributeName, VSCRIPT_STRING);
    // The pointer refers to the text held by the value in the tree, so it must not be used after
    // the document is freed.
    return a ? a->values[0].text.c_str() : nullptr;
}

bool VScriptNode::GetBool(const char* attributeName, bool& out) const
{
    const VScriptAttribute* a = FindTypedAttribute(attributeName, VSCRIPT_BOOL);
    if (!a)
        return false;
    out = a->values[0].word != 0;
    return true;
}

bool VScriptNode::GetFloat(const char* attributeName, float& out) const
{
    const VScriptAttribute* a = FindTypedAttribute(attributeName, VSCRIPT_FLOAT);
    if (!a)
        return false;
    out = a->values[0].GetFloat();
    return true;
}

bool VScriptNode::GetInt(const char* attributeName, int32_t& out) const
{
    const VScriptAttribute* a = FindTypedAttribute(attributeName, VSCRIPT_INT);
    if (!a)
        return false;
    out = a->values[0].GetInt();
    return true;
}

bool VScriptNode::GetUInt(const char* attributeName, uint32_t& out) const
{
    const VScriptAttribute* a = FindTypedAttribute(attributeName, VSCRIPT_INT);
    if (!a)
        return false;
    // Reads the same integer type as GetInt but hands out the word unconverted: a stored -1 comes
    // back as 4294967295.
    out = a->values[0].word;
    return true;
}

bool VScriptNode::GetFloatArray(const char* attributeName, float* out, int n) const
{
    const VScriptAttribute* a = GetAttribute(attributeName);
    // Asking for fewer values than the attribute holds is allowed, and n of 0 succeeds without
    // writing as long as the attribute exists.
    if (!a || n < 0 || n > a->valueCount)
        return false;
    // Value types are not checked and nothing is converted. An integer value 1 arrives as the
    // float with the bits 0x00000001, not as 1.0.
    for (int i = 0; i < n; ++i)
        std::memcpy(&out[i], &a->values[i].word, sizeof(float));
    return true;
}

}  // namespace Vask
