-- The demo level's script: whoever passes the yard gate is named in the log.
-- The agent back at the gate with the lock pick has done the last task: the
-- mission is over.
function Level.OnYardGateEnter(trigger, entity)
    print("Trigger YardGate entered by " .. Entity.GetName(entity))
    if Entity.GetName(entity) == "Player" and Level.IsTaskCompleted("PICK") then
        Level.CompleteTask("EXIT")
        Level.CompleteMission()
    end
end

-- The ladder up to the yard's look-out floor: its foot marks it from below
-- (the foot's place at the floor's height, going north), its top on the
-- floor leaves it, the floor's north edge marks the way down (facing back
-- south onto the ladder).
function Level.OnLadderFoot(trigger, entity)
    Actor.EnterStairArea(entity, 200, 30, 45, 0, 0, 1, false)
    print("Ladder: " .. Entity.GetName(entity) .. " at the foot")
end

function Level.OnLadderTop(trigger, entity)
    Actor.LeaveStairArea(entity)
    print("Ladder: " .. Entity.GetName(entity) .. " on the look-out floor")
end

function Level.OnLadderHead(trigger, entity)
    Actor.EnterStairArea(entity, 200, 30, 85, 0, 0, -1, true)
    print("Ladder: " .. Entity.GetName(entity) .. " at the floor's edge")
end

-- The demo mission's script. A new mission opens with a short shot over the
-- yard; the agent has to find the lock pick in the study before the patrol
-- comes back.
PATROL_SECONDS = 600

function Level.OnLoaded(mode)
    -- The level hears when the lock pick is taken.
    Level.EnableNotifyPickup("ELK1")
    if mode == 0 then
        Level.AddCamera("Yard", "Cameras\\yard.cam")
        -- Sharp on the house, the shed blurred in front of it.
        CutScene.SetDofParams("Yard", 1, 180, 120, 1, 255)
        CutScene.Start("Yard", "Sounds\\intro.ogg")
        Level.StartTimer("patrol", PATROL_SECONDS, "OnPatrolReturns")
    end
end

function Level.OnFinishCutScene(finished)
    print("demo: the opening shot is over")
end

-- The lock pick of the study completes the first task.
function Level.OnNotifyPickupItem(id, item, actor)
    if id == "ELK1" then
        Level.CompleteTask("PICK")
    end
end

-- The patrol back before the lock pick was found fails the mission.
function Level.OnPatrolReturns()
    if not Level.IsTaskCompleted("PICK") then
        Level.FailMission()
    end
end

-- An alarm raised in a group (by a guard, or by a script through
-- AI.CallAlert) keeps the group alarmed for ALARM_SECONDS; the level says
-- when it starts and when the group stands down.
ALARM_SECONDS = 30

function Level.OnAlert(event, group, value)
    print("demo: alert group " .. group .. " raises the alarm")
    AI.SetLocalAlert(group, true, ALARM_SECONDS)
end

function Level.OnFinishAlert(event, group, value)
    print("demo: alert group " .. group .. " stands down")
    AI.SetLocalAlert(group, false)
end

-- The hall's guard walks his watch between the hall and the door of the
-- kitchen (the job "Jobs\sentry.lua").
function Level.StartHallWatch()
    local guard = AI.FindNPC("GRD2")
    if guard then
        return AI.RunScriptTask(guard, "Levels\\Demo\\Jobs\\sentry.lua", AI.LOGIC_DEFAULT, nil)
    end
    return 0
end

-- The hall's guard takes a rest on the yard's bench and comes back (the job
-- "Jobs\rest.lua"); CallGuardBack ends the rest early.
function Level.StartBenchRest()
    local guard = AI.FindNPC("GRD2")
    if guard then
        return AI.RunScriptTask(guard, "Levels\\Demo\\Jobs\\rest.lua", AI.LOGIC_DEFAULT, nil)
    end
    return 0
end

function Level.CallGuardBack()
    local job = AI.GetScriptJob("rest")
    if job then
        return Job.SendMessage(job, 1)
    end
    return 0
end
