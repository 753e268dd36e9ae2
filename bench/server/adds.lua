-- wrk script: every request posts a new valid score under a nick of its own,
-- exactly as the program composes it (check code = nick byte XOR speed mod 256).
local threads = 0
function setup(thread)
    threads = threads + 1
    thread:set("id", threads)
end

local counter = 0
-- Two wrk runs at once (two instances) take different prefixes, so their nicks differ.
local prefix = os.getenv("ADDS_PREFIX") or "add"

local function check_code(nick, speed)
    local key = speed % 256
    local parts = {}
    for i = 1, #nick do
        parts[#parts + 1] = string.format("%02X%d", bit.bxor(nick:byte(i), key), i % 10)
    end
    return table.concat(parts)
end

function request()
    counter = counter + 1
    local nick = prefix .. id .. "x" .. counter
    local speed = 1 + counter % 1000
    local body = "op=add&nick=" .. nick .. "&speed=" .. speed .. "&time=" .. check_code(nick, speed)
    return wrk.format("POST", "/morvik/highscores.pl",
        {["Content-Type"] = "application/x-www-form-urlencoded"}, body)
end

function done(summary, latency, requests)
    local e = summary.errors
    io.write(string.format("failed or not 2xx: %d\n",
        e.status + e.connect + e.read + e.write + e.timeout))
end
