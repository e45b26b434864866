#include "Game/templates/ActorTemplate.h"

#include "Animation/Skeleton.h"
#include "Animation/SkeletonContext.h"
#include "Base/Log.h"
#include "Core/FourCC.h"
#include "Core/VScript.h"
#include "EffectSystem/EffectSystem.h"
#include "Game/templates/AnimationAttachments.h"
#include "MeshSystem/Model.h"
#include "MeshSystem/ModelInstance.h"
#include "RenderSystem/RenderServer.h"
#include "RenderSystem/Texture.h"
#include "Sound/SoundManager.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace Vask {

namespace {

ObjectTemplateManagerOf<ActorTemplate> g_ActorTemplates("Actor", FAMILY_ACTOR);

struct NamedCode {
    const char* name;
    int32_t code;
};

constexpr NamedCode ACTOR_TYPES[] = {
    {"Civilian", ACTOR_TYPE_CIVILIAN}, {"Soldier", ACTOR_TYPE_SOLDIER}, {"Officer", ACTOR_TYPE_OFFICER},
    {"Major", ACTOR_TYPE_MAJOR}};
constexpr NamedCode ACTOR_NATIONS[] = {{"Soviet", ACTOR_NATION_SOVIET},
                                       {"German", ACTOR_NATION_GERMAN},
                                       {"British", ACTOR_NATION_BRITISH},
                                       {"American", ACTOR_NATION_AMERICAN},
                                       {"Neutral", ACTOR_NATION_NEUTRAL}};
constexpr NamedCode SURFACE_CAMOUFLAGES[] = {{"Default", 0},  {"Summer_1", 1}, {"Summer_2", 2},
                                             {"Summer_3", 3}, {"Winter_1", 4}, {"Winter_2", 5}};
constexpr NamedCode STEP_SOUND_SETS[] = {{"Player", 0}, {"Player2", 1}, {"Male1", 2}, {"Male2", 3}, {"Woman1", 4}};
constexpr NamedCode NPC_CLASSES[] = {{"CivMan", 1}, {"CivWoman", 2}, {"EnemyWoman", 3}};

template <size_t N>
int32_t FindCode(const NamedCode (&table)[N], const char* name)
{
    if (name)
        for (const NamedCode& entry : table)
            if (strcasecmp(entry.name, name) == 0)
                return entry.code;
    return 0;
}

// The ragdoll bones by key; the five links after the ten bodies.
constexpr const char* RAGDOLL_BONE_KEYS[ACTOR_RAGDOLL_BONES] = {
    "Torso",   "Head",     "UpperLeftArm", "UpperRightArm", "ForeLeftArm",   "ForeRightArm",  "HipLeft",     "HipRight",
    "CalfLeft", "CalfRight", "PelvisLink", "LeftTwistLink", "RightTwistLink", "LeftHandLink", "RightHandLink"};
constexpr int32_t FIRST_RAGDOLL_LINK = 10;

// The description's bone field of key i.
int32_t& RagdollBone(RagdollInfo& info, int32_t i)
{
    switch (i) {
    case 0: return info.torso.bone;
    case 1: return info.head.bone;
    case 2: return info.upperLeftArm.bone;
    case 3: return info.upperRightArm.bone;
    case 4: return info.foreLeftArm.bone;
    case 5: return info.foreRightArm.bone;
    case 6: return info.hipLeft.bone;
    case 7: return info.hipRight.bone;
    case 8: return info.calfLeft.bone;
    case 9: return info.calfRight.bone;
    case 10: return info.pelvisLink;
    case 11: return info.leftTwistLink;
    case 12: return info.rightTwistLink;
    case 13: return info.leftHandLink;
    default: return info.rightHandLink;
    }
}

// The step-sound set of a name; any other name is set 2.
int32_t StepSoundSetOf(const char* name)
{
    for (const NamedCode& entry : STEP_SOUND_SETS)
        if (name && strcasecmp(entry.name, name) == 0)
            return entry.code;
    return 2;
}

// A float read with its type checked.
void ReadTypedFloat(const VScriptNode* node, const char* name, float& out)
{
    if (node)
        node->GetFloat(name, out);
}

int32_t FindSound(SoundManager* sound, const char* name, int32_t channel)
{
    if (!sound || !name)
        return SOUND_NO_ID;
    const int32_t id = sound->FindSound(name, channel, -1);
    return id != SOUND_NO_ID ? id : sound->FindSound(name, SOUND_CHANNEL_ANY, -1);
}

uint8_t NodeIndex(const Model* model, const String& name)
{
    const int32_t index = model && !name.IsEmpty() ? model->FindNode(name.c_str()) : -1;
    return index >= 0 && index < ACTOR_INDEX_NONE ? static_cast<uint8_t>(index) : ACTOR_INDEX_NONE;
}

// Every value of every attribute called name, in order.
template <class Visit>
void ForEachValue(const VScriptNode& node, const char* name, Visit&& visit)
{
    VScriptIterator it;
    for (const VScriptAttribute* a = node.FindFirstAttribute(name, it); a; a = node.FindNextAttribute(it))
        for (int32_t i = 0; i < a->valueCount; ++i)
            visit(a->values[i]);
}

}  // namespace

