#pragma once
// One-shot effects played in a world: a weapon's muzzle flash, a bullet's
// impact, an explosion.

namespace Vask {

class Effect;
class World;
struct Matrix;

// The effect played in the world at a placement. Nothing without the world
// or the effect.
void PlayWorldEffect(World* world, Effect* effect, const Matrix& placement);
// The same for an effect of the effect system named by its code (up to four
// letters); an unknown name is logged once.
void PlayWorldEffect(World* world, const char* name, const Matrix& placement);

}  // namespace Vask
