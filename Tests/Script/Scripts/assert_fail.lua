local ok = assert(1 == 1)
print(ok)
assert(1 == 1.0, "integers are not floats")
