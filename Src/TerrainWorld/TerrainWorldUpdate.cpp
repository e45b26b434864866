// The world's per-frame update (physics; moved scene nodes; effects and
// brush animations), the effects it makes (broken glass, the weather, the
// effect system's effects) and the brush animations it drives.
#include "TerrainWorld/TerrainWorld.h"

#include "EffectSystem/EffectSystem.h"
#include "EffectSystem/GlassBreakEffect.h"
#include "EffectSystem/RainEffect.h"
#include "EffectSystem/SnowEffect.h"

namespace Vask {

namespace {

// 59 steps of 0.05 run new snow 2.95 seconds ahead.
constexpr int32_t SNOW_WARM_UP_STEPS = 59;
constexpr float SNOW_WARM_UP_STEP = 0.05f;

}  // namespace

// The bits of parts choose which stages run, in a fixed order: physics, moved nodes, then effects
// and brush animations. The frame clock is stored and the tree room made whatever the bits say.
void TerrainWorld::Update(float time, float dt, uint32_t parts)
{
    m_frame.clockTime = time;
    m_frame.clockDt = dt;
    if (!m_bTreeRoomMade)
        MakeTreeRoom();
    if (parts & WORLD_UPDATE_PHYSICS) {
        // Actors move first; then the bodies, ragdolls and vehicles step.
        m_physics.PushNeighbourActors(dt);
        m_physics.MoveActors(dt);
        m_physics.StepPhysics(dt);
        // Cleared only after the step, so the flag still stands while the physics above runs.
        m_dwRegisterFlags &= ~WORLD_TRIGGERS_CHANGED;
    }
    if (parts & WORLD_UPDATE_NODES)
        UpdateDirtyNodes();
    if (!(parts & WORLD_UPDATE_EFFECTS))
        return;

    // The next link is taken before the effect runs, because a finished effect is unregistered and
    // may be gone after its Release.
    EffectLink* next = nullptr;
    for (EffectLink* link = m_lUpdatedEffects.Head(); link; link = next) {
        next = link->m_pNext;
        SceneObject* effect = link->m_pOwner;
        effect->Update(time);
        if (effect->m_dwFlags & SCENE_FINISHED) {
            // The effect leaves the list and tells its listeners while it still exists; the
            // Release comes last because it may destroy it.
            UnregisterEffect(effect);
            effect->NotifyListeners();
            effect->Release();
        } else {
            effect->Animate();
        }
    }

    // Again the next one is taken first: SetBrushAnimation can return the current record to the
    // pool.
    BrushAnimation* nextAnimation = nullptr;
    for (BrushAnimation* animation = m_lBrushAnimations.Head(); animation; animation = nextAnimation) {
        nextAnimation = animation->m_pNext;
        // A paused animation keeps its time and its place in the list.
        if (animation->m_dwFlags & BrushAnimation::PAUSED)
            continue;
        animation->Advance(dt);
        Brush* brush = animation->m_pBrush;
        // The brush is put in its final pose first, because the next call takes the animation and
        // its key cache away.
        if (animation->m_dwFlags & BrushAnimation::FINISHED) {
            AnimateBrush(brush, animation->m_fTime, &animation->m_aiKeyCache[0], &animation->m_aiKeyCache[1]);
            // With on false, the start of 0 asks for removal; a negative start would only pause.
            // The arguments after start are not read in that case.
            SetBrushAnimation(brush, false, 0.0f, 0.0f, 0.0f, true, 0.0f, true);
        } else if (!(animation->m_dwFlags & BrushAnimation::MANUAL)) {
            AnimateBrush(brush, animation->m_fTime, &animation->m_aiKeyCache[0], &animation->m_aiKeyCache[1]);
        }
    }
}

// ---------------------------------------------------------------------------
// Brush animations

void TerrainWorld::SetBrushAnimation(Brush* brush, bool on, float start, float end, float speed, bool manual,
                                     float time, bool looping)
{
    if (!brush)
        return;
    BrushAnimation* animation = brush->m_pAnimation;
    if (!on) {
        if (!animation)
            return;
        // When switching off, the sign of start picks the outcome: zero or more removes the
        // animation, a negative value pauses it with its range and time kept.
        if (start >= 0.0f) {
            // The brush and the list both let go before the record returns to the pool, since it
            // may next serve another brush.
            brush->m_pAnimation = nullptr;
            m_lBrushAnimations.Remove(animation);
            animation->Reset();
            m_brushAnimPool.Return(animation);
        } else {
            animation->SetPaused(true);
        }
        return;
    }
    // A brush has at most one animation; a second call changes the one it has.
    if (!animation) {
        animation = m_brushAnimPool.Take();
        animation->Reset();
        animation->SetBrush(brush);
        brush->m_pAnimation = animation;
        m_lBrushAnimations.PushBack(animation);
    }
    animation->SetPaused(false);
    // Negative values mean unchanged: start -1 and time -1 resume a paused animation where it
    // stood. Manual and looping have no such value and are set on each call.
    if (start >= 0.0f)
        animation->SetRange(start, end, speed);
    // Set after the range, so that a time given by the caller has the last word.
    if (time >= 0.0f)
        animation->m_fTime = time;
    animation->SetManual(manual);
    animation->SetLooping(looping);
}

// ---------------------------------------------------------------------------
// Effects and weather

SceneObject* TerrainWorld::CreateEffect(uint32_t kind, int32_t a, int32_t /*b*/, int32_t mode,
                                        const EffectSource* source)
{
    if (kind == EFFECT_KIND_GLASS) {
        if (!source || !source->pane)
            return nullptr;
        // Stands in when the source brings no transform.
        Matrix identity;
        identity.SetIdentity();
        // Held by a unique_ptr until Init succeeds, so a failed effect is destroyed on return.
        auto made = std::make_unique<GlassBreakEffect>();
        if (!made->Init(*source->pane, source->transform ? *source->transform : identity, source->texture, this, a,
                        source->colour))
            return nullptr;
        // Registered, the effect releases itself when it is done.
        GlassBreakEffect* glass = made.release();
        RegisterEffect(glass, mode);
        return glass;
    }
    // There is one effect of each weather kind: a second request returns the first one, whatever
    // source it brings. New weather needs a node, joins m_lWeather and is not registered, so the
    // effect loop of Update does not run it, and mode has no bearing on it.
    if (kind == WEATHER_RAIN || kind == WEATHER_SNOW) {
        if (SceneObject* weather = FindWeather(kind))
            return weather;
        Node* node = source ? source->node : nullptr;
        if (!node)
            return nullptr;
        std::unique_ptr<WeatherEffect> made;
        if (kind == WEATHER_RAIN)
            made = std::make_unique<RainEffect>(this, node);
        else
            made = std::make_unique<SnowEffect>(this, node);
        if (!made->Init())
            return nullptr;
        WeatherEffect* weather = made.release();
        m_lWeather.PushBack(weather);
        // Snow is stepped ahead at the node's position, so that flakes are already in the air when
        // it first shows.
        if (kind == WEATHER_SNOW) {
            const Vec3 at = node->GetWorldPosition();
            for (int32_t i = 0; i < SNOW_WARM_UP_STEPS; ++i)
                weather->Step(&at, SNOW_WARM_UP_STEP, nullptr);
        }
        return weather;
    }
    EffectSystem* effects = GetEffectSystem();
    if (!effects)
        return nullptr;
    // Other kinds are left to the effect system, and only an effect it really made is registered.
    SceneObject* effect =
        effects->SpawnEffect(kind, source ? source->transform : nullptr, source ? source->node : nullptr);
    if (effect)
        RegisterEffect(effect, mode);
    return effect;
}

SceneObject* TerrainWorld::FindWeather(uint32_t kind)
{
    for (WeatherEffect* weather = m_lWeather.Head(); weather; weather = weather->m_pNext)
        if (weather->GetKind() == kind)
            return weather;
    return nullptr;
}

void TerrainWorld::RemoveWeather(WeatherEffect* weather)
{
    if (!weather)
        return;
    // An effect without a previous link is in the list only if it is the head, so this test keeps
    // Remove from running on one that was never added.
    if (weather->m_pPrev || m_lWeather.Head() == weather)
        m_lWeather.Remove(weather);
    // The weather list links its effects by raw pointer and owns them; an
    // effect's Release comes here.
    delete weather;
}

}  // namespace Vask
