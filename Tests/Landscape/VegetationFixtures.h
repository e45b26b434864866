#pragma once
// Vegetation maps laid down field by field, and a fixture whose data root
// is the built data folder (the demo's models stand in for the plants: the
// crate has a collision mesh, the plank has none).
#include "ByteFixture.h"
#include "DataRootTest.h"

#include "Core/Math.h"
#include "Landscape/LandscapeVegetation.h"
#include "MeshSystem/BatchedMesh.h"
#include "MeshSystem/Model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace VegetationTest {

using VaskTest::Bytes;

constexpr const char* CRATE = "Models\\crate.smf";  // 10 x 10 x 10, y 0..10, collision
constexpr const char* PLANK = "Models\\Props\\CratePlank.smf";  // 20 x 2 x 5, no collision
constexpr const char* DOOR = "Models\\door.smf";

struct ObjectSpec {
    std::string nearModel;
    std::string farModel;
    uint32_t flags = 0;
    float fade = 0.0f;  // as stored: a tenth of the distance
    float lod = 0.0f;
    float bend = 0.5f;
    float bendY = 0.25f;
};

struct InstanceSpec {
    int32_t object = 0;
    Vask::Vec3 position{};
    float turn = 0.0f;  // radians about y
    uint8_t parameter = 64;
};

inline Bytes& Counted(Bytes& b, const std::string& text)
{
    if (text.empty())
        return b.U16(0);
    return b.U16(static_cast<uint32_t>(text.size() + 1)).Text(text.c_str());
}

inline Bytes ObjectRecord(const ObjectSpec& o)
{
    Bytes b;
    b.I32(7);
    Counted(b, "kind");
    Counted(b, o.nearModel);
    Counted(b, o.farModel);
    Counted(b, "spare");
    b.U32(o.flags).I32(0);
    for (int i = 0; i < 9; ++i)
        b.U32(0xEEEEEEEE);  // 36 bytes skipped
    b.U32(0).Floats({1, 2, 3});
    b.Floats({o.fade, o.lod, o.bend, o.bendY}).U32(0);
    return b;
}

inline Bytes InstanceRecord(const InstanceSpec& s)
{
    Bytes b;
    b.U16(static_cast<uint16_t>(static_cast<int16_t>(s.object))).U32(0).U8(s.parameter);
    const float c = std::cos(s.turn), n = std::sin(s.turn);
    b.Floats({c, 0, -n, 0, 1, 0, n, 0, c, s.position.x, s.position.y, s.position.z});
    return b;
}

// A whole map; depths (version 263) follow when given.
inline Bytes MapBytes(const std::vector<ObjectSpec>& objects, const std::vector<InstanceSpec>& instances,
                      int32_t version = 262, const std::vector<float>* depths = nullptr)
{
    Bytes b;
    b.Tag("GEVS").I32(2);
    Counted(b, "first");
    Counted(b, "second");
    b.I32(version).I32(static_cast<int32_t>(objects.size()));
    for (const ObjectSpec& o : objects)
        b.Append(ObjectRecord(o));
    b.I32(static_cast<int32_t>(instances.size()));
    for (const InstanceSpec& s : instances)
        b.Append(InstanceRecord(s));
    if (version == 263) {
        b.U8(depths ? 1 : 0);
        if (depths)
            for (float d : *depths)
                b.F32(d);
    }
    return b;
}

// A vegetation over the built data's models.
class VegetationFixture : public LandscapeTest::DataRootTest {
protected:
    void TearDown() override
    {
        vegetation.Free();
        Vask::BatchedMesh::ReleaseAll();
        Vask::Model::ReleaseAll();
        DataRootTest::TearDown();
    }

    bool Read(const Bytes& bytes) { return vegetation.ReadMap(bytes.data.data(), bytes.Size(), "test.veg"); }

    Vask::LandscapeVegetation vegetation;
};

}  // namespace VegetationTest
