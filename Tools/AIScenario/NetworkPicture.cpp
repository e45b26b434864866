/*
 * Renders level views as text: both entry points fill a PictureGrid, a character buffer laid over
 * a box in the x-z plane, and write it out at the end. A later Put replaces an earlier one, so the
 * order of the drawing calls decides what stays visible. The network picture derives its box from
 * the waypoints and the trail, while the cost picture takes its box from the caller and samples a
 * function at the cell centres. Heights play no part in where a character lands.
 */
#include "NetworkPicture.h"

#include "AI/navigation/Path.h"
#include "AI/navigation/Route.h"
#include "AI/navigation/WaypointNetwork.h"
#include "Core/BoundingBox.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>

namespace Vask {

namespace {

// The waypoints of every network, connectors once.
template <typename Visit>
void ForEachPictureWaypoint(const WaypointNetwork& network, Visit&& visit)
{
    for (int32_t n = 0; n < WAYPOINT_NETWORKS; ++n) {
        const LocalNetwork* local = network.GetNetwork(n);
        if (!local)
            continue;
        for (int32_t i = 0; i < local->waypoints.Count(); ++i)
            if (const Waypoint* w = local->waypoints[i])
                visit(*w);
    }
}

class PictureGrid {
public:
    PictureGrid(const BoundingBox& box, float cell) : m_Box(box), m_fCell(cell)
    {
        // The extra column and row give a point exactly on the far edge a cell: a width of 10 with
        // cells of 5 makes 3 columns, and x at the maximum falls in column 2.
        m_iColumns = static_cast<int32_t>(std::floor((box.max.x - box.min.x) / cell)) + 1;
        m_iRows = static_cast<int32_t>(std::floor((box.max.z - box.min.z) / cell)) + 1;
        m_Cells.assign(static_cast<size_t>(m_iColumns * m_iRows), ' ');
    }
    void Put(float x, float z, char c)
    {
        const int32_t column = static_cast<int32_t>(std::floor((x - m_Box.min.x) / m_fCell));
        // Rows count down from the largest z, which puts north first: with a maximum of 20 and
        // cells of 5, z = 12 gives floor(1.6), row 1.
        const int32_t row = static_cast<int32_t>(std::floor((m_Box.max.z - z) / m_fCell));
        // Points outside the box are dropped, so walls and marks may reach past it.
        if (column >= 0 && column < m_iColumns && row >= 0 && row < m_iRows)
            m_Cells[static_cast<size_t>(row * m_iColumns + column)] = c;
    }
    void Line(const Vec3& a, const Vec3& b, char c)
    {
        const float length = std::hypot(b.x - a.x, b.z - a.z);
        // Samples lie at most half a cell apart so that the line has no gaps: length 12 with cells
        // of 5 gives 5 steps of 2.4. The minimum of 1 keeps a line of no length from dividing by
        // zero below.
        const int32_t steps = std::max(1, static_cast<int32_t>(std::ceil(2.0f * length / m_fCell)));
        for (int32_t i = 0; i <= steps; ++i) {
            const float t = static_cast<float>(i) / static_cast<float>(steps);
            Put(a.x + (b.x - a.x) * t, a.z + (b.z - a.z) * t, c);
        }
    }
    void Area(const BoundingBox& area, char c)
    {
        for (float z = area.min.z + 0.5f * m_fCell; z < area.max.z; z += m_fCell)
            for (float x = area.min.x + 0.5f * m_fCell; x < area.max.x; x += m_fCell)
                Put(x, z, c);
    }
    void Write(std::ostringstream& out) const
    {
        for (int32_t row = 0; row < m_iRows; ++row) {
            std::string line(m_Cells.begin() + row * m_iColumns, m_Cells.begin() + (row + 1) * m_iColumns);
            // For a blank row the search returns npos, and adding 1 wraps to 0, so the whole row
            // is erased and only the prefix is written.
            line.erase(line.find_last_not_of(' ') + 1);
            out << "  |" << line << "\n";
        }
    }

private:
    BoundingBox m_Box;
    float m_fCell;
    int32_t m_iColumns = 0;
    int32_t m_iRows = 0;
    std::string m_Cells;
};

}  // namespace

void DrawNetworkPicture(std::ostringstream& out, const WaypointNetwork& network, const Path* path,
                        const std::vector<Vec3>& trail, float cell)
{
    // Written as a negation so that a NaN cell size is refused too.
    if (!(cell > 0.0f))
        return;
    BoundingBox box;
    // The box starts inside out, so the first point taken sets all four bounds.
    box.min = Vec3{1e30f, 0.0f, 1e30f};
    box.max = Vec3{-1e30f, 0.0f, -1e30f};
    const auto take = [&box](const Vec3& p) {
        box.min.x = std::min(box.min.x, p.x);
        box.min.z = std::min(box.min.z, p.z);
        box.max.x = std::max(box.max.x, p.x);
        box.max.z = std::max(box.max.z, p.z);
    };
    ForEachPictureWaypoint(network, [&](const Waypoint& w) {
        take(w.area.min);
        take(w.area.max);
        take(w.position);
    });
    for (const Vec3& p : trail)
        take(p);
    // Still inside out means there was neither a waypoint nor a trail point.
    if (box.min.x > box.max.x)
        return;

    PictureGrid grid(box, cell);
    ForEachPictureWaypoint(network, [&](const Waypoint& w) { grid.Area(w.area, '.'); });
    // Links get a pass of their own after all areas; otherwise a later waypoint's area could cover
    // an earlier one's links.
    ForEachPictureWaypoint(network, [&](const Waypoint& w) {
        for (int32_t i = 0; i < w.links.Count(); ++i)
            grid.Line(w.position, w.links[i].target->position, ',');
    });
    const Route* route = path ? path->GetRoute() : nullptr;
    for (int32_t i = 1; route && i < route->Count(); ++i)
        grid.Line(route->At(i - 1)->position, route->At(i)->position, '#');
    for (const Vec3& p : trail)
        grid.Put(p.x, p.z, '*');
    ForEachPictureWaypoint(network, [&](const Waypoint& w) { grid.Put(w.position.x, w.position.z, w.IsDoor() ? 'D' : 'o'); });
    if (!trail.empty()) {
        // A trail of one point shows 'E', which is put last.
        grid.Put(trail.front().x, trail.front().z, 'S');
        grid.Put(trail.back().x, trail.back().z, 'E');
    }
    grid.Write(out);
}

void DrawCostPicture(std::ostringstream& out, const BoundingBox& box, float cell,
                     const std::function<float(const Vec3&)>& cost, float low, float high,
                     const std::vector<std::pair<Vec3, char>>& marks, const std::vector<std::pair<Vec3, Vec3>>& walls)
{
    if (!(cell > 0.0f) || !(high > low))
        return;
    PictureGrid grid(box, cell);
    // Cells from the top row down, each at its centre.
    for (float z = box.max.z - 0.5f * cell; z > box.min.z; z -= cell) {
        for (float x = box.min.x + 0.5f * cell; x < box.max.x; x += cell) {
            const float c = cost(Vec3{x, 0.0f, z});
            // With low 0 and high 22, a cost of 5 gives floor(2.27), digit 2; a cost of 22 gives
            // 10, which the clamp brings to 9.
            int32_t digit = static_cast<int32_t>(std::floor(10.0f * (c - low) / (high - low)));
            digit = std::clamp(digit, 0, 9);
            grid.Put(x, z, static_cast<char>('0' + digit));
        }
    }
    for (const auto& [a, b] : walls)
        grid.Line(a, b, '#');
    for (const auto& [p, c] : marks)
        grid.Put(p.x, p.z, c);
    grid.Write(out);
}

}  // namespace Vask
