// The model text's shapes beyond the box (tapered boxes, tubes, turned
// profiles, ellipsoids, two-sided cards), the texture rectangle they are
// mapped onto, and texts included into a model text: the geometry the
// model writer reads from them.
#include "ModelWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <unistd.h>

using namespace Vask;
using namespace Vask::Tools;

namespace {

struct ShapeCase {
    const char* name;
    const char* statement;
    size_t triangles;
    Vec3 low;
    Vec3 high;
    bool closed;  // its normals point away from its middle
};

// The node's triangles with absolute vertex indices.
std::vector<uint32_t> AbsoluteFaces(const NodeSource& node)
{
    std::vector<uint32_t> faces;
    uint32_t offset = 0;
    size_t face = 0;
    for (const NodeGroupSource& group : node.groups) {
        for (int32_t i = 0; i < 3 * group.faceCount; ++i)
            faces.push_back(offset + node.faces[face++]);
        offset += static_cast<uint32_t>(group.vertexCount);
    }
    return faces;
}

std::string ModelWithShape(const char* statement)
{
    return std::string("node shape\nuv 0.5 0.25 0.75 0.5\n") + statement + "\n";
}

TEST(ModelShapes, EachShapeStatementGivesItsTrianglesFacingOut)
{
    const ShapeCase cases[] = {
        {"a box, for reference", "box 2 4 2 0 2 0", 12, {-1, 0, -1}, {1, 4, 1}, true},
        {"a box narrowing upwards", "taper y 2 4 2 0.5 0.25 0 2 0", 12, {-1, 0, -1}, {1, 4, 1}, true},
        {"a box narrowing along x", "taper x 4 2 2 0.5 0.5", 12, {-2, -1, -1}, {2, 1, 1}, true},
        // 8 sides of two triangles and two caps of 8.
        {"a tube along z", "tube z 1 0.5 4 8 0 0 3", 32, {-1, -1, 1}, {1, 1, 5}, true},
        {"a cone: a tube with no far end", "tube y 1 0 2 8", 16, {-1, -1, -1}, {1, 1, 1}, true},
        // Three segments round 8 sides; those touching the axis lose their
        // collapsed halves.
        {"a turned profile closed at both ends", "lathe y 8 0 0 0 0 0 1 0.5 0.5 2 0 3", 32, {-1, 0, -1},
         {1, 3, 1}, true},
        {"a turned profile capped where it leaves the axis", "lathe x 8 0 0 0 0.5 -1 1 1", 32, {-1, -1, -1},
         {1, 1, 1}, true},
        // 4 bands of 8; the bands at the poles are fans.
        {"an ellipsoid", "sphere 1 2 1 8 0 5 0", 48, {-1, 3, -1}, {1, 7, 1}, true},
        {"a card turned a quarter", "card 2 3 90 0", 4, {0, -1.5f, -1}, {0, 1.5f, 1}, false},
        {"a card lying flat", "card 2 2 0 90 0 1 0", 4, {-1, 1, -1}, {1, 1, 1}, false},
    };
    for (const ShapeCase& c : cases) {
        SCOPED_TRACE(c.name);
        ModelSource model;
        std::string error;
        ASSERT_TRUE(ParseModelText(ModelWithShape(c.statement), ".", model, error)) << error;
        const NodeSource& node = model.nodes[0];
        const std::vector<uint32_t> faces = AbsoluteFaces(node);
        EXPECT_EQ(faces.size(), 3 * c.triangles);
        ASSERT_EQ(node.normals.size(), node.positions.size());
        Vec3 low = node.positions[0];
        Vec3 high = node.positions[0];
        Vec3 middle{0, 0, 0};
        for (const Vec3& p : node.positions) {
            low = Vec3{std::fmin(low.x, p.x), std::fmin(low.y, p.y), std::fmin(low.z, p.z)};
            high = Vec3{std::fmax(high.x, p.x), std::fmax(high.y, p.y), std::fmax(high.z, p.z)};
        }
        middle = (low + high) * 0.5f;
        for (float d : {low.x - c.low.x, low.y - c.low.y, low.z - c.low.z, high.x - c.high.x, high.y - c.high.y,
                        high.z - c.high.z})
            EXPECT_NEAR(d, 0.0f, 1e-4f);
        // Every triangle is clockwise seen from where its corners' normals
        // point (its edges' cross product runs along them), as the boxes are.
        for (size_t f = 0; f < faces.size(); f += 3) {
            const Vec3& a = node.positions[faces[f]];
            const Vec3 facing = (node.positions[faces[f + 1]] - a).Cross(node.positions[faces[f + 2]] - a);
            for (int k = 0; k < 3; ++k)
                EXPECT_GT(facing.Dot(node.normals[faces[f + k]]), 0.0f) << "triangle " << f / 3;
        }
        for (size_t v = 0; v < node.positions.size(); ++v) {
            EXPECT_NEAR(node.normals[v].Dot(node.normals[v]), 1.0f, 1e-4f) << "a unit normal";
            if (c.closed) {
                EXPECT_GT(node.normals[v].Dot(node.positions[v] - middle), 0.0f) << "vertex " << v;
            }
            // The texture coordinates lie in the rectangle given before.
            const float u = node.channels[0][2 * v];
            const float t = node.channels[0][2 * v + 1];
            EXPECT_TRUE(u >= 0.5f - 1e-6f && u <= 0.75f + 1e-6f && t >= 0.25f - 1e-6f && t <= 0.5f + 1e-6f)
                << u << " " << t;
        }
    }
}

// The ellipsoid's texture runs round it with its middle on the side an actor
// faces (-z), from the top down: a face painted in the middle of a texture
// looks forward.
TEST(ModelShapes, AnEllipsoidsTextureFacesForward)
{
    ModelSource model;
    std::string error;
    ASSERT_TRUE(ParseModelText("node head\nsphere 1 1 1 8\n", ".", model, error)) << error;
    const NodeSource& node = model.nodes[0];
    bool front = false;
    for (size_t v = 0; v < node.positions.size(); ++v) {
        const Vec3& p = node.positions[v];
        const float u = node.channels[0][2 * v];
        const float t = node.channels[0][2 * v + 1];
        if (std::fabs(p.z + 1.0f) < 1e-4f) {
            front = true;
            EXPECT_NEAR(u, 0.5f, 1e-5f);
            EXPECT_NEAR(t, 0.5f, 1e-5f);
        }
        if (p.y > 0.999f) {
            EXPECT_NEAR(t, 0.0f, 1e-5f) << "the top";
        }
        // Right of the middle in the texture is the actor's left (+x).
        if (std::fabs(u - 0.75f) < 1e-5f && std::fabs(t - 0.5f) < 1e-5f) {
            EXPECT_NEAR(p.x, 1.0f, 1e-4f);
        }
    }
    EXPECT_TRUE(front);
}

TEST(ModelShapes, ShapesThatCannotBeMadeAreRefusedWithTheirLine)
{
    const struct {
        const char* statement;
        const char* error;
    } cases[] = {
        {"tube w 1 1 2 8", "line 2: tube needs an axis: x, y or z"},
        {"tube y 1 1 2 2", "line 2: a tube has 3 to 64 sides, radii of 0 or more and a length"},
        {"tube y 1 1 0 8", "line 2: a tube has 3 to 64 sides, radii of 0 or more and a length"},
        {"lathe y 8 0 0 0 1 0", "line 2: a lathe has 3 to 64 sides and a profile of two points or more"},
        {"lathe y 8 0 0 0 -1 0 1 1", "line 2: a lathe's radii are 0 or more"},
        {"sphere 1 0 1 8", "line 2: a sphere has 3 to 64 sides and radii above 0"},
        {"sphere 1 1 1 65", "line 2: a sphere has 3 to 64 sides and radii above 0"},
        {"taper y 1 1 1 0.5", "line 2: taper needs an axis, a size and the far end's two scales"},
        {"card 1 1 0", "line 2: card needs a width, a height and two turns in degrees"},
        {"uv 0 0 1", "line 2: uv needs u0 v0 u1 v1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statement);
        ModelSource model;
        std::string error;
        EXPECT_FALSE(ParseModelText(std::string("node shape\n") + c.statement + "\n", ".", model, error));
        EXPECT_EQ(error, c.error);
    }
}

class ModelTextInclude : public testing::Test {
protected:
    void Write(const std::string& name, const std::string& text)
    {
        const std::string path = folder + "/" + name;
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(file, nullptr);
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
        written.push_back(path);
    }
    void TearDown() override
    {
        for (const std::string& path : written)
            std::remove(path.c_str());
    }

    std::string folder = testing::TempDir() + ".";
    std::vector<std::string> written;
    std::string prefix = "modelshapes_" + std::to_string(getpid()) + "_";
};

// An included text's statements stand where the include does: its node and
// material go on after it, and the model's own statements follow.
TEST_F(ModelTextInclude, TheIncludedStatementsStandInPlace)
{
    Write(prefix + "body.txt", "node body\nmaterial 1\nbox 2 2 2\n");
    ModelSource model;
    std::string error;
    ASSERT_TRUE(ParseModelText("include " + prefix + "body.txt\nbox 1 1 1 0 3 0\nnode cap helper\n", folder,
                               model, error))
        << error;
    ASSERT_EQ(model.nodes.size(), 2u);
    EXPECT_EQ(model.nodes[0].name, "body");
    ASSERT_EQ(model.nodes[0].groups.size(), 1u);
    EXPECT_EQ(model.nodes[0].groups[0].material, 1);
    EXPECT_EQ(model.nodes[0].groups[0].faceCount, 24);
    EXPECT_TRUE(model.nodes[1].helper);
}

TEST_F(ModelTextInclude, AFaultInAnIncludedTextIsNamedWithItsFileAndLine)
{
    Write(prefix + "bad.txt", "node body\n\nsphere 1 1\n");
    Write(prefix + "self.txt", "include " + prefix + "self.txt\n");
    const struct {
        std::string text;
        std::string error;
    } cases[] = {
        {"include " + prefix + "bad.txt\n", prefix + "bad.txt: line 3: sphere needs three radii and a number of sides"},
        {"# the model\ninclude " + prefix + "missing.txt\n", "line 2: include <" + prefix + "missing.txt>: cannot read"},
        {"include " + prefix + "self.txt\n",
         prefix + "self.txt: line 1: include <" + prefix + "self.txt>: included texts nest deeper than 8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ModelSource model;
        std::string error;
        EXPECT_FALSE(ParseModelText(c.text, folder, model, error));
        EXPECT_EQ(error, c.error);
    }
}

}  // namespace
