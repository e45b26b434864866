-- The string library with integer and float conversions, and patterns.
print(string.format("%d items at %.2f each: %s", 3, 2.5, "ok"))
print(string.format("%5.1f|%x|%X|%o|%c|%q", 3, 255, 255, 8, 65, "a\"b"))
print(pcall(string.format, "%d", 1.5))
local text = string.rep("The quick brown fox jumps over the lazy dog. ", 20)
local replaced, n = string.gsub(text, "(%w+)", "<%1>")
print(string.len(text), string.len(replaced), n)
print(string.sub(replaced, 1, 30))
local count = 0
for word in string.gfind(text, "%a+") do count = count + 1 end
print(count)
print(string.find("key = value", "(%w+)%s*=%s*(%w+)"))
print(string.gsub("hello world", "o", 0))
print(string.byte("A"), string.char(72, 105), string.upper("abc"), string.lower("ABC"))
print(string.gsub("x = 1, y = 22", "(%w+) = (%d+)", function(k, v) return k .. ":" .. tonumber(v) * 2 end))
