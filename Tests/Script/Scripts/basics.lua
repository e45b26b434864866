-- Values as the game's scripts see them: integers and floats apart.
print(1, 2.5, "x")
print()
print(7 / 2, -7 / 2, 7.0 / 2, 2147483647 + 1)
print(type(1), type(1.0), type("1"), type(nil), type({}), type(print))
print(1 == 1.0, 1 != 1.0, "10" + 5, 0.1, 3.0, 2.0 / 3)
print(tonumber("10"), tonumber(" 12 "), tonumber("10.5"), tonumber(2.5), tonumber("ff", 16), tonumber("ffffffff", 16))
print(tostring(nil), tostring(true), tostring(-0.5))
local t = {}
t[1] = "a"
t[1.0] = "b"
print(t[1], t[1.0])
if 0 and 0.0 and "" then print("zero, zero float and the empty string are true") end
print(pcall(function() return 1 < 2.0 end))
local x = assert(true)
print(x)
