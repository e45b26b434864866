-- The credits level: its cut-scene runs under the credits screen, which
-- scrolls the names and fades out after 211 seconds; then the menu level
-- comes back, its menu starting from the credits' colours.
function Level.OnLoaded(mode)
    Level.AddCamera("Credits", "Cameras\\credits.cam")
    CutScene.Start("Credits", "")
    Level.SetHudOverlay("credits")
end

-- The credits lock their end while they fade out (false) and free it (true).
function Level.OnLockCreditsExit(unlocked)
    CREDITS_EXIT_UNLOCKED = unlocked
end

function Level.OnFinishCutScene(finished)
    FROM_CREDITS = true
    System:ConsoleCommand('L_LoadLevel "gamemenu" 1')
end
