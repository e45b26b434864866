// The object base and the level: class factories and save ids, the level
// file's object chunks on hand-made bytes, a whole load through the real
// terrain world, the order of the level's update, and the "Level" table.
#include "ByteFixture.h"
#include "Core/ConVar.h"
#include "Core/MemoryStreamReader.h"
#include "Core/MemoryStreamWriter.h"
#include "Core/RecordArchive.h"
#include "Game/entity/AIManagerBase.h"
#include "Game/entity/HudLink.h"
#include "EffectSystem/EffectSystem.h"
#include "Game/level/Level.h"
#include "Game/level/ObjectClassFactory.h"
#include "GameTestSupport.h"
#include "Platform/Vfs/Vfs.h"
#include "Script/ScriptHost.h"
#include "TerrainWorld/TerrainWorld.h"
#include "TerrainWorld/TerrainWorldCreator.h"
#include "SwdLevelText.h"
#include "TestLogCapture.h"
#include "World/WorldServer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace {

using namespace Vask;
using VaskTest::Bytes;

// The application defines the levels' folder and whether positions are the
// player's; the tests put their levels in a scratch folder.
ConVar g_levelsdir("g_levelsdir", "Levels\\");
// The render test turns this off for one of its cases and sets it back to true, because the
// variable is global and later tests read it as well.
ConVar cl_camplayer("cl_camplayer", true);

// The first word of each level file that the tests write by hand. A zero word follows it, and the
// chunks begin after those eight bytes.
constexpr uint32_t SWD_MAGIC_BYTES = 0x44574D53;

// ---------------------------------------------------------------------------
// Object base

TEST(ObjectClassFactory, SevenFamiliesInTheirOrderEachWithItsCreator)
{
    // The registry is global and this test empties it further down, so it is filled again before
    // counting rather than trusted to be full.
    RestoreObjectClassRegistry();
    ASSERT_EQ(ObjectClassFactory::GetCount(), 7);
    // The position in this array is the index expected from Get, so a family registered out of
    // turn fails here even if all seven are present.
    const int32_t families[] = {FAMILY_ACTOR,   FAMILY_WEAPON,          FAMILY_EQUIPMENT, FAMILY_CONTAINER,
                                FAMILY_VEHICLE, FAMILY_WEAPON_MAGAZINE, FAMILY_TAG_POINT};
    for (int32_t i = 0; i < 7; ++i) {
        EXPECT_EQ(ObjectClassFactory::Get(i)->GetFamily(), families[i]);
        EXPECT_TRUE(ObjectClassFactory::Get(i)->HasCreator());
    }
    // CreateObject takes the address of a class id, hence the local copy. A bare family is enough
    // to pick the creator, and the object made answers to that family.
    const int32_t tagPoint = FAMILY_TAG_POINT;
    BaseEntity* point = ObjectClassFactory::CreateObject(&tagPoint);
    ASSERT_NE(point, nullptr);
    EXPECT_TRUE(point->IsClass(FAMILY_TAG_POINT));
    // The created object is counted by reference and belongs to the caller, so the test lets it go
    // itself.
    point->Release();
    // A family outside the seven gives null, and so does a null id: callers have to check the
    // result of CreateObject.
    const int32_t unknown = MakeClassId(0x5A5A, 1);
    EXPECT_EQ(ObjectClassFactory::CreateObject(&unknown), nullptr);
    EXPECT_EQ(ObjectClassFactory::CreateObject(nullptr), nullptr);

    // With the registry destroyed, even the family that worked above creates nothing. The last
    // restore matters to tests that run later in the same process.
    DestroyObjectClassRegistry();
    EXPECT_EQ(ObjectClassFactory::GetCount(), 0);
    EXPECT_EQ(ObjectClassFactory::CreateObject(&tagPoint), nullptr);
    RestoreObjectClassRegistry();
    EXPECT_EQ(ObjectClassFactory::GetCount(), 7);
}

// A class id is a family with a number in it. Asking with the bare family matches whatever the
// number is, while asking with a full id also needs the same number, so actor 1 is an actor but
// not actor 2.
TEST(BaseEntity, ClassTestsAndNames)
{
    BaseEntity entity(MakeClassId(FAMILY_ACTOR, 1));
    EXPECT_TRUE(entity.IsClass(MakeClassId(FAMILY_ACTOR, 1)));
    EXPECT_TRUE(entity.IsClass(FAMILY_ACTOR));
    EXPECT_FALSE(entity.IsClass(MakeClassId(FAMILY_ACTOR, 2)));
    EXPECT_FALSE(entity.IsClass(FAMILY_WEAPON));
    EXPECT_FALSE(entity.Query(0));
    // The name is cut to 23 characters, not refused. The cut falls right after "than", so the kept
    // name ends in a space.
    entity.SetName("a name far longer than the twenty-three characters kept");
    EXPECT_STREQ(entity.GetName(), "a name far longer than ");
}

// A save and a restore in one process: the ids given out while saving must lead to the new object
// afterwards, both as an entity and as an event listener.
TEST(BaseEntity, StoredIdsResolveToTheRestoredObjectsAndAnotherClassIsRefused)
{
    // Ids left over from other tests would otherwise mix with the ones handed out here.
    ClearSaveIds();
    BaseEntity saved(MakeClassId(FAMILY_ACTOR, 1));
    saved.SetName("guard");
    saved.SetUniqueId(0x47524431);
    MemoryStreamWriter writer;
    RecordArchive store(&writer);
    saved.SerializeEntityIds(store);
    ASSERT_TRUE(store.Ok());
    const uint32_t savedId = SaveIdOf(&saved);
    // The listener base of an object can have another address than the object itself, so a pointer
    // saved through that type has its own id and is looked up separately.
    const uint32_t listenerId = SaveIdOf(static_cast<EventListener*>(&saved));
    ASSERT_NE(savedId, 0u);

    // Emptied before the restore, so that the lookups below can succeed only through what the
    // restore itself registers.
    ClearPointerRegistries();
    BaseEntity restored(MakeClassId(FAMILY_ACTOR, 1));
    {
        // The reader runs over the bytes the writer gathered. Each restore needs a fresh reader,
        // since reading moves its position on; the refused restore below makes its own.
        MemoryStreamReader reader(writer.GetData());
        RecordArchive restore(&reader);
        restored.SerializeEntityIds(restore);
        ASSERT_TRUE(restore.Ok());
    }
    EXPECT_STREQ(restored.GetName(), "guard");
    EXPECT_EQ(restored.GetUniqueId(), 0x47524431u);
    EXPECT_EQ(FindByPointerID(savedId), &restored);
    EXPECT_EQ(FindLoadedPointer(listenerId), static_cast<EventListener*>(&restored));

    // The stored record is that of an actor, so reading it into a weapon has to leave the archive
    // in its failed state. Callers learn of the mismatch from Ok(), as SerializeEntityIds is not
    // asked for a result.
    BaseEntity other(MakeClassId(FAMILY_WEAPON, 1));
    MemoryStreamReader reader(writer.GetData());
    RecordArchive refused(&reader);
    other.SerializeEntityIds(refused);
    EXPECT_FALSE(refused.Ok());

    // Clearing makes both ids unknown again. It also drops the registered pointers to the local
    // objects before those leave their scope.
    ClearPointerRegistries();
    EXPECT_EQ(FindByPointerID(savedId), nullptr);
    EXPECT_EQ(FindLoadedPointer(listenerId), nullptr);
}