ObjectTemplateManagerOf<ActorTemplate>& GetActorTemplateManager()
{
    return g_ActorTemplates;
}

int32_t FindActorType(const char* name)
{
    return FindCode(ACTOR_TYPES, name);
}

int32_t FindActorNation(const char* name)
{
    return FindCode(ACTOR_NATIONS, name);
}

int32_t FindSurfaceCamouflage(const char* name)
{
    return FindCode(SURFACE_CAMOUFLAGES, name);
}

int32_t ActorSkin::RemapSkin(int32_t i, int32_t modelSkins) const
{
    if (i < 0 || i >= ACTOR_SKIN_REMAP || modelSkins <= 0)
        return 0;
    return skinRemap[i] < modelSkins ? skinRemap[i] : modelSkins - 1;
}

ActorTemplate::ActorTemplate()
{
    std::memset(m_aAnimationIds, ACTOR_INDEX_NONE, sizeof(m_aAnimationIds));
    std::memset(m_aWeaponGroups, ACTOR_INDEX_NONE, sizeof(m_aWeaponGroups));
}

ActorTemplate::~ActorTemplate()
{
    ReleaseResources();
}

void ActorTemplate::ReleaseResources()
{
    m_aSkins.clear();
    if (m_pAttachments) {
        m_pAttachments->Release();
        m_pAttachments = nullptr;
    }
    for (int32_t i = 0; i < m_Blood.count; ++i)
        m_Blood.decals[i]->Release();
    m_Blood.count = 0;
    if (m_Blood.bulletHit)
        m_Blood.bulletHit->Release();
    m_Blood.bulletHit = nullptr;
}

bool ActorTemplate::Load(const VScriptNode& node)
{
    if (const char* kind = GetTemplateText(node, "Class"))
        m_iClassId = strcasecmp(kind, "Combat") == 0 ? ACTOR_CLASS_COMBAT : FAMILY_ACTOR;
    ReadTemplateString(node, "Render/model", &m_sModel);
    LoadTags(node);
    if (const VScriptNode* animation = node.FindChild("Animation"))
        LoadAnimation(*animation);
    LoadProperties(node);
    for (CollisionShapeDesc& shape : m_aShapes) {
        shape.radius = Vec3{5.5f, 9.0f, 5.5f};
        shape.offset = Vec3{0.0f, 9.0f, 0.0f};
    }
    if (const VScriptNode* physics = node.FindChild("Physics"))
        LoadPhysics(*physics);
    const Vec3& o = m_aShapes[ACTOR_POSTURE_LAY].offset;
    m_LayFrontPoint = Vec3{o.x, o.y, o.z - m_LayMoveOffset.x};
    m_LayBackPoint = Vec3{o.x, o.y, o.z + m_LayMoveOffset.z};
    if (const VScriptNode* sounds = node.FindChild("Sounds"))
        LoadSounds(*sounds);
    if (const VScriptNode* blood = node.FindNodeByPath("Effects/Blood"))
        LoadBlood(*blood);
    if (const VScriptNode* skins = node.FindChild("ActorSkins"))
        LoadSkins(*skins);
    if (const VScriptNode* hud = node.FindChild("hud"))
        LoadHud(*hud);
    return true;
}

