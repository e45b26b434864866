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
    if SCENE and entity == SCENE.agent then
        SCENE.onFloor = true
    end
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
    -- The whole level is the yard's ground: the agent is in its zone
    -- wherever he goes. Indoors the house's own zone counts too, and where
    -- its rule for a guard is the sharper one it is the one that holds.
    -- (A level run without its people has no AI and no zones.)
    if AI then
        AI.OnPlayerEnterZone("Yard", "YARD")
    end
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

-- The hall's guard runs one of the level's jobs; the job's handle, or 0.
function RunHallGuardJob(file)
    local guard = AI.FindNPC("GRD2")
    if guard then
        return AI.RunScriptTask(guard, "Levels\\Demo\\Jobs\\" .. file, AI.LOGIC_DEFAULT, nil)
    end
    return 0
end

-- The hall's guard walks his watch between the hall and the door of the
-- kitchen (the job "Jobs\sentry.lua").
function Level.StartHallWatch()
    return RunHallGuardJob("sentry.lua")
end

-- The hall's guard takes a rest on the yard's bench and comes back (the job
-- "Jobs\rest.lua"); CallGuardBack ends the rest early.
function Level.StartBenchRest()
    return RunHallGuardJob("rest.lua")
end

function Level.CallGuardBack()
    local job = AI.GetScriptJob("rest")
    if job then
        return Job.SendMessage(job, 1)
    end
    return 0
end

-- The agent's scene: the level's script plays the agent through its
-- actions, one step after another, each step saying what happened in the
-- log ("scene: ..."). Started from the console with
--     $ Level.PlayAgentScene()
-- The agent draws its pistol and fires at the hall's crate, reloads, goes
-- behind the hall's guard and kills him with the knife, shoulders the body,
-- carries it a few steps and puts it down, climbs the ladder to the
-- look-out floor, throws a grenade eastward from it and, back by the body,
-- takes the dead guard's uniform. The agent's own control lets go of it
-- meanwhile.
SCENE = nil

function Level.SceneSay(text)
    print("scene: " .. text)
end