// ---------------------------------------------------------------------------
// Level file

Bytes CountedString(const char* text)
{
    // A 16-bit length, then the characters without a closing zero: "Start" takes 2 + 5 = 7 bytes.
    Bytes b;
    const size_t n = std::strlen(text);
    b.U16(static_cast<uint32_t>(n));
    for (size_t i = 0; i < n; ++i)
        b.U8(static_cast<uint8_t>(text[i]));
    return b;
}

// The size in the header counts the payload alone, not the eight bytes of tag and size. A payload
// that was cut gets the size of what is left, so the damage stays inside the chunk and the next
// header is still where the reader looks for it.
Bytes ObjectChunk(uint32_t tag, const Bytes& payload)
{
    Bytes b;
    b.U32(tag).U32(payload.Size());
    return b.Append(payload);
}

// Version 1 and a count of 2, then for each point its code, name, position, yaw and flags. The
// first point takes 4 + 7 + 12 + 4 + 4 = 31 bytes after the eight bytes of version and count; the
// second carries no flags, so it must not be taken for the player's start.
Bytes TagPoints()
{
    Bytes b;
    b.U32(1).U32(2);
    b.U32(0x53544152).Append(CountedString("Start")).Floats({10.0f, 0.0f, -20.0f}).F32(1.5f).U32(TAG_POINT_PLAYER_START);
    b.U32(0x45584954).Append(CountedString("Exit")).Floats({0.0f, 0.0f, 0.0f}).F32(0.0f).U32(0);
    return b;
}

// Version and count, then the sound's name, its definition, position, volume and flags. The test
// of damaged chunks uses these same bytes as the chunk that must survive.
Bytes Sounds()
{
    Bytes b;
    b.U32(1).U32(1);
    b.Append(CountedString("Wind")).Append(CountedString("Ambient\\wind")).Floats({1.0f, 2.0f, 3.0f}).F32(0.5f).U32(
        LEVEL_SOUND_ACTIVE | LEVEL_SOUND_LOOPED);
    return b;
}

// Version, then a counted list of music and a counted list of tasks. The music part ends at byte 4
// + 4 + 16 + 4 = 28, where the count of the tasks starts. A task's last byte tells whether it is
// listed.
Bytes Mission()
{
    Bytes b;
    b.U32(1);
    b.U32(1).Append(CountedString("Music\\menu.ogg")).F32(0.8f);
    b.U32(1).Append(CountedString("Reach the exit")).U32(0x45584954).U8(0).Append(CountedString("task1")).I32(0).U8(1);
    return b;
}

// Here the first word is 2, which the recording manager puts in its log. It leaves the other 28
// bytes of the payload unread.
Bytes Paths()
{
    Bytes b;
    b.I32(2).Floats({0.0f, 0.0f, 0.0f, 10.0f, 0.0f, 0.0f}).I32(0);
    return b;
}

// An AI manager that records what reaches it.
class RecordingAI : public AIManagerBase {
public:
    // The log is borrowed and written to without a null check, so it has to exist for as long as
    // the manager does.
    explicit RecordingAI(std::vector<std::string>* log) : m_pLog(log) {}
    // Reads one word to prove that the stream stands at the start of the payload. A false result
    // makes the level report the chunk as unrecognized, though the load goes on.
    bool LoadWaypoints(IFileStream* stream, uint32_t /*size*/) override
    {
        m_pLog->push_back("WAYP " + std::to_string(stream->ReadU32()));
        return waypointsRead;
    }
    // Reports half of its progress and stops there, so a test can see that the level itself brings
    // the chunk's share to its end.
    bool LoadPaths(IFileStream* stream, LevelFileListener* progress) override
    {
        m_pLog->push_back("PATH " + std::to_string(stream->ReadU32()));
        progress->OnChunkProgress(0.5f);
        return true;
    }
    // A false result makes the level drop the manager; the entry is written first, so the log
    // shows that the start was tried.
    bool Initialize(const char* path) override
    {
        m_pLog->push_back(std::string("Initialize ") + path);
        return initialized;
    }
    // Fails every time. The level is expected to log a warning about the zones and keep the
    // manager.
    bool LoadZones(const char* path) override
    {
        m_pLog->push_back(std::string("LoadZones ") + path);
        return false;
    }
    void Update(float) override { m_pLog->push_back("ai"); }
    // A null actor is written as "-". The number is the kind of event, not the value that was
    // fired with it.
    void OnActorDown(BaseEntity* actor, int32_t kind) override
    {
        m_pLog->push_back(std::string("down ") + (actor ? actor->GetName() : "-") + " " + std::to_string(kind));
    }
    void OnObjectMoved(BaseEntity* object) override
    {
        m_pLog->push_back(std::string("moved ") + (object ? object->GetName() : "-"));
    }

    bool waypointsRead = true;
    bool initialized = true;

private:
    std::vector<std::string>* m_pLog;
};

// Makes recording managers that write into the log given.
class RecordingAILink : public AIManagerLink {
public:
    // The two flags are copied into the manager when it is made, so a test has to set them on the
    // link before it loads the level. The tests do not delete the manager.
    AIManagerBase* CreateAIManager(Level*) override
    {
        auto* ai = new RecordingAI(log);
        ai->initialized = initializes;
        ai->waypointsRead = waypointsRead;
        return ai;
    }

