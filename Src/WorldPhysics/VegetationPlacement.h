#pragma once
// Where a vegetation instance's collision shape goes for a query: the shape
// its type shares, the instance's world matrix and the inverse the instance
// stores (null when it keeps none; the physics computes one then). The
// landscape fills it; the physics passes and the world's queries read it.

namespace Vask {

struct CollisionShape;
struct Matrix;

struct VegetationPlacement {
    CollisionShape* shape = nullptr;
    const Matrix* world = nullptr;
    const Matrix* inverse = nullptr;
};

}  // namespace Vask
