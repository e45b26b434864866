#pragma once
// Fills a terrain world the way the level reader does: a quad tree over the
// level, rooms (boxes with their plane trees), portals between rooms or out
// to the open ground, the reach table, and static brushes placed in their
// rooms or in the tree. Also the nodes the tests register: plain and model
// nodes with a box, a category mask and optional shadow settings.
#include "TerrainWorld/TerrainWorld.h"
#include "World/Node.h"

#include <memory>
#include <vector>

namespace TerrainTest {

using namespace Vask;

inline BoundingBox Box(float x0, float y0, float z0, float x1, float y1, float z1)
{
    return BoundingBox{{x0, y0, z0}, {x1, y1, z1}};
}

inline BoundingBox BoxAt(const Vec3& c, float r)
{
    return BoundingBox{{c.x - r, c.y - r, c.z - r}, {c.x + r, c.y + r, c.z + r}};
}

// The game's way through portals: the distance walked comes off, a closed
// portal halves the rest; nothing left stops the search.
inline bool HalvingPass(const Vec3* point, const Vec3* portal, bool closed, float* remaining)
{
    Vec3 d;
    portal->Subtract(d, *point);
    *remaining -= d.Length();
    if (closed)
        *remaining *= 0.5f;
    if (*remaining < 0.000001f) {
        *remaining = 0.0f;
        return false;
    }
    return true;
}

// A scene node with the shadow settings of a model node.
class TestNode : public Node {
public:
    NodeShadowSettings shadow;
};

// Reads the settings of the test nodes; installed while it lives.
class TestShadowReader : public NodeShadowReader {
public:
    TestShadowReader() { g_NodeShadowReader.Install(this); }
    ~TestShadowReader() override { g_NodeShadowReader.Install(nullptr); }
    TestShadowReader(const TestShadowReader&) = delete;
    TestShadowReader& operator=(const TestShadowReader&) = delete;
    bool Read(const Node* node, NodeShadowSettings* out) override
    {
        *out = static_cast<const TestNode*>(node)->shadow;
        return true;
    }
};

// Puts the node's box around its position.
inline void PlaceNode(Node& node, const Vec3& at, float half = 1.0f)
{
    node.m_vPosition = at;
    node.BuildLocalMatrix();
    node.m_Bounds = BoxAt(at, half);
}

inline std::unique_ptr<TestNode> MakeNode(int32_t kind, const Vec3& at, uint32_t mask, int32_t shadowMode = 0)
{
    auto node = std::make_unique<TestNode>();
    node->m_iKind = kind;
    node->m_dwCategoryMask = mask;
    node->shadow.mode = shadowMode;
    node->shadow.id = 7;
    node->shadow.length = 20.0f;
    node->shadow.name = "test";
    PlaceNode(*node, at);
    return node;
}

class WorldBuilder {
public:
    struct Room {
        BoundingBox box;
        bool keepsObjects = true;
    };
    struct PortalSpec {
        int32_t front;
        int32_t back;  // -1: the open ground
        BoundingBox box;
        bool open;
    };
    struct BrushSpec {
        BoundingBox box;
        uint32_t flags;
        uint16_t flags2;
    };

    // Rooms and brushes are added first; Build hands everything to the world.
    int32_t AddRoom(const BoundingBox& box)
    {
        rooms.push_back(Room{box, true});
        return static_cast<int32_t>(rooms.size()) - 1;
    }
    int32_t AddPortal(int32_t front, int32_t back, const BoundingBox& box, bool open = true)
    {
        portals.push_back(PortalSpec{front, back, box, open});
        return static_cast<int32_t>(portals.size()) - 1;
    }
    int32_t AddBrush(const BoundingBox& box, uint32_t flags = 0, uint16_t flags2 = 0)
    {
        brushes.push_back(BrushSpec{box, flags, flags2});
        return static_cast<int32_t>(brushes.size()) - 1;
    }

