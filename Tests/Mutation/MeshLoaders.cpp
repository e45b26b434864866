// Model files and animation files. The two fatal paths of model files (a
// chunk other than "NODE" in a "BLOD" chunk, more than four weights per
// vertex) end the program by design; mutants that reach them are left out
// by a walk over their chunks. The seeds are the demo models written
// from their texts (with the skeleton and animation file they name, written
// once beside them) and a model of every chunk kind the texts do not use; a
// model that loads is queried as its users would: collision built from its
// geometry and every collision mesh asked about a box, its boxes and links
// read.
#include "MutationRun.h"

#include "DemoFiles.h"

#include "Animation/AnimationFile.h"
#include "Animation/AnimationTrack.h"
#include "Animation/Skeleton.h"
#include "Animation/SkeletonContext.h"
#include "AnimationFileWriter.h"
#include "Collision/Collider.h"
#include "Collision/Collision.h"
#include "Core/ByteCursor.h"
#include "Core/FourCC.h"
#include "Core/MemoryStreamWriter.h"
#include "MeshRecordWriters.h"
#include "MeshSystem/AnimationConfig.h"
#include "MeshSystem/Model.h"
#include "ModelWriter.h"

#include <string>

namespace MutationRun {

namespace {

using namespace Vask;

// A model of Data/Models written from its text; empty when it cannot be.
Bytes DemoModel(const std::string& relative)
{
    const Bytes text = SourceFile("Data/Models/" + relative + ".model.txt");
    const std::string folder = std::string(VASK_SOURCE_DIR) + "/Data/Models";
    Tools::ModelSource model;
    Bytes bytes;
    std::string error;
    // The && keeps the writer from seeing a source that failed to parse. Either failure drops the
    // error text and falls through to the empty result, which ModelSeeds skips but WriteDemoModels
    // writes out as an empty file.
    if (Tools::ParseModelText(std::string(text.begin(), text.end()), folder, model, error) &&
        Tools::WriteModelFile(model, bytes, error))
        return bytes;
    return {};
}

// The body sits in the initializer of a local static, so it runs once per process however many
// loaders call it. Callers that read agent.skel or door_swing.fnas back from the shared folder
// have to call this first, since ReadFile gives empty bytes for a missing file.
void WriteOnce()
{
    static const bool written = [] {
        Tools::SkeletonSource skeleton;
        std::vector<uint8_t> bytes;
        std::string error;
        const Bytes text = SourceFile("Data/Animation/agent.skel.txt");
        Tools::ParseSkeletonText(std::string(text.begin(), text.end()), skeleton, error);
        Tools::WriteSkeletonFile(skeleton, bytes, error);
        WriteFile("Animation/agent.skel", bytes);
        const std::string folder = std::string(VASK_SOURCE_DIR) + "/Data/Animation";
        const Bytes fnas = SourceFile("Data/Animation/door_swing.fnas.txt");
        Tools::WriteAnimationFileFromText(std::string(fnas.begin(), fnas.end()), folder, bytes, error);
        WriteFile("Animation/door_swing.fnas", bytes);
        return true;
    }();
    (void)written;
}

std::vector<Bytes> ModelSeeds()
{
    WriteOnce();
    std::vector<Bytes> seeds;
    // A model that could not be written is skipped here, so an empty buffer never becomes a seed.
    for (const char* name : {"crate", "door", "agent"})
        if (Bytes bytes = DemoModel(name); !bytes.empty())
            seeds.push_back(bytes);
    // Version 201, two levels, a helper with node tracks, the box tracks and
    // collision sets.
    const Bytes text = SourceFile("Data/Models/door.model.txt");
    const std::string folder = std::string(VASK_SOURCE_DIR) + "/Data/Models";
    Tools::ModelSource model;
    std::string error;
    Tools::ParseModelText(std::string(text.begin(), text.end()), folder, model, error);
    model.version = 201;
    model.extraLevels = 1;
    // The count is taken before the loop because the loop grows the same vector; testing against
    // size() would never end. Three nodes become six, the second three being copies of the first
    // in the same order.
    const size_t count = model.nodes.size();
    for (size_t i = 0; i < count; ++i)
        model.nodes.push_back(model.nodes[i]);
    // The track is reference counted: it is made with new but given up with Release, and only
    // after its bytes have been taken from the writer. Its two keys move the second component from
    // 1 at time 0 to 2 at time 10.
    auto* track = new AnimationTrack();
    track->SetKeyType(TrackKeyType::POINT3);
    track->AddKey(0.0f)->vec3[1] = 1.0f;
    track->AddKey(10.0f)->vec3[1] = 2.0f;
    MemoryStreamWriter writer;
    if (track->Write(writer))
        model.nodes[2].positionTrack = writer.GetData();
    track->Release();
    model.collisionSets.push_back(model.collisionSets[0]);
    model.collisionMaterials = {"Wood", "Metal"};
    Bytes bytes;
    // This seed joins the list only if the writer takes it, so a refusal here leaves the plain
    // demo models as seeds.
    if (Tools::WriteModelFile(model, bytes, error))
        seeds.push_back(bytes);
    return seeds;
}

// The chunks (tag, size, payload) of a block, while they fit it.
template <class Visit>
void ForEachChunk(ByteCursor in, Visit&& visit)
{
    uint32_t header[2];
    // The walk stops at the first header that is cut off or that claims more bytes than are left.
    // With 20 bytes left after a header, a size of 20 is visited and a size of 21 ends the walk.
    while (in.Read(header, sizeof(header)) && header[1] <= in.Left()) {
        // The visitor gets a cursor of its own, bounded to the payload, so it may stop reading
        // anywhere; the outer cursor still moves on by the full stated size.
        visit(header[0], ByteCursor(in.Position(), header[1]));
        in.Skip(header[1]);
    }
}

// Whether a load of the file would end the program on purpose.
bool ReachesFatalPath(const Bytes& file)
{
    bool fatal = false;
    ByteCursor in(file.data(), file.size());
    uint32_t header[2];
    // A file whose outer chunk is cut off or has a payload under 16 bytes is not walked and counts
    // as not fatal. The check also keeps the subtraction of 16 below from wrapping around.
    if (!in.Read(header, sizeof(header)) || header[1] > in.Left() || header[1] < 16)
        return false;
    // The child chunks begin 16 bytes into the outer payload. The flag is only ever set, never
    // cleared, so one fatal chunk anywhere decides the result even though the walk goes on.
    ForEachChunk(ByteCursor(in.Position() + 16, header[1] - 16), [&](uint32_t tag, ByteCursor blod) {
        if (tag != FileTag("BLOD"))
            return;
        ForEachChunk(blod, [&](uint32_t node, ByteCursor record) {
            if (node != FileTag("NODE")) {
                fatal = true;
                return;
            }
            uint32_t type = 0;
            uint32_t link = 0;
            // The operands are the record's layout in file order, and each one moves the cursor,
            // so they cannot be reordered: the type, a text, 4 bytes, a length, that many bytes,
            // then 56 more. A record that ends early or is not a mesh stops the chain and is
            // passed over.
            if (!record.Get(type) || type != FileTag("MESH") || !record.ReadText() || !record.Skip(4) ||
                !record.Get(link) || !record.Skip(link) || !record.Skip(56))
                return;
            ForEachChunk(record, [&](uint32_t sub, ByteCursor payload) {
                uint32_t bones = 0;
                // Exactly four weights pass; five or more mark the file. The text in front has to
                // be read first to bring the cursor to the count.
                if (sub == FileTag("VSKN") && payload.ReadText() && payload.Get(bones) && bones > 4)
                    fatal = true;
            });
        });
    });
    return fatal;
}

// A mutant that the walk rules out is reported as refused, the same as one Model::Load turns down,
// so both are missing from the accepted count. The others go through a real file, because the
// loader takes a path.
bool LoadModel(const Bytes& file)
{
    if (ReachesFatalPath(file))
        return false;
    // The comma expression runs Collision::Init once, before the first model is asked to build its
    // collision.
    static const bool initialized = (Collision::Init(), true);
    (void)initialized;
    WriteOnce();
    WriteFile("mutant.smf", file);
    Model* model = Model::Load(FilePath("mutant.smf").c_str(), MODEL_LOAD_NO_BUFFERS);
    if (!model)
        return false;
    model->InitCollision(2);
    model->BuildMaterialMaps();
    BoundingBox box{};
    int32_t hints[2] = {-1, -1};
    model->GetBoundingBox(3.0f, box, hints);
    // The model's own box is replaced by one reaching a million units each way from the origin, so
    // that geometry of ordinary size lies inside it and the mesh queries have something to find.
    box.min = Vec3{-1e6f, -1e6f, -1e6f};
    box.max = Vec3{1e6f, 1e6f, 1e6f};
    int32_t ids[256];
    // Every set slot is visited, and one with a count of zero runs no query. The ids are
    // overwritten by each call and never looked at; what matters is that the queries finish.
    for (int32_t s = 0; s < MODEL_COLLISION_SETS; ++s)
        for (int32_t i = 0; i < model->GetCollisionSet(s).count; ++i)
            CollideAABBMesh(box, &model->GetCollisionSet(s).meshes[i], ids, 256);
    for (int32_t i = 0; i < model->GetRecordCount(); ++i)
        model->GetRecord(i)->BuildMaterialMap();
    model->Release();
    return true;
}

std::vector<Bytes> AnimationSeeds()
{
    WriteOnce();
    // WriteOnce has to come first: it writes the file that is read back here.
    return {ReadFile(FilePath("Animation/door_swing.fnas"))};
}

bool LoadAnimation(const Bytes& file)
{
    WriteFile("mutant.fnas", file);
    AnimationFile* entry = AnimationFile::Get(FilePath("mutant.fnas").c_str());
    if (!entry)
        return false;
    AnimationTrack* tracks[3] = {entry->m_pPosition, entry->m_pRotation, entry->m_pScale};
    // A track that is missing is skipped. The others are all sampled as quaternions, position and
    // scale included, so the evaluator also meets tracks meant for other values. Each is released
    // once after its sample.
    for (AnimationTrack* track : tracks) {
        if (!track)
            continue;
        Quaternion q{};
        track->EvaluateQuat(5.0f, q, -1);
        track->Release();
    }
    return true;
}

}  // namespace

// This stands outside the unnamed namespace because the level loaders call it too. Like WriteOnce
// it does its work a single time, and the paths it writes, such as Models/Props/Crate.smf, are
// relative to the shared folder.
void WriteDemoModels()
{
    static const bool written = [] {
        WriteOnce();
        for (const char* name : {"crate", "door", "agent", "Props/Crate", "Props/CrateLid", "Props/CratePlank"}) {
            std::string path = std::string("Models/") + name + ".smf";
            WriteFile(path, DemoModel(name));
        }
        WriteFile("Models/Props/Crate.vaskvs", ValueTreeFile("Data/Models/Props/Crate.vaskvs.txt"));
        return true;
    }();
    (void)written;
}

namespace {

// Skeletons: the agent's, and a hierarchy of chains with keys on every
// bone; a skeleton that loads is posed over its keys.
std::vector<Bytes> SkeletonSeeds()
{
    WriteOnce();
    Tools::SkeletonSource chains;
    Tools::AddBoneChain(chains, "spine", 3, 0.5f);
    Tools::AddBoneChain(chains, "arm", 2, 0.3f, 1);
    // Each key starts with its time. Bone 2 moves from (2, 0, 0) at time 0 to (2, 1, 0) at time
    // 10, while its rotation goes from identity to (0, 0.6, 0, 0.8) at time 5, which has unit
    // length since 0.36 + 0.64 = 1.
    for (size_t i = 0; i < chains.bones.size(); ++i) {
        const float t = static_cast<float>(i);
        chains.bones[i].positionKeys = {{0.0f, t, 0.0f, 0.0f}, {10.0f, t, 1.0f, 0.0f}};
        chains.bones[i].rotationKeys = {{0.0f, 0.0f, 0.0f, 0.0f, 1.0f}, {5.0f, 0.0f, 0.6f, 0.0f, 0.8f}};
    }
    Bytes bytes;
    std::string error;
    Tools::WriteSkeletonFile(chains, bytes, error);
    // The same bones are written a second time with the hierarchy flag off, so both forms of the
    // file are among the seeds.
    chains.hierarchical = false;
    Bytes flat;
    Tools::WriteSkeletonFile(chains, flat, error);
    return {ReadFile(FilePath("Animation/agent.skel")), bytes, flat};
}

bool LoadSkeleton(const Bytes& file)
{
    WriteFile("mutant.skel", file);
    auto* skeleton = new Skeleton();
    const bool loaded = skeleton->ReadFile(FilePath("mutant.skel").c_str());
    // A skeleton without bones may still count as loaded, but it is not posed. The context lives
    // only inside this block, so it is gone before the skeleton is released below.
    if (loaded && skeleton->GetBoneCount() > 0) {
        SkeletonContext context;
        context.SetSkeleton(skeleton);
        // Against the keys of the chain seeds, 0 falls on the first key, 2.5 between keys, 7 past
        // the last rotation key but before the last position key, and 100 past both.
        for (float time : {0.0f, 2.5f, 7.0f, 100.0f}) {
            context.EvaluateKeys(time);
            context.UpdateAnimatedPose();
        }
        context.UpdatePose();
    }
    skeleton->Release();
    return loaded;
}

// Per-bone levels of the agent's skeleton, by bone name.
std::vector<Bytes> BoneSettingsSeeds()
{
    // The values mix whole numbers, a boolean and a fraction. The runner insists that an unchanged
    // seed loads, so the settings reader has to take all of these.
    return {ValueTreeBytes("root { pelvis = 2; head = 1; l_hand = 3; r_foot = true; spine00 = 1.5; nobone = 4; }")};
}

bool LoadBoneSettings(const Bytes& file)
{
    // One skeleton serves all mutants of this loader and is never released, so whatever a load
    // leaves in it is there for the next one.
    static Skeleton* agent = [] {
        WriteOnce();
        auto* skeleton = new Skeleton();
        skeleton->ReadFile(FilePath("Animation/agent.skel").c_str());
        return skeleton;
    }();
    WriteFile("mutant-bones.vaskvs", file);
    return agent->LoadBoneSettings(FilePath("mutant-bones.vaskvs").c_str());
}

// Standalone track files: every stored key type under every interpolation.
std::vector<Bytes> TrackSeeds()
{
    std::vector<Bytes> seeds;
    const int32_t types[] = {TrackKeyType::FLOAT, TrackKeyType::POINT3, TrackKeyType::QUAT};
    const int32_t kinds[] = {TrackInterpolation::LINEAR, TrackInterpolation::TCBSPLINE, TrackInterpolation::CUBIC};
    // Three key types under three interpolations give up to nine seeds, each with keys at times 0,
    // 10, 20 and 30.
    for (int32_t type : types) {
        for (int32_t kind : kinds) {
            auto* track = new AnimationTrack();
            track->SetKeyType(type);
            track->SetInterpolation(kind);
            for (int k = 0; k < 4; ++k) {
                TrackKey* key = track->AddKey(10.0f * static_cast<float>(k));
                key->scalar = 0.3f * static_cast<float>(k);
                key->vec3[0] = static_cast<float>(k);
                key->vec3[1] = 1.0f;
                key->tension = 0.1f * static_cast<float>(k);
            }
            // The file name is reused for each track, so the bytes are read back before the next
            // save replaces them. A combination that cannot be saved adds no seed.
            if (track->SaveFile(FilePath("seed.atrk").c_str()))
                seeds.push_back(ReadFile(FilePath("seed.atrk")));
            track->Release();
        }
    }
    return seeds;
}

bool LoadTrack(const Bytes& file)
{
    WriteFile("mutant.atrk", file);
    auto* track = new AnimationTrack();
    const bool loaded = track->LoadFile(FilePath("mutant.atrk").c_str());
    if (loaded) {
        // Each evaluator has its own hint, starting at -1 and then fed with what its last call
        // returned, as a caller playing the track forward would do.
        int32_t hints[3] = {-1, -1, -1};
        // For the seeds' keys, -5 lies before the first, 0 on it, 4 and 15 between keys, 29 just
        // short of the last at 30, and 100 beyond it. All three evaluators run whatever key type
        // the file holds.
        for (float time : {-5.0f, 0.0f, 4.0f, 15.0f, 29.0f, 100.0f}) {
            float f = 0.0f;
            Vec3 v{};
            Quaternion q{0.0f, 0.0f, 0.0f, 1.0f};
            hints[0] = track->EvaluateFloat(time, f, hints[0]);
            hints[1] = track->EvaluatePoint3(time, v, hints[1]);
            hints[2] = track->EvaluateQuat(time, q, hints[2]);
        }
    }
    track->Release();
    return loaded;
}

// The agent's animator: blenders bound to the agent's bones, animations
// named over its keys.
std::vector<Bytes> AnimatorSeeds()
{
    return {ValueTreeFile("Data/Models/agent.animator.vaskvs.txt")};
}

bool LoadAnimator(const Bytes& file)
{
    // The model is loaded once and kept for all mutants. It may be null if that load fails, in
    // which case the configurations are still parsed and copied but not bound.
    static Model* agent = [] {
        WriteDemoModels();
        return Model::Load(FilePath("Models/agent.smf").c_str(), MODEL_LOAD_NO_BUFFERS);
    }();
    WriteFile("mutant-animator.vaskvs", file);
    AnimationConfig config;
    if (!config.LoadFile(FilePath("mutant-animator.vaskvs").c_str()))
        return false;
    if (agent)
        config.Bind(*agent);
    config.FindBlender("legs");
    config.FindAnimation("walk");
    // The copy is bound to the same model while the first configuration is still alive, and being
    // declared later it is destroyed first.
    AnimationConfig shared;
    config.CopyShared(shared);
    if (agent)
        shared.Bind(*agent);
    return true;
}

// Frame-range lists: named animations with rates and loops, looked up and
// copied.
std::vector<Bytes> RangeListSeeds()
{
    // The idle entry leaves out startFrame and both loop frames, has a rate of 0 and ends on the
    // fraction 5.5. As a seed it must load, so those fields have to be optional.
    return {ValueTreeBytes("root { animation \"walk\" { fps = 30; startFrame = 0; endFrame = 20; loopStart = 2; "
                           "loopEnd = 18; } animation \"idle\" { fps = 0; endFrame = 5.5; } animation \"\" { } }")};
}

bool LoadRangeList(const Bytes& file)
{
    WriteFile("mutant-ranges.vaskvs", file);
    AnimationRangeList list;
    if (!list.LoadFile(FilePath("mutant-ranges.vaskvs").c_str()))
        return false;
    // The list of names includes "run", which the seed does not define, so a failed lookup is
    // exercised as well.
    for (const char* name : {"walk", "idle", "", "run"})
        list.Find(name);
    AnimationRangeList copy;
    copy.Assign(list);
    return true;
}

// These objects enter their loaders in the registry during static initialization. The number is
// how many mutants a plain run makes, before VASK_MUTATION_SCALE multiplies it.
const Registration modelFile{{"ModelFile", ModelSeeds, LoadModel, 20000}};
const Registration rangeList{{"AnimationRanges", RangeListSeeds, LoadRangeList, 300}};
const Registration trackFile{{"TrackFile", TrackSeeds, LoadTrack, 600}};
const Registration boneSettings{{"BoneSettings", BoneSettingsSeeds, LoadBoneSettings, 400}};
const Registration animator{{"Animator", AnimatorSeeds, LoadAnimator, 400}};
const Registration skeletonFile{{"SkeletonFile", SkeletonSeeds, LoadSkeleton, 700}};
const Registration animationFile{{"AnimationFile", AnimationSeeds, LoadAnimation, 2000}};

}  // namespace

}  // namespace MutationRun
