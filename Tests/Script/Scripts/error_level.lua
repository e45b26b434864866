local function check(v)
    if not v then error("bad value", 2) end
end
check(true)
check(false)