    // Set by the fixtures before the link is installed, since every manager made writes through
    // it.
    std::vector<std::string>* log = nullptr;
    bool initializes = true;
    bool waypointsRead = true;
};

// Levels of the scratch folder, loaded through the real terrain world.
class LevelFile : public ::testing::Test {
protected:
    // The terrain world's creator is installed before the world server is made, and TearDown takes
    // the two away in the opposite order. The link to the AI gets its log here but is not
    // installed: a test that wants AI installs it itself.
    void SetUp() override
    {
        RestoreObjectClassRegistry();
        InstallTerrainWorldCreator();
        server = std::make_unique<WorldServer>();
        g_levelsdir.SetString((data.Path("Levels") + "/").c_str());
        aiLink.log = &aiLog;
    }
    void TearDown() override
    {
        // The link is a member of the fixture while the place it is installed in is global, so it
        // is taken out before the fixture goes. On a test that installed none this changes
        // nothing.
        g_AIManagerLink.Install(nullptr);
        server.reset();
        g_WorldCreatorSource.Install(nullptr);
        g_levelsdir.SetString("Levels\\");
    }

    // The level's ".swd": the container and the chunks as they are.
    void PutLevel(const std::string& name, const Bytes& chunks)
    {
        // A level lives in a folder of its own name, so "objects" becomes
        // Levels/objects/objects.swd. The folder has to exist before the file is put there.
        std::filesystem::create_directories(data.Path("Levels/" + name));
        data.PutBytes("Levels/" + name + "/" + name + ".swd", Bytes().U32(SWD_MAGIC_BYTES).U32(0).Append(chunks).Str());
    }
    // The level's ".swd" written from the level writer's text.
    void WriteLevelText(const std::string& name, const std::string& text)
    {
        // The ASSERT lines leave only this helper when they fail, not the test that called it.
        // Callers therefore check HasFatalFailure() before they load the level.
        std::istringstream in(text);
        Tools::SwdLevel written;
        std::string error;
        ASSERT_TRUE(Tools::ParseLevelText(in, written, error)) << error;
        std::filesystem::create_directories(data.Path("Levels/" + name));
        ASSERT_TRUE(Tools::SaveSwd(written, data.Path("Levels/" + name + "/" + name + ".swd").c_str(), error))
            << error;
    }

    GameTest::DataFolder data;
    std::unique_ptr<WorldServer> server;
    std::vector<std::string> aiLog;
    RecordingAILink aiLink;
};

TEST_F(LevelFile, EachObjectChunkReachesItsReaderAndAnUnknownTagIsLoggedAndSkipped)
{
    // The unknown chunk stands between known ones on purpose: the sounds, mission and entities
    // after it can be read only if exactly its four bytes of payload are skipped. The entity chunk
    // is a valid one with a count of zero.
    PutLevel("objects", Bytes()
                            .Append(ObjectChunk(LEVEL_CHUNK_TAGP, TagPoints()))
                            .Append(ObjectChunk(0x58585858, Bytes().U32(7)))
                            .Append(ObjectChunk(LEVEL_CHUNK_SNDS, Sounds()))
                            .Append(ObjectChunk(LEVEL_CHUNK_MISS, Mission()))
                            .Append(ObjectChunk(LEVEL_CHUNK_ENTY, Bytes().U32(1).U32(0))));
    // Made before the load, so that the warnings of the load are caught.
    VaskTest::LogCapture log;
    Level level;
    ASSERT_TRUE(level.Load("objects", true));
    EXPECT_TRUE(log.Contains("WARNING: Unrecognized swd chunk('XXXX',4)"));
    EXPECT_NE(level.GetWorld(), nullptr);
    // No AI link is installed in this test, so the level has no manager.
    EXPECT_FALSE(level.HasAIManager());

    ASSERT_EQ(level.Markers().GetTagPointCount(), 2);
    const TagPoint* start = level.Markers().FindPlayerStart();
    ASSERT_NE(start, nullptr);
    EXPECT_STREQ(start->GetName(), "Start");
    EXPECT_EQ(start->GetUniqueId(), 0x53544152u);
    EXPECT_FLOAT_EQ(start->position.z, -20.0f);
    EXPECT_FLOAT_EQ(start->yaw, 1.5f);
    // The point is stored as "Exit" and asked for as "exit": names are found without regard to
    // case, and the sound "Wind" below likewise.
    EXPECT_NE(level.Markers().FindTagPoint("exit"), nullptr);

    const LevelSound* wind = level.CustomSounds().FindSound("wind");
    ASSERT_NE(wind, nullptr);
    EXPECT_STREQ(wind->definition.c_str(), "Ambient\\wind");
    EXPECT_EQ(wind->flags, LEVEL_SOUND_ACTIVE | LEVEL_SOUND_LOOPED);

    ASSERT_EQ(level.GetMusic().size(), 1u);
    EXPECT_FLOAT_EQ(level.GetMusic()[0].volumeScale, 0.8f);
    ASSERT_EQ(level.GetTasks().size(), 1u);
    EXPECT_STREQ(level.GetTasks()[0].descriptionPage.c_str(), "task1");
    EXPECT_EQ(level.GetTasks()[0].code, 0x45584954u);
    EXPECT_TRUE(level.GetTasks()[0].listed);
    EXPECT_TRUE(level.HasMusic());
}

