#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

// What came back for one request: the status (0 when there was no answer) and body.
struct HttpAnswer {
    int status = 0;
    std::string body;
    std::string error;
};

// Sends `raw` byte for byte on a new loopback connection and reads one answer.
HttpAnswer Exchange(std::uint16_t port, std::string_view raw,
                    std::chrono::seconds deadline = std::chrono::seconds(10));

// The request as the program sends a score: HTTP/1.0 and its seven header lines.
std::string ProgramPost(std::string_view body, std::uint16_t port);

// A plain HTTP/1.1 request without a body.
std::string SimpleRequest(std::string_view method, std::string_view target);

// A score with a check code the program could have made.
std::string ValidBody(std::string_view nick, int speed);
