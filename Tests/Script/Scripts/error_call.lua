print("start")
print(pcall(error, "pcall cannot catch it"))
