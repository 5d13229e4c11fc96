-- The Lua side of bench/vm/compare: the same programs as VM_Programs_bench.cpp. Usage:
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

-- loop's sum in a function called with where to start.
local function loop_from(start)
  local sum, i = 0, start
  while i < 10000000 do
    sum = sum + (i * i) % 7
    i = i + 1
  end
  return sum
end
programs.loop_call = { run = function() return loop_from(0) end }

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

local function fib_local(n)
  if n < 2 then return n end
  local r = fib_local(n - 1) + fib_local(n - 2)
  return r
end
programs.fib_local = { run = function() return fib_local(30) end, expect = 832040 }

local function fib_store(n)
  if n < 2 then return n end
  local m = n - 1
  return fib_store(m) + fib_store(m - 1)
end
programs.fib_store = { run = function() return fib_store(30) end, expect = 832040 }

local function counter()
  local Counter = {}
  Counter.__index = Counter
  function Counter.new() return setmetatable({ value = 0 }, Counter) end
  function Counter:bump(n) self.value = self.value + n end
  return Counter
end

programs.loop_if = {
  run = function()
    local sum = 0
    for i = 0, 10000000 - 1 do
      if i % 3 == 0 then sum = sum + i else sum = sum - 1 end
    end
    return sum
  end,
}

programs.while_var = {
  run = function()
    local n, i, sum = 10000000, 0, 0
    while i < n do
      sum = sum + i * 2
      i = i + 1
    end
    return sum
  end,
  expect = 10000000 * (10000000 - 1),
}

-- Lua has no switch: the same chain of tests a switch compiles to.
programs.switch_loop = {
  run = function()
    local sum = 0
    for i = 0, 10000000 - 1 do
      local v = i % 4
      if v == 0 then sum = sum + 1
      elseif v == 1 then sum = sum + 2
      elseif v == 2 then sum = sum + 3
      else sum = sum + 4 end
    end
    return sum
  end,
  expect = 25000000,
}

-- A protected call per turn: Lua's try.
programs.try_loop = {
  run = function()
    local sum = 0
    local function body(i) sum = sum + i end
    for i = 0, 1000000 - 1 do
      if not pcall(body, i) then sum = -1 end
    end
    return sum
  end,
  expect = 499999500000,
}

F = nil
programs.method_global = {
  run = function()
    local Counter = counter()
    local c = Counter.new()
    F = Counter.bump
    for i = 0, 1000000 - 1 do F(c, i) end
    return c.value
  end,
  expect = 499999500000,
}

programs.method_local = {
  run = function()
    local Counter = counter()
    local c = Counter.new()
    local f = Counter.bump
    for i = 0, 1000000 - 1 do f(c, i) end
    return c.value
  end,
  expect = 499999500000,
}

-- A closure bound to c made each turn, as method(c, bump) makes one.
programs.closure_loop = {
  run = function()
    local Counter = counter()
    local c = Counter.new()
    for i = 0, 1000000 - 1 do
      local f = function(n) return c:bump(n) end
      f(i)
    end
    return c.value
  end,
  expect = 499999500000,
}

programs.string_join = {
  run = function()
    local s = ""
    for i = 1, 100000 do s = table.concat({ s, "x" }, "") end
    return #s
  end,
  expect = 100000,
}

-- ds_list's twin: a growing table through functions, as the built-ins are calls.
programs.ds_list = {
  run = function()
    local list = {}
    local function add(l, v) l[#l + 1] = v end
    local function find(l, i) return l[i + 1] end
    for i = 0, 1000000 - 1 do add(list, i) end
    local sum = 0
    for i = 0, 1000000 - 1 do sum = sum + find(list, i) end
    return sum
  end,
  expect = 499999500000,
}

programs.array_structs = {
  run = function()
    local a = {}
    for i = 0, 100000 - 1 do a[i + 1] = { value = 0 } end
    for i = 0, 100000 - 1 do a[i + 1].value = a[i + 1].value + i end
    local sum = 0
    for i = 0, 100000 - 1 do sum = sum + a[i + 1].value end
    return sum
  end,
  expect = 100000 * (100000 - 1) // 2,
}

-- The method kept in a member of another table and called through it.
programs.method_member = {
  run = function()
    local Counter = counter()
    local c = Counter.new()
    local h = Counter.new()
    h.f = Counter.bump
    for i = 0, 1000000 - 1 do h.f(c, i) end
    return c.value
  end,
  expect = 499999500000,
}

programs.string_plus = {
  run = function()
    local s = ""
    for i = 0, 20000 - 1 do s = s .. tostring(i) .. "," end
    return s
  end,
}

-- ds_map's twin: a table keyed by number through functions, as the built-ins are calls.
programs.ds_map = {
  run = function()
    local map = {}
    local function set(m, k, v) m[k] = v end
    local function find(m, k) return m[k] end
    for i = 0, 20000 - 1 do set(map, i, i) end
    local sum = 0
    for i = 0, 20000 - 1 do sum = sum + find(map, i) end
    return sum
  end,
  expect = 20000 * (20000 - 1) // 2,
}

-- Nested loops over a 2-D array: a table of row tables, each row grown an element at a time.
programs.array_2d = {
  run = function()
    local n = 500
    local g = {}
    for i = 0, n - 1 do
      local row = g[i + 1]
      if not row then row = {} g[i + 1] = row end
      for j = 0, n - 1 do g[i + 1][j + 1] = i + j end
    end
    local sum = 0
    for i = 0, n - 1 do
      for j = 0, n - 1 do sum = sum + g[i + 1][j + 1] end
    end
    return sum
  end,
  expect = 500 * 500 * (500 - 1),
}

-- with over 1,000 instances: each instance a table with its own hp, the with a loop over them.
programs.with_instances = {
  run = function()
    local things = {}
    for i = 1, 1000 do things[i] = { hp = 0 } end
    local sum = 0
    for k = 0, 1000 - 1 do
      for _, self in ipairs(things) do
        self.hp = self.hp + 1
        sum = sum + self.hp
      end
    end
    return sum
  end,
  expect = 1000 * 1000 * (1000 + 1) // 2,
}

local p = programs[arg[1]]
if not p then io.stderr:write("unknown program ", tostring(arg[1]), "\n") os.exit(2) end
-- The loop's expected sum, counted directly from the residues' period of 7.
if p == programs.loop or p == programs.loop_call then
  local sum, n = 0, 10000000
  for r = 0, 6 do
    local count = (n - r + 6) // 7
    sum = sum + count * ((r * r) % 7)
  end
  p.expect = sum
end
-- loop_if's: the multiples of 3 added, every other turn taking one away.
if p == programs.loop_if then
  local n = 10000000
  local m = (n + 2) // 3
  p.expect = 3 * (m - 1) * m // 2 - (n - m)
end
-- string_plus's: the numbers below 20,000, each followed by a comma.
if p == programs.string_plus then
  local parts = {}
  for i = 0, 20000 - 1 do parts[#parts + 1] = tostring(i) .. "," end
  p.expect = table.concat(parts)
end
local start = os.clock()
local result = p.run()
local ms = (os.clock() - start) * 1000
if result ~= p.expect then
  io.stderr:write(arg[1], ": wrong result ", tostring(result), "\n")
  os.exit(1)
end
print(string.format("%.3f", ms))
