/*
 * Converts the text form of a vegetation map into a VegetationDesc, and that into the bytes of the
 * file. Instances name their object by index, so an object statement must come before the
 * statements that place it. ring and row are expanded during parsing into ordinary instances, and
 * BuildVegetationMap sees no difference between them and those of place. The byte order and the
 * text layout of the file are kept in Out.
 */
#include "VegetationWriter.h"

#include "../Common/Statements.h"

#include <cmath>
#include <cstring>

namespace Vask::Tools {

namespace {

class Out {
public:
    void U8(uint32_t v) { bytes.push_back(static_cast<uint8_t>(v)); }
    void U16(uint32_t v)
    {
        U8(v);
        U8(v >> 8);
    }
    void U32(uint32_t v)
    {
        U16(v & 0xFFFF);
        U16(v >> 16);
    }
    void F32(float f)
    {
        uint32_t bits;
        std::memcpy(&bits, &f, 4);
        U32(bits);
    }
    // Empty text is a bare count of 0 with no closing zero. Other text counts its zero: "oak"
    // gives 4, the three letters and a 0.
    void Counted(const std::string& text)
    {
        if (text.empty()) {
            U16(0);
            return;
        }
        U16(static_cast<uint32_t>(text.size() + 1));
        bytes.insert(bytes.end(), text.begin(), text.end());
        U8(0);
    }
    std::vector<uint8_t> bytes;
};

constexpr float DEGREES = 3.14159265358979f / 180.0f;

}  // namespace

std::vector<uint8_t> BuildVegetationMap(const VegetationDesc& desc)
{
    Out out;
    for (char c : {'G', 'E', 'V', 'S'})
        out.U8(static_cast<uint8_t>(c));
    out.U32(1);
    out.Counted("vegetation");
    out.U32(static_cast<uint32_t>(desc.version));
    out.U32(static_cast<uint32_t>(desc.objects.size()));
    for (const VegetationObjectDesc& o : desc.objects) {
        out.U32(0);
        out.Counted("");
        out.Counted(o.nearModel);
        out.Counted(o.farModel);
        out.Counted("");
        out.U32(o.flags);
        out.U32(0);
        for (int i = 0; i < 13; ++i)
            out.U32(0);
        out.F32(o.fade / 10.0f);
        out.F32(o.lod / 10.0f);
        out.F32(o.bend);
        out.F32(o.bendY);
        out.U32(0);
    }
    out.U32(static_cast<uint32_t>(desc.instances.size()));
    for (const VegetationInstanceDesc& s : desc.instances) {
        out.U16(static_cast<uint32_t>(s.object));
        out.U32(0);
        out.U8(s.parameter);
        // Three rows of a rotation about y, then the position. A turn of 90 degrees makes c about
        // 0 and n 1, so the rows are (0, 0, -1), (0, 1, 0) and (1, 0, 0).
        const float c = std::cos(s.turn * DEGREES), n = std::sin(s.turn * DEGREES);
        for (float f : {c, 0.0f, -n, 0.0f, 1.0f, 0.0f, n, 0.0f, c, s.x, s.y, s.z})
            out.F32(f);
    }
    if (desc.version == 263) {
        // Depths carry no index, so a reader has to match them by walking the instances in the
        // same order. With objects flagged 1 and 0 and instances of objects 0, 1, 0, only the
        // first and third depths are written, 8 bytes in all.
        out.U8(1);
        for (const VegetationInstanceDesc& s : desc.instances)
            if (s.object >= 0 && s.object < static_cast<int32_t>(desc.objects.size()) &&
                (desc.objects[static_cast<size_t>(s.object)].flags & 0x1))
                out.F32(s.depth);
    }
    return out.bytes;
}

bool ParseVegetationText(std::istream& in, VegetationDesc& desc, std::string& error)
{
    auto fail = [&](int line, const std::string& what) {
        error = "line " + std::to_string(line) + ": " + what;
        return false;
    };
    auto objectOk = [&](int32_t object) { return object >= 0 && object < static_cast<int32_t>(desc.objects.size()); };
    const bool parsed = ForEachStatement(in, [&](const std::string& keyword, std::istringstream& words, int line) {
        if (keyword == "version") {
            if (!(words >> desc.version) || (desc.version != 262 && desc.version != 263))
                return fail(line, "version is 262 or 263");
            return true;
        }
        if (keyword == "object") {
            VegetationObjectDesc o;
            if (!(words >> o.nearModel >> o.farModel))
                return fail(line, "object <near> <far or ->");
            // An empty name is what Counted writes as a bare 0, so "-" never reaches the file.
            if (o.farModel == "-")
                o.farModel.clear();
            std::string option;
            while (words >> option) {
                bool ok = true;
                // Flags are hexadecimal, so "flags 10" means 16; std::dec then sets the stream
                // back to decimal.
                if (option == "flags")
                    ok = static_cast<bool>(words >> std::hex >> o.flags >> std::dec);
                else if (option == "fade")
                    ok = static_cast<bool>(words >> o.fade);
                else if (option == "lod")
                    ok = static_cast<bool>(words >> o.lod);
                else if (option == "bend")
                    ok = static_cast<bool>(words >> o.bend >> o.bendY);
                else
                    return fail(line, "unknown option " + option);
                if (!ok)
                    return fail(line, "bad value of " + option);
            }
            desc.objects.push_back(o);
            return true;
        }
        if (keyword == "place") {
            VegetationInstanceDesc s;
            if (!(words >> s.object >> s.x >> s.y >> s.z) || !objectOk(s.object))
                return fail(line, "place <object> <x> <y> <z>");
            std::string option;
            while (words >> option) {
                // Read as an int because extraction into a uint8_t would take a single character:
                // "65" would give the code of "6".
                int parameter = 0;
                if (option == "turn" && words >> s.turn)
                    continue;
                if (option == "param" && words >> parameter && parameter >= 0 && parameter <= 255) {
                    s.parameter = static_cast<uint8_t>(parameter);
                    continue;
                }
                if (option == "depth" && words >> s.depth)
                    continue;
                // Reached by unknown options and also by known ones whose value is missing or out
                // of range.
                return fail(line, "bad option " + option);
            }
            desc.instances.push_back(s);
            return true;
        }
        if (keyword == "ring" || keyword == "row") {
            int32_t object = 0, count = 0;
            float a = 0, b = 0, c = 0, d = 0, y = 0;
            const bool ring = keyword == "ring";
            if (ring ? !(words >> object >> a >> b >> c >> count >> y) : !(words >> object >> a >> b >> c >> d >> count >> y))
                return fail(line, ring ? "ring <object> <x> <z> <radius> <count> <y>" : "row <object> <x0> <z0> <x1> <z1> <count> <y>");
            if (!objectOk(object) || count < 1 || count > 10000)
                return fail(line, "bad object or count");
            for (int32_t i = 0; i < count; ++i) {
                VegetationInstanceDesc s;
                s.object = object;
                s.y = y;
                // Turn and parameter depend on i alone, so the same text gives the same map. Turns
                // run 0, 137, 274, 51 and repeat only after 360 instances, parameters after 256,
                // which keeps neighbours different.
                s.turn = static_cast<float>((i * 137) % 360);
                s.parameter = static_cast<uint8_t>((i * 53) % 256);
                if (ring) {
                    // Divides by count, not count - 1, so the last instance does not land on the
                    // first: a count of 4 gives 0, 90, 180 and 270 degrees.
                    const float angle = 2.0f * 3.14159265358979f * static_cast<float>(i) / static_cast<float>(count);
                    s.x = a + c * std::cos(angle);
                    s.z = b + c * std::sin(angle);
                } else {
                    // Divides by count - 1 so that both ends get an instance: five from x 0 to 100
                    // stand at 0, 25, 50, 75 and 100. A single one takes the start, which avoids 0
                    // / 0.
                    const float t = count > 1 ? static_cast<float>(i) / static_cast<float>(count - 1) : 0.0f;
                    s.x = a + (c - a) * t;
                    s.z = b + (d - b) * t;
                }
                desc.instances.push_back(s);
            }
            return true;
        }
        return fail(line, "unknown statement " + keyword);
    });
    if (!parsed)
        return false;
    // This concerns the whole text, so the message carries no line number.
    if (desc.objects.empty() || desc.instances.empty()) {
        error = "a map needs objects and instances";
        return false;
    }
    return true;
}

}  // namespace Vask::Tools