SCENE_STEPS = {
    function(agent, guard)
        Actor.SetTransform(agent, -70, 0.5, -30, 270)
        Actor.PutEmptyPouch(agent, "F1", "Weapon")
        Actor.RaiseWeapon(agent, Actor.WEAPON_SLOT_PISTOL)
        Level.SceneSay("the agent draws its pistol in the hall")
        return 1.0
    end,
    function(agent, guard)
        ActorAction.AimAt(agent, -30, 5, -30)
        Actor.FirePrimary(agent, true)
        return 0.3
    end,
    function(agent, guard)
        Actor.FirePrimary(agent, false)
        Level.SceneSay("the agent fires at the hall's crate: " .. ActorAction.GetAmmo(agent) .. " rounds left")
        return 0.3
    end,
    function(agent, guard)
        if not ActorAction.Reload(agent) then
            return false
        end
        Level.SceneSay("the agent reloads its pistol: " .. ActorAction.GetAmmo(agent) .. " rounds")
        return 0.5
    end,
    function(agent, guard)
        Actor.RaiseWeapon(agent, Actor.WEAPON_SLOT_KNIFE)
        return 0.6
    end,
    function(agent, guard)
        ActorAction.Behind(agent, guard, 8)
        return 0.3
    end,
    function(agent, guard)
        if not ActorAction.CloseKill(agent, guard) then
            return false
        end
        return 1.5
    end,
    function(agent, guard)
        if not Actor.IsDead(guard) then
            return false
        end
        Level.SceneSay("the agent kills " .. Entity.GetName(guard) .. " with its knife")
        return 0.1
    end,
    function(agent, guard)
        -- The kill's own hold on the body ends first.
        if ActorAction.IsBusy(agent) or Actor.HasPickupedActor(agent) then
            return "again"
        end
        if not ActorAction.PickupBody(agent, guard) then
            return false
        end
        return 1.5
    end,
    function(agent, guard)
        if not Actor.HasPickupedActor(agent) then
            return false
        end
        Level.SceneSay("the agent shoulders the body")
        ActorAction.Walk(agent, true)
        return 1.0
    end,
    function(agent, guard)
        ActorAction.Walk(agent, false)
        return 0.3
    end,
    function(agent, guard)
        Actor.DropActor(agent, false)
        return 3.0
    end,
    function(agent, guard)
        if Actor.HasPickupedActor(agent) then
            return false
        end
        Level.SceneSay("the agent puts the body down")
        return 0.1
    end,
    function(agent, guard)
        -- South of the ladder's foot, facing it.
        Actor.SetTransform(agent, 200, 0.5, 22, 180)
        return 1.0
    end,
    function(agent, guard)
        ActorAction.Walk(agent, true)
        if not ActorAction.IsOnStairs(agent) then
            return "again"
        end
        ActorAction.Walk(agent, false)
        Level.SceneSay("the agent is on the ladder")
        return 0.1
    end,
    function(agent, guard)
        if ActorAction.IsBusy(agent) then
            return "again"
        end
        ActorAction.Walk(agent, true)
        return 0.1
    end,
    function(agent, guard)
        -- Up the ladder, step after step, until the top's trigger says so.
        if not SCENE.onFloor then
            -- It walks while on the ladder and stands once it steps off.
            ActorAction.Walk(agent, ActorAction.IsOnStairs(agent) and not ActorAction.IsBusy(agent))
            return "again"
        end
        ActorAction.Walk(agent, false)
        return 0.1
    end,
    function(agent, guard)
        if ActorAction.IsBusy(agent) then
            return "again"
        end
        Level.SceneSay("the agent climbed up to the look-out floor")
        return 0.5
    end,
    function(agent, guard)
        ActorAction.AimAt(agent, 300, 60, 60)
        if not ActorAction.Throw(agent, 0.5) then
            return false
        end
        Level.SceneSay("the agent throws a grenade eastward")
        return 6.0
    end,
    function(agent, guard)
        -- Back down by the dead guard.
        ActorAction.Behind(agent, guard, 6)
        return 1.0
    end,
    function(agent, guard)
        if ActorAction.IsBusy(agent) then
            return "again"
        end
        if not ActorAction.TakeClothes(agent, guard) then
            return false
        end
        return 1.2
    end,
    function(agent, guard)
        if not ActorAction.TakeClothes(agent, guard) then
            return false
        end
        return 0.3
    end,
    function(agent, guard)
        Level.SceneSay("the agent wears the dead guard's uniform")
        return 0.3
    end,
    function(agent, guard)
        ActorAction.Script(agent, false)
        if AI and AI.SetPlayerInvisible then
            AI.SetPlayerInvisible(false)
        end
        Level.SceneSay("over")
        return nil
    end,
}

function Level.PlayAgentScene()
    SCENE = { agent = ActorAction.Find("Player"), guard = ActorAction.Find("Guard2"), step = 1, onFloor = false }
    if not SCENE.agent or not SCENE.guard then
        Level.SceneSay("needs the player and Guard2")
        SCENE = nil
        return 0
    end
    if not ActorAction.Script(SCENE.agent, true) then
        Level.SceneSay("the agent has no player's control to take over")
    end
    -- The guards let the agent be while it plays.
    if AI and AI.SetPlayerInvisible then
        AI.SetPlayerInvisible(true)
    end
    Level.SceneSay("begins")
    Level.OnAgentSceneStep()
    return 1
end

function Level.OnAgentSceneStep()
    if not SCENE then
        return
    end
    local step = SCENE_STEPS[SCENE.step]
    if not step then
        return
    end
    local wait = step(SCENE.agent, SCENE.guard)
    if wait == "again" then
        Level.StartTimer("scene", 0.1, "OnAgentSceneStep")
    elseif wait then
        SCENE.step = SCENE.step + 1
        Level.StartTimer("scene", wait, "OnAgentSceneStep")
    elseif wait == false then
        Level.SceneSay("FAILED at step " .. SCENE.step)
        ActorAction.Script(SCENE.agent, false)
        SCENE = nil
    else
        SCENE = nil
    end
end

-- Stops the agent's scene where it is and gives the agent back to the
-- player:
--     $ Level.StopAgentScene()
function Level.StopAgentScene()
    if not SCENE then
        return 0
    end
    Level.StopTimer("scene")
    ActorAction.Walk(SCENE.agent, false)
    ActorAction.Script(SCENE.agent, false)
    if AI and AI.SetPlayerInvisible then
        AI.SetPlayerInvisible(false)
    end
    SCENE = nil
    Level.SceneSay("stopped")
    return 1
end