TEST_F(LevelFile, WaypointsAndPathsReachTheAIOnlyWhenThereIsOne)
{
    // Both chunks are tried three times: without AI, with a working manager and with one that
    // fails to start.
    PutLevel("paths", Bytes()
                          .Append(ObjectChunk(LEVEL_CHUNK_WAYP, Bytes().U32(41)))
                          .Append(ObjectChunk(LEVEL_CHUNK_PATH, Paths())));
    {
        // Without AI both are taken and skipped.
        VaskTest::LogCapture log;
        Level level;
        ASSERT_TRUE(level.Load("paths", true));
        EXPECT_FALSE(log.Contains("Unrecognized swd chunk"));
    }
    g_AIManagerLink.Install(&aiLink);
    {
        VaskTest::LogCapture log;
        Level level;
        ASSERT_TRUE(level.Load("paths", true));
        ASSERT_TRUE(level.HasAIManager());
        // The manager is started and asked for its zones before the first chunk reaches it. The
        // failed LoadZones does not stop the two chunks that follow from arriving. The mixed
        // slashes are right: the fixture's folder ends in "/" and the level adds the rest with a
        // backslash.
        const std::vector<std::string> expected = {
            "Initialize scripts\\ai.vaskvs", "LoadZones " + data.Path("Levels") + "/paths\\zones.vaskvs", "WAYP 41",
            "PATH 2"};
        EXPECT_EQ(aiLog, expected);
        EXPECT_TRUE(log.Contains("Can't load ai zones: " + data.Path("Levels") + "/paths\\zones.vaskvs"));
        // The path chunk's share of the progress ends at 100.
        EXPECT_FLOAT_EQ(level.GetLoadProgress(), 100.0f);
    }
    // A manager that cannot start is dropped: the level runs without AI.
    aiLog.clear();
    // Set on the link before the next load, because the manager takes its flags when it is
    // created.
    aiLink.initializes = false;
    {
        VaskTest::LogCapture log;
        Level level;
        ASSERT_TRUE(level.Load("paths", true));
        EXPECT_FALSE(level.HasAIManager());
        EXPECT_TRUE(log.Contains("Can't initialize ai"));
        // The one entry is that of Initialize: neither the zones nor the two chunks were offered
        // to the manager after it failed.
        EXPECT_EQ(aiLog.size(), 1u);
    }
}

TEST_F(LevelFile, ARefusedWaypointChunkIsReportedNotTaken)
{
    // The manager reads the word and then answers false. The 4 in the expected warning is the size
    // of the payload.
    PutLevel("badwaypoints", ObjectChunk(LEVEL_CHUNK_WAYP, Bytes().U32(0)));
    aiLink.waypointsRead = false;
    g_AIManagerLink.Install(&aiLink);
    VaskTest::LogCapture log;
    Level level;
    EXPECT_TRUE(level.Load("badwaypoints", true));
    EXPECT_TRUE(log.Contains("WARNING: Unrecognized swd chunk('WAYP',4)"));
}

TEST_F(LevelFile, DamagedChunksRefuseTheLoadAndTheNextChunkIsStillFound)
{
    // A case with loads false must also log that the level file failed; a case with loads true
    // must not. The warning carries the size of the chunk as written, after any cut.
    struct Case {
        const char* name;
        Bytes chunk;
        const char* warning;
        bool loads;
    };
    // Where the cuts fall: 20 bytes of tag points end one byte into the first point's position (8
    // + 4 + 7 = 19), and 30 bytes of mission end halfway through the count of the tasks, which
    // starts at 28. The sound chunk claims 0x40000000 sounds with no byte behind its count. A
    // later version is no damage: that chunk is passed over and the level loads.
    const Case cases[] = {
        {"a tag point cut short", ObjectChunk(LEVEL_CHUNK_TAGP, TagPoints().Cut(20)),
         "WARNING: Damaged swd chunk('TAGP',20)", false},
        {"a count beyond the payload", ObjectChunk(LEVEL_CHUNK_SNDS, Bytes().U32(1).U32(0x40000000)),
         "WARNING: Damaged swd chunk('SNDS',8)", false},
        {"a mission without its tasks", ObjectChunk(LEVEL_CHUNK_MISS, Mission().Cut(30)),
         "WARNING: Damaged swd chunk('MISS',30)", false},
        {"an entity chunk without its header", ObjectChunk(LEVEL_CHUNK_ENTY, Bytes().U32(1)),
         "WARNING: Damaged swd chunk('ENTY',4)", false},
        {"a chunk of a later version", ObjectChunk(LEVEL_CHUNK_TAGP, Bytes().U32(2).U32(0)),
         "WARNING: Unsupported TAGP chunk version 2", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The sounds that follow must still be read from their own start.
        PutLevel("damaged", Bytes().Append(c.chunk).Append(ObjectChunk(LEVEL_CHUNK_SNDS, Sounds())));
        VaskTest::LogCapture log;
        Level level;
        // Load answers false for a damaged chunk only after it has gone on to the rest of the
        // file, as the checks on the sounds below show.
        EXPECT_EQ(level.Load("damaged", true), c.loads);
        EXPECT_TRUE(log.Contains(c.warning)) << c.warning;
        EXPECT_EQ(log.Contains("Failed to load level file"), !c.loads);
        // Nothing of a damaged tag point chunk is kept, and the sound is found even when a damaged
        // chunk of the same kind came before it.
        EXPECT_EQ(level.Markers().GetTagPointCount(), 0);
        EXPECT_NE(level.CustomSounds().FindSound("Wind"), nullptr);
    }
}

TEST_F(LevelFile, AMissingFileOrWorldServerFails)
{
    VaskTest::LogCapture log;
    {
        Level level;
        EXPECT_FALSE(level.Load("absent", true));
        EXPECT_TRUE(log.Contains("WARNING: Failed to load level file"));
    }
    // The same absent level now fails for another reason: without a server no world can be made,
    // and this is reported although the file is missing too.
    server.reset();
    Level level;
    EXPECT_FALSE(level.Load("absent", true));
    EXPECT_TRUE(log.Contains("WARNING: Can't create world <TerrainWorld>"));
}

// ---------------------------------------------------------------------------
// The frame

std::vector<std::string>* g_pSequence = nullptr;

// Null except in the test of rendered cameras, which points it at its own vector and sets it back
// to null before that vector goes.
std::vector<Camera*>* g_pRenderedCameras = nullptr;

// A terrain world that records its update passes, the cameras it draws
// and the interior hiding it was told for each.
class RecordingWorld : public TerrainWorld {
public:
    // Notes the pass and then runs the real update. The level makes two passes in a frame, with
    // parts 1 before the controller's post-physics step and parts 6 after it.
    void Update(float time, float dt, uint32_t parts) override
    {
        g_pSequence->push_back("world " + std::to_string(parts));
        TerrainWorld::Update(time, dt, parts);
    }
    // Does not call the terrain world's own Render, so no device is needed. The hiding flag is
    // read at the moment of the call, which proves that the level set it before drawing and not
    // after.
    void Render(Camera* camera) override
    {
        if (g_pRenderedCameras)
            g_pRenderedCameras->push_back(camera);
        g_pSequence->push_back(m_frame.interiorHidingEnabled ? "render, interiors hidden" : "render");
    }
};

// Carries the name the level asks for, "TerrainWorld", so the level gets the recording world
// through its usual path.
class RecordingWorldCreator : public WorldCreator {
public:
    World* Create() override { return new RecordingWorld(); }
    const char* GetName() const override { return "TerrainWorld"; }
    void ResetGlobals() override {}
};

class RecordingWorldSource : public WorldCreatorSource {
public:
    // Hands out a new creator on each call, so none is shared between two servers.
    WorldCreator* MakeCreator() override { return new RecordingWorldCreator(); }
};

// The kind is chosen by the test, as the level treats a cut scene's controller differently from
// the player's.
class RecordingController : public LevelController {
public:
    explicit RecordingController(uint32_t kind = CONTROLLER_PLAYER) : m_dwKind(kind) {}
    uint32_t GetKind() const override { return m_dwKind; }
    Camera* GetCamera() override { return &camera; }
    void UpdateInput(float) override { g_pSequence->push_back("input"); }
    void PostPhysicsUpdate(float) override { g_pSequence->push_back("post-physics"); }
    void Stop() override { g_pSequence->push_back("stop"); }

    // Public so that a test can compare its address with the camera the level reports or draws.
    Camera camera;

private:
    uint32_t m_dwKind;
};

// Every object is actor 1 and they differ by name alone, which is what the shared sequence shows
// for an update.
class RecordingObject : public BaseEntity {
public:
    explicit RecordingObject(const char* name) : BaseEntity(MakeClassId(FAMILY_ACTOR, 1)) { SetName(name); }
    void Update(float) override { g_pSequence->push_back(GetName()); }
};


class LevelFrame : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Set first, because the worlds, controllers and objects of these tests write through this
        // pointer without checking it.
        g_pSequence = &sequence;
        RestoreObjectClassRegistry();
        g_WorldCreatorSource.Install(&creators);
        server = std::make_unique<WorldServer>();
        g_levelsdir.SetString((data.Path("Levels") + "/").c_str());
        std::filesystem::create_directories(data.Path("Levels/frame"));
        // The two header words and no chunk at all: a level that loads but is empty, with no rooms
        // and no objects.
        data.PutBytes("Levels/frame/frame.swd", Bytes().U32(SWD_MAGIC_BYTES).U32(0).Str());
        // The AI writes into the same vector as everything else, so its place among the other
        // steps of the frame can be checked. Loading also leaves entries there, which is why tests
        // clear the vector before the step they look at.
        aiLink.log = &sequence;
        g_AIManagerLink.Install(&aiLink);
        // The script host has to be there before a test calls RegisterScriptAPI.
        host = new ScriptHost();
    }
    void TearDown() override
    {
        delete host;
        g_AIManagerLink.Install(nullptr);
        server.reset();
        g_WorldCreatorSource.Install(nullptr);
        g_levelsdir.SetString("Levels\\");
    }

    void Run(const std::string& text) { host->DoString(text.c_str()); }
    // The value of a Lua expression as an integer.
    int32_t Eval(const std::string& expression)
    {
        // Wraps the expression in a global Lua function and calls it with room for one result. The
        // result starts at -99, so a call that gives nothing back is not mistaken for 0 or 1.
        // Conditions are written as "x and 1 or 0" to come out as integers.
        Run("function t_eval() return " + expression + " end");
        ScriptCallValue result = ScriptCallValue::Integer(-99);
        EXPECT_TRUE(host->CallFunction("t_eval", nullptr, 0, &result, 1)) << expression;
        return result.value.i;
    }

    GameTest::DataFolder data;
    std::unique_ptr<WorldServer> server;
    std::vector<std::string> sequence;
    RecordingWorldSource creators;
    RecordingAILink aiLink;
    ScriptHost* host = nullptr;
};