void ActorTemplate::LoadTags(const VScriptNode& node)
{
    ReadTemplateString(node, "Tags/Torso", &m_sTorsoTag);
    ReadTemplateString(node, "Tags/Head", &m_sHeadTag);
    ReadTemplateString(node, "Tags/Pistol", &m_sPistolTag);
    ReadTemplateString(node, "Tags/Hand", &m_sHandTag);
    ReadTemplateString(node, "Tags/Shoulder", &m_sShoulderTag);
    ReadTemplateString(node, "Tags/Knife", &m_sKnifeTag);
    m_sBackPackTag = "mesh_pack";
    ReadTemplateString(node, "Tags/BackPack", &m_sBackPackTag);
}

void ActorTemplate::LoadProperties(const VScriptNode& node)
{
    ActorProperties& p = m_Properties;
    const VScriptNode* properties = node.FindChild("Properties");
    if (properties) {
        const VScriptNode& n = *properties;
        if (ReadTemplateVec3(n, "dropPistolVelocity", &p.dropPistolVelocity))
            p.dropPistolVelocity.Normalize();
        if (ReadTemplateVec3(n, "dropMgVelocity", &p.dropMgVelocity))
            p.dropMgVelocity.Normalize();
        ReadTemplateVec3(n, "dropKnifeVelocity", &p.dropKnifeVelocity);
        ReadTemplateBool(n, "HidePistol", &p.hidePistol);
        ReadTemplateBool(n, "HideKnife", &p.hideKnife);
        ReadTemplateFloat(n, "DamageMul", &p.damageMul);
        ReadTemplateFloat(n, "PickupBodyBlend", &p.pickupBodyBlend);
        ReadTemplateFloat(n, "BlendBodySpeed", &p.blendBodySpeed);
        ReadTemplateBool(n, "HackIdle", &p.hackIdle);
        const struct {
            const char* key;
            uint32_t bit;
        } flags[] = {{"KnifeNoKill", ACTOR_FLAG_KNIFE_NO_KILL},
                     {"DropMags", ACTOR_FLAG_DROP_MAGS},
                     {"GrenadeAttachKnife", ACTOR_FLAG_GRENADE_ATTACH_KNIFE},
                     {"PlayGrenadeSnd", ACTOR_FLAG_PLAY_GRENADE_SOUND},
                     {"HeadNoLocalRot", ACTOR_FLAG_HEAD_NO_LOCAL_ROT}};
        for (const auto& flag : flags) {
            bool on = false;
            if (ReadTemplateBool(n, flag.key, &on))
                p.flags = on ? (p.flags | flag.bit) : (p.flags & ~flag.bit);
        }
        ReadTemplateFloat(n, "WeightMax", &p.weightMax);
        ReadTemplateFloat(n, "FireSpread", &p.fireSpread);
        ReadTemplateBool(n, "PlayerFriend", &p.playerFriend);
        ReadTemplateString(n, "GrenadeName", &p.grenadeName);
        ReadTemplateString(n, "VoiceTemplate", &p.voiceTemplate);
        ReadTemplateString(n, "ConfLogic", &p.confLogic);
        if (const char* npcClass = GetTemplateText(n, "Class"))
            p.npcClass = FindCode(NPC_CLASSES, npcClass);
        const char* camo = GetTemplateText(n, "SurfaceCamo");
        p.surfaceCamo = FindSurfaceCamouflage(camo ? camo : "Default");
    }
    // Type and nation are made again from both keys on every load.
    const char* type = properties ? GetTemplateText(*properties, "Type") : nullptr;
    const char* nation = properties ? GetTemplateText(*properties, "Nation") : nullptr;
    p.typeNation = FindActorType(type ? type : "Civilian") | FindActorNation(nation);

    const VScriptNode* movement = properties ? properties->FindChild("Movement") : nullptr;
    ActorMovement& m = m_Movement;
    const struct {
        const char* key;
        float* value;
        const float* strafeFrom;  // for strafe keys: the walk speed of the posture
    } speeds[] = {{"WalkSpeed", &m.walk, nullptr},
                  {"WalkBackSpeed", &m.walkBack, nullptr},
                  {"RunSpeed", &m.run, nullptr},
                  {"StrafeSpeed", &m.strafe, &m.walk},
                  {"PatrolSpeed", &m.patrol, nullptr},
                  {"SneakWalkSpeed", &m.sneakWalk, nullptr},
                  {"SneakWalkBackSpeed", &m.sneakWalkBack, nullptr},
                  {"SneakStrafeSpeed", &m.sneakStrafe, &m.sneakWalk},
                  {"CrouchWalkSpeed", &m.crouchWalk, nullptr},
                  {"CrouchWalkBackSpeed", &m.crouchWalkBack, nullptr},
                  {"CrouchRunSpeed", &m.crouchRun, nullptr},
                  {"CrouchStrafeSpeed", &m.crouchStrafe, &m.crouchWalk},
                  {"LayWalkSpeed", &m.layWalk, nullptr},
                  {"LayWalkBackSpeed", &m.layWalkBack, nullptr},
                  {"LayRunSpeed", &m.layRun, nullptr},
                  {"LayStrafeSpeed", &m.layStrafe, &m.layWalk},
                  {"BodyWalkSpeed", &m.bodyWalk, nullptr},
                  {"BodyBackWalkSpeed", &m.bodyBackWalk, nullptr},
                  {"BodyStrafeSpeed", &m.bodyStrafe, &m.bodyWalk},
                  {"StairSpeed", &m.stair, nullptr},
                  {"JumpForce", &m.jumpForce, nullptr}};
    for (const auto& speed : speeds) {
        if (speed.strafeFrom)
            *speed.value = *speed.strafeFrom;
        ReadTypedFloat(movement, speed.key, *speed.value);
    }

    const VScriptNode* steps = properties ? properties->FindChild("MoveSoundTime") : nullptr;
    ActorStepTimes& t = m_StepTimes;
    const struct {
        const char* key;
        float* value;
        const float* strafeFrom;
    } times[] = {{"Stand.Walk", &t.standWalk, nullptr},
                 {"Stand.WalkBack", &t.standWalkBack, nullptr},
                 {"Stand.Run", &t.standRun, nullptr},
                 {"Stand.Strafe", &t.standStrafe, &t.standWalk},
                 {"Crouch.Walk", &t.crouchWalk, nullptr},
                 {"Crouch.WalkBack", &t.crouchWalkBack, nullptr},
                 {"Crouch.Run", &t.crouchRun, nullptr},
                 {"Crouch.Strafe", &t.crouchStrafe, &t.crouchWalk},
                 {"Lay.Walk", &t.layWalk, nullptr},
                 {"Lay.WalkBack", &t.layWalkBack, nullptr},
                 {"Lay.Run", &t.layRun, nullptr},
                 {"Lay.Strafe", &t.layStrafe, &t.layWalk},
                 {"Body.Walk", &t.bodyWalk, nullptr},
                 {"Body.WalkBack", &t.bodyWalkBack, nullptr},
                 {"Body.Strafe", &t.bodyStrafe, &t.bodyWalk},
                 {"PatrolWalk", &t.patrolWalk, nullptr}};
    for (const auto& time : times) {
        if (time.strafeFrom) {
            *time.value = *time.strafeFrom;
            ReadTypedFloat(steps, time.key, *time.value);
        } else if (steps) {
            ReadTemplateFloat(*steps, time.key, time.value);
        }
    }
}

