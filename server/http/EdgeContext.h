#pragma once

#include "server/http/AddressRange.h"
#include "server/http/CapRefusal.h"
#include "server/http/ServiceMetrics.h"
#include "server/http/StatusPages.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <vector>

// What the edge of the service shares between connections: who is trusted
// to name the real client, how long a connection may serve, the counters of
// /metrics and what /healthz, /readyz and /metrics read.
struct EdgeSettings {
    std::vector<AddressRange> proxyFrom;
    std::vector<AddressRange> metricsFrom;
    std::size_t maxRequestsPerConnection = 0; // 0: no cap
    std::chrono::seconds maxConnectionAge{0}; // 0: no cap
};

struct EdgeContext {
    EdgeContext(EdgeSettings edgeSettings, ScoreWriter& writer, RateLimiter& rateLimiter)
        : settings(std::move(edgeSettings)), probes{writer, metrics, rateLimiter,
                                                    settings.metricsFrom}
    {
    }
    EdgeContext(const EdgeContext&) = delete;
    EdgeContext& operator=(const EdgeContext&) = delete;

    const EdgeSettings settings;
    ServiceMetrics metrics;
    ServiceProbes probes;
    CapRefusal capRefusal;
};
