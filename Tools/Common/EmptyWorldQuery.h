#pragma once
// A world query over an empty world, for demos and tests that stand in for
// the level: rays meet nothing, moves reach their end, searches find nothing
// and a path is as long as the straight line. Stand-ins override the answers
// their stage gives otherwise.
#include "World/WorldQuery.h"

#include <algorithm>

namespace VaskDemo {

class EmptyWorldQuery : public Vask::WorldQuery {
public:
    bool SweepEllipsoid(const Vask::Vec3*, const Vask::Vec3*, const Vask::Vec3* end, Vask::Vec3* out, int32_t,
                        intptr_t) override
    {
        *out = *end;
        return true;
    }
    bool SweepSphere(float, const Vask::Vec3*, const Vask::Vec3* end, Vask::Vec3* out, int32_t,
                     Vask::NodeFilter*) override
    {
        *out = *end;
        return true;
    }
    int32_t ObjectsInBox(const Vask::BoundingBox*, Vask::Node**, int32_t, int32_t, Vask::Node*, bool) override
    {
        return 0;
    }
    int32_t ObjectIdsInBox(const Vask::BoundingBox*, void**, int32_t, int32_t) override { return 0; }
    int32_t ObjectsInSphere(const Vask::Vec3*, float, Vask::Node**, int32_t, int32_t, Vask::PortalPassFunc,
                            Vask::Node*, float*) override
    {
        return 0;
    }
    float PathDistance(const Vask::Vec3* from, const Vask::Vec3* to, float maxDistance, Vask::PortalPassFunc,
                       Vask::VisArea*, Vask::VisArea*) override
    {
        return std::min((*to - *from).Length(), maxDistance);
    }
    bool RayTest(const Vask::Vec3*, const Vask::Vec3*, float, int32_t, Vask::WorldRayHit*) override { return false; }
    bool RayTestFromArea(const Vask::Vec3*, const Vask::Vec3*, float, int32_t, Vask::WorldRayHit*, Vask::VisArea*,
                         Vask::VisArea*) override
    {
        return false;
    }
    bool TraceRay(const Vask::Vec3*, const Vask::Vec3*, float, int32_t, bool, Vask::SurfaceMaterial**, Vask::Vec3*,
                  bool (*)(Vask::SurfaceMaterial*)) override
    {
        return false;
    }
    bool TraceRayToArea(const Vask::Vec3*, const Vask::Vec3*, float, int32_t, bool, Vask::SurfaceMaterial**,
                        Vask::Vec3*, bool (*)(Vask::SurfaceMaterial*), Vask::VisArea*, Vask::VisArea*) override
    {
        return false;
    }
};

}  // namespace VaskDemo