    void Build(TerrainWorld& world)
    {
        world.m_opQuadTree = std::make_unique<QuadTree>();
        world.m_opQuadTree->CreateTree(size, size, -1000.0f, 1000.0f, grid);

        const int32_t n = static_cast<int32_t>(rooms.size());
        world.m_nVisAreas = n;
        world.m_aVisAreas.reset(n > 0 ? new VisArea[n] : nullptr);
        world.m_pReachTable.reset(n > 0 ? new uint8_t[n * n]() : nullptr);
        for (int32_t i = 0; i < n; ++i) {
            VisArea& area = world.m_aVisAreas[i];
            MakeBoxRoom(area, rooms[i].box);
            area.m_iIndex = i;
            area.m_dwId = 100 + i;
            area.m_bNoObjectLists = !rooms[i].keepsObjects;
            area.m_pReach = world.m_pReachTable.get() + i * n;
        }

        const int32_t m = static_cast<int32_t>(portals.size());
        world.m_nPortals = m;
        world.m_aPortals.reset(m > 0 ? new Portal[m] : nullptr);
        std::vector<int32_t> inner(n, 0), exits(n, 0);
        for (int32_t j = 0; j < m; ++j) {
            const PortalSpec& spec = portals[j];
            Portal& portal = world.m_aPortals[j];
            portal.m_iId = 500 + j;
            portal.m_dwFlags = spec.open ? PORTAL_OPEN : 0;
            portal.m_Bounds = spec.box;
            portal.m_vCentre = BoxCentre(spec.box);
            portal.m_vPoint = portal.m_vCentre;
            const int32_t sides[2] = {spec.front, spec.back};
            const bool exit = spec.front < 0 || spec.back < 0;
            for (int32_t s = 0; s < 2; ++s) {
                portal.m_aiAreaIndex[s] = sides[s];
                if (sides[s] >= 0 && sides[s] < n) {
                    portal.m_apAreas[s] = &world.m_aVisAreas[sides[s]];
                    ++(exit ? exits : inner)[sides[s]];
                }
            }
        }
        for (int32_t i = 0; i < n; ++i)
            world.m_aVisAreas[i].AllocatePortalLists(inner[i], exits[i]);
        for (int32_t j = 0; j < m; ++j) {
            const PortalSpec& spec = portals[j];
            const bool exit = spec.front < 0 || spec.back < 0;
            for (int32_t side : {spec.front, spec.back})
                if (side >= 0 && side < n)
                    world.m_aVisAreas[side].AddPortal(static_cast<uint16_t>(j), exit);
        }
        FillReachTable(world);
        for (int32_t i = 0; i < n; ++i)
            world.m_aVisAreas[i].InsertIntoQuadTree(world.m_opQuadTree.get());

        const int32_t b = static_cast<int32_t>(brushes.size());
        world.m_nBrushes = b;
        world.m_aBrushes.reset(b > 0 ? new Brush[b] : nullptr);
        for (int32_t i = 0; i < b; ++i) {
            Brush& brush = world.m_aBrushes[i];
            brush.m_iId = 1000 + i;
            brush.m_iTag = 2000 + i;
            brush.m_dwFlags = brushes[i].flags;
            brush.m_wFlags2 = brushes[i].flags2;
            brush.SetWorldBox(brushes[i].box);
            brush.m_World.SetTranslation(brush.m_vCentre);
            world.PlaceBrush(&brush, false);
        }
    }

    // A room that contains the points inside its box (the maximum faces
    // excluded), as a tree of its six planes.
    static void MakeBoxRoom(VisArea& area, const BoundingBox& box)
    {
        area.m_Bounds = box;
        area.m_nPlanes = 6;
        area.m_pPlanes.reset(new VisAreaPlane[6]{
            {{1.0f, 0.0f, 0.0f}, -box.max.x}, {{-1.0f, 0.0f, 0.0f}, box.min.x}, {{0.0f, 1.0f, 0.0f}, -box.max.y},
            {{0.0f, -1.0f, 0.0f}, box.min.y}, {{0.0f, 0.0f, 1.0f}, -box.max.z}, {{0.0f, 0.0f, -1.0f}, box.min.z}});
        area.m_nNodes = 6;
        area.m_pNodes = std::make_unique<VisAreaBspNode[]>(6);
        for (uint16_t i = 0; i < 6; ++i) {
            VisAreaBspNode& node = area.m_pNodes[i];
            node.front = 0;
            node.back = i == 5 ? VISAREA_BSP_INSIDE : static_cast<uint16_t>(i + 1);
            node.plane = i;
            node.frontIsOutside = 1;
            node.noBox = i == 0 ? 0 : 1;
            node.box = box;
        }
    }

    // Room i reaches room j when a chain of portals (open or not) joins them.
    void FillReachTable(TerrainWorld& world)
    {
        const int32_t n = world.m_nVisAreas;
        for (int32_t i = 0; i < n; ++i)
            world.m_pReachTable[i * n + i] = 1;
        for (const PortalSpec& p : portals)
            if (p.front >= 0 && p.back >= 0)
                world.m_pReachTable[p.front * n + p.back] = world.m_pReachTable[p.back * n + p.front] = 1;
        for (int32_t k = 0; k < n; ++k)
            for (int32_t i = 0; i < n; ++i)
                for (int32_t j = 0; j < n; ++j)
                    if (world.m_pReachTable[i * n + k] && world.m_pReachTable[k * n + j])
                        world.m_pReachTable[i * n + j] = 1;
    }

    float size = 2048.0f;
    int32_t grid = 32;
    std::vector<Room> rooms;
    std::vector<PortalSpec> portals;
    std::vector<BrushSpec> brushes;
};

}  // namespace TerrainTest

