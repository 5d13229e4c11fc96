-- The Lua side of bench/vm/compare: the same five programs as VM_Programs_bench.cpp. Usage:
-- lua5.4 programs.lua NAME; prints the milliseconds of one run after checking its result.
local programs = {}

local function fib(n)
  if n < 2 then return n end
  return fib(n - 1) + fib(n - 2)
end
programs.fib = { run = function() return fib(30) end, expect = 832040 }

local function loop_sum()
  local sum = 0
  for i = 0, 10000000 - 1 do sum = sum + (i * i) % 7 end
  return sum
end
programs.loop = { run = loop_sum }

programs.concat = {
  run = function()
    local s = ""
    for i = 1, 100000 do s = s .. "x" end
    return #s
  end,
  expect = 100000,
}

programs.array = {
  run = function()
    local a = {}
    for i = 0, 1000000 - 1 do a[i + 1] = i end
    local sum = 0
    for i = 1, 1000000 do sum = sum + a[i] end
    return sum
  end,
  expect = 499999500000,
}

-- A struct with one member, updated through a method a million times.
programs.struct_method = {
  run = function()
    local Counter = {}
    Counter.__index = Counter
    function Counter.new() return setmetatable({ value = 0 }, Counter) end
    function Counter:bump(n) self.value = self.value + n end
    local c = Counter.new()
    for i = 0, 1000000 - 1 do c:bump(i) end
    return c.value
  end,
  expect = 499999500000,
}


local p = programs[arg[1]]
if not p then io.stderr:write("unknown program ", tostring(arg[1]), "\n") os.exit(2) end
-- The loop's expected sum, counted directly from the residues' period of 7.
if p == programs.loop then
  local sum, n = 0, 10000000
  for r = 0, 6 do
    local count = (n - r + 6) // 7
    sum = sum + count * ((r * r) % 7)
  end
  p.expect = sum
end
local start = os.clock()
local result = p.run()
local ms = (os.clock() - start) * 1000
if result ~= p.expect then
  io.stderr:write(arg[1], ": wrong result ", tostring(result), "\n")
  os.exit(1)
end
print(string.format("%.3f", ms))
