// The jobs the level gives its characters: placed with the actors or read
// from the level's "jobs.vaskvs", started on their brains.
#include "AI/framework/AIActor.h"
#include "AI/framework/AIHost.h"
#include "AI/framework/AIManager.h"
#include "Base/Log.h"
#include "Core/ConVar.h"
#include "Core/FourCC.h"
#include "Core/RootServer.h"
#include "Core/VScript.h"
#include "Game/actors/BaseActor.h"
#include "Game/templates/CustomParams.h"
#include "Game/level/Level.h"

#include <cstdio>
#include <cstring>

namespace Vask {

namespace {

// Turns job names into tasks on a character's brain. AssignJob looks the name up in a fixed table,
// checks the parameters that kind of job needs, and calls the matching Run method of the brain.
// LoadJobs is the way in for jobs kept in the level's script: it finds the actor's block by unique
// id and the job in it by job id, copies the attributes into CustomParams and hands them to
// AssignJob. The parsed script stays in m_LevelInfo, so later calls on the same level search it
// without loading it again.
enum JobKind { JOB_IDLE, JOB_GUARD_POINT, JOB_PATROL, JOB_PATROL_MULTIPLE, JOB_SCRIPT };

// Several names may share one kind: the seven idle and animation names all lead to RunIdleTask, so
// the kind alone can't tell which name was asked for.
struct JobName {
    const char* name;
    JobKind kind;
};

// Compared whole: a name that only begins with one of these is none of them.
constexpr JobName JOB_NAMES[] = {
    {"AI_JOB_CUSTOM_ANIMATION", JOB_IDLE},     {"AI_JOB_CUSTOM_ANIMATION_EX", JOB_IDLE},
    {"AI_JOB_CASCADE_ANIMATION", JOB_IDLE},    {"AI_JOB_CASCADE_ANIMATION_EX", JOB_IDLE},
    {"AI_JOB_IDLE", JOB_IDLE},                 {"AI_JOB_IDLE_EX", JOB_IDLE},
    {"AI_JOB_ANCHORS_IDLE", JOB_IDLE},         {"AI_JOB_GUARD_POINT", JOB_GUARD_POINT},
    {"AI_JOB_PATROL", JOB_PATROL},             {"AI_JOB_PATROL_MULTIPLE", JOB_PATROL_MULTIPLE},
    {"AI_JOB_SCRIPT", JOB_SCRIPT},
};

// A text parameter of the job; null when absent.
const char* TextParam(const CustomParams* params, const char* name)
{
    // Null params are allowed, and a parameter of another type counts as absent. The returned
    // pointer is the parameter's own buffer, so it must not outlive params.
    const CustomParam* param = params ? params->Find(name) : nullptr;
    return param && (param->type == CUSTOM_PARAM_STRING) ? param->text.c_str() : nullptr;
}

// Every attribute of a "Job" block as a job parameter: one float, int,
// bool or text, or three floats ("$Position" and "$Direction" lose their
// "$"); other forms are left out.
void ReadJobParams(const VScriptNode& job, CustomParams& params)
{
    for (int32_t i = 0; i < job.attributeCount; ++i) {
        const VScriptAttribute* attribute = job.AttributeAt(i);
        const char* name = attribute->name.c_str();
        // Add is called only inside the branches that know the form, so an attribute of another
        // form leaves no empty parameter behind. A single value keeps its name as written, so
        // "$JobName" itself also becomes a text parameter.
        if (attribute->valueCount == 1) {
            const VScriptValue& value = attribute->values[0];
            CustomParam& param = params.Add();
            param.name = name;
            switch (value.type) {
            case VSCRIPT_FLOAT:
                param.type = CUSTOM_PARAM_FLOAT;
                param.value.f = value.GetFloat();
                break;
            case VSCRIPT_INT:
                param.type = CUSTOM_PARAM_INT;
                param.value.i = value.GetInt();
                break;
            case VSCRIPT_BOOL:
                param.type = CUSTOM_PARAM_BOOL;
                // A bool shares the integer slot, as 1 or 0; there is no slot of its own.
                param.value.i = value.GetBool() ? 1 : 0;
                break;
            // Whatever is not float, int or bool is kept as text, so the script's different text
            // types look the same to TextParam.
            default:
                param.type = CUSTOM_PARAM_STRING;
                param.text = value.text;
                break;
            }
        } else if (attribute->MatchesSignature("fff")) {
            CustomParam& param = params.Add();
            const bool placed = std::strcmp(name, "$Position") == 0 || std::strcmp(name, "$Direction") == 0;
            // Stepping one character on drops the "$": "$Position" is stored as "Position".
            // Another three-float attribute keeps its full name.
            param.name = placed ? name + 1 : name;
            param.type = CUSTOM_PARAM_VECTOR;
            for (int32_t k = 0; k < 3; ++k)
                param.value.v[k] = attribute->values[k].GetFloat();
        }
    }
}

}  // namespace

// Starts the named job on the actor's brain. The parameters may be null for the idle and guard
// kinds, which pass them straight on; the patrol and script kinds refuse to start without the ones
// they read here.
bool AIManager::AssignJob(BaseEntity* actor, const char* jobName, CustomParams* params)
{
    AIActor* brain = BrainOf(reinterpret_cast<intptr_t>(actor));
    const char* actorName = actor ? actor->GetName() : "";
    if (!brain) {
        LogMessage("Can't assign job, because actor's <%s> brain was not intialized", actorName);
        return false;
    }
    const JobName* job = nullptr;
    for (const JobName& known : JOB_NAMES) {
        if (jobName && std::strcmp(jobName, known.name) == 0)
            job = &known;
    }
    if (!job) {
        LogMessage("Error: Actor <%s> has incorrect job", actorName);
        return true;
    }
    switch (job->kind) {
    case JOB_IDLE:
        // The log takes the table's name because seven names end here; the other kinds can write
        // theirs out.
        if (!brain->RunIdleTask(params)) {
            LogMessage("Warning: can't execute %s. Actor: %s", job->name, actorName);
            return false;
        }
        return true;
    case JOB_GUARD_POINT:
        if (!brain->RunGuardPointTask(params)) {
            LogMessage("Warning: can't execute AI_JOB_GUARD_POINT. Actor: %s", actorName);
            return false;
        }
        return true;
    case JOB_PATROL: {
        const char* path = TextParam(params, "Path");
        if (!path) {
            LogMessage("Warning: can't execute AI_JOB_PATROL. Actor: %s", actorName);
            return false;
        }
        // The path is looked up before the brain is asked, because the task gets the path's index
        // as well as its name. A single patrol has no leader, hence the null.
        const AIStaticPath* known = StaticPaths().Find(path);
        if (!known) {
            LogMessage("Warning: there are no paths with name %s", path);
            return false;
        }
        if (!brain->RunPatrolTask(path, nullptr, false, StaticPaths().IndexOf(known), params)) {
            LogMessage("Warning: can't execute AI_JOB_PATROL. Actor: %s", actorName);
            return false;
        }
        return true;
    }
    case JOB_PATROL_MULTIPLE: {
        const char* path = TextParam(params, "Path");
        const AIStaticPath* known = path ? StaticPaths().Find(path) : nullptr;
        // Only a path that was named but is unknown stops here. A missing "Path" goes on to the
        // commander checks and is refused after them, so a job lacking both is logged for its
        // commander.
        if (path && !known) {
            LogMessage("Warning: there are no paths with name %s", path);
            return false;
        }
        const char* follow = TextParam(params, "Follow");
        if (!follow) {
            LogMessage("Warning: there is commander in AI_JOB_PATROL_MULTIPLE. Actor: %s", actorName);
            return false;
        }
        // "Follow" holds the commander's unique id as text; it is packed into the number that
        // actors are searched by. LoadJobs goes the other way when it compares an actor's id with
        // the script.
        const uint32_t commanderId = MakeFourCC(follow);
        Level* level = m_pOwner ? m_pOwner->GetLevel() : nullptr;
        BaseEntity* commander = level ? level->FindActorByUID(commanderId) : nullptr;
        if (!commander) {
            LogMessage("Warning: there is no BaseActor with unique ID: 0x%X", commanderId);
            return false;
        }
        // The patrol follows a brain, not an actor, so a commander who stands in the level but has
        // no brain can't lead.
        AIActor* leader = BrainOf(reinterpret_cast<intptr_t>(commander));
        if (!leader) {
            LogMessage("Warning: BaseActor with unique ID 0x%X has no brain", commanderId);
            return false;
        }
        if (!known) {
            LogMessage("Warning: can't execute AI_JOB_PATROL_MULTIPLY. Actor: %s", actorName);
            return false;
        }
        int32_t location = 0;
        // True when the parameters are null, when "LevelLocation" can't be read, or when it is 0.
        // A value of 1 makes it false.
        const bool levelLocation = !(params && params->GetInt("LevelLocation", &location) >= 0 && location != 0);
        if (!brain->RunPatrolTask(path, leader, levelLocation, StaticPaths().IndexOf(known), params)) {
            LogMessage("Warning: Can't execute AI_JOB_PATROL_MULTIPLY. Actor: %s", actorName);
            return false;
        }
        return true;
    }
    case JOB_SCRIPT: {
        int32_t logicTemplate = 0;
        // A negative result from GetInt means the value could not be read, so a template number of
        // 0 is still accepted.
        if (!params || params->GetInt("LogicTemplate", &logicTemplate) < 0) {
            LogMessage("Warning: Can't find logic template for AI_JOB_SCRIPT: %s", actorName);
            return false;
        }
        const char* file = TextParam(params, "FileName");
        if (!file) {
            LogMessage("Warning: Can't find logic filename for AI_JOB_SCRIPT: %s", actorName);
            return false;
        }
        // A script that won't start is replaced by a plain idle task, so the character is not left
        // without a job; that is why this path still returns true.
        if (!brain->RunScriptTask(file, logicTemplate, params)) {
            LogMessage("Warning: can't execute AI_JOB_SCRIPT. Actor: %s. Script: %s. Set default", actorName, file);
            brain->RunIdleTask(nullptr);
        }
        return true;
    }
    }
    return true;
}

// Finds the job in the level's script and assigns it. False means that no job was found or that
// AssignJob refused it.
bool AIManager::LoadJobs(BaseEntity* actor, const char* jobId)
{
    if (!actor || !jobId)
        return false;
    // Jobs whose id reads "p?rn..." belong to the tests: kept only with
    // ai_test. A shorter id is never read past its end.
    static ConVar ai_test("ai_test", false);
    const size_t length = std::strlen(jobId);
    // The length is tested before the characters, so an id of three characters is never taken for
    // a test job.
    if (!ai_test.GetBool() && length >= 4 && jobId[0] == 'p' && jobId[2] == 'r' && jobId[3] == 'n')
        return false;
    const uint32_t uniqueId = actor->GetUniqueId();
    // Both values stand for an actor without a usable id, which no block of the script could name.
    if (uniqueId == 0 || uniqueId == 0xFFFFFFFFu)
        return false;
    // Four characters and the closing zero.
    char idText[5];
    FourCCToString(uniqueId, idText);

    Level* level = m_pOwner ? m_pOwner->GetLevel() : nullptr;
    char path[512];
    char name[512];
    std::snprintf(name, sizeof(name), "game:Levels\\%s\\jobs.vaskvs", level ? level->GetName() : "");
    StrCopy(path, ResolvePath(name), sizeof(path));
    AILevelInfo& info = m_LevelInfo;
    // The script is loaded again only when the resolved path changes. The name is stored before
    // loading, so a failed load is not repeated for the same path; later calls search the script
    // object as that load left it.
    if (!info.jobsFile || !(info.jobsFileName == path)) {
        info.jobsFile = std::make_unique<VScript>();
        info.jobsFileName = path;
        if (!info.jobsFile->Load(path)) {
            LogMessage("Can't open file %s", path);
            return false;
        }
    }
    VScriptIterator actors;
    for (const VScriptNode* block = info.jobsFile->FindFirstChild("Actor", actors); block;
         block = info.jobsFile->FindNextChild(actors)) {
        if (!(block->value == idText))
            continue;
        VScriptIterator jobs;
        for (const VScriptNode* job = block->FindFirstChild("Job", jobs); job; job = block->FindNextChild(jobs)) {
            if (!(job->value == jobId))
                continue;
            // The job name may be stored under either of two text types, so both are tried before
            // the job is given up.
            const VScriptAttribute* name = job->FindTypedAttribute("$JobName", VSCRIPT_STRING);
            if (!name)
                name = job->FindTypedAttribute("$JobName", VSCRIPT_TEXT);
            if (!name)
                return false;
            // These parameters live only until this call returns, so a task must copy what it
            // needs later.
            CustomParams params;
            ReadJobParams(*job, params);
            return AssignJob(actor, name->values[0].text.c_str(), &params);
        }
        // The first block with the actor's id decides: a second block for the same actor is not
        // searched.
        return false;
    }
    return false;
}

}  // namespace Vask
