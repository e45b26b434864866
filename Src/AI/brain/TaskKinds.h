#pragma once
// What the brain asks of a task of one kind beyond the task base: the
// script task loads its job file, the patrol takes its path and its
// commander, the investigation of a body names the body. The task types
// implement these; the brain finds them on a task it has made or runs.
#include "Core/Math.h"

namespace Vask {

class AIActor;
class BaseCombatActor;
class Path;

class ScriptJobTask {
public:
    // Loads the job file; false (logged) when the file cannot run.
    virtual bool LoadScript(const char* file) = 0;

protected:
    ~ScriptJobTask() = default;
};

class PatrolSetup {
public:
    // The patrol along the path, behind the commander (null: none) at the
    // offset; false when the patrol cannot start on it.
    virtual bool SetupPatrol(Path* path, AIActor* commander, const Vec3& offset) = 0;

protected:
    ~PatrolSetup() = default;
};

class BodyInvestigation {
public:
    // The body being investigated; null for none.
    virtual BaseCombatActor* GetBody() const = 0;

protected:
    ~BodyInvestigation() = default;
};

}  // namespace Vask
