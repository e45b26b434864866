-- The demo level's script: whoever passes the yard gate is named in the log.
function Level.OnYardGateEnter(trigger, entity)
    print("Trigger YardGate entered by " .. Entity.GetName(entity))
end
