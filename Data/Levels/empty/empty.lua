-- The empty mission's script.
function Level.OnLoaded(mode)
    print("empty: the mission level is loaded (mode " .. mode .. ")")
end