TEST_F(LevelFrame, UpdateRunsInputTimersAIObjectsPhysicsAndPostPhysicsInOrder)
{
    Level level;
    level.RegisterScriptAPI();
    ASSERT_TRUE(level.Load("frame", true));
    RecordingController control;
    level.Control().SetController(&control);
    // The objects are made with new and handed to the level; the test does not delete them.
    RecordingObject* first = new RecordingObject("first");
    RecordingObject* second = new RecordingObject("second");
    level.AddObject(first);
    level.AddObject(second);
    Run("function Level.OnTimer() t_log = (t_log or '') .. 'timer' end");
    level.StartTimer("due", 0.5f, "OnTimer");

    // No player: the AI does not tick.
    sequence.clear();
    // The time passed is 1.0, by which the timer of 0.5 seconds is due.
    level.Update(1.0f, 0.1f);
    const std::vector<std::string> withoutPlayer = {"input",        "first",    "second", "world 1",
                                                    "post-physics", "world 6"};
    EXPECT_EQ(sequence, withoutPlayer);
    // The due timer ran once and went.
    EXPECT_EQ(Eval("t_log == 'timer' and 1 or 0"), 1);
    // A timer that ran is removed. The script appends to its text, so a second run would read
    // "timertimer" and fail the check above.
    EXPECT_EQ(level.GetTimerCount(), 0);

    // The one change before the second frame. With a player set, "ai" appears between the input
    // and the first object, and the rest of the order stays the same.
    level.SetPlayer(first);
    sequence.clear();
    level.Update(1.1f, 0.1f);
    const std::vector<std::string> withPlayer = {"input",   "ai",           "first",  "second",
                                                 "world 1", "post-physics", "world 6"};
    EXPECT_EQ(sequence, withPlayer);
    level.UnregisterScriptAPI();
}

