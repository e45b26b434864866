-- The menu level's script: no saving here, and the menu may be opened. Once
-- loaded, the main menu comes up over the level.
Level.Enable("saving", false)
Level.Enable("gamemenu", true)

function Level.OnLoaded(mode)
    print("gamemenu: the menu level is loaded (mode " .. mode .. ")")
    if FROM_CREDITS then
        FROM_CREDITS = nil
        Level.SetHudOverlay("mainmenu", "from_credits")
    else
        Level.SetHudOverlay("mainmenu")
    end
end

-- The credits from the menu: their own level, a scene without a player
-- (loaded as the menu's level is).
function Level.OnCreditsMenu(value)
    System:ConsoleCommand('L_LoadLevel "Credits" 1')
end

-- A new game from the menu: no level of the script's own, so the mission
-- chosen in the list starts.
function Level.OnNewGame(name)
    return "", 0
end
