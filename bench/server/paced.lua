-- wrk script: each connection waits PACE_MS milliseconds after an answer
-- before its next request, so that CONNECTIONS / (PACE_MS + latency) sets the
-- rate instead of how fast the server is.
local pace = tonumber(os.getenv("PACE_MS") or "2")
function delay()
    return pace
end