TEST_F(LevelFrame, ControllersCameraPauseAndBlur)
{
    // The level is not loaded in this test, so no world or AI writes into the sequence and the
    // controller's "stop" is its only entry.
    Level level;
    // The free camera until a controller is set, and again after null.
    ASSERT_NE(level.Control().GetController(), nullptr);
    EXPECT_EQ(level.Control().GetController()->GetKind(), CONTROLLER_FREE_CAMERA);
    EXPECT_EQ(level.GetControllerCamera(), level.GetFreeCamera());
    // A value far from the default, so that the reset can be seen to have changed it.
    level.GetFreeCamera()->m_fFar = 10.0f;
    level.ResetCamera();
    EXPECT_FLOAT_EQ(level.GetFreeCamera()->m_fNear, 1.0f);
    EXPECT_FLOAT_EQ(level.GetFreeCamera()->m_fFar, 4000.0f);
    EXPECT_FLOAT_EQ(level.GetFreeCamera()->m_fFov, CAMERA_DEFAULT_FOV);

    RecordingController cutScene(CONTROLLER_CUT_SCENE);
    level.Control().SetController(&cutScene);
    EXPECT_TRUE(level.IsCutSceneMode());
    EXPECT_TRUE(level.IsCutSceneController());
    EXPECT_EQ(level.GetControllerCamera(), &cutScene.camera);
    // Finishing stops the controller once but does not replace it. The level leaves the cut scene
    // when the controller is set to null.
    level.FinishCutScene();
    EXPECT_EQ(sequence, std::vector<std::string>{"stop"});
    level.Control().SetController(nullptr);
    EXPECT_FALSE(level.IsCutSceneMode());
    EXPECT_EQ(level.Control().GetController()->GetKind(), CONTROLLER_FREE_CAMERA);

    // The view's aspect by back-buffer size.
    struct AspectCase {
        int32_t width, height;
        float aspect;
    };
    // The aspect is height over width: 720 / 1280 = 0.5625 and 820 / 1000 = 0.82. 1280 by 1024 is
    // an exception, as it would give 0.8 but is treated like 800 by 600 and gives 0.75. A size of
    // zero also falls back to 0.75 instead of dividing by zero.
    for (const AspectCase& c : {AspectCase{800, 600, 0.75f}, AspectCase{1280, 1024, 0.75f},
                                AspectCase{1280, 720, 0.5625f}, AspectCase{1000, 820, 0.82f},
                                AspectCase{0, 0, 0.75f}})
        EXPECT_FLOAT_EQ(ViewAspect(c.width, c.height), c.aspect) << c.width << "x" << c.height;

    level.SetPaused(true);
    level.SetScreenBlur(1.0f, 0);
    EXPECT_TRUE(level.IsPaused());
    EXPECT_FLOAT_EQ(level.GetScreenBlur(), 1.0f);
    level.ClearPaused();
    EXPECT_FALSE(level.IsPaused());
}

// The level hands the world its render hooks, tells it before each frame
// whether interiors hide, and draws its registered cameras' views before
// the active camera's while that is asked for.
TEST_F(LevelFrame, RenderSetsInteriorHidingAndDrawsRegisteredCamerasFirst)
{
    // Declared outside the inner block, so the level is destroyed while the vector it draws into
    // still exists.
    std::vector<Camera*> rendered;
    g_pRenderedCameras = &rendered;
    {
        Level level;
        ASSERT_TRUE(level.Load("frame", true));
        World* world = level.GetWorld();
        // The hooks are a base of the level, so the pointer is converted before it is compared
        // with the one the world holds.
        EXPECT_EQ(world->m_pRenderHooks, static_cast<WorldRenderHooks*>(&level));

        RecordingController control;
        level.Control().SetController(&control);
        RecordingObject* player = new RecordingObject("player");
        level.AddObject(player);
        Node body;  // placed in no room: the empty level has none
        struct Case {
            const char* what;
            bool camPlayer, hasPlayer, forced;
            const char* drawn;
        };
        // Interiors stay visible in the first case alone: the variable is on, no player is set and
        // no mode forces the hiding. Each other case changes one of these three and is enough by
        // itself to hide them.
        const Case cases[] = {
            {"no player", true, false, false, "render"},
            {"cl_camplayer off", false, false, false, "render, interiors hidden"},
            {"a mode asks for it", true, false, true, "render, interiors hidden"},
            {"the player outside every room", true, true, false, "render, interiors hidden"},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.what);
            cl_camplayer.SetBool(c.camPlayer);
            level.SetPlayer(c.hasPlayer ? player : nullptr);
            // The node is what places the player in a room or in none, so it is set along with the
            // player and taken away in the cases without one.
            player->SetNode(c.hasPlayer ? &body : nullptr);
            level.View().SetInteriorHidingForced(c.forced);
            sequence.clear();
            rendered.clear();
            level.Render(1.0f, 0.1f);
            EXPECT_EQ(sequence, std::vector<std::string>{c.drawn});
            // The registered cameras are not involved yet, so exactly one view is drawn in each
            // case: that of the controller.
            EXPECT_EQ(rendered, std::vector<Camera*>{&control.camera});
        }
        // The state of the cases is undone here. The node in particular is a local that ends
        // before the level does, and the level still holds the player object.
        cl_camplayer.SetBool(true);
        level.View().SetInteriorHidingForced(false);
        player->SetNode(nullptr);
        level.SetPlayer(nullptr);

        // Registered cameras: once each, drawn first only when asked.
        Camera monitor, yard;
        level.Cameras().RegisterCamera(&monitor);
        level.Cameras().RegisterCamera(&yard);
        // Registering the same camera twice adds nothing and does not move it, so the count is 2
        // and the order stays monitor, yard.
        level.Cameras().RegisterCamera(&monitor);
        EXPECT_EQ(level.Cameras().GetRegisteredCameraCount(), 2);
        rendered.clear();
        level.Render(1.0f, 0.1f);
        EXPECT_EQ(rendered, std::vector<Camera*>{&control.camera});
        level.Cameras().SetRegisteredCamerasDrawn(true);
        rendered.clear();
        level.Render(1.0f, 0.1f);
        EXPECT_EQ(rendered, (std::vector<Camera*>{&monitor, &yard, &control.camera}));
        // One call is enough to remove the camera that was registered twice.
        level.Cameras().UnregisterCamera(&monitor);
        rendered.clear();
        level.Render(1.0f, 0.1f);
        EXPECT_EQ(rendered, (std::vector<Camera*>{&yard, &control.camera}));
        // The controller is declared after the level and so is destroyed before it. Setting null
        // puts the level back on its free camera first.
        level.Control().SetController(nullptr);
    }
    g_pRenderedCameras = nullptr;
}

// The HUD's numbered texts, named by their number, and the small messages
// shown.
class HudTexts : public HudLink {
public:
    // Joins the text, colour and time into one string, so a test compares a whole message at once.
    void AddSmallMessage(const char* text, uint32_t colour, float seconds) override
    {
        shown.push_back(std::string(text) + " " + std::to_string(colour) + " " + std::to_string(seconds));
    }
    // The returned pointer stays valid because the string is kept in the array. The index is not
    // checked and has to be below 80; the tests ask for numbers from 38 to 67.
    const char* GetHudText(int32_t index) override
    {
        names[index] = "text" + std::to_string(index);
        return names[index].c_str();
    }
    std::string names[80];
    std::vector<std::string> shown;
};