void ActorTemplate::LoadPhysics(const VScriptNode& node)
{
    static const char* const POSTURES[ACTOR_POSTURE_COUNT] = {"default", "crouched", "sneak", "stair", "lay"};
    if (const VScriptNode* collision = node.FindChild("Collision"))
        for (int32_t i = 0; i < ACTOR_POSTURE_COUNT; ++i) {
            const VScriptNode* posture = collision->FindChild(POSTURES[i]);
            if (!posture)
                continue;
            CollisionShapeDesc& shape = m_aShapes[i];
            shape.offset = Vec3{0.0f, 0.0f, 0.0f};
            ReadTemplateVec3(*posture, "offset", &shape.offset);
            ReadTemplateVec3(*posture, "radius", &shape.radius);
            float dynfactor = 1.0f;
            ReadTemplateFloat(*posture, "dynfactor", &dynfactor);
            ReadTemplateFloat(*posture, "ExSphereRad", &shape.extraSphereRadius);
            ReadTemplateFloat(*posture, "ExSphereOfs", &shape.extraSphereOffset);
            shape.boundingRadius = dynfactor * (shape.radius.x > shape.radius.z ? shape.radius.x : shape.radius.z);
            shape.height = 2.0f * shape.radius.y;
            shape.given = 1;
        }
    ReadTemplateFloat(node, "gravity", &m_fGravity);
    ReadTemplateFloat(node, "stepness", &m_fStepness);
    ReadTemplateFloat(node, "minSlide", &m_fMinSlide);
    ReadTemplateFloat(node, "maxSlide", &m_fMaxSlide);
    ReadTemplateFloat(node, "gravityAcceleration", &m_fGravityAcceleration);
    ReadTemplateFloat(node, "gravityMax", &m_fGravityMax);
    m_LayMoveOffset = Vec3{5.0f, 0.0f, 5.0f};
    ReadTemplateVec3(node, "layMoveOffset", &m_LayMoveOffset);
    const VScriptNode* ragdoll = node.FindChild("Ragdoll");
    m_bHasRagdoll = ragdoll != nullptr;
    if (ragdoll)
        LoadRagdoll(*ragdoll);
}

