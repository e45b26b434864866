local odd = setmetatable({}, {__tostring = function() return {} end})
print("first")
print(odd)
