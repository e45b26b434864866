-- A sentry's watch: the guard walks from post to post; at each post he
-- stands for PAUSE seconds, then walks on to the other one. The post he
-- heads for and the rounds he has walked are kept in saves.
ScriptJob = {}

ScriptJob.POSTS = { { -50.0, 0.0, -20.0 }, { -20.0, 0.0, -20.0 } }
ScriptJob.PAUSE = 2.0

function ScriptJob:Initialize()
    self.post = 2
    self.rounds = 0
    Job.RegisterData(self.Object, "post")
    Job.RegisterData(self.Object, "rounds")
end

function ScriptJob:OnStart()
    Job.SetScriptTaskID(self.Object, "sentry")
    -- The first walk starts from the job's own tick.
    Job.InstallTimer(self.Object, 0, 0.1)
end

-- Back from a walk: the guard stands at the post for a while.
function ScriptJob:OnResume()
    self.rounds = self.rounds + 1
    print("sentry: at post " .. self.post .. ", round " .. self.rounds)
    self.post = 3 - self.post
    Job.InstallTimer(self.Object, 0, self.PAUSE)
end

function ScriptJob:OnTimer(index)
    Job.KillTimer(self.Object, 0)
    local post = self.POSTS[self.post]
    AI.FindPath(self.Object, post[1], post[2], post[3])
end

function ScriptJob:OnAlert()
    print("sentry: alarm, the watch ends")
    Job.Stop(self.Object)
end