// The AI's reports to the level show the player their texts: a call for
// the alarm unless the level's script answers 0, a dead body found, and
// what gave the disguise away (an index out of the three shows nothing).
TEST_F(LevelFrame, TheAIsReportsShowTheirHudTexts)
{
    Level level;
    level.RegisterScriptAPI();
    ASSERT_TRUE(level.Load("frame", true));
    HudTexts hud;
    // The link is global and the HUD is a local, so it is taken out again at the end of the test.
    g_HudLink.Install(&hud);
    struct Case {
        const char* script;
        uint32_t key;
        intptr_t a;
        std::vector<std::string> shown;
    };
    // 16777215 is 0xFFFFFF, and std::to_string writes a float with six decimals, so five seconds
    // read "5.000000".
    const std::string white = " 16777215 5.000000";
    // The group passed is 3, so "group - 3" answers 0 and keeps the call silent, as false does,
    // while 3 and true let it show. The first case must stay first: an empty script defines
    // nothing and would leave the function of an earlier case in place. For the disguise the index
    // is added to 65, so 2 gives text 67.
    const Case cases[] = {
        {"", LEVEL_KEY_INIT_CALL_ALERT, 3, {"text39" + white}},
        {"function Level.OnInitCallAlert(group) return group - 3 end", LEVEL_KEY_INIT_CALL_ALERT, 3, {}},
        {"function Level.OnInitCallAlert(group) return group end", LEVEL_KEY_INIT_CALL_ALERT, 3, {"text39" + white}},
        {"function Level.OnInitCallAlert(group) return true end", LEVEL_KEY_INIT_CALL_ALERT, 3, {"text39" + white}},
        {"function Level.OnInitCallAlert(group) return false end", LEVEL_KEY_INIT_CALL_ALERT, 3, {}},
        {"", LEVEL_KEY_ALERT_MESSAGE, 0, {"text38" + white}},
        {"", LEVEL_KEY_DISGUISE_SEEN, 0, {"text65" + white}},
        {"", LEVEL_KEY_DISGUISE_SEEN, 2, {"text67" + white}},
        {"", LEVEL_KEY_DISGUISE_SEEN, 3, {}},
    };
    for (const Case& c : cases) {
        Run(c.script);
        hud.shown.clear();
        level.OnEvent(c.key, c.a, 0);
        EXPECT_EQ(hud.shown, c.shown) << c.script << " " << std::hex << c.key << " " << c.a;
    }
    g_HudLink.Install(nullptr);
}

TEST_F(LevelFrame, LevelTableFunctionsAndCallbacksFromAScript)
{
    Level level;
    level.RegisterScriptAPI();
    ASSERT_TRUE(level.Load("frame", true));

    // Both ways of calling from Lua must work: with a colon the table itself arrives as an extra
    // first argument. When the last argument is left out, the feature is switched on.
    Run("Level.Enable('saving', false)");
    EXPECT_FALSE(level.IsSavingEnabled());
    Run("Level:Enable('gamemenu', false)");
    EXPECT_FALSE(level.IsGameMenuEnabled());
    Run("Level.Enable('saving')");
    EXPECT_TRUE(level.IsSavingEnabled());
    EXPECT_EQ(Eval("Level.AH_ACTOR_KILLED"), 0);
    EXPECT_EQ(Eval("Level.AH_PLAYER_INVENTORY"), 11);

    // Each callback adds its own piece to one string, which records both the arguments and the
    // order of the calls. The timer is stopped right after its start, so the count of timers is
    // back at 0.
    Run("t_calls = ''\n"
        "function Level.OnKilled(event, actor, value) t_calls = t_calls .. 'killed' .. event .. ',' .. value .. ';' end\n"
        "function Level.OnSeen(event) t_calls = t_calls .. 'seen' .. event .. ';' end\n"
        "function Level.OnAlert(event, group, value) t_calls = t_calls .. 'alert' .. group .. ';' end\n"
        "function Level.OnInitCallAlert(group) t_calls = t_calls .. 'call' .. group .. ';' end\n"
        "Level.SetActionHandler(Level.AH_ACTOR_KILLED, 'OnKilled')\n"
        "Level.SetActionHandler(Level.AH_SEE_PLAYER, 'OnSeen')\n"
        "Level.StartTimer('later', 10, 'OnKilled')\n"
        "Level.StopTimer('later')\n");
    EXPECT_TRUE(level.HasActionHandler(AH_ACTOR_KILLED));
    EXPECT_FALSE(level.HasActionHandler(AH_ACTOR_HITTED));
    EXPECT_EQ(level.GetTimerCount(), 0);

    // The AI's hit and kill event goes with actors other than the player.
    RecordingObject* victim = new RecordingObject("victim");
    // Not set as the level's player, which is the condition for the AI to be told.
    level.AddObject(victim);
    sequence.clear();
    level.FireActionHandlers(AH_ACTOR_KILLED, reinterpret_cast<intptr_t>(victim), 7);
    // The AI gets the actor and the event, 0 for a kill; the 7 goes to the script alone.
    EXPECT_EQ(sequence, (std::vector<std::string>{"down victim 0"}));
    level.FireActionHandlers(AH_ACTOR_HITTED, 0, 0);  // no handler
    // An event from the game and a direct call end in the same handlers: this key runs the one set
    // for AH_SEE_PLAYER, which the script sees as event 4.
    level.OnEvent(LEVEL_KEY_SEE_PLAYER, reinterpret_cast<intptr_t>(victim), 0);
    // No handler was set for the alert, yet the script's OnAlert runs: the level calls it by its
    // name. OnInitCallAlert below is reached the same way.
    level.FireActionHandlers(AH_ALERT, 3, 1);
    level.OnEvent(LEVEL_KEY_INIT_CALL_ALERT, 5, 0);
    Run("function t_text() return t_calls end");
    ScriptCallValue text = ScriptCallValue::String("");
    ASSERT_TRUE(host->CallFunction("t_text", nullptr, 0, &text, 1));
    // The hit fired without a handler has left no trace between "killed" and "seen".
    EXPECT_STREQ(text.value.s, "killed0,7;seen4;alert3;call5;");

    level.UnregisterScriptAPI();
    // Only the functions are gone. The expression still indexes Level, which would be an error in
    // Lua if the table itself had been removed.
    EXPECT_EQ(Eval("Level.Enable == nil and 1 or 0"), 1);
}

}  // namespace

