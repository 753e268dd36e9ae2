#pragma once

#include "server/http/AddressRange.h"
#include "server/log/JsonLog.h"

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

// How the service is started: its command-line flags.
struct Options {
    std::string listenAddress = "127.0.0.1"; // an IPv4 or IPv6 address, or a host name
    std::uint16_t listenPort = 8417;         // 0 picks a free port (logged at start)
    std::string database; // an SQLite file path or a PostgreSQL URI; empty: DefaultDatabasePath()
    std::int32_t maxSpeed = 1000;
    int rateLimit = 30;                // adds a minute from one address; 0 for no limit
    int timeoutSeconds = 10;           // to receive a whole request, or to wait for the next one
    int maxConnections = 0;            // open at once; 0: as many as the file limit leaves room for
    int maxConnectionsPerAddress = 64; // from one IPv4 address or IPv6 /64; 0 for no cap
    bool readOnly = false;             // serve the table, refuse every add (503)
    // Peers trusted to say who the client is (PROXY protocol, X-Forwarded-For, Forwarded).
    std::vector<AddressRange> proxyFrom;
    // Peers /metrics is answered to, besides loopback.
    std::vector<AddressRange> metricsFrom;
    LogFormat logFormat = LogFormat::Text;
    int maxRequestsPerConnection = 1000; // then the connection is closed; 0 for no cap
    int maxConnectionSeconds = 600;      // a connection's lifetime; 0 for no cap
    bool help = false;
    bool version = false;
};

// $XDG_DATA_HOME/quelvarin/highscores.sqlite, or under ~/.local/share when unset.
std::string DefaultDatabasePath();

// The flags, or a one-line reason why they are wrong.
std::variant<Options, std::string> ParseOptions(int argc, const char* const argv[]);

// What --help shows.
std::string UsageText();