void ActorTemplate::LoadRagdoll(const VScriptNode& node)
{
    m_Ragdoll.Load(node);
    if (const VScriptNode* bones = node.FindChild("Bones")) {
        for (int32_t i = 0; i < ACTOR_RAGDOLL_BONES; ++i)
            ReadTemplateString(*bones, RAGDOLL_BONE_KEYS[i], &m_aRagdollBones[i]);
    } else {
        LogMessage("WARNING: Bones not defined for ragdoll, actor <%s>", GetName());
    }
    const VScriptNode* interpolated = node.FindChild("Interpolated");
    if (!interpolated)
        return;
    const int32_t count = interpolated->CountChildren("bone");
    if (count > RAGDOLL_MAX_INTERPOLATED)
        LogMessage("WARNING: Actor <%s> has %d interpolated ragdoll bones; the first %d are used", GetName(), count,
                   RAGDOLL_MAX_INTERPOLATED);
    int32_t k = 0;
    VScriptIterator it;
    for (const VScriptNode* bone = interpolated->FindFirstChild("bone", it); bone && k < RAGDOLL_MAX_INTERPOLATED;
         bone = interpolated->FindNextChild(it), ++k) {
        ReadTemplateString(*bone, "name", &m_aInterpolatedBones[k]);
        float speed = 1.0f;
        if (ReadTemplateFloat(*bone, "speed", &speed) && speed == 0.0f)
            speed = 0.01f;
        m_Ragdoll.interpolated[k].inverseSpeed = 1.0f / speed;
    }
    m_Ragdoll.interpolatedCount = k;
}