namespace {

// The free camera stands on the level's menu point and looks along its yaw;
// a level without that point leaves the camera where the reset put it.
TEST_F(LevelFile, TheFreeCameraStandsOnTheMenuPoint)
{
    struct Case {
        const char* name;
        const char* point;
        Vec3 position;
        Vec3 direction;
    };
    // A yaw of 0 looks along +z and a yaw of 90 degrees along +x. The second level has the same
    // point under another name, so its camera must stay at the origin, looking along +z.
    const Case cases[] = {
        {"menuview", "tagpoint MenuCamera CAM0 5 12 -35 yaw 90\r\n", {5.0f, 12.0f, -35.0f}, {1.0f, 0.0f, 0.0f}},
        {"plainview", "tagpoint Corner C1 5 12 -35 yaw 90\r\n", {0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}},
    };
    for (const Case& c : cases) {
        WriteLevelText(c.name, std::string("room Hall -40 0 -40 40 30 40\r\n") + c.point);
        ASSERT_FALSE(HasFatalFailure());

        Level level;
        ASSERT_TRUE(level.Load(c.name, false)) << c.name;
        Camera* camera = level.GetControllerCamera();
        ASSERT_EQ(camera, level.GetFreeCamera()) << c.name;
        // The view matrix is worked out by Update from the camera's position and axes, so it is
        // called before the matrix is read.
        camera->Update();
        EXPECT_NEAR(Distance(camera->m_vPosition, c.position), 0.0f, 1e-4f) << c.name;
        // The view's forward axis (its third column).
        const Vec3 forward{camera->m_View.m[2], camera->m_View.m[6], camera->m_View.m[10]};
        EXPECT_NEAR(Distance(forward, c.direction), 0.0f, 1e-4f) << c.name;
    }
}

// The level writer's object statements, read back by the level.
TEST_F(LevelFile, TheWritersObjectStatementsReachTheLevel)
{
    // The statements leave out optional words in places: Corner has no yaw or start, and the
    // second task has no floor, secondary or listed. The checks below thus cover some defaults as
    // well as the values written.
    WriteLevelText("written", "room Hall 0 0 0 40 30 40\r\n"
                              "tagpoint Start PSTA 10 0 20 yaw 90 start\r\n"
                              "tagpoint Corner C1 1 2 3\r\n"
                              "sound Hum machine_hum 5 25 5 volume 0.3 active looped\r\n"
                              "music Sounds\\Music\\theme.ogg volume 0.8\r\n"
                              "task Escape EXIT task_exit floor 2 secondary listed\r\n"
                              "task \"Leave by the gate\" GATE task_gate\r\n"
                              "flare Textures\\glow.dds 20 28 20 0xFFFFE0C0 4 rangeonly\r\n"
                              "particle Scripts\\Effects\\missing.sef 10 5 10 rotation 0 1 0 0 mode 1\r\n");
    ASSERT_FALSE(HasFatalFailure());

    VaskTest::LogCapture log;
    // Declared before the level, so it is there when the particle effect is loaded and outlives
    // the level.
    EffectSystem effects;
    Level level;
    ASSERT_TRUE(level.Load("written", true));
    // What the writer produces must match the level's readers: any unknown, damaged or unsupported
    // chunk would leave a warning with these words.
    EXPECT_FALSE(log.Contains("swd chunk"));
    const TagPoint* start = level.Markers().FindPlayerStart();
    ASSERT_NE(start, nullptr);
    EXPECT_STREQ(start->GetName(), "Start");
    // The four letters of a code are packed with the first in the highest byte: PSTA is 50 53 54
    // 41. A shorter code is filled up with zero bytes, so C1 below becomes 0x43310000.
    EXPECT_EQ(start->GetUniqueId(), 0x50535441u);
    // The text gives the yaw in degrees and the level keeps it in radians: 90 becomes about
    // 1.5708.
    EXPECT_NEAR(start->yaw, 1.5707963f, 1e-5f);
    const TagPoint* corner = level.Markers().FindTagPoint("Corner");
    ASSERT_NE(corner, nullptr);
    EXPECT_EQ(corner->GetUniqueId(), 0x43310000u);
    EXPECT_EQ(corner->flags, 0u);
    const LevelSound* hum = level.CustomSounds().FindSound("Hum");
    ASSERT_NE(hum, nullptr);
    EXPECT_STREQ(hum->definition.c_str(), "machine_hum");
    EXPECT_FLOAT_EQ(hum->volume, 0.3f);
    EXPECT_EQ(hum->flags, LEVEL_SOUND_ACTIVE | LEVEL_SOUND_LOOPED);
    ASSERT_EQ(level.GetMusic().size(), 1u);
    EXPECT_STREQ(level.GetMusic()[0].file.c_str(), "Sounds\\Music\\theme.ogg");
    // Tasks keep the order of the text, so the checks can go by index.
    ASSERT_EQ(level.GetTasks().size(), 2u);
    const MissionTask& task = level.GetTasks()[0];
    EXPECT_STREQ(task.name.c_str(), "Escape");
    EXPECT_EQ(task.code, 0x45584954u);
    EXPECT_EQ(task.floor, 2);
    EXPECT_TRUE(task.secondary);
    EXPECT_TRUE(task.listed);
    // A title of several words, in quotes, is the task's name.
    EXPECT_STREQ(level.GetTasks()[1].name.c_str(), "Leave by the gate");
    EXPECT_EQ(level.GetTasks()[1].code, 0x47415445u);
    EXPECT_FALSE(level.GetTasks()[1].listed);
    // The flare reaches the world, which has no device here to give it
    // its sprite's texture.
    EXPECT_TRUE(log.Contains("WARNING: Failed to create flare <Textures\\glow.dds>")) << log.Text();
    // So does the particle effect, whose file is not there.
    EXPECT_TRUE(log.Contains("WARNING: Failed to create particle effect <Scripts\\Effects\\missing.sef>"))
        << log.Text();
}

}  // namespace
