#pragma once
// The mission a level plays: its tasks as the level file lists them and the
// script adds and completes them, its timers, its time and how it ended.
#include "Core/String.h"

#include <cstdint>
#include <vector>

namespace Vask {

struct MissionTask {
    String name;
    uint32_t code = 0;
    bool completed = false;
    bool secondary = false;
    String descriptionPage;
    int32_t floor = 0;
    bool listed = false;
};

// A mission timer: at its end time the "Level" function is called once.
struct MissionTimer {
    String name;
    float endTime = 0.0f;
    String function;
};

struct MissionState {
    // A task of that code already there is listed again; else a new task,
    // listed.
    void AddTask(const char* name, uint32_t code, bool secondary, const char* page, int32_t floor)
    {
        tasksChanged = true;
        for (MissionTask& task : tasks)
            if (task.code == code) {
                task.listed = true;
                return;
            }
        MissionTask task;
        task.name = name ? name : "";
        task.code = code;
        task.secondary = secondary;
        task.descriptionPage = page ? page : "";
        task.floor = floor;
        task.listed = true;
        tasks.push_back(task);
    }
    // False when the mission has no task of that code.
    bool CompleteTask(uint32_t code)
    {
        for (MissionTask& task : tasks)
            if (task.code == code) {
                if (!task.completed) {
                    task.completed = true;
                    tasksChanged = true;
                }
                return true;
            }
        return false;
    }
    bool IsTaskCompleted(uint32_t code) const
    {
        for (const MissionTask& task : tasks)
            if (task.code == code)
                return task.completed;
        return false;
    }

    // Started as a new mission (not from the mission before it).
    bool newMission = false;
    // The mission's seconds, counted while the level is not paused.
    float time = 0.0f;
    bool failed = false;
    bool completed = false;
    std::vector<MissionTask> tasks;
    // The task list changed since the HUD last showed it.
    bool tasksChanged = false;
    std::vector<MissionTimer> timers;
};

}  // namespace Vask