void ActorTemplate::LoadSounds(const VScriptNode& node)
{
    ActorSounds& s = m_Sounds;
    ReadTemplateBool(node, "PlayWeaponRaise", &s.playWeaponRaise);
    ReadTemplateFloat(node, "PlayWeaponRaiseOffset", &s.playWeaponRaiseOffset);
    ReadTemplateFloat(node, "StepSoundOffset", &s.stepSoundOffset);
    if (const char* set = GetTemplateText(node, "StepSound"))
        s.stepSoundSet = StepSoundSetOf(set);
    SoundManager* sound = SoundManager::Get();
    if (!sound)
        return;
    constexpr int32_t CHANNEL = 5;
    const struct {
        const char* key;
        int32_t* id;
        int32_t channel;
    } named[] = {{"RunSound", &s.run, CHANNEL},          {"LaySound", &s.lay, CHANNEL},
                 {"HitHand", &s.hitHand, CHANNEL},       {"HitPistol", &s.hitPistol, CHANNEL},
                 {"HitWeapon", &s.hitWeapon, CHANNEL},   {"SoundDamage", &s.damage, CHANNEL},
                 {"SoundDeath", &s.death, CHANNEL},      {"PickBody", &s.pickBody, CHANNEL},
                 {"ChangeCloth", &s.changeCloth, CHANNEL}, {"KnifeKill", &s.knifeKill, 2}};
    for (const auto& entry : named)
        *entry.id = FindSound(sound, GetTemplateText(node, entry.key), entry.channel);
    const char* cutGrid = GetTemplateText(node, "CutGrid");
    s.cutGrid = FindSound(sound, cutGrid ? cutGrid : "wirecut", CHANNEL);
    for (int32_t i = 0; i < ACTOR_FIGHT_SOUNDS; ++i) {
        char key[32];
        std::snprintf(key, sizeof(key), "Fight_%d", i);
        s.fight[i] = FindSound(sound, GetTemplateText(node, key), CHANNEL);
        std::snprintf(key, sizeof(key), "FightHit_%d", i);
        s.fightHit[i] = FindSound(sound, GetTemplateText(node, key), CHANNEL);
    }
}

void ActorTemplate::LoadBlood(const VScriptNode& node)
{
    ReadTemplateFloat(node, "decalSize", &m_Blood.decalSize);
    ReadTemplateFloat(node, "decalRandomSize", &m_Blood.decalRandomSize);
    RenderServer* render = GetRenderServer();
    VScriptIterator it;
    for (const VScriptAttribute* a = node.FindFirstAttribute("decaltexture", it);
         render && a && m_Blood.count < ACTOR_BLOOD_DECALS; a = node.FindNextAttribute(it)) {
        const VScriptValue* name = a->GetValue(0);
        if (Texture* texture = name ? render->LoadTexture(name->text.c_str()) : nullptr)
            m_Blood.decals[m_Blood.count++] = texture;
    }
    if (const char* effect = GetTemplateText(node, "effect"))
        if (EffectSystem* effects = GetEffectSystem()) {
            m_Blood.effect = effects->FindEffect(MakeFourCC(effect));
            if (!m_Blood.effect)
                LogMessage("WARNING: Failed to load blood effect <%s> for actor", effect);
        }
    if (const char* bulletHit = GetTemplateText(node, "bulletHit"))
        if (render && *bulletHit) {
            if (m_Blood.bulletHit)
                m_Blood.bulletHit->Release();
            m_Blood.bulletHit = render->LoadTexture(bulletHit);
        }
}

