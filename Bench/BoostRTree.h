#pragma once
// Boost.Geometry's R-tree as the reference for the box queries of the
// benchmark programs: its point and box types, and the timed loop that asks
// it for every query box.
#include "Core/BoundingBox.h"

#include <benchmark/benchmark.h>
// Boost.Geometry still includes a header Boost itself marks deprecated; its
// note is not ours to act on.
#ifndef BOOST_ALLOW_DEPRECATED_HEADERS
#define BOOST_ALLOW_DEPRECATED_HEADERS
#endif
#include <boost/geometry.hpp>
#include <boost/geometry/geometries/box.hpp>
#include <boost/geometry/geometries/point.hpp>
#include <boost/geometry/index/rtree.hpp>

#include <cstdint>
#include <iterator>
#include <vector>

namespace VaskBench {

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;
using BoostPoint = bg::model::point<float, 3, bg::cs::cartesian>;
using BoostBox = bg::model::box<BoostPoint>;
using RTreeParameters = bgi::quadratic<16>;

inline BoostBox ToBoostBox(const Vask::BoundingBox& box)
{
    return BoostBox(BoostPoint(box.min.x, box.min.y, box.min.z), BoostPoint(box.max.x, box.max.y, box.max.z));
}

// Each round asks the tree for what meets each box; found is the caller's,
// reserved so that the rounds do not allocate.
template <typename Tree, typename Entry>
void RunRTreeQueries(benchmark::State& state, const Tree& tree, const std::vector<Vask::BoundingBox>& boxes,
                     std::vector<Entry>& found)
{
    for (auto _ : state) {
        int64_t n = 0;
        for (const Vask::BoundingBox& box : boxes) {
            found.clear();
            tree.query(bgi::intersects(ToBoostBox(box)), std::back_inserter(found));
            n += static_cast<int64_t>(found.size());
        }
        benchmark::DoNotOptimize(n);
    }
}

}  // namespace VaskBench