-- The hall's guard fires three rounds of his rifle at the hall's crate,
-- from the console:
--     $ Level.GuardFiresAtCrate()
-- He raises his rifle, aims from where he stands and pulls the trigger
-- three times; the log says how many rounds he has left ("demo: Guard2
-- fired ...").
GUARD_SHOTS = 0

function Level.GuardFiresAtCrate()
    local guard = ActorAction.Find("Guard2")
    if not guard or Actor.IsDead(guard) then
        print("demo: Guard2 cannot fire")
        return 0
    end
    if not ActorAction.AimAt(guard, -30, 5, -30) then
        print("demo: Guard2 cannot aim")
        return 0
    end
    -- The rifle comes up first.
    GUARD_SHOTS = 0
    Level.StartTimer("guardfire", 1.0, "OnGuardAims")
    return 1
end

function Level.OnGuardAims()
    local guard = ActorAction.Find("Guard2")
    if guard and not Actor.IsDead(guard) and ActorAction.AimAt(guard, -30, 5, -30) then
        Actor.FirePrimary(guard, true)
        Level.StartTimer("guardfire", 0.3, "OnGuardFired")
    end
end

function Level.OnGuardFired()
    local guard = ActorAction.Find("Guard2")
    if not guard then
        return
    end
    Actor.FirePrimary(guard, false)
    GUARD_SHOTS = GUARD_SHOTS + 1
    if GUARD_SHOTS < 3 then
        Level.StartTimer("guardfire", 0.5, "OnGuardAims")
        return
    end
    print("demo: Guard2 fired at the hall's crate: " .. ActorAction.GetAmmo(guard) .. " rounds left")
end

-- The farmer east of the house shows how the level's people move: he
-- idles, walks a round of three points and lies down at its end. From the
-- console:
--     $ Level.ShowFarmer()
-- Each step is said in the log ("farmer: ...").
FARMER = nil

-- The farmer standing, when he is here and alive.
function FindStandingFarmer()
    FARMER = ActorAction.Find("Farmer")
    if not FARMER or Actor.IsDead(FARMER) then
        print("farmer: not here")
        FARMER = nil
        return false
    end
    ActorAction.SetPosture(FARMER, 0)
    return true
end

function Level.ShowFarmer()
    if not FindStandingFarmer() then
        return 0
    end
    Actor.PlayIdleAnimation(FARMER)
    print("farmer: idles")
    Level.StartTimer("farmer", 2.0, "OnFarmerWalks")
    return 1
end

function Level.OnFarmerWalks()
    if not FARMER then
        return
    end
    -- Along the shed wall, a step off its boards.
    ActorAction.Queue(FARMER, 112, 0, 40)
    ActorAction.Queue(FARMER, 112, 0, 70)
    ActorAction.Queue(FARMER, 100, 0, 70)
    print("farmer: walks his round")
    Level.StartTimer("farmer", 0.1, "OnFarmerWalking")
end

function Level.OnFarmerWalking()
    if not FARMER then
        return
    end
    if ActorAction.PathLeft(FARMER) > 0 then
        Level.StartTimer("farmer", 0.1, "OnFarmerWalking")
        return
    end
    ActorAction.Walk(FARMER, false)
    ActorAction.SetPosture(FARMER, 3)
    print("farmer: lies down at the end of his round")
    Level.StartTimer("farmer", 2.0, "OnFarmerDown")
end

function Level.OnFarmerDown()
    if FARMER and Actor.GetStandType(FARMER) == 3 then
        print("farmer: lies prone")
    end
    FARMER = nil
end

-- The farmer lies down on a slope: put on the hill south-east of the yard,
-- where the ground rises eastward about a unit in two, facing up the hill,
-- he lies along it. From the console:
--     $ Level.FarmerLiesOnTheSlope()
function Level.FarmerLiesOnTheSlope()
    if not FindStandingFarmer() then
        return 0
    end
    Actor.SetTransform(FARMER, 260, 25, -290, 270)
    print("farmer: stands on the slope")
    Level.StartTimer("farmer", 1.0, "OnFarmerOnTheSlope")
    return 1
end

function Level.OnFarmerOnTheSlope()
    if not FARMER then
        return
    end
    ActorAction.SetPosture(FARMER, 3)
    print("farmer: lies down on the slope")
    Level.StartTimer("farmer", 2.0, "OnFarmerDown")
end