void ActorTemplate::LoadSkins(const VScriptNode& node)
{
    VScriptIterator it;
    for (const VScriptNode* n = node.FindFirstChild("skin", it); n; n = node.FindNextChild(it)) {
        auto skin = std::make_unique<ActorSkin>();
        skin->name = n->value.c_str();
        ReadTemplateString(*n, "Model", &skin->model);
        ReadTemplateString(*n, "Tags/pistol", &skin->pistolTag);
        ReadTemplateString(*n, "Tags/shoulder", &skin->shoulderTag);
        ReadTemplateString(*n, "Tags/knife", &skin->knifeTag);
        if (const char* camo = GetTemplateText(*n, "SurfaceCamo"))
            skin->surfaceCamo = static_cast<uint8_t>(FindSurfaceCamouflage(camo));
        if (const char* steps = GetTemplateText(*n, "StepSound"))
            skin->stepSoundSet = static_cast<uint8_t>(StepSoundSetOf(steps));
        int32_t hudSkin = 0;
        if (ReadTemplateInt(*n, "HudSkin", &hudSkin))
            skin->hudSkin = static_cast<uint32_t>(hudSkin);
        ReadTemplateBool(*n, "IsNude", &skin->nude);
        bool alwaysVisible = false;
        if (ReadTemplateBool(*n, "AlwaysVisible", &alwaysVisible) && alwaysVisible)
            skin->flags |= ACTOR_SKIN_ALWAYS_VISIBLE;
        VScriptIterator m;
        for (const VScriptNode* mesh = n->FindFirstChild("MeshEnable", m); mesh; mesh = n->FindNextChild(m)) {
            MeshToggle toggle;
            toggle.mesh = mesh->value.c_str();
            std::vector<String> values;
            ForEachValue(*mesh, "isenabled", [&](const VScriptValue& v) { values.emplace_back(v.text.c_str()); });
            if (values.size() == 1)
                toggle.enabled = values[0];
            else
                toggle.enabledList = std::move(values);
            ReadTemplateBool(*mesh, "CheckBackPack", &toggle.checkBackPack);
            ReadTemplateBool(*mesh, "SkipOnKilled", &toggle.skipOnKilled);
            skin->meshToggles.push_back(std::move(toggle));
        }
        int32_t r = 0;
        ForEachValue(*n, "SkinRemap", [&](const VScriptValue& v) {
            if (r < ACTOR_SKIN_REMAP)
                skin->skinRemap[r++] = static_cast<uint8_t>(v.word & 0xFF);
        });
        skin->bound = false;
        m_StateMachine.CopyShared(skin->stateMachine);
        m_aSkins.push_back(std::move(skin));
    }
}

void ActorTemplate::LoadHud(const VScriptNode& node)
{
    VScriptIterator it;
    for (const VScriptNode* n = node.FindFirstChild("Skin", it); n; n = node.FindNextChild(it)) {
        HudSkin skin;
        ReadTemplateString(*n, "cloth", &skin.cloth);
        ReadTemplateString(*n, "nohead", &skin.nohead);
        VScriptIterator h;
        for (const VScriptNode* head = n->FindFirstChild("head", h); head; head = n->FindNextChild(h)) {
            HudHead entry;
            entry.head = head->value.c_str();
            ReadTemplateString(*head, "hud", &entry.hud);
            skin.heads.push_back(std::move(entry));
        }
        m_aHudSkins.push_back(std::move(skin));
    }
}

void ActorTemplate::BindModel(ModelInstance& model)
{
    const Model* loaded = model.GetLoadedModel();
    if (!loaded)
        return;
    m_StateMachine.BindModel(*loaded);
    if (m_pAttachments)
        m_pAttachments->Bind(m_StateMachine.GetConfig());
    m_byPistolNode = NodeIndex(loaded, m_sPistolTag);
    m_byShoulderNode = NodeIndex(loaded, m_sShoulderTag);
    m_byKnifeNode = NodeIndex(loaded, m_sKnifeTag);
    m_byBackPackNode = NodeIndex(loaded, m_sBackPackTag);
    m_byHandNode = NodeIndex(loaded, m_sHandTag);
    m_bBound = true;
    if (!m_bBonesResolved)
        ResolveBones(model);
}

