-- wrk: each request the page of a nick picked at random among NICKS
-- (boards_seed's "nick0" ... "nickN-1"), so most are not in the service's cache.
local nicks = tonumber(os.getenv("NICKS") or "100000")
math.randomseed(os.time())
request = function()
    return wrk.format("GET", "/morvik/highscores.pl?op=show&nick=nick" .. math.random(0, nicks - 1))
end
