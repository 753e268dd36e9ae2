#pragma once

#include "server/http/AddressRange.h"
#include "server/http/Http.h"

#include <optional>
#include <string_view>
#include <vector>

class RateLimiter;
class ServiceMetrics;
class ScoreWriter;

// What the operator's pages read: /healthz, /readyz and /metrics.
struct ServiceProbes {
    ScoreWriter& writer;
    ServiceMetrics& metrics;
    RateLimiter& rateLimiter;
    const std::vector<AddressRange>& metricsFrom; // besides loopback
};

// The answer to a request for one of them, or nothing for another path.
// /healthz: 200 while the service answers at all. /readyz: 200 when an add
// can be stored now, else 503 with the reason. /metrics: Prometheus's text
// format, to a client on loopback or in metricsFrom only (else 403).
std::optional<Response> StatusPage(const Request& request, std::string_view path,
                                   const net::ip::address& client, ServiceProbes& probes);
