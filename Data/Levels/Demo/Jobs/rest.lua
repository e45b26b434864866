-- A guard's rest: he walks to the bench in the yard (anchor BNC1), sits out
-- the bench's time, then walks back to his post in the hall and the job
-- ends. Called back early (message 1), he leaves the bench's walk and goes
-- straight back.
ScriptJob = {}

ScriptJob.POST = "path{-50, 0, -20}"

function ScriptJob:Initialize()
    self.phase = "new"
    self.actions = 0
    Job.RegisterData(self.Object, "phase")
    Job.RegisterData(self.Object, "actions")
end

function ScriptJob:OnStart()
    Job.SetScriptTaskID(self.Object, "rest")
    if Job.TakeAnchor_UID(self.Object, "BNC1") then
        self.phase = "to bench"
    else
        Job.Fail(self.Object)
    end
end

function ScriptJob:OnActionOver(action)
    self.actions = self.actions + 1
end

function ScriptJob:OnActionScheduleOver(over)
    if self.phase == "to bench" then
        print("rest: the bench's time is over")
        self.phase = "to post"
        Job.Action(self.Object, self.POST)
    elseif self.phase == "to post" then
        print("rest: back at the post")
        self.phase = "done"
        Job.Stop(self.Object)
    end
end

function ScriptJob:OnRecieveMessage(message)
    if message == 1 and self.phase == "to bench" then
        Job.ResetActions(self.Object)
        self.phase = "to post"
        Job.Action(self.Object, self.POST)
        return 1
    end
    return 0
end
