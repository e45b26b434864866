-- Coroutines through the coroutine table.
local function range(n)
    return coroutine.wrap(function()
        for i = 1, n do coroutine.yield(i) end
    end)
end
local sum = 0
for i in range(10) do sum = sum + i end
print(sum)
local co = coroutine.create(function(a, b)
    local c = coroutine.yield(a + b)
    return c * 2
end)
print(coroutine.status(co))
print(coroutine.resume(co, 1, 2))
print(coroutine.resume(co, 21))
print(coroutine.status(co))
print(coroutine.resume(co))