void ActorTemplate::ResolveBones(ModelInstance& model)
{
    if (m_bBonesResolved)
        return;
    SkeletonContext* context = model.GetContextCount() > 0 ? &model.GetContext(0) : nullptr;
    Skeleton* skeleton = context ? context->m_pSkeleton : nullptr;
    if (skeleton && !skeleton->AreSettingsLoaded())
        skeleton->LoadBoneSettings();
    auto find = [&](const String& name) { return skeleton && !name.IsEmpty() ? skeleton->FindBone(name.c_str()) : -1; };
    m_iTorsoBone = find(m_sTorsoTag);
    m_iHeadBone = find(m_sHeadTag);
    if (m_iHeadBone >= 0) {
        context->EvaluateKeys(1.0f);
        const Bone& head = skeleton->GetBone(m_iHeadBone);
        m_HeadRotation = head.m_Rotation;
        if (head.m_pParent)
            m_HeadParentRotation = head.m_pParent->m_Rotation;
    }
    if (m_bHasRagdoll) {
        for (int32_t i = 0; i < ACTOR_RAGDOLL_BONES; ++i) {
            const String& name = m_aRagdollBones[i];
            if (i >= FIRST_RAGDOLL_LINK && name.IsEmpty())
                continue;
            const int32_t bone = skeleton ? skeleton->FindBone(name.c_str()) : -1;
            if (bone < 0) {
                char owner[96];
                std::snprintf(owner, sizeof(owner), "Ragdoll actor(%s)", GetName());
                LogMessage("WARNING: Failed to initialize bone <%s>,<%s>", name.c_str(), owner);
            }
            RagdollBone(m_Ragdoll, i) = bone;
        }
        for (int32_t i = 0; i < m_Ragdoll.interpolatedCount; ++i)
            m_Ragdoll.interpolated[i].bone = find(m_aInterpolatedBones[i]);
    }
    m_bBonesResolved = true;
}

void ActorTemplate::BindSkin(int32_t index, ModelInstance& model, const AnimationConfig& attachmentTarget)
{
    if (index < 0 || index >= GetSkinCount())
        return;
    ActorSkin& skin = GetSkin(index);
    const Model* loaded = model.GetLoadedModel();
    if (m_pAttachments)
        m_pAttachments->Bind(attachmentTarget);
    skin.pistolNode = NodeIndex(loaded, skin.pistolTag.IsEmpty() ? m_sPistolTag : skin.pistolTag);
    skin.shoulderNode = NodeIndex(loaded, skin.shoulderTag.IsEmpty() ? m_sShoulderTag : skin.shoulderTag);
    skin.knifeNode = NodeIndex(loaded, skin.knifeTag.IsEmpty() ? m_sKnifeTag : skin.knifeTag);
    skin.backPackNode = NodeIndex(loaded, m_sBackPackTag);
    skin.handNode = NodeIndex(loaded, m_sHandTag);
    skin.bound = true;
}

bool ActorTemplate::IsBoundTo(const Model* model) const
{
    return m_bBound && m_StateMachine.GetConfig().GetModel() == model;
}

int32_t ActorTemplate::FindSkinIndex(const char* name) const
{
    for (size_t i = 0; name && i < m_aSkins.size(); ++i)
        if (m_aSkins[i]->name.EqualsNoCase(name))
            return static_cast<int32_t>(i);
    return -1;
}

int32_t ActorTemplate::FindVehicle(const char* name) const
{
    for (size_t i = 0; name && i < m_aVehicles.size(); ++i)
        if (m_aVehicles[i].vehicle.EqualsNoCase(name))
            return static_cast<int32_t>(i);
    return -1;
}

ActorTemplate* MarkPlayerTemplate(const char* name)
{
    ActorTemplate* actor = GetActorTemplateManager().Find(name);
    if (actor)
        actor->m_bPlayerSkin = true;
    return actor;
}

bool MarkPlayerTemplates()
{
    const ActorTemplate* player = MarkPlayerTemplate("Player");
    if (!player)
        return false;
    for (int32_t i = 0; i < player->GetSkinCount(); ++i)
        MarkPlayerTemplate(player->GetSkin(i).name.c_str());
    return true;
}

}  // namespace Vask
