-- The table library and iteration.
local t = {5, 3, 8, 1}
table.sort(t)
print(table.concat(t, ","))
table.insert(t, 10)
table.insert(t, 1, 0)
print(table.concat(t, " "), table.getn(t))
print(table.remove(t), table.getn(t))
local keys = {}
for k in pairs({alpha = 1, beta = 2, gamma = 3}) do table.insert(keys, k) end
table.sort(keys)
print(table.concat(keys, "+"))
for i, v in ipairs({"a", "b", nil, "d"}) do print(i, v) end
print(unpack({1, 2, 3}))
